// The Discord network's sending against the loopback peer: what a message
// carries (escaped text, no mentions allowed, a nonce), bursts gathered,
// rate limits and 429s waited out on the manual clock, refusals dropped,
// counted and said once; and what Discord says handed up as decoded lines.
#include "discordrest.h"
#include "discordfixture.h"

#include <gtest/gtest.h>

using namespace talvoro::bridge;
using namespace talvoro::bridge::testing;
using talvoro::testing::DiscordPeer;
using talvoro::testing::waitFor;

namespace {

QString content(const DiscordPeer::Post& post) { return post.body.value("content").toString(); }

TEST(DiscordRest, MentionsFromBattleNetAreEscapedAndCannotPing) {
    NetworkRig rig;
    ASSERT_TRUE(rig.startUp());
    const QString line = rig.net->escape(QStringLiteral("<Ann> @everyone look at <@100> and @here **now**"));
    rig.net->send({line});
    ASSERT_TRUE(waitFor([&] { return rig.peer.created.size() == 1; }));
    const DiscordPeer::Post& post = rig.peer.posts[0];
    EXPECT_EQ(post.path, QStringLiteral("/api/v10/channels/300/messages"));
    EXPECT_EQ(post.authorization, "Bot " + rig.peer.options().token.toUtf8());
    EXPECT_EQ(content(post), line);
    EXPECT_FALSE(content(post).contains(QStringLiteral("@everyone")));
    EXPECT_FALSE(content(post).contains(QStringLiteral("@here")));
    EXPECT_FALSE(content(post).contains(QStringLiteral(" <@100>")));
    EXPECT_EQ(post.body.value("allowed_mentions").toObject(), (QJsonObject{{"parse", QJsonArray{}}}));
    EXPECT_TRUE(post.body.value("enforce_nonce").toBool());
    EXPECT_FALSE(post.body.value("nonce").toString().isEmpty());
    EXPECT_LE(post.body.value("nonce").toString().size(), 25);
    // The message comes back on the gateway as the bridge's own: marked, for the rules to drop.
    ASSERT_TRUE(waitFor([&] { return !rig.heard.isEmpty(); }));
    EXPECT_TRUE(rig.heard.last().fromSelf);
    EXPECT_EQ(rig.net->sent(), 1);
}

TEST(DiscordRest, ABurstIsGatheredIntoFewMessages) {
    NetworkRig rig;
    ASSERT_TRUE(rig.startUp());
    rig.net->send({QStringLiteral("first")});
    EXPECT_TRUE(rig.net->posting()); // goes at once
    for (int i = 0; i < 60; ++i) rig.net->send({QStringLiteral("<Ann> burst line %1 with some words in it").arg(i)});
    ASSERT_TRUE(waitFor([&] { return rig.net->sent() == 61; }));
    EXPECT_EQ(rig.peer.created.size(), 3); // "first", then 60 lines of ~40 characters in two
    for (const DiscordPeer::Post& p : rig.peer.posts) EXPECT_LE(content(p).size(), 2000);
    EXPECT_TRUE(content(rig.peer.posts[1]).startsWith(QStringLiteral("<Ann> burst line 0 ")));
    EXPECT_EQ(rig.net->dropped(), 0);
}

TEST(DiscordRest, RateLimitHeadersAndTooManyRequestsAreWaitedOut) {
    NetworkRig rig;
    ASSERT_TRUE(rig.startUp());
    // The bucket is empty for 1.5 s after this answer.
    rig.peer.rateHeaders = {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "1.5"}, {"X-RateLimit-Bucket", "b"}};
    rig.net->send({QStringLiteral("one")});
    ASSERT_TRUE(waitFor([&] { return rig.peer.created.size() == 1 && !rig.net->posting(); }));
    rig.peer.rateHeaders = {{"X-RateLimit-Remaining", "4"}, {"X-RateLimit-Reset-After", "1"}, {"X-RateLimit-Bucket", "b"}};
    rig.net->send({QStringLiteral("two")});
    EXPECT_FALSE(rig.net->posting());
    rig.clock.advance(1499);
    EXPECT_FALSE(rig.net->posting());
    rig.clock.advance(1);
    EXPECT_TRUE(rig.net->posting());
    ASSERT_TRUE(waitFor([&] { return rig.peer.created.size() == 2 && !rig.net->posting(); }));

