// The whole logon over real TCP on 127.0.0.1 against the loopback server,
// with the real socket adapter and the real libbncsutil.
#include "bncsutillibrary.h"
#include "bncsutillogon.h"
#include "bnetclient.h"
#include "qtbnetsocket.h"

#include "bnetfakes.h"
#include "loopbackserver.h"
#include "waitfor.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

// Runs the event loop until pred holds or the time is up.

// Lets the loop run a little so that anything that would still happen does.
void settle() { waitFor([] { return false; }, 150); }

// A robot with the real socket and logon library.
struct RealClient : RobotParts {
    RealClient() { connections[0].Password = "Secret1"; }
    void target(uint16_t port) { connections[0].Server = "127.0.0.1:" + QByteArray::number(port); }
    BncsutilLibrary library;
    BncsutilLogon logon{library};
    BnetClient client{context, logon, [] { return std::make_unique<QtBnetSocket>(); }};
};

struct Loopback : ::testing::Test, RealClient {
    Loopback() {
        EXPECT_TRUE(server.listen());
        target(server.port());
        client.hooks.onChatEvent = [this](const QByteArray& p, uint16_t) {
            chatEventIds.append(p.size() >= 8 ? uint8_t(p[4]) : -1);
        };
        client.hooks.onLegacyChatEntered = [this](uint16_t) { ++legacyEntered; };
    }
    ~Loopback() override { client.closeConnection(); }

    void logOn(const QByteArray& product) {
        connections[0].Client = product;
        client.openConnection();
        ASSERT_TRUE(waitFor([&] { return connections[0].LoggedOn && server.log().contains("JOIN " + home()); }))
            << console.lines.join("\n").toStdString() << "\n--- server:\n"
            << server.log().join("\n").toStdString();
    }
    QString home() const { return "Op Talvoro"; }
    bool hasLine(const QString& line) const { return console.lines.contains(line); }

    LoopbackServer server;
    QList<int> chatEventIds;
    int legacyEntered = 0;
};

const QStringList LegacyStart = {"[BOT] Socket closed.",
                                 "[BOT] Connecting socket...",
                                 "[BOT] Socket connected.",
                                 "[BOT] Sent protocol byte: 1.",
                                 "[BOT] Sent &H50, SID_AUTH_INFO.",
                                 "[BNET] Received &H50 response, SID_AUTH_INFO.",
                                 "[BOT] Sent &H14, SID_UDPPINGDRESPONSE.",
                                 "[BOT] Sent &H3A, SID_LOGONRESPONSE2.",
                                 "[BNET] Recieved &H3A response, SID_LOGONRESPONSE2."};
const QStringList LegacyEnd = {"[BOT] Sent &HA, SID_ENTERCHAT.", "[BOT] Sent &HC, SID_JOINCHANNEL.",
                               "[BNET] Logged in.", "[BOT] Logging in and joining channel."};

TEST_F(Loopback, LegacyLogonEntersChatAndAnswersPingsOnlyThen) {
    ASSERT_TRUE(library.load()) << library.errorText();
    server.addLegacyAccount("talvoro", "secret1"); // names and passwords match case-insensitively
    logOn("RATS");
    EXPECT_EQ(console.lines, LegacyStart + LegacyEnd);
    EXPECT_EQ(connections[0].UniqueName, "talvoro");
    EXPECT_EQ(legacyEntered, 1);
    // The channel-entry sequence reaches the chat-event hook in order.
    ASSERT_TRUE(waitFor([&] { return chatEventIds.contains(0x05); }));
    EXPECT_EQ(chatEventIds, QList<int>({0x07, 0x12, 0x09, 0x01, 0x01, 0x01, 0x13, 0x13, 0x05}));
    // The server pinged before its 0x50 reply; only the robot's own ping went back.
    EXPECT_EQ(server.log().count("PING from client"), 1);
    server.ping();
    ASSERT_TRUE(waitFor([&] { return server.log().count("PING from client") == 2; }));
}

