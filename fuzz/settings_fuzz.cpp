// The settings reader on one Config.ini: the load of every setting (the
// password through the password store, a hand-typed one protected in place),
// the all-time counters, and a write that must read back as written.
#include "fakes.h"
#include "loadconfig.h"
#include "manualclock.h"
#include "passwordvault.h"
#include "profile.h"
#include "scratchdir.h"
#include "settings.h"

#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

[[noreturn]] void fail(const char* what, const QString& detail) {
    std::fprintf(stderr, "settings: %s: %s\n", what, qPrintable(detail));
    std::abort();
}

struct Paths {
    QString config, keys;
};

const Paths& paths() {
    static const Paths p = [] {
        const auto dir = fuzzsupport::scratchDir() / "settings";
        std::filesystem::create_directories(dir);
        Paths made{QString::fromStdString((dir / "Config.ini").string()),
                   QString::fromStdString((dir / "keys").string())};
        // A key exists, so protected values are really opened.
        PasswordVault(made.keys).protect("secret");
        return made;
    }();
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        QFile f(paths().config);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    Profile profile(paths().config);
    PasswordVault vault(paths().keys);
    Settings settings;
    RecordingConsole console;
    Connections connections;
    RecordingView view;
    ManualClock clock;
    RobotContext ctx{profile, settings, console, connections, view, clock, clock, QString()};
    const QString typed = profile.readSetting("Talvoro", "Password");
    loadConfig(ctx, vault, [] { return true; });

    // Protecting a typed password keeps it, and changes that line only.
    const QString stored = profile.readSetting("Talvoro", "Password");
    if (stored != typed) {
        if (PasswordVault::isProtected(typed) || !PasswordVault::isProtected(stored))
            fail("the password was rewritten as", stored);
        if (vault.reveal(stored) != typed) fail("the protected password opens as something else than", typed);
        QFile f(paths().config);
        if (!f.open(QIODevice::ReadOnly)) std::abort();
        const QList<QByteArray> before = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
        const QList<QByteArray> after = f.readAll().split('\n');
        int changed = 0;
        for (qsizetype i = 0; i < before.size() && i < after.size(); ++i) changed += before[i] != after[i];
        if (before.size() != after.size() || changed != 1) fail("protecting the password changed other lines", typed);
    }

    for (const char* key : {"Home", "QueueTime", "Channel", "Whispers", "InBot"})
        profile.readSetting("Stored", key);
    raiseCounter(profile, "Stored", "Whispers");
    profile.writeSetting("Commands", "Master", "Kestrel Two");
    const QString back = profile.readSetting("Commands", "Master");
    if (back != "Kestrel Two") fail("a written value reads back as", back);
    return 0;
}