    // A 429: the same message again after retry_after, with the same nonce.
    rig.peer.scripted.append({429, {{"X-RateLimit-Scope", "user"}},
                              QJsonObject{{"message", "You are being rate limited."}, {"retry_after", 2.5}, {"global", false}}});
    rig.net->send({QStringLiteral("three")});
    ASSERT_TRUE(waitFor([&] { return rig.peer.posts.size() == 3 && !rig.net->posting(); }));
    rig.clock.advance(2499);
    EXPECT_FALSE(rig.net->posting());
    rig.clock.advance(1);
    ASSERT_TRUE(waitFor([&] { return rig.peer.created.size() == 3; }));
    EXPECT_EQ(rig.peer.posts[2].body.value("nonce"), rig.peer.posts[3].body.value("nonce"));
    EXPECT_EQ(content(rig.peer.posts[3]), QStringLiteral("three"));

    // A global 429 holds every route and is said once.
    rig.peer.scripted.append({429, {{"X-RateLimit-Global", "true"}}, QJsonObject{{"retry_after", 4}, {"global", true}}});
    rig.net->send({QStringLiteral("four")});
    ASSERT_TRUE(waitFor([&] { return rig.peer.posts.size() == 5 && !rig.net->posting(); }));
    EXPECT_TRUE(rig.notes.last().contains("4 s")) << rig.notes.last().toStdString();
    rig.clock.advance(4000);
    ASSERT_TRUE(waitFor([&] { return rig.peer.created.size() == 4; }));
    EXPECT_EQ(rig.net->dropped(), 0);
}

TEST(DiscordRest, AnAnswerLostIsRetriedWithoutPostingTwice) {
    NetworkRig rig;
    ASSERT_TRUE(rig.startUp());
    rig.peer.scripted.append({502, {}, QJsonObject{{"message", "Bad Gateway"}}});
    rig.net->send({QStringLiteral("once only")});
    ASSERT_TRUE(waitFor([&] { return rig.peer.posts.size() == 1 && !rig.net->posting(); }));
    rig.clock.advance(2000);
    ASSERT_TRUE(waitFor([&] { return rig.net->sent() == 1; }));
    EXPECT_EQ(rig.peer.posts.size(), 2);
    EXPECT_EQ(rig.peer.posts[0].body.value("nonce"), rig.peer.posts[1].body.value("nonce"));
    // Discord's own nonce check: the same nonce again makes no second message.
    rig.peer.echoPosts = false;
    EXPECT_EQ(rig.peer.created.size(), 1);
}

TEST(DiscordRest, RefusalsAreDroppedCountedAndSaidOnce) {
    NetworkRig rig;
    ASSERT_TRUE(rig.startUp());
    const QString token = rig.peer.options().token;
    for (int i = 0; i < 2; ++i)
        rig.peer.scripted.append({403, {}, QJsonObject{{"message", "Missing Permissions " + token}, {"code", 50013}}});
    rig.net->send({QStringLiteral("refused")});
    ASSERT_TRUE(waitFor([&] { return rig.net->dropped() == 1; }));
    ASSERT_EQ(rig.notes.size(), 1);
    EXPECT_TRUE(rig.notes[0].contains("403 Missing Permissions")) << rig.notes[0].toStdString();
    EXPECT_TRUE(rig.notes[0].contains("50013"));
    EXPECT_FALSE(rig.notes[0].contains(token));
    // Discord counts refused requests: the next waits a minute.
    rig.net->send({QStringLiteral("waits")});
    EXPECT_FALSE(rig.net->posting());
    rig.clock.advance(DiscordRest::kRefusedPauseMs);
    ASSERT_TRUE(waitFor([&] { return rig.net->dropped() == 2; }));
    EXPECT_EQ(rig.notes.size(), 1); // the same refusal is not said again
    rig.clock.advance(DiscordRest::kRefusedPauseMs);
    rig.net->send({QStringLiteral("goes")});
    ASSERT_TRUE(waitFor([&] { return rig.net->sent() == 1; }));
    ASSERT_EQ(rig.notes.size(), 2);
    EXPECT_EQ(rig.notes[1], QStringLiteral("2 lines were not sent to Discord: Discord refused them (403)"));

    // More waiting than the bound: the rest are dropped, then said with their count.
    rig.peer.rateHeaders = {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "10"}};
    rig.net->send({QStringLiteral("fills the bucket")});
    ASSERT_TRUE(waitFor([&] { return rig.net->sent() == 2 && !rig.net->posting(); }));
    rig.peer.rateHeaders = {{"X-RateLimit-Remaining", "4"}, {"X-RateLimit-Reset-After", "1"}};
    QStringList many;
    for (int i = 0; i < DiscordRest::kMostWaitingLines + 12; ++i) many << QStringLiteral("line %1").arg(i);
    rig.net->send(many);
    EXPECT_EQ(rig.net->dropped(), 14);
    rig.clock.advance(10000);
    ASSERT_TRUE(waitFor([&] { return rig.net->sent() == 2 + DiscordRest::kMostWaitingLines; }));
    EXPECT_EQ(rig.notes.last(), QStringLiteral("12 lines were not sent to Discord: too many were waiting"));
}

