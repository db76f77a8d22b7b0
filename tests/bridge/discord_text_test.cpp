// Text both ways: what Battle.net says cannot format or ping on Discord,
// what Discord says reads as words, and bursts gather into messages
// within Discord's limit.
#include "discordtext.h"

#include <gtest/gtest.h>

using namespace talvoro::bridge;

namespace {

const QString kZw = QString(QChar(0x200B));

TEST(DiscordText, EscapeMakesBattleNetTextInert) {
    struct Case {
        const char* in;
        QString out;
    };
    const Case cases[] = {
        {"plain words", QStringLiteral("plain words")},
        {"**bold** _it_ __u__ ~~s~~ `code` ||spoiler||",
         QStringLiteral("\\*\\*bold\\*\\* \\_it\\_ \\_\\_u\\_\\_ \\~\\~s\\~\\~ \\`code\\` \\|\\|spoiler\\|\\|")},
        {"> quoted", QStringLiteral("\\> quoted")},
        {">>> block", QStringLiteral("\\>>> block")},
        {"  > indented quote", QStringLiteral("  \\> indented quote")},
        {"a > b", QStringLiteral("a > b")},
        {"# heading", QStringLiteral("\\# heading")},
        {"-# small", QStringLiteral("\\-# small")},
        {"- item", QStringLiteral("\\- item")},
        {"12. item", QStringLiteral("12\\. item")},
        {"1999 was fine", QStringLiteral("1999 was fine")},
        {"@everyone look", "@" + kZw + "everyone look"},
        {"hi @here and @HERE", "hi @" + kZw + "here and @" + kZw + "HERE"},
        {"<@123> <@!123> <@&5> <#9>", QStringLiteral("\\<@123> \\<@!123> \\<@&5> \\<#9>")},
        {"[click](https://x.example)", QStringLiteral("\\[click\\](https://x.example)")},
        {"back\\slash", QStringLiteral("back\\\\slash")},
        {"one\n> two", QStringLiteral("one\n\\> two")},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeForDiscord(QString::fromUtf8(c.in)), c.out) << c.in;
}

TEST(DiscordText, ReadableContentNamesWhatItRefersTo) {
    DiscordNames names;
    names.user = [](const QString& id) { return id == "11" ? QStringLiteral("Ann") : QString(); };
    names.role = [](const QString& id) { return id == "22" ? QStringLiteral("moderators") : QString(); };
    names.channel = [](const QString& id) { return id == "33" ? QStringLiteral("general") : QString(); };
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"hi <@11> and <@!11>", "hi @Ann and @Ann"},
        {"<@99> is gone", "@unknown-user is gone"},
        {"ask <@&22>", "ask @moderators"},
        {"<@&98>", "@deleted-role"},
        {"see <#33> or <#97>", "see #general or #unknown"},
        {"nice <:pogchamp:123456> <a:dance:78>", "nice :pogchamp: :dance:"},
        {"run </roll dice:555>", "run /roll dice"},
        {"at <t:0:R>", "at 1970-01-01 00:00 UTC"},
        {"<3 and a < b > c", "<3 and a < b > c"},
        {"<@1x> <@> <:nocolon> <#>", "<@1x> <@> <:nocolon> <#>"},
        {"two\r\nlines\rthree", "two\nlines\nthree"},
        {"tab\there\x01", "tab here "},
    };
    for (const Case& c : cases) EXPECT_EQ(readableContent(QString::fromUtf8(c.in), names), QString::fromUtf8(c.out)) << c.in;
}

TEST(DiscordText, ReadableContentOfHostileTextStaysLinear) {
    // Many opening brackets and no closing one: each looked at once, within the token bound.
    const QString hostile = QString(200000, u'<');
    EXPECT_EQ(readableContent(hostile, {}), hostile);
    const QString mentions = QStringLiteral("<@1>").repeated(20000);
    EXPECT_EQ(readableContent(mentions, {}), QStringLiteral("@unknown-user").repeated(20000));
}

TEST(DiscordText, CleanNameKeepsOneLine) {
    EXPECT_EQ(cleanName(QStringLiteral("  Ann\nBob\r\x1b[31m  ")), QStringLiteral("Ann Bob [31m"));
    EXPECT_EQ(cleanName(QStringLiteral("a\u2028b")), QStringLiteral("a b"));
    EXPECT_EQ(cleanName(QString(100, u'x'), 32).size(), 32);
    // A cut never leaves half a surrogate pair.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(cleanName(QStringLiteral("abc") + emoji, 4), QStringLiteral("abc"));
}

TEST(DiscordText, BurstGathersIntoFewMessagesWithinTheLimit) {
    QStringList lines;
    for (int i = 0; i < 100; ++i) lines << QStringLiteral("<Ann> line %1 of the burst, some words to fill it").arg(i);
    QStringList messages;
    int total = 0;
    while (!lines.isEmpty()) {
        const QString m = takeMessage(lines);
        ASSERT_FALSE(m.isEmpty());
        ASSERT_LE(m.size(), kDiscordMessageLimit);
        total += int(m.count(u'\n')) + 1;
        messages << m;
    }
    EXPECT_EQ(total, 100);
    EXPECT_EQ(messages.size(), 3); // 100 lines of ~52 characters
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("<Ann> line 0 ")));
    EXPECT_TRUE(messages[1].startsWith(QStringLiteral("<Ann> line ")));
}

TEST(DiscordText, LongLineIsCutSafely) {
    // At a space near the limit when there is one.
    QStringList lines{QString(1990, u'a') + QStringLiteral(" ") + QString(50, u'b')};
    EXPECT_EQ(takeMessage(lines), QString(1990, u'a'));
    EXPECT_EQ(lines, QStringList{QString(50, u'b')});

    // Never between an escaping backslash and what it escapes, nor inside a surrogate pair.
    QString escaped = QString(1999, u'x') + QStringLiteral("\\*tail");
    lines = {escaped};
    EXPECT_EQ(takeMessage(lines), QString(1999, u'x'));
    EXPECT_EQ(lines.front(), QStringLiteral("\\*tail"));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    lines = {QString(1999, u'y') + emoji + QStringLiteral("z")};
    EXPECT_EQ(takeMessage(lines), QString(1999, u'y'));
    EXPECT_EQ(lines.front(), emoji + QStringLiteral("z"));

    // The rest cannot open a quote or heading at the start of its message.
    lines = {QString(2000, u'q') + QStringLiteral("> not a quote")};
    takeMessage(lines);
    EXPECT_EQ(lines.front(), QStringLiteral("\\> not a quote"));
}

} // namespace
