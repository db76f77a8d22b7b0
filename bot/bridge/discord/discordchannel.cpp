#include "discordchannel.h"

#include "discordtext.h"
#include "gatewayframe.h"

#include <QJsonArray>

namespace talvoro::bridge {

namespace {

QString id(const QJsonObject& o) { return jsonString(o, QLatin1StringView("id")).left(32); }

// The name Discord shows: the member's nickname, else the global name, else the user name.
QString shownName(const QJsonObject& user, const QJsonObject& member) {
    for (const QString& name : {jsonString(member, QLatin1StringView("nick")),
                                jsonString(user, QLatin1StringView("global_name")),
                                jsonString(user, QLatin1StringView("username"))}) {
        const QString clean = cleanName(name.left(256), 32);
        if (!clean.isEmpty()) return clean;
    }
    return {};
}

bool isWebAddress(const QString& url) {
    if (!url.startsWith(QLatin1StringView("https://")) && !url.startsWith(QLatin1StringView("http://"))) return false;
    for (QChar c : url)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f) return false;
    return true;
}

} // namespace

void DiscordChannel::setName(QHash<QString, QString>& names, const QString& key, const QString& name) {
    if (key.isEmpty()) return;
    if (names.size() >= kMostNames && !names.contains(key)) return;
    names.insert(key, cleanName(name.left(256), 100));
}

void DiscordChannel::learnGuild(const QJsonObject& guild) {
    const QString guild_ = id(guild);
    const QJsonArray channels = guild.value(QLatin1StringView("channels")).toArray();
    if (guildId_.isEmpty()) {
        for (const QJsonValue& c : channels)
            if (id(c.toObject()) == channelId_) {
                guildId_ = guild_;
                break;
            }
    }
    if (guildId_.isEmpty() || guild_ != guildId_) return;
    channels_.clear();
    roles_.clear();
    for (const char* list : {"channels", "threads"})
        for (const QJsonValue& c : guild.value(QLatin1StringView(list)).toArray())
            setName(channels_, id(c.toObject()), jsonString(c.toObject(), QLatin1StringView("name")));
    for (const QJsonValue& r : guild.value(QLatin1StringView("roles")).toArray())
        setName(roles_, id(r.toObject()), jsonString(r.toObject(), QLatin1StringView("name")));
}

void DiscordChannel::guildSeen(const QString& guild) {
    if (!guildsAwaited_.remove(guild) || !guildsAwaited_.isEmpty()) return;
    if (guildId_.isEmpty() && !missingSaid_ && note) {
        missingSaid_ = true;
        note(QStringLiteral("Discord channel %1 is in none of the servers the bot is in: invite the bot to its "
                            "server, or check [Discord] Channel")
                 .arg(channelId_));
    }
}

