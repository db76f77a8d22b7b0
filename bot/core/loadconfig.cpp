#include "loadconfig.h"

#include "codepage.h"
#include "profile.h"
#include "textroutines.h"

#include <QDir>
#include <QFileInfo>

namespace talvoro {

namespace {

const QString kTalvoro = QStringLiteral("Talvoro");
const QString kStored = QStringLiteral("Stored");
const QString kCommands = QStringLiteral("Commands");

// A password typed into Config.ini by hand is used as it is, and replaced in
// the file by its protected form so that it does not stay there in clear.
void protectTypedPassword(RobotContext& ctx, PasswordVault& vault, const QString& password) {
    const QString where = QStringLiteral("[BOT] The password in Config.ini ");
    auto stays = [&](const QString& why) {
        ctx.console.writeFadeLine(where + why + QStringLiteral("; it stays there in clear text."), 255,
                                  100, 100);
    };
    const QString tooLong = QStringLiteral("is too long to be stored protected");
    // A value read at the full length may have been cut: protecting it
    // would lose the rest.
    if (password.size() >= Profile::kMaxValueLength) return stays(tooLong);
    const std::optional<QString> stored = vault.protect(password);
    if (!stored)
        return stays(QStringLiteral("could not be protected (no key file at ") + vault.keyFile() +
                     QStringLiteral(")"));
    if (stored->size() > Profile::kMaxValueLength) return stays(tooLong);
    if (!ctx.store.rewriteValue(kTalvoro, QStringLiteral("Password"), *stored))
        return stays(QStringLiteral("could not be rewritten"));
    ctx.console.writeFadeLine(where + QStringLiteral("was clear text and is now stored protected."), 120,
                              220, 120);
}

} // namespace

bool loadConfig(RobotContext& ctx, PasswordVault& vault,
                const std::function<bool()>& restartEngine) {
    SettingsStore& store = ctx.store;
    Settings& s = ctx.settings;
    const QString file = QDir(ctx.homeDir).filePath(QStringLiteral("Config.ini"));
    auto fail = [&](const QString& why = {}) {
        // Say what is wrong and what to do, then the usual box.
        if (!ctx.homeDir.isEmpty() && !QFileInfo::exists(file))
            ctx.console.writeFadeLine(QStringLiteral("[BOT] There is no Config.ini in %1: copy the shipped one there "
                                                     "(Config.ini beside the built program, or share/talvoro/Config.ini "
                                                     "of an installed one) or start the robot with an empty folder "
                                                     "as --home, which fills it; then set the account and restart.")
                                          .arg(QDir::toNativeSeparators(ctx.homeDir)),
                                      255, 100, 100);
        else if (!why.isEmpty())
            ctx.console.writeFadeLine(QStringLiteral("[BOT] ") + why, 255, 100, 100);
        ctx.view.messageBox(QString::fromLatin1(kConfigFailureText));
        return false;
    };
    // A switch that is neither True nor False stops the load.
    auto badSwitch = [&](const QString& section, const QString& key) {
        return fail(QStringLiteral("[%1] %2 in %3 is \"%4\"; it must be True or False.")
                        .arg(section, key, QDir::toNativeSeparators(file), store.readSetting(section, key).left(40)));
    };

    ctx.connections.resizeKeeping(1);
    ConnectionRecord& rec = ctx.connections[0];
    rec.Username = toCp1252(store.readSetting(kTalvoro, QStringLiteral("Username")));
    const QString storedPassword = store.readSetting(kTalvoro, QStringLiteral("Password"));
    const std::optional<QString> password = vault.reveal(storedPassword);
    rec.Password = toCp1252(password.value_or(QString()));
    if (!password)
        ctx.console.writeFadeLine(QStringLiteral("[BOT] The saved password cannot be read on this "
                                                 "account; enter it again under Configuration."),
                                  255, 100, 100);
    else if (!storedPassword.isEmpty() && !PasswordVault::isProtected(storedPassword))
        protectTypedPassword(ctx, vault, storedPassword);
    rec.Client = toCp1252(store.readSetting(kTalvoro, QStringLiteral("Client")));
    rec.Server = toCp1252(store.readSetting(kTalvoro, QStringLiteral("Server")));
    const QString wire = store.readSetting(kTalvoro, QStringLiteral("WireEncoding"));
    if (!parseWireEncoding(wire, &s.wireEncoding)) {
        s.wireEncoding = WireEncoding::Auto;
        ctx.console.writeFadeLine(QStringLiteral("[BOT] [Talvoro] WireEncoding \"%1\" is none of auto, utf-8, "
                                                 "windows-1252; lines go out in the client's own encoding.")
                                      .arg(wire.left(40)),
                                  255, 100, 100);
    }

    const auto logging = parseBoolean(store.readSetting(kStored, QStringLiteral("Logging")));
    if (!logging) return badSwitch(kStored, QStringLiteral("Logging"));
    ctx.view.setLoggingChecked(*logging);
    s.logging = *logging;

    const auto tray = parseBoolean(store.readSetting(kStored, QStringLiteral("Tray")));
    if (!tray) return badSwitch(kStored, QStringLiteral("Tray"));
    ctx.view.setTrayChecked(*tray);
    s.tray = *tray;

    const auto operate = parseBoolean(store.readSetting(kCommands, QStringLiteral("Operate")));
    if (!operate) return badSwitch(kCommands, QStringLiteral("Operate"));
    s.operate = *operate;
    const auto focus = parseBoolean(store.readSetting(kCommands, QStringLiteral("UseFocus")));
    if (!focus) return badSwitch(kCommands, QStringLiteral("UseFocus"));
    s.useFocus = *focus;

    s.master = store.readSetting(kCommands, QStringLiteral("Master")).toLower();
    s.trigger = store.readSetting(kCommands, QStringLiteral("Trigger"));
    s.botType = store.readSetting(kCommands, QStringLiteral("BotType"));

    // Files from before this key stay as they were: absent or empty is off.
    const QString reconnect = store.readSetting(kStored, QStringLiteral("Reconnect"));
    const auto reconnectOn = parseBoolean(reconnect);
    s.reconnect = reconnectOn.value_or(false);
    if (!reconnect.isEmpty() && !reconnectOn)
        ctx.console.writeFadeLine(QStringLiteral("[BOT] [Stored] Reconnect is neither True nor False; "
                                                 "not reconnecting by itself."),
                                  255, 100, 100);

    s.link = readLinkSettings(store, ctx.console);
    s.keepLogDays = readStoredCount(store, ctx.console, QStringLiteral("KeepLogs"), 0, 1, 36500, true);

    if (restartEngine && !restartEngine()) return fail();

    ctx.console.writeFadeLine(QStringLiteral("[BOT] Loaded settings."), 120, 220, 120);
    return true;
}

} // namespace talvoro
