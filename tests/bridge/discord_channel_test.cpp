// What the gateway's dispatches say about the bridged channel, decoded
// once: who spoke (and whether it was the bridge itself or a bot), the
// readable text, names of channels and roles from the guild.
#include "discordchannel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace talvoro::bridge;

namespace {

QJsonObject message(const QJsonObject& author, const QString& content, const QJsonObject& extra = {}) {
    QJsonObject m{{"id", "1"}, {"type", 0}, {"channel_id", "300"}, {"guild_id", "200"},
                  {"author", author}, {"content", content}};
    for (auto it = extra.begin(); it != extra.end(); ++it) m.insert(it.key(), it.value());
    return m;
}

struct ChannelRig {
    DiscordChannel channel{QStringLiteral("300")};
    QList<QString> notes;
    ChannelRig() {
        channel.note = [this](const QString& n) { notes << n; };
        channel.dispatch("READY", {{"user", QJsonObject{{"id", "100"}}},
                                   {"guilds", QJsonArray{QJsonObject{{"id", "200"}}, QJsonObject{{"id", "201"}}}}});
        channel.dispatch("GUILD_CREATE", {{"id", "201"}, {"channels", QJsonArray{QJsonObject{{"id", "9"}, {"name", "elsewhere"}}}}});
        channel.dispatch("GUILD_CREATE",
                         {{"id", "200"},
                          {"channels", QJsonArray{QJsonObject{{"id", "300"}, {"name", "general"}},
                                                  QJsonObject{{"id", "301"}, {"name", "rules"}}}},
                          {"roles", QJsonArray{QJsonObject{{"id", "400"}, {"name", "moderators"}}}}});
    }
};

TEST(DiscordChannel, ShownNameIsNicknameElseGlobalNameElseUserName) {
    ChannelRig rig;
    const QJsonObject user{{"id", "5"}, {"username", "ann_2"}, {"global_name", "Ann"}};
    auto name = [&](const QJsonObject& extra) { return rig.channel.dispatch("MESSAGE_CREATE", message(user, "hi", extra))->author; };
    EXPECT_EQ(name({{"member", QJsonObject{{"nick", "Annie"}}}}), QStringLiteral("Annie"));
    EXPECT_EQ(name({{"member", QJsonObject{{"nick", QJsonValue::Null}}}}), QStringLiteral("Ann"));
    const QJsonObject plain{{"id", "6"}, {"username", "bob"}, {"global_name", QJsonValue::Null}};
    EXPECT_EQ(rig.channel.dispatch("MESSAGE_CREATE", message(plain, "hi"))->author, QStringLiteral("bob"));
    // A name cannot carry a line break into the home channel.
    const QJsonObject sneaky{{"id", "7"}, {"username", "x"}, {"global_name", "Eve\r\n/kick Ann"}};
    EXPECT_EQ(rig.channel.dispatch("MESSAGE_CREATE", message(sneaky, "hi"))->author, QStringLiteral("Eve /kick Ann"));
}

TEST(DiscordChannel, MarksItsOwnAndOtherBotsLines) {
    ChannelRig rig;
    struct Case {
        QJsonObject author;
        QJsonObject extra;
        bool self;
        bool bot;
    };
    const Case cases[] = {
        {{{"id", "5"}, {"username", "ann"}}, {}, false, false},
        {{{"id", "100"}, {"username", "Talvoro"}, {"bot", true}}, {}, true, true},
        {{{"id", "101"}, {"username", "OtherRelay"}, {"bot", true}}, {}, false, true},
        {{{"id", "102"}, {"username", "hook"}}, {{"webhook_id", "55"}}, false, true},
        {{{"id", "103"}, {"username", "Clyde"}, {"system", true}}, {}, false, true},
    };
    for (const Case& c : cases) {
        const auto line = rig.channel.dispatch("MESSAGE_CREATE", message(c.author, "hello", c.extra));
        ASSERT_TRUE(line);
        EXPECT_EQ(line->authorId, c.author.value("id").toString());
        EXPECT_EQ(line->fromSelf, c.self) << c.author.value("username").toString().toStdString();
        EXPECT_EQ(line->fromBot, c.bot) << c.author.value("username").toString().toStdString();
    }
}

TEST(DiscordChannel, TextReadsAsWordsWithAttachmentsAsAddresses) {
    ChannelRig rig;
    const QJsonObject ann{{"id", "5"}, {"username", "ann"}};
    const QJsonObject mentioned{{"id", "6"}, {"username", "bob"}, {"member", QJsonObject{{"nick", "Bobby"}}}};
    const auto line = rig.channel.dispatch(
        "MESSAGE_CREATE",
        message(ann, "<@6> ask <@&400> in <#301> <:wave:12>\nsecond line",
                {{"mentions", QJsonArray{mentioned}},
                 {"attachments", QJsonArray{QJsonObject{{"url", "https://cdn.example/a.png"}},
                                            QJsonObject{{"url", "javascript:alert(1)"}},
                                            QJsonObject{{"url", "https://cdn.example/b c.png"}}}}}));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, QStringLiteral("@Bobby ask @moderators in #rules :wave:\nsecond line https://cdn.example/a.png"));
    EXPECT_EQ(rig.channel.channelName(), QStringLiteral("general"));

