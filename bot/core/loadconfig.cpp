#include "loadconfig.h"

#include "codepage.h"
#include "textroutines.h"

namespace talvoro {

namespace {

const QString kTalvoro = QStringLiteral("Talvoro");
const QString kStored = QStringLiteral("Stored");
const QString kCommands = QStringLiteral("Commands");

} // namespace

bool loadConfig(RobotContext& ctx, PasswordVault& vault,
                const std::function<bool()>& restartEngine) {
    SettingsStore& store = ctx.store;
    Settings& s = ctx.settings;
    auto fail = [&] {
        ctx.view.messageBox(QString::fromLatin1(kConfigFailureText));
        return false;
    };

    ctx.connections.resizeKeeping(1);
    ConnectionRecord& rec = ctx.connections[0];
    rec.Username = toCp1252(store.readSetting(kTalvoro, QStringLiteral("Username")));
    const std::optional<QString> password =
        vault.reveal(store.readSetting(kTalvoro, QStringLiteral("Password")));
    rec.Password = toCp1252(password.value_or(QString()));
    if (!password)
        ctx.console.writeFadeLine(QStringLiteral("[BOT] The saved password cannot be read on this "
                                                 "account; enter it again under Configuration."),
                                  255, 100, 100);
    rec.Client = toCp1252(store.readSetting(kTalvoro, QStringLiteral("Client")));
    rec.Server = toCp1252(store.readSetting(kTalvoro, QStringLiteral("Server")));

    const auto logging = parseBoolean(store.readSetting(kStored, QStringLiteral("Logging")));
    if (!logging) return fail();
    ctx.view.setLoggingChecked(*logging);
    s.logging = *logging;

    const auto tray = parseBoolean(store.readSetting(kStored, QStringLiteral("Tray")));
    if (!tray) return fail();
    ctx.view.setTrayChecked(*tray);
    s.tray = *tray;

    const auto operate = parseBoolean(store.readSetting(kCommands, QStringLiteral("Operate")));
    if (!operate) return fail();
    s.operate = *operate;
    const auto focus = parseBoolean(store.readSetting(kCommands, QStringLiteral("UseFocus")));
    if (!focus) return fail();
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

    if (restartEngine && !restartEngine()) return fail();

    ctx.console.writeFadeLine(QStringLiteral("[BOT] Loaded settings."), 120, 220, 120);
    return true;
}

} // namespace talvoro