TEST_F(Loopback, LegacyLogonCreatesAnUnknownAccount) {
    logOn("PXES");
    QStringList expected = LegacyStart;
    expected += {"[BNET] Account does not exist, creating...", "[BOT] Sent &H3D, SID_CREATEACCOUNT2",
                 "[BNET] Received &H3D response, SID_CREATEACCOUNT2", "[BOT] Account created, logging in.",
                 "[BOT] Sent &H3A, SID_LOGONRESPONSE2.",
                 "[BNET] Recieved &H3A response, SID_LOGONRESPONSE2."};
    expected += LegacyEnd;
    EXPECT_EQ(console.lines, expected);
    EXPECT_TRUE(server.hasLegacyAccount("Talvoro"));
}

TEST_F(Loopback, NlsLogonEntersChatInTheHomeChannel) {
    server.addNlsAccount("Talvoro", "Secret1");
    logOn("3RAW");
    EXPECT_TRUE(server.log().contains("NLS_PROOF Talvoro 14"));
    EXPECT_EQ(connections[0].NlsHandle, nullptr);
    EXPECT_EQ(legacyEntered, 0);
    EXPECT_EQ(console.lines.last(), "[BOT] Logging in and joining channel.");
    EXPECT_EQ(console.lines.mid(5, 2), QStringList({"[BNET] Received &H50 response, SID_AUTH_INFO.",
                                                    "[BOT] Sent &H14, SID_UDPPINGDRESPONSE."}));
}

TEST_F(Loopback, NlsLogonCreatesAnUnknownAccountAndProofStatusZeroWorksToo) {
    server.behaviour().nlsSuccessStatus = 0;
    logOn("PX3W");
    EXPECT_TRUE(server.hasNlsAccount("Talvoro"));
    EXPECT_TRUE(server.log().contains("NLS_CREATE Talvoro 0"));
    EXPECT_TRUE(server.log().contains("NLS_PROOF Talvoro 0"));
    EXPECT_EQ(server.log().count("NLS_LOGON Talvoro 0"), 1);
    EXPECT_TRUE(hasLine("[BNET] Account does not exist, creating..."));
    EXPECT_TRUE(hasLine("[BOT] Account created, logging in."));
}

TEST_F(Loopback, EveryRefusalEndsAsItShould) {
    struct Case {
        const char* name;
        QByteArray product;
        std::function<void(LoopbackServer&)> setup;
        QString line; // the line the refusal ends with (before "Socket closed." when closed)
        bool closed;
    };
    const Case cases[] = {
        {"legacy wrong password", "RATS", [](LoopbackServer& s) { s.addLegacyAccount("Talvoro", "other"); },
         "[BNET] Invalid password.", true},
        {"legacy other refusal", "RATS", [](LoopbackServer& s) { s.behaviour().logonResponse2Result = 6; },
         "[BNET] Recieved &H3A response, SID_LOGONRESPONSE2.", true},
        {"legacy creation refused", "RATS", [](LoopbackServer& s) { s.behaviour().createAccount2Result = 4; },
         "[BNET] Account creation failed.", true},
        {"nls upgrade", "3RAW", [](LoopbackServer& s) { s.behaviour().accountLogonStatus = 5; },
         "[BNET] Account requires an upgrade.", false},
        {"nls other logon status", "3RAW", [](LoopbackServer& s) { s.behaviour().accountLogonStatus = 9; },
         "[BOT] Sent &H14, SID_UDPPINGDRESPONSE.", false},
        {"nls creation refused", "3RAW", [](LoopbackServer& s) { s.behaviour().accountCreateStatus = 4; },
         "[BNET] Account creation failed.", true},
        {"nls wrong password", "3RAW", [](LoopbackServer& s) { s.addNlsAccount("Talvoro", "other"); },
         "[BNET] Invalid password.", true},
        {"nls proof refused", "PX3W",
         [](LoopbackServer& s) {
             s.addNlsAccount("Talvoro", "Secret1");
             s.behaviour().logonProofStatus = 6;
         },
         "[BNET] Logon failed.", true},
        {"dropped connection", "RATS", [](LoopbackServer& s) { s.behaviour().dropOnPacket = 0x3A; },
         "[BOT] Connection was closed forcefully!", true},
        {"garbage", "RATS", [](LoopbackServer& s) { s.behaviour().garbageOnPacket = 0x50; },
         "[BOT] Received a packet length of 2 bytes, the stream is corrupt.", true},
        {"unknown product", "STAR", nullptr, "[BOT] Connection was closed forcefully!", true},
    };
    for (const auto& c : cases) {
        LoopbackServer s;
        ASSERT_TRUE(s.listen());
        if (c.setup) c.setup(s);
        console.lines.clear();
        target(s.port());
        connections[0].Client = c.product;
        client.openConnection();
        const bool ended = waitFor([&] {
            const qsizetype at = console.lines.indexOf(c.line);
            return at > 0 && (!c.closed || console.lines.size() > at + 1);
        });
        settle();
        EXPECT_TRUE(ended) << c.name << "\n" << console.lines.join("\n").toStdString();
        QStringList lines = console.lines;
        if (c.closed) {
            EXPECT_EQ(lines.takeLast(), "[BOT] Socket closed.") << c.name;
        } else {
            EXPECT_EQ(s.log().filter("CLOSED").size(), 0) << c.name;
        }
        EXPECT_EQ(lines.last(), c.line) << c.name << "\n" << lines.join("\n").toStdString();
        EXPECT_FALSE(connections[0].LoggedOn) << c.name;
        client.closeConnection();
    }
}

