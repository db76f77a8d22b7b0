// What the Discord network needs to run: filled by the bridge layer from
// [Discord] and the token file. The token goes only into the Authorization
// header and the gateway's Identify; nothing here is ever shown whole.
#pragma once

#include <QString>

namespace talvoro::bridge {

struct DiscordConfig {
    QString channelId;                                        // the bridged channel's id (digits)
    QString token;                                            // the bot's token, without "Bot "
    QString api = QStringLiteral("https://discord.com/api/v10"); // REST base; the gateway comes from GET /gateway/bot
    bool joins = false;                                       // the home channel's joins and leaves go to Discord too
};

// Gateway intents asked for: GUILDS (channel and role names), GUILD_MESSAGES
// and MESSAGE_CONTENT (the text of what is said; a privileged intent the
// operator turns on for the bot).
inline constexpr int kDiscordIntents = (1 << 0) | (1 << 9) | (1 << 15);

// Why the settings cannot work, or "" when they can: a channel id of digits,
// a token, and an API base over https (plain http only to this machine, for
// tests, so the token never crosses a network in the clear).
QString checkDiscordConfig(const DiscordConfig& config);

} // namespace talvoro::bridge
