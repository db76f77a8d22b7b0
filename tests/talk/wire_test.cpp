// The bytes that reach the server: the whole robot logged on to the loopback
// server with each client family, every source of lines (the send box, a
// master's "say", the native dialect's reply, a greet) written in the
// encoding that client reads, and a long UTF-8 line cut between characters.
#include "codepage.h"
#include "conversation.h"
#include "fakes.h"
#include "loopbackserver.h"
#include "manualclock.h"
#include "robot.h"
#include "waitfor.h"
#include "../shell/shelltestutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringDecoder>
#include <QTimer>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

// The native dialect answers in Windows-1252: "5 €" is "5 \x80".
class EuroEngine : public talk::EngineObject {
public:
    int32_t initialize(const QByteArray&, int32_t* ok) override { return *ok = 1, Done; }
    int32_t loadvars(const QByteArray&, int32_t* ok) override { return *ok = 1, Done; }
    int32_t respond(const QByteArray& text, QByteArray* out) override {
        heard = text;
        return *out = "5 \x80", Done;
    }
    int32_t stripurl(const QByteArray& text, QByteArray* out) override { return *out = text, Done; }
    int32_t setUserName(const QByteArray&) override { return Done; }
    static inline QByteArray heard; // what the last reply was asked about, as the engine got it
};

QByteArray u8(const char* text) { return QByteArray(text); }

struct Line {
    const char* name;
    QString text;
    QByteArray cp1252; // as a Windows-1252 client reads it
};

const QList<Line>& lines() {
    static const QList<Line> all = {
        {"German", QStringLiteral("Grüße aus Köln"), "Gr\xFC\xDF" "e aus K\xF6ln"},
        {"Polish", QStringLiteral("Zażółć gęślą jaźń"), "Za?\xF3?? g??l? ja??"},
        {"Russian", QStringLiteral("Привет, мир"), "??????, ???"},
        {"Greek", QStringLiteral("Καλημέρα"), "????????"},
        {"Chinese", QStringLiteral("你好，世界"), "?????"},
        {"emoji", QStringLiteral("ok 👍🏽 fine"), "ok ?? fine"}, // one "?" per character
        {"Windows-1252 punctuation", QStringLiteral("€5 – “fair”"), "\x80" "5 \x96 \x93" "fair\x94"},
        {"mixed", QStringLiteral("Grüße Привет 你好"), "Gr\xFC\xDF" "e ?????? ??"},
    };
    return all;
}

struct Family {
    const char* client;
    bool nls;
    const char* wireEncoding; // [Talvoro] WireEncoding; null = absent
    bool utf8;                // what goes out
    bool readsUtf8 = true;    // valid UTF-8 coming in is read as UTF-8
};

QByteArray config(uint16_t port, const Family& f) {
    QByteArray c = "[Talvoro]\r\nUsername=Talvoro\r\nPassword=Secret1\r\nClient=" + QByteArray(f.client) +
                   "\r\nServer=127.0.0.1:" + QByteArray::number(port) + "\r\nHome=Wire\r\n";
    if (f.wireEncoding) c += "WireEncoding=" + QByteArray(f.wireEncoding) + "\r\n";
    return c + "[Stored]\r\nLogging=False\r\nTray=True\r\nQueueAge=3600\r\nQueueLimit=1000\r\n"
               "[Commands]\r\nOperate=True\r\nUseFocus=False\r\nMaster=Boss\r\nTrigger=!\r\nBotType=euro\r\n"
               "[Versions]\r\nSTARVerbyte=D3\r\nD2DVVerbyte=0E\r\nWAR3Verbyte=1C\r\n"
               "[Keeper]\r\nEnabled=True\r\nGreet=True\r\nGreetText=Hi %user\r\n";
}

struct WireRobot {
    explicit WireRobot(const Family& f) {
        EXPECT_TRUE(server.listen());
        if (f.nls) server.addNlsAccount("Talvoro", "Secret1");
        else server.addLegacyAccount("Talvoro", "Secret1");
        server.behaviour().channelUsers = {"Boss"};
        server.behaviour().welcome.clear();
        server.behaviour().quotaClock = [this] { return int64_t(clock.tickCount()); };
        home = std::make_unique<HomeDir>(config(server.port(), f));
        QDir(home->path()).mkpath("BotType/euro");
        robot = std::make_unique<Robot>(
            surface, view,
            Robot::Options{home->path(), keys.path(), {}, [](QString*) { return std::make_unique<EuroEngine>(); },
                           {}, &clock, &clock, [] { return 0.0; }});
        robot->start();
        robot->actions().openConnection(0);
        EXPECT_TRUE(waitFor([&] { return robot->connections()[0].LoggedOn && server.clientInChat(); })) << dump();
        pass(2000); // the channel entry's own quiet second
    }
    ~WireRobot() { robot.reset(); }

    // Time passes for the robot and the server's quota alike.
    void pass(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 250) {
            clock.advance(250);
            waitFor([] { return false; }, 8);
        }
        waitFor([] { return false; }, 60);
    }
    // The SID_CHATCOMMAND texts the server got since the last call.
    QList<QByteArray> said() {
        QList<QByteArray> out;
        const QList<LoopbackServer::Received> all = server.received();
        for (qsizetype i = seen; i < all.size(); ++i)
            if (all[i].id == 0x0E) out.append(all[i].payload.chopped(1)); // without its NUL
        seen = all.size();
        return out;
    }
    std::string dump() const {
        return (surface.lines().join("\n") + "\n--- server:\n" + server.log().join("\n")).toStdString();
    }

    ManualClock clock{1000};
    LoopbackServer server;
    std::unique_ptr<HomeDir> home;
    QTemporaryDir keys;
    TextSurface surface;
    RecordingView view;
    std::unique_ptr<Robot> robot;
    qsizetype seen = 0;
};

