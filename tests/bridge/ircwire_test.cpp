// The IRC wire: the bounded line parser and reader, the formatting codes,
// CTCP, and what the client sends being safe to send.
#include "ircformat.h"
#include "ircmessage.h"

#include <gtest/gtest.h>

using namespace talvoro::bridge::irc;

TEST(IrcParser, ReadsPrefixCommandParamsAndTrailing) {
    struct Case {
        QByteArray line, prefix, command;
        QList<QByteArray> params;
    };
    const Case cases[] = {
        {"PING :irc.example.net", "", "PING", {"irc.example.net"}},
        {":bob!b@host PRIVMSG #chan :hello there", "bob!b@host", "PRIVMSG", {"#chan", "hello there"}},
        {":srv 001 talvoro :Welcome", "srv", "001", {"talvoro", "Welcome"}},
        // Tags are skipped whatever they hold, server-time included.
        {"@time=2024-01-01T00:00:00.000Z;msgid=a\\sb :bob PRIVMSG #c :x", "bob", "PRIVMSG", {"#c", "x"}},
        {"@+draft/x=;;;  :bob   JOIN    #c", "bob", "JOIN", {"#c"}},
        {"privmsg #c ::-)", "", "PRIVMSG", {"#c", ":-)"}},
        {":a KICK #c talvoro :", "a", "KICK", {"#c", "talvoro", ""}},
        {"CAP * LS * :sasl multi-prefix\r", "", "CAP", {"*", "LS", "*", "sasl multi-prefix"}},
    };
    for (const Case& c : cases) {
        const auto m = parseIrcLine(c.line);
        ASSERT_TRUE(m) << c.line.constData();
        EXPECT_EQ(m->prefix, c.prefix) << c.line.constData();
        EXPECT_EQ(m->command, c.command) << c.line.constData();
        EXPECT_EQ(m->params, c.params) << c.line.constData();
    }
    EXPECT_EQ(parseIrcLine(":bob!b@h JOIN #c")->nick(), "bob");
    EXPECT_EQ(parseIrcLine(":irc.example.net NOTICE * :x")->nick(), "irc.example.net");
}

TEST(IrcParser, RefusesWhatIsNotALine) {
    for (const QByteArray& bad : {QByteArray(), QByteArray("@tags-only"), QByteArray(":prefix-only"),
                                  QByteArray(":p   "), QByteArray("PRI\x01VMSG #c :x"), QByteArray("PING\0x", 6),
                                  QByteArray(kMaxLine + 1, 'A')})
        EXPECT_FALSE(parseIrcLine(bad)) << bad.left(40).constData();
}

TEST(IrcParser, KeepsAtMostFifteenParameters) {
    QByteArray line = "CMD";
    for (int i = 0; i < 40; ++i) line += " p" + QByteArray::number(i);
    const auto m = parseIrcLine(line);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->params.size(), kMaxParams);
    EXPECT_TRUE(m->params.last().startsWith("p14 p15 "));
}

TEST(IrcLineReader, CutsLinesAcrossReadsAndDropsOverlongOnes) {
    IrcLineReader r;
    r.append("PING :a\r\nPRIV");
    EXPECT_EQ(r.next(), QByteArray("PING :a"));
    EXPECT_FALSE(r.next());
    r.append("MSG #c :x\n");
    EXPECT_EQ(r.next(), QByteArray("PRIVMSG #c :x"));
    // An endless line never grows the buffer past the bound; the next line is read again.
    for (int i = 0; i < 10; ++i) r.append(QByteArray(4096, 'z'));
    EXPECT_FALSE(r.next());
    r.append(QByteArray(100, 'z') + "\nPING :b\n");
    EXPECT_EQ(r.next(), QByteArray("PING :b"));
    EXPECT_EQ(r.overlong(), 1);
}

TEST(IrcText, StripsColourAndFormattingCodes) {
    const std::pair<QString, QString> cases[] = {
        {"\x02" "bold\x02 \x1Dital\x1D \x1Funder\x1F \x1Estrike\x1E \x11mono\x11 \x16rev\x16 end\x0F.", "bold ital under strike mono rev end."},
        {"\x03" "4red\x03 \x03" "04,12both\x03 \x03" "99x", "red both x"},
        {"\x03" ",5comma stays", ",5comma stays"},
        {"\x03" "123 three digits", "3 three digits"},
        {"\x04" "FF00AAhex\x04" "ff00aa,000000both", "hexboth"},
        {"\x03", ""},
        {"a\tb\x07" "c", "a bc"},
        {"Grüße ☃", "Grüße ☃"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(stripFormatting(in), out) << in.toStdString();
}

TEST(IrcText, ReadsCtcpActionAndSetsOtherCtcpAside) {
    Ctcp a = readCtcp("\x01" "ACTION waves\x01");
    EXPECT_TRUE(a.action);
    EXPECT_EQ(a.body, "waves");
    EXPECT_TRUE(readCtcp("\x01" "action waves").action); // no closing ^A
    EXPECT_TRUE(readCtcp("\x01" "VERSION\x01").ctcp);
    const Ctcp plain = readCtcp("hello");
    EXPECT_FALSE(plain.action || plain.ctcp);
    EXPECT_EQ(plain.body, "hello");
}

TEST(IrcText, NothingSentCanEndTheCommandOrStartCtcp) {
    EXPECT_EQ(escapeForIrc(QStringLiteral("hi\r\nQUIT :bye\x01" "ACTION x\x01") + QChar(0) + "y\x1b[31m"),
              "hi  QUIT :byeACTION xy[31m");
    EXPECT_EQ(escapeForIrc(QString::fromUtf8("a\u2028b\u0085c")), "abc"); // Unicode line breaks too
}

TEST(IrcText, CutsBetweenWordsAndNeverInsideACharacter) {
    const QByteArray words = QByteArray("alpha beta gamma delta epsilon");
    const QList<QByteArray> parts = cutMessage(words, 12);
    EXPECT_EQ(parts, (QList<QByteArray>{"alpha beta", "gamma delta", "epsilon"}));
    const QByteArray snow = QString(100, QChar(0x2603)).toUtf8(); // three bytes each
    for (const QByteArray& p : cutMessage(snow, 50)) {
        EXPECT_LE(p.size(), 50);
        EXPECT_TRUE(QString::fromUtf8(p).toUtf8() == p) << "cut inside a character";
    }
    EXPECT_EQ(cutMessage("short", 50), QList<QByteArray>{"short"});
}
