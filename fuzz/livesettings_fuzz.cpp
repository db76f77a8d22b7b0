// The settings backend behind the Settings page on one Config.ini and one
// change. Input: the file, a line "--", then lines "ID=VALUE" (UTF-8), the
// values the page would send. Whatever comes: a refused change leaves every
// byte of the file as it was; a taken one reads back as saved, still passes
// its own rule, and leaves the account's password where it was.
#include "livesettings.h"
#include "profile.h"
#include "scratchdir.h"
#include "settings.h"

#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace talvoro;

namespace {

[[noreturn]] void fail(const char* what, const QString& detail) {
    std::fprintf(stderr, "livesettings: %s: %s\n", what, qPrintable(detail));
    std::abort();
}

const QString& configPath() {
    static const QString path = [] {
        const auto dir = fuzzsupport::scratchDir() / "livesettings";
        std::filesystem::create_directories(dir);
        return QString::fromStdString((dir / "Config.ini").string());
    }();
    return path;
}

QByteArray fileBytes() {
    QFile f(configPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = input.indexOf("\n--\n");
    const QByteArray file = cut < 0 ? input : input.left(cut);
    const QByteArray asks = cut < 0 ? QByteArray() : input.mid(cut + 4);
    {
        QFile f(configPath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(file);
    }
    QList<QPair<QString, QString>> values;
    for (const QByteArray& line : asks.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0 && values.size() < 16) values.append({QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1))});
    }

    Profile profile(configPath());
    Settings settings;
    livesettings::LiveSettings live(profile, settings, {});
    const QString password = profile.readSetting(QStringLiteral("Talvoro"), QStringLiteral("Password"));
    const QByteArray before = fileBytes();
    const SettingsOutcome outcome = live.change(values, QStringLiteral("fuzz"));
    if (!outcome.ok) {
        if (fileBytes() != before) fail("a refused change touched the file", outcome.error);
        return 0;
    }
    if (profile.readSetting(QStringLiteral("Talvoro"), QStringLiteral("Password")) != password)
        fail("the password moved", QString());
    const QList<SettingField> fields = live.fields();
    for (const QString& id : outcome.saved) {
        for (const SettingField& f : fields) {
            if (f.id() != id || !f.saved) continue;
            QString asked;
            for (const auto& [k, v] : values)
                if (k == id) asked = v;
            const QString why = live.problem(f, f.value);
            if (!why.isEmpty()) fail("a saved value breaks its own rule", id + QStringLiteral(": ") + why);
            // Read back as it was stored: the loaders' reading of what was written.
            const QString stored = profile.readSetting(f.section, f.key);
            if (f.type == SettingField::Type::Text && stored != asked.simplified() && stored != asked.trimmed())
                fail("a text did not read back", id + QStringLiteral(": ") + stored);
        }
    }
    return 0;
}