const Family kFamilies[] = {
    {"RATS", false, nullptr, false},
    {"PXES", false, nullptr, false},
    {"VD2D", false, nullptr, false},
    {"3RAW", true, nullptr, true},
    {"PX3W", true, nullptr, true},
    // The setting overrides the client's own encoding, either way.
    {"RATS", false, "utf-8", true},
    {"3RAW", true, "windows-1252", false, false}, // the wire is Windows-1252 both ways
    {"PX3W", true, "Auto", true},
};

QString familyName(const Family& f) {
    return QString::fromLatin1(f.client) + (f.wireEncoding ? " WireEncoding=" + QString::fromLatin1(f.wireEncoding) : "");
}

} // namespace

TEST(WireEncoding, EverySourceWritesTheClientsEncoding) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(familyName(f).toStdString());
        WireRobot w(f);
        w.said();
        auto expected = [&](const Line& l) { return f.utf8 ? l.text.toUtf8() : l.cp1252; };

        // Typed in the send box (the window, the terminal and the web console all come here).
        for (const Line& l : lines()) {
            SCOPED_TRACE(l.name);
            w.robot->actions().sendReply(l.text, false, QString());
            w.pass(15000);
            EXPECT_EQ(w.said(), QList<QByteArray>{expected(l)}) << w.dump();
        }

        // A master's "say" arrives in whatever its client wrote: UTF-8 from a
        // Warcraft III client, Windows-1252 from an older one.
        const Line& german = lines()[0];
        for (const QByteArray& incoming : {german.text.toUtf8(), german.cp1252}) {
            w.server.talk("Boss", "!say " + incoming);
            w.pass(15000);
            const bool readAsUtf8 = f.readsUtf8 && incoming == german.text.toUtf8();
            // Read as Windows-1252 and written so, the bytes pass unchanged.
            EXPECT_EQ(w.said(), QList<QByteArray>{readAsUtf8 || incoming == german.cp1252 ? expected(german) : incoming})
                << w.dump();
        }

        // The native dialect reads and answers Windows-1252, whatever the wire.
        w.server.talk("Boss", f.utf8 ? u8("Kosten 5\xE2\x82\xAC") : QByteArray("Kosten 5\x80"));
        w.pass(15000);
        EXPECT_EQ(EuroEngine::heard, QByteArray("Kosten 5\x80"));
        EXPECT_EQ(w.said(), QList<QByteArray>{f.utf8 ? u8("5 \xE2\x82\xAC") : QByteArray("5 \x80")}) << w.dump();

        // A greet names the newcomer as the server did, in the robot's encoding;
        // read as Windows-1252 and written so, the name's bytes pass unchanged.
        w.server.userJoins(u8("\xC5\xBD" "ofia")); // "Žofia", written by a Warcraft III client
        w.pass(15000);
        const QByteArray greet = f.utf8 || !f.readsUtf8 ? u8("Hi \xC5\xBD" "ofia") : QByteArray("Hi \x8E" "ofia");
        EXPECT_EQ(w.said(), QList<QByteArray>{greet}) << w.dump();

        // A "/" command that carries a typed name (last: it leaves the channel).
        w.robot->actions().runCommand(QStringLiteral("join Käse"));
        w.pass(15000);
        EXPECT_EQ(w.said(), QList<QByteArray>{"/j  " + (f.utf8 ? u8("K\xC3\xA4se") : QByteArray("K\xE4se"))});
        const QString log = w.server.log().join("\n");
        EXPECT_FALSE(log.contains("LONG refused") || log.contains("FLOOD refused")) << w.dump();
    }
}

// 300 bytes of UTF-8 with no space to cut at: every piece fits the server's
// line, none splits a character, nothing is lost, and the server's flood
// limits (which count bytes) never refuse one.
TEST(WireEncoding, ALongUtf8LineIsCutBetweenCharacters) {
    WireRobot w({"3RAW", true, nullptr, true});
    w.said();
    // 198 + 6 + 96 bytes: the server's 200 falls inside "你".
    const QString longer = QStringLiteral("Ж").repeated(99) + QStringLiteral("你好") + QStringLiteral("Ж").repeated(48);
    ASSERT_EQ(longer.toUtf8().size(), 300);
    w.robot->actions().sendReply(longer, false, QString());
    w.pass(60000);
    const QList<QByteArray> pieces = w.said();
    ASSERT_GE(pieces.size(), 2) << w.dump();
    QString joined;
    for (const QByteArray& piece : pieces) {
        EXPECT_LE(piece.size(), 200);
        QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        joined += strict(piece);
        EXPECT_FALSE(strict.hasError()) << piece.toHex().constData();
    }
    EXPECT_EQ(joined, longer);
    const QString log = w.server.log().join("\n");
    EXPECT_FALSE(log.contains("LONG refused") || log.contains("FLOOD refused")) << w.dump();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
