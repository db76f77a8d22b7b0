#include "bridgesettings.h"

#include "secretfile.h"
#include "settingsstore.h"
#include "textroutines.h"

#include <QRegularExpression>

namespace talvoro::bridge {

namespace {


// RFC 2812's nick: a letter or special first, then letters, digits, specials and '-'.
bool goodNick(const QString& nick) {
    static const QRegularExpression rule(QStringLiteral("^[A-Za-z\\[\\]\\\\`_^{|}][A-Za-z0-9\\[\\]\\\\`_^{|}-]{0,29}$"));
    return rule.match(nick).hasMatch();
}

// A channel: a type character, then no space, comma, BEL or control character.
bool goodChannel(const QString& channel) {
    if (channel.size() < 2 || channel.size() > 200 || !QStringLiteral("#&+!").contains(channel[0])) return false;
    for (QChar c : channel)
        if (c.unicode() <= 0x20 || c == QLatin1Char(',') || c.unicode() == 0x7F) return false;
    return true;
}

} // namespace

QString bridgeSetting(SettingsStore& store, const QString& section, const QString& key) {
    static const QRegularExpression comment(QStringLiteral("\\s+;.*$"));
    QString value = store.readSetting(section, key);
    value.remove(comment);
    return value.trimmed();
}

IrcSettings readIrcSettings(SettingsStore& store, const QString& home, PasswordVault* vault) {
    const QString section = QStringLiteral("IRC");
    IrcSettings s;
    s.enabled = switchOn(bridgeSetting(store, section, QStringLiteral("Enabled")));
    s.joins = switchOn(bridgeSetting(store, section, QStringLiteral("Joins")));
    irc::IrcConfig& c = s.config;
    c.tls = !switchOff(bridgeSetting(store, section, QStringLiteral("TLS")));
    const QString server = bridgeSetting(store, section, QStringLiteral("Server"));
    // host:port, [v6]:port, or a host alone (6697 with TLS, 6667 without).
    static const QRegularExpression address(QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([^:\\s\\[\\]]+))(?::(\\d{1,5}))?$"));
    const QRegularExpressionMatch m = address.match(server);
    const int port = m.hasMatch() && !m.captured(3).isEmpty() ? m.captured(3).toInt() : (c.tls ? 6697 : 6667);
    c.host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    c.port = quint16(port);
    const QString nick = bridgeSetting(store, section, QStringLiteral("Nick"));
    if (!nick.isEmpty()) c.nick = nick;
    c.channel = bridgeSetting(store, section, QStringLiteral("Channel"));
    if (!s.enabled) return s;
    if (!m.hasMatch() || c.host.isEmpty() || port < 1 || port > 65535)
        s.error = QStringLiteral("[IRC] Server \"%1\" is not host:port").arg(server);
    else if (!goodNick(c.nick))
        s.error = QStringLiteral("[IRC] Nick \"%1\" is not a nick IRC takes").arg(c.nick);
    else if (!goodChannel(c.channel))
        s.error = QStringLiteral("[IRC] Channel \"%1\" is not an IRC channel (#name)").arg(c.channel);
    if (!s.error.isEmpty()) return s;
    const QString file = bridgeSetting(store, section, QStringLiteral("PasswordFile"));
    if (!file.isEmpty()) {
        QString why;
        const std::optional<QString> secret = readSecretFile(home, file, QStringLiteral("[IRC] PasswordFile"), vault, &why);
        if (!secret) s.error = why;
        else c.password = *secret;
    }
    return s;
}

DiscordSettings readDiscordSettings(SettingsStore& store, const QString& home, PasswordVault* vault) {
    const QString section = QStringLiteral("Discord");
    DiscordSettings s;
    s.enabled = switchOn(bridgeSetting(store, section, QStringLiteral("Enabled")));
    s.joins = switchOn(bridgeSetting(store, section, QStringLiteral("Joins")));
    s.channelId = bridgeSetting(store, section, QStringLiteral("Channel"));
    const QString api = bridgeSetting(store, section, QStringLiteral("Api"));
    if (!api.isEmpty()) s.api = api;
    if (!s.enabled) return s;
    const QString file = bridgeSetting(store, section, QStringLiteral("TokenFile"));
    if (file.isEmpty()) {
        s.error = QStringLiteral("[Discord] TokenFile is empty: the bot token's file beside Config.ini");
        return s;
    }
    QString why;
    const std::optional<QString> token = readSecretFile(home, file, QStringLiteral("[Discord] TokenFile"), vault, &why);
    if (!token) s.error = why;
    else s.token = *token;
    return s;
}

std::unique_ptr<Bridge> buildBridge(RobotPort& port, const BridgeServices& services, BridgeOptions options) {
    IrcSettings irc = readIrcSettings(services.store, services.home, services.vault);
    DiscordSettings discord = readDiscordSettings(services.store, services.home, services.vault);
    if (!irc.enabled && !discord.enabled) return nullptr;
    auto bridge = std::make_unique<Bridge>(port, services.timers, std::move(options));
    if (discord.enabled) {
        NetworkSetup n;
        n.network = QStringLiteral("discord");
        n.enabled = true;
        n.joins = discord.joins;
        n.refused = discord.error;
        if (n.refused.isEmpty()) {
            if (services.makeDiscord) n.client = services.makeDiscord(discord, &n.refused);
            else n.refused = QStringLiteral("this build of the robot has no Discord network");
        }
        discord.token.fill(QLatin1Char('x')); // not kept past the network's own copy
        bridge->add(std::move(n));
    }
    if (irc.enabled) {
        NetworkSetup n;
        n.network = QStringLiteral("irc");
        n.enabled = true;
        n.joins = irc.joins;
        n.refused = irc.error;
        if (n.refused.isEmpty())
            n.client = std::make_unique<irc::IrcNetwork>(irc.config, services.timers, services.ticks, services.random);
        irc.config.password.fill(QLatin1Char('x'));
        bridge->add(std::move(n));
    }
    return bridge;
}

} // namespace talvoro::bridge