    // Renamed and new channels and roles are followed.
    rig.channel.dispatch("CHANNEL_UPDATE", {{"id", "301"}, {"guild_id", "200"}, {"name", "read-me"}});
    rig.channel.dispatch("GUILD_ROLE_DELETE", {{"guild_id", "200"}, {"role_id", "400"}});
    rig.channel.dispatch("GUILD_ROLE_CREATE", {{"guild_id", "999"}, {"role", QJsonObject{{"id", "401"}, {"name", "other"}}}});
    EXPECT_EQ(rig.channel.dispatch("MESSAGE_CREATE", message(ann, "<#301> <@&400> <@&401>"))->text,
              QStringLiteral("#read-me @deleted-role @deleted-role"));
    // An image alone is still a line.
    EXPECT_EQ(rig.channel.dispatch("MESSAGE_CREATE", message(ann, "", {{"attachments", QJsonArray{QJsonObject{{"url", "https://cdn.example/c.png"}}}}}))->text,
              QStringLiteral("https://cdn.example/c.png"));
}

TEST(DiscordChannel, OnlyWhatPeopleSayInTheBridgedChannel) {
    ChannelRig rig;
    const QJsonObject ann{{"id", "5"}, {"username", "ann"}};
    EXPECT_FALSE(rig.channel.dispatch("MESSAGE_CREATE", message(ann, "elsewhere", {{"channel_id", "301"}})));
    EXPECT_FALSE(rig.channel.dispatch("MESSAGE_CREATE", message(ann, "pinned", {{"type", 6}})));
    EXPECT_FALSE(rig.channel.dispatch("MESSAGE_CREATE", message(ann, "   ")));
    EXPECT_FALSE(rig.channel.dispatch("MESSAGE_UPDATE", message(ann, "edited")));
    EXPECT_TRUE(rig.channel.dispatch("MESSAGE_CREATE", message(ann, "a reply", {{"type", 19}})));
    // Fifty lines come up as one line of text with its breaks; the rules split it.
    QStringList fifty;
    for (int i = 0; i < 50; ++i) fifty << QStringLiteral("line %1").arg(i);
    const auto line = rig.channel.dispatch("MESSAGE_CREATE", message(ann, fifty.join("\n")));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text.split(u'\n'), fifty);
}

TEST(DiscordChannel, HugeOrHostileEventsStayBounded) {
    ChannelRig rig;
    QJsonArray mentions;
    for (int i = 0; i < 5000; ++i) mentions.append(QJsonObject{{"id", QString::number(i)}, {"username", QString(300, u'n')}});
    QJsonArray attachments;
    for (int i = 0; i < 5000; ++i) attachments.append(QJsonObject{{"url", "https://cdn.example/" + QString(2000, u'x')}});
    const auto line = rig.channel.dispatch(
        "MESSAGE_CREATE", message({{"id", 5}, {"username", QString(10000, u'u')}}, QString(100000, u'z'),
                                  {{"mentions", mentions}, {"attachments", attachments}}));
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->authorId.isEmpty()); // an id that is not a string is no id
    EXPECT_LE(line->author.size(), 32);
    EXPECT_LE(line->text.size(), DiscordChannel::kLongestContent + DiscordChannel::kMostAttachments * 1025);
    // Wrong types everywhere are nothing, not a crash.
    EXPECT_FALSE(rig.channel.dispatch("MESSAGE_CREATE", {{"channel_id", 300}, {"author", "x"}, {"content", 5}}));
    rig.channel.dispatch("GUILD_CREATE", {{"id", QJsonArray{}}, {"channels", "no"}, {"roles", 3}});
}

TEST(DiscordChannel, SaysOnceWhenTheChannelIsInNoServerOfTheBot) {
    DiscordChannel channel(QStringLiteral("777"));
    QList<QString> notes;
    channel.note = [&notes](const QString& n) { notes << n; };
    channel.dispatch("READY", {{"user", QJsonObject{{"id", "100"}}}, {"guilds", QJsonArray{QJsonObject{{"id", "200"}}}}});
    EXPECT_TRUE(notes.isEmpty());
    channel.dispatch("GUILD_CREATE", {{"id", "200"}, {"channels", QJsonArray{QJsonObject{{"id", "300"}, {"name", "general"}}}}});
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes[0].contains("777"));
    EXPECT_TRUE(notes[0].contains("invite the bot"));
    channel.dispatch("GUILD_CREATE", {{"id", "200"}});
    EXPECT_EQ(notes.size(), 1);
}

} // namespace
