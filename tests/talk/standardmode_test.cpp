// A personality in the standard mode: the chatter's line and name reach the
// engine in Unicode whatever the client's encoding, the reply goes out in the
// robot's wire encoding, and a native personality keeps its single-byte road.
#include "talkfixture.h"
#include "velwinengine.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace talvoro::talk::testing {
namespace {

class StandardModeTest : public TalkTest {
  protected:
    void SetUp() override {
        TalkTest::SetUp();
        connections[0].Client = "3RAW"; // a UTF-8 client unless a test says otherwise
        settings.useFocus = false;
        talk.createEngine() = [this](QString*) {
            auto e = std::make_unique<FakeEngine>();
            next = e.get();
            return std::unique_ptr<EngineObject>(std::move(e));
        };
    }
    // Starts the engine on BotType/default with this init file.
    void start(const QByteArray& init) {
        ASSERT_TRUE(QDir(home.path()).mkpath("BotType/default/data"));
        QFile f(home.path() + "/BotType/default/data/zorva.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(init);
        f.close();
        ASSERT_TRUE(talk.restartEngine());
    }
    FakeEngine* next = nullptr;
};

TEST(StandardModeInit, TheInitFileAsksForIt) {
    const std::pair<QByteArray, bool> cases[] = {
        {"aimlmode=standard\n", true},
        {"aimlfile = data\\aiml.txt\r\n  aimlmode = standard   # answered as written\r\n", true},
        {"aimlmode=Standard\n", false}, // as the engine reads it: the value exactly
        {"personfile=data/aimlmode=standard.txt\n", false},
        {"# aimlmode=standard\naimlfile=x\n", false},
        {"aimlmode=native\n", false},
        {"aimlmode=standard\naimlmode=native\n", false},
        {"", false},
    };
    for (const auto& [init, standard] : cases)
        EXPECT_EQ(ZorvaBinding::asksStandardMode(init), standard) << init.constData();
}

// Names in any script and any client encoding reach the engine whole, and
// the line and the reply with them.
TEST_F(StandardModeTest, NamesAndLinesInAnyScriptReachTheEngineWhole) {
    ASSERT_NO_FATAL_FAILURE(start("aimlmode=standard\naimlfile=data/aiml.txt\n"));
    ASSERT_TRUE(talk.binding.standardMode());
    EXPECT_EQ(next->calls.last(), "respondText User");
    next->textAnswer = [this](const QString& text) {
        return "Hallo " + next->textUserName + ", du sagtest: " + text;
    };
    struct Case {
        QByteArray wireName, wireText; // as the server sends them
        QString name, text;
    } cases[] = {
        {"J\xC3\xBCrgen", "Gr\xC3\xBC\xC3\x9F dich", QString::fromUtf8("Jürgen"), QString::fromUtf8("Grüß dich")},
        {"J\xFCrgen", "Gr\xFC\xDF" " dich, \x93" "Freund\x94", QString::fromUtf8("Jürgen"),
         QString::fromUtf8("Grüß dich, “Freund”")}, // a Windows-1252 client
        {"\xD0\x90\xD0\xBD\xD1\x8F", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", QString::fromUtf8("Аня"),
         QString::fromUtf8("Привет")},
        {"\xCE\x9D\xCE\xAF\xCE\xBA\xCE\xB7", "\xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC", QString::fromUtf8("Νίκη"),
         QString::fromUtf8("Γειά")},
        {"\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E@Asia", "\xE4\xBD\xA0\xE5\xA5\xBD\xE5\x90\x97",
         QString::fromUtf8("王小明@Asia"), QString::fromUtf8("你好吗")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wireName.toHex().constData());
        packets.clear();
        clock.advance(10000);
        event(0x05, c.wireName, c.wireText);
        clock.advance(60000);
        EXPECT_EQ(next->textUserName, c.name);
        ASSERT_FALSE(next->textInputs.isEmpty());
        EXPECT_EQ(next->textInputs.last(), c.text);
        ASSERT_EQ(sent().size(), 1);
        EXPECT_EQ(QString::fromUtf8(sent()[0]), "Hallo " + c.name + ", du sagtest: " + c.text);
    }
    EXPECT_TRUE(next->inputs.isEmpty()) << "nothing went the single-byte road";
    EXPECT_TRUE(next->userName.isEmpty());

    // A whisper goes back to the name as the server knows it, the reply in UTF-8.
    packets.clear();
    clock.advance(10000);
    event(0x04, "J\xFCrgen", "wie geht's?");
    clock.advance(60000);
    ASSERT_EQ(sent().size(), 1);
    EXPECT_EQ(sent()[0], QByteArray("/w J\xFCrgen Hallo J\xC3\xBCrgen, du sagtest: wie geht's?"));

    // Logged on with a Windows-1252 client, the same reply is written so.
    connections[0].Client = "RATS";
    packets.clear();
    clock.advance(10000);
    event(0x05, "\xD0\x90\xD0\xBD\xD1\x8F", "Gr\xC3\xBC\xC3\x9F dich");
    clock.advance(60000);
    EXPECT_EQ(sent(), QList<QByteArray>{"Hallo ???, du sagtest: Gr\xFC\xDF dich"});
}

// The focus prefix is the name lower-cased in Unicode; a long reply is cut
// between characters, and no piece can start a server command.
TEST_F(StandardModeTest, RepliesAreCutAndAddressedAsUtf8) {
    ASSERT_NO_FATAL_FAILURE(start("aimlmode=standard\n"));
    settings.useFocus = true;
    const QString word = QString::fromUtf8("привет");
    QString longReply;
    for (int i = 0; i < 60; ++i)
        longReply += word;
    longReply += " /ban x";
    next->textAnswer = [&](const QString&) { return longReply; };
    event(0x05, "\xC3\x9C" "BER", "hello there");
    clock.advance(120000);
    ASSERT_GE(sent().size(), 2);
    QString whole;
    for (const QByteArray& line : sent()) {
        SCOPED_TRACE(line.toHex().constData());
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(line);
        EXPECT_FALSE(utf8.hasError()) << "a character was cut in two";
        EXPECT_FALSE(line.startsWith('/'));
        whole += text;
    }
    EXPECT_TRUE(whole.startsWith(QString::fromUtf8("über, ") + word)) << whole.toStdString();
    EXPECT_TRUE(whole.endsWith(word + " ban x")) << whole.toStdString();
}

TEST(StandardModeReply, OneLineAndNoCommand) {
    const std::pair<QString, QString> cases[] = {
        {QString::fromUtf8("  Hallo,\r\n  Jürgen!\t"), QString::fromUtf8("Hallo, Jürgen!")},
        {"/quit now", "quit now"},
        {"see /ban and /kick", "see ban and kick"},
        {"http://example.org and/or", "http://example.org and/or"},
        {QString::fromUtf8("Ὀδυσσεύς <b>\u0007"), QString::fromUtf8("Ὀδυσσεύς <b>")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ZorvaBinding::cleanReplyText(in), out) << in.toStdString();
    EXPECT_EQ(ZorvaBinding::cleanName(QString::fromUtf8(" Jürgen~:/\u0001 ")), QString::fromUtf8("Jürgen"));
}

// Without the setting the single-byte road stays: the line and the name are
// read by the wire's rule and handed over in Windows-1252.
TEST_F(StandardModeTest, ANativePersonalityKeepsTheSingleByteRoad) {
    ASSERT_NO_FATAL_FAILURE(start("aimlfile=aiml\\aiml.txt\n# aimlmode=standard\n"));
    EXPECT_FALSE(talk.binding.standardMode());
    EXPECT_EQ(next->calls.last(), "respond User");
    next->answer = [](const QByteArray&) { return QByteArray("Hi J\xFCrgen"); };
    event(0x05, "J\xC3\xBCrgen", "Gr\xC3\xBC\xC3\x9F dich");
    clock.advance(60000);
    EXPECT_TRUE(next->textInputs.isEmpty());
    EXPECT_EQ(next->userName, "Jrgen"); // the single-byte road drops accented letters from names
    ASSERT_EQ(next->inputs.size(), 2); // after the "User" that primes the engine
    EXPECT_EQ(next->inputs[1], "Gr dich"); // ... and from lines, not "GrÃ¼Ã\x9F dich"
    ASSERT_EQ(sent().size(), 1);
    EXPECT_EQ(sent()[0], "hi jrgen"); // the native road drops the accented letter, as it always has
}

} // namespace
} // namespace talvoro::talk::testing

namespace talvoro::talk::testing {
namespace {

// With the built engine library: a standard-mode personality greets each
// chatter by the name the server sent, in any script and from any client.
TEST_F(TalkTest, TheRealEngineGreetsNamesInAnyScript) {
    const QString library = QStringLiteral(TALK_BUILD_DIR) + "/lib/libvelwin.so";
    if (!QFileInfo::exists(library))
        GTEST_SKIP() << "needs the built velwin library";
    const QString dir = home.path() + "/BotType/default";
    ASSERT_TRUE(QDir().mkpath(dir + "/data") && QDir().mkpath(dir + "/aiml") && QDir().mkpath(dir + "/log"));
    auto write = [&](const QString& rel, const QByteArray& text) {
        QFile f(dir + "/" + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write("data/zorva.ini", "aimlmode=standard\naimlfile=data/aiml.txt\ndatafile=data/default.txt\nsessions=yes\n");
    write("data/aiml.txt", "aiml/greet.aiml\n");
    write("data/default.txt", "\nbotname=Zorva\n");
    write("log/localuser.txt", "\n");
    write("aiml/greet.aiml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<aiml version=\"1.0.1\">\n"
                             "<category><pattern>HELLO</pattern><template>Hello <get name=\"name\"/>!</template></category>\n"
                             "<category><pattern>ПРИВЕТ</pattern><template>Привет, <get name=\"name\"/>!</template></category>\n"
                             "<category><pattern>CAFÉ *</pattern><template>Un café <star/>, <bot name=\"name\"/>.</template></category>\n"
                             "</aiml>\n");
    settings.useFocus = false;
    connections[0].Client = "PX3W"; // replies in UTF-8
    talk.createEngine() = VelwinEngine::creator(library.toStdString());
    QString error;
    ASSERT_TRUE(talk.restartEngine(&error)) << error.toStdString();
    ASSERT_TRUE(talk.binding.standardMode());
    const std::pair<QByteArray, QByteArray> lines[][2] = {
        {{"J\xC3\xBCrgen", "hello"}, {"Hello J\xC3\xBCrgen!", ""}},
        {{"J\xFC" "rgen", "Hello!"}, {"Hello J\xC3\xBCrgen!", ""}}, // a Windows-1252 client
        {{"\xD0\x90\xD0\xBD\xD1\x8F", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
         {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\x90\xD0\xBD\xD1\x8F!", ""}},
        {{"\xCE\x9D\xCE\xAF\xCE\xBA\xCE\xB7", "hello"}, {"Hello \xCE\x9D\xCE\xAF\xCE\xBA\xCE\xB7!", ""}},
        {{"\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E", "hello"}, {"Hello \xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E!", ""}},
        {{"Kim", "caf\xC3\xA9 au lait"}, {"Un caf\xC3\xA9 au lait, Zorva.", ""}},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l[0].first.toHex().constData());
        packets.clear();
        clock.advance(10000);
        event(0x05, l[0].first, l[0].second);
        clock.advance(60000);
        ASSERT_EQ(sent().size(), 1);
        EXPECT_EQ(sent()[0], l[1].first) << sent()[0].constData();
    }
}

} // namespace
} // namespace talvoro::talk::testing