TEST_F(Loopback, ARefusedConnectionIsNotAServerClose) {
    quint16 port;
    {
        LoopbackServer gone;
        ASSERT_TRUE(gone.listen());
        port = gone.port();
    }
    target(port);
    client.openConnection();
    ASSERT_TRUE(waitFor([&] { return console.lines.size() >= 4; }));
    EXPECT_EQ(console.lines, QStringList({"[BOT] Socket closed.", "[BOT] Connecting socket...",
                                          QStringLiteral("[BOT] Could not connect to 127.0.0.1 port %1: "
                                                         "Connection refused.").arg(port),
                                          "[BOT] Socket closed."}));
}

TEST_F(Loopback, ServerDropInChatKeepsChannelStateAndClearsTheRest) {
    server.addLegacyAccount("Talvoro", "Secret1");
    logOn("RATS");
    connections[0].Channel = "Op Talvoro"; // what the chat-event handler would have stored
    console.lines.clear();
    server.drop();
    ASSERT_TRUE(waitFor([&] { return console.lines.size() >= 2; }));
    EXPECT_EQ(console.lines,
              QStringList({"[BOT] Connection was closed forcefully!", "[BOT] Socket closed."}));
    EXPECT_FALSE(connections[0].LoggedOn);
    EXPECT_EQ(connections[0].UniqueName, "Talvoro");
    EXPECT_EQ(connections[0].Channel, "Op Talvoro");
}

TEST_F(Loopback, AHandlerMayReconnectFromInsideASocketEvent) {
    server.addLegacyAccount("Talvoro", "Secret1");
    bool reconnected = false;
    client.hooks.onChatEvent = [&](const QByteArray&, uint16_t) {
        if (!reconnected) {
            reconnected = true;
            client.openConnection();
        }
    };
    logOn("RATS");
    ASSERT_TRUE(reconnected);
    ASSERT_TRUE(waitFor([&] { return connections[0].LoggedOn && server.log().count("ENTERCHAT Talvoro") == 2; }))
        << console.lines.join("\n").toStdString();
    EXPECT_EQ(console.lines.count("[BOT] Socket connected."), 2);
    EXPECT_EQ(console.lines.count("[BOT] Connection was closed forcefully!"), 0);
}

TEST_F(Loopback, ServerKeepsPvpgnChannelRulesAndFloodLimits) {
    server.addLegacyAccount("Talvoro", "Secret1");
    QList<QByteArray> events;
    client.hooks.onChatEvent = [&](const QByteArray& p, uint16_t) { events.append(p); };
    logOn("RATS");
    auto say = [&](const QByteArray& text) {
        client.packetBuffer().InsertNTString(text);
        client.packetBuffer().sendPacket(0x0E, 0);
    };
    say("/j op TALVORO"); // the existing channel, as it was named
    say("/j " + QByteArray(33, 'x'));
    ASSERT_TRUE(waitFor([&] { return server.log().count("JOIN Op Talvoro") == 2; }));
    settle();
    EXPECT_EQ(server.log().filter("JOIN").size(), 2);

    for (int k = 0; k < 2; ++k) say("line " + QByteArray::number(k));
    say(QByteArray(41, 'w')); // over 40 characters: counts twice, past the quota
    ASSERT_TRUE(waitFor([&] { return server.log().contains("FLOOD refused"); }));
    EXPECT_EQ(server.log().filter(QRegularExpression("^CHAT ")).size(), 2);
    EXPECT_TRUE(events.last().contains("Your message quota has been exceeded!"));
    for (int k = 0; k < 5; ++k) say("more");
    ASSERT_TRUE(waitFor([&] { return !connections[0].LoggedOn; }));
    EXPECT_TRUE(server.log().contains("CLOSED flood"));
}