std::optional<RemoteLine> DiscordChannel::dispatch(const QString& type, const QJsonObject& d) {
    if (type == QLatin1StringView("MESSAGE_CREATE")) return message(d);
    if (type == QLatin1StringView("READY")) {
        selfId_ = id(d.value(QLatin1StringView("user")).toObject());
        guildsAwaited_.clear();
        for (const QJsonValue& g : d.value(QLatin1StringView("guilds")).toArray()) {
            if (guildsAwaited_.size() >= kMostGuilds) break;
            const QString guild = id(g.toObject());
            if (!guild.isEmpty()) guildsAwaited_.insert(guild);
        }
        if (guildsAwaited_.isEmpty() && guildId_.isEmpty() && !missingSaid_ && note) {
            missingSaid_ = true;
            note(QStringLiteral("The Discord bot is in no server yet: invite it to the server of channel %1")
                     .arg(channelId_));
        }
    } else if (type == QLatin1StringView("GUILD_CREATE")) {
        learnGuild(d);
        guildSeen(id(d));
    } else if (type == QLatin1StringView("GUILD_DELETE")) {
        const QString guild = id(d);
        const bool outage = d.value(QLatin1StringView("unavailable")).toBool(false);
        if (!outage && !guild.isEmpty() && guild == guildId_) {
            guildId_.clear();
            channels_.clear();
            roles_.clear();
            if (note) note(QStringLiteral("The Discord bot was removed from the server of channel %1").arg(channelId_));
        }
        guildSeen(guild);
    } else if (type == QLatin1StringView("CHANNEL_CREATE") || type == QLatin1StringView("CHANNEL_UPDATE") ||
               type == QLatin1StringView("THREAD_CREATE") || type == QLatin1StringView("THREAD_UPDATE")) {
        if (!guildId_.isEmpty() && jsonString(d, QLatin1StringView("guild_id")) == guildId_)
            setName(channels_, id(d), jsonString(d, QLatin1StringView("name")));
    } else if (type == QLatin1StringView("CHANNEL_DELETE") || type == QLatin1StringView("THREAD_DELETE")) {
        if (jsonString(d, QLatin1StringView("guild_id")) == guildId_) channels_.remove(id(d));
    } else if (type == QLatin1StringView("GUILD_ROLE_CREATE") || type == QLatin1StringView("GUILD_ROLE_UPDATE")) {
        if (!guildId_.isEmpty() && jsonString(d, QLatin1StringView("guild_id")) == guildId_) {
            const QJsonObject role = d.value(QLatin1StringView("role")).toObject();
            setName(roles_, id(role), jsonString(role, QLatin1StringView("name")));
        }
    } else if (type == QLatin1StringView("GUILD_ROLE_DELETE")) {
        if (jsonString(d, QLatin1StringView("guild_id")) == guildId_)
            roles_.remove(jsonString(d, QLatin1StringView("role_id")));
    }
    return std::nullopt;
}

std::optional<RemoteLine> DiscordChannel::message(const QJsonObject& d) {
    if (channelId_.isEmpty() || jsonString(d, QLatin1StringView("channel_id")) != channelId_) return std::nullopt;
    // Only what people say: a plain message or a reply, not joins, pins or boosts.
    const int kind = d.value(QLatin1StringView("type")).toInt(0);
    if (kind != 0 && kind != 19) return std::nullopt;

    const QJsonObject author = d.value(QLatin1StringView("author")).toObject();
    RemoteLine line;
    line.authorId = id(author);
    line.author = shownName(author, d.value(QLatin1StringView("member")).toObject());
    if (line.author.isEmpty()) line.author = QStringLiteral("unknown");
    line.fromSelf = !selfId_.isEmpty() && line.authorId == selfId_;
    const QJsonValue webhook = d.value(QLatin1StringView("webhook_id"));
    line.fromBot = author.value(QLatin1StringView("bot")).toBool(false) ||
                   author.value(QLatin1StringView("system")).toBool(false) ||
                   !(webhook.isUndefined() || webhook.isNull());

    // The people the message mentions, with the names they show here.
    QHash<QString, QString> mentioned;
    const QJsonArray mentions = d.value(QLatin1StringView("mentions")).toArray();
    for (qsizetype i = 0; i < mentions.size() && i < kMostMentions; ++i) {
        const QJsonObject user = mentions[i].toObject();
        mentioned.insert(id(user), shownName(user, user.value(QLatin1StringView("member")).toObject()));
    }
    DiscordNames names;
    names.user = [&mentioned](const QString& key) { return mentioned.value(key); };
    names.role = [this](const QString& key) { return roles_.value(key); };
    names.channel = [this](const QString& key) { return channels_.value(key); };
    QString text = readableContent(jsonString(d, QLatin1StringView("content")).left(kLongestContent), names);

    const QJsonArray attachments = d.value(QLatin1StringView("attachments")).toArray();
    for (qsizetype i = 0; i < attachments.size() && i < kMostAttachments; ++i) {
        const QString url = jsonString(attachments[i].toObject(), QLatin1StringView("url"));
        if (url.size() > 1024 || !isWebAddress(url)) continue; // a cut address would lead nowhere
        if (!text.isEmpty()) text += text.endsWith(u'\n') ? QString() : QStringLiteral(" ");
        text += url;
    }
    if (text.trimmed().isEmpty()) return std::nullopt;
    line.text = text;
    return line;
}

} // namespace talvoro::bridge