TEST(DiscordRest, WhatDiscordSaysIsHandedUpDecoded) {
    NetworkRig rig;
    ASSERT_TRUE(rig.startUp());
    // Another bot and a webhook: marked, for the rules to leave out.
    QJsonObject relay = rig.peer.message("101", "OtherRelay", "<Ann> echoed from elsewhere");
    relay.insert("author", QJsonObject{{"id", "101"}, {"username", "OtherRelay"}, {"bot", true}});
    rig.peer.say(relay);
    QJsonObject hook = rig.peer.message("102", "Hook", "from a webhook");
    hook.insert("webhook_id", "55");
    rig.peer.say(hook);
    // A person, with a nickname, a mention, a role, a channel, an emoji.
    QJsonObject ann = rig.peer.message("5", "ann", "<@100> ask <@&400> in <#301> <:wave:1>");
    ann.insert("member", QJsonObject{{"nick", "Annie"}});
    ann.insert("mentions", QJsonArray{QJsonObject{{"id", "100"}, {"username", "Talvoro"}}});
    rig.peer.say(ann);
    // Fifty lines in one message: handed up whole, line breaks kept.
    QStringList fifty;
    for (int i = 0; i < 50; ++i) fifty << QStringLiteral("line %1 of fifty").arg(i);
    rig.peer.say(rig.peer.message("6", "bob", fifty.join("\n")));
    ASSERT_TRUE(waitFor([&] { return rig.heard.size() == 4; }));
    EXPECT_TRUE(rig.heard[0].fromBot);
    EXPECT_TRUE(rig.heard[1].fromBot);
    EXPECT_FALSE(rig.heard[2].fromBot || rig.heard[2].fromSelf);
    EXPECT_EQ(rig.heard[2].author, QStringLiteral("Annie"));
    EXPECT_EQ(rig.heard[2].authorId, QStringLiteral("5"));
    EXPECT_EQ(rig.heard[2].text, QStringLiteral("@Talvoro ask @moderators in #rules :wave:"));
    EXPECT_EQ(rig.heard[3].text.split(u'\n'), fifty);
}

TEST(DiscordRest, StopDropsWhatWaitsAndSaysSo) {
    NetworkRig rig;
    ASSERT_TRUE(rig.startUp());
    rig.peer.rateHeaders = {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "30"}};
    rig.net->send({QStringLiteral("goes")});
    ASSERT_TRUE(waitFor([&] { return rig.net->sent() == 1 && !rig.net->posting(); }));
    rig.net->send({QStringLiteral("a"), QStringLiteral("b")});
    rig.net->stop();
    EXPECT_EQ(rig.net->state(), NetState::Off);
    EXPECT_EQ(rig.net->dropped(), 2);
    EXPECT_EQ(rig.notes.last(), QStringLiteral("2 lines were not sent to Discord: the bridge to Discord stopped"));
    ASSERT_TRUE(waitFor([&] { return !rig.peer.linked(); }));
}

} // namespace