TEST_F(Loopback, AFloodIsHandledWholeAndInOrderWhileTheLoopKeepsTurning) {
    server.addLegacyAccount("Talvoro", "Secret1");
    QList<QByteArray> texts;
    client.hooks.onChatEvent = [&](const QByteArray& p, uint16_t) {
        // The text is the second string after the 24 bytes of fields.
        const qsizetype user = 4 + 24;
        const qsizetype text = p.indexOf('\0', user) + 1;
        texts.append(p.mid(text, p.indexOf('\0', text) - text));
    };
    logOn("RATS");
    texts.clear();
    // The robot reads in slices and the loop turns between them; here the
    // client's timers are the manual clock's, so each turn of the Qt loop
    // runs one turn of them.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        clock.turn();
    });
    ticker.start(0);
    const int count = 20000;
    for (int i = 0; i < count; ++i) server.talk("user" + QByteArray::number(i % 97), "line " + QByteArray::number(i));
    ASSERT_TRUE(waitFor([&] { return texts.size() >= count; }, 20000)) << texts.size() << " " << server.log().join(",").right(300).toStdString();
    ASSERT_EQ(texts.size(), count);
    for (int i = 0; i < count; ++i) ASSERT_EQ(texts[i], "line " + QByteArray::number(i)) << i;
    EXPECT_GT(ticks, count / BnetClient::kSlicePackets / 2);
}

TEST(TestServerProgram, PrintsPortTakesCommandsAndReportsChat) {
    QProcess proc;
    proc.start(QCoreApplication::applicationDirPath() + "/bnet-test-server",
               {"--legacy-account", "Talvoro:Secret1", "--no-flood"});
    ASSERT_TRUE(proc.waitForStarted(5000));
    QStringList out;
    auto readLines = [&] {
        while (proc.canReadLine()) out.append(QString::fromLatin1(proc.readLine()).trimmed());
    };
    QObject::connect(&proc, &QProcess::readyReadStandardOutput, readLines);
    ASSERT_TRUE(waitFor([&] { return !out.isEmpty(); }));
    ASSERT_TRUE(out.first().startsWith("PORT ")) << out.first().toStdString();

    RealClient robot;
    robot.target(uint16_t(out.first().mid(5).toUInt()));
    auto& client = robot.client;
    auto& connections = robot.connections;
    QList<QByteArray> talk;
    client.hooks.onChatEvent = [&](const QByteArray& p, uint16_t) {
        if (uint8_t(p[4]) == 0x05) talk.append(p);
    };
    client.openConnection();
    ASSERT_TRUE(waitFor([&] { return out.contains("JOIN Op Talvoro"); })) << out.join("\n").toStdString();
    // The join request goes out right behind enter-chat, so the server can
    // report it before the robot has read the enter-chat reply.
    EXPECT_TRUE(waitFor([&] { return connections[0].LoggedOn; }));
    proc.write("talk bob hello robot\n");
    ASSERT_TRUE(waitFor([&] { return talk.size() == 2; })); // "You have no mail." first
    EXPECT_TRUE(talk.last().contains(QByteArray("bob\0hello robot\0", 16)));
    client.packetBuffer().InsertNTString("hello bob");
    client.packetBuffer().sendPacket(0x0E, 0);
    ASSERT_TRUE(waitFor([&] { return out.contains("CHAT hello bob"); }));
    proc.write("quit\n");
    EXPECT_TRUE(proc.waitForFinished(5000));
    EXPECT_EQ(proc.exitCode(), 0);
}

} // namespace
