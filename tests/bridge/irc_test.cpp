// The IRC bridge end to end: the whole robot on the loopback Battle.net
// server with [IRC] on, against a real ngircd started by the test on a free
// port, and a person in the IRC channel (IrcUser). Time for the robot's
// timers comes from the manual clock; the sockets are real.
#include "bridgefixture.h"
#include "consolebridges.h"
#include "headlessfrontend.h"
#include "ngircd.h"

#include <QFile>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

struct IrcBridge : RobotOnLoopback {
    void SetUp() override {
        if (!Ngircd::available()) GTEST_SKIP() << "ngircd is not installed (scripts/install-deps.sh installs it)";
        followRealTime = true;
    }
    // The IRC server, a person holding the channel's ops, then the robot.
    void startAll(Ngircd::Options options = {}, const QByteArray& more = {}) {
        irc = std::make_unique<Ngircd>(options);
        ASSERT_TRUE(irc->start()) << irc->log().toStdString();
        ASSERT_TRUE(op.connectTo(irc->port(), "carol", options.password)) << irc->log().toStdString();
        ASSERT_TRUE(op.join("#keep"));
        startRobot("[IRC]\r\nEnabled=True\r\nServer=127.0.0.1:" + QByteArray::number(irc->port()) +
                   "   ; host:port\r\nTLS=False\r\nNick=talvoro\r\nChannel=#keep\r\nJoins=False\r\n" + more);
    }
    BridgeInfo info() {
        BridgeControl* b = robot->bridges();
        return b && !b->bridges().isEmpty() ? b->bridges().first() : BridgeInfo{};
    }
    bool ircUp() { return until([&] { return info().state == "up"; }, 8000); }
    bool opHeard(const QByteArray& text) {
        return until([&] { return op.said("#keep").contains(text); });
    }
    std::string all() { return dump() + "\n--- irc:\n" + op.lines().join("\n").toStdString(); }

    std::unique_ptr<Ngircd> irc;
    IrcUser op;
};

} // namespace

TEST_F(IrcBridge, BothWaysWithEmotesAndNoFormatting) {
    startAll();
    ASSERT_TRUE(ircUp()) << all();
    EXPECT_TRUE(consoleHas("[IRC] Connected: #keep on 127.0.0.1:")) << all();
    server->userJoins("alice");
    server->talk("alice", "hi irc");
    ASSERT_TRUE(opHeard("<alice> hi irc")) << all();
    server->emote("alice", "dances");
    ASSERT_TRUE(opHeard("\x01" "ACTION alice dances\x01")) << all();

    op.say("#keep", "hello \x02" "Battle\x02" ".net \x03" "04,01in red\x0F and \x1D" "italics\x1D");
    ASSERT_TRUE(serverSaid("CHAT <carol> hello Battle.net in red and italics")) << all();
    op.say("#keep", "\x01" "ACTION waves\x01");
    ASSERT_TRUE(serverSaid("COMMAND /me carol waves")) << all();
    // The robot's own answer goes out marked; whispers and CTCP requests go nowhere.
    robot->submitLine(QStringLiteral("welcome, carol"));
    ASSERT_TRUE(opHeard("[robot] <Talvoro> welcome, carol")) << all();
    op.say("#keep", "\x01" "VERSION\x01");
    op.raw("PRIVMSG talvoro :a private word");
    pass(2000);
    for (const QString& l : server->log()) EXPECT_FALSE(l.contains("VERSION") || l.contains("private word")) << all();
    EXPECT_EQ(info().relayedIn, 2);
}

TEST_F(IrcBridge, NoLineBreakOrControlCharacterInjectsACommand) {
    startAll();
    ASSERT_TRUE(ircUp()) << all();
    server->userJoins("mallory");
    server->talk("mallory", "hi\r\nQUIT :pwned\r\nPRIVMSG #keep :injected\x01" "ACTION x");
    ASSERT_TRUE(until([&] { return !op.said("#keep").isEmpty(); })) << all();
    pass(2000);
    const QList<QByteArray> said = op.said("#keep", "talvoro");
    ASSERT_EQ(said.size(), 1) << all();
    EXPECT_EQ(said.first(), "<mallory> hi  QUIT :pwned  PRIVMSG #keep :injected" "ACTION x");
    EXPECT_EQ(info().state, "up") << "the robot's IRC link was cut by the text";
    // A long line goes as several PRIVMSGs, each within the server's limit.
    server->talk("mallory", QByteArray(150, 'a') + ' ' + QByteArray(150, 'b'));
    server->talk("mallory", QByteArray(300, 'c') + ' ' + QByteArray(300, 'd'));
    pass(3000);
    ASSERT_TRUE(until([&] { return op.said("#keep", "talvoro").size() >= 3; })) << all();
    for (const QByteArray& l : op.lines()) EXPECT_LE(l.size(), 510) << l.constData();
}

TEST_F(IrcBridge, TakesAnotherNickWhenItsOwnIsTaken) {
    irc = std::make_unique<Ngircd>();
    ASSERT_TRUE(irc->start());
    IrcUser squatter;
    ASSERT_TRUE(squatter.connectTo(irc->port(), "talvoro"));
    ASSERT_TRUE(op.connectTo(irc->port(), "carol"));
    ASSERT_TRUE(op.join("#keep"));
    startRobot("[IRC]\r\nEnabled=True\r\nServer=127.0.0.1:" + QByteArray::number(irc->port()) +
               "\r\nTLS=False\r\nNick=talvoro\r\nChannel=#keep\r\n");
    ASSERT_TRUE(ircUp()) << all();
    EXPECT_TRUE(consoleHas("registered as talvoro_ (talvoro was taken)")) << all();
    server->userJoins("alice");
    server->talk("alice", "still here");
    ASSERT_TRUE(until([&] { return op.said("#keep", "talvoro_").contains("<alice> still here"); })) << all();
}

TEST_F(IrcBridge, ComesBackWhenTheServerRestarts) {
    startAll();
    ASSERT_TRUE(ircUp()) << all();
    irc->stop();
    ASSERT_TRUE(until([&] { return info().state == "waiting"; })) << all();
    EXPECT_TRUE(consoleHas("[IRC] Disconnected:")) << all();
    EXPECT_TRUE(consoleHas("connecting again in 5 seconds (attempt 1)")) << all();
    ASSERT_TRUE(irc->restart()) << irc->log().toStdString();
    pass(5500);
    ASSERT_TRUE(ircUp()) << all();
    IrcUser back;
    ASSERT_TRUE(back.connectTo(irc->port(), "dave"));
    ASSERT_TRUE(back.join("#keep"));
    server->userJoins("alice");
    server->talk("alice", "after the restart");
    ASSERT_TRUE(until([&] { return back.said("#keep").contains("<alice> after the restart"); })) << all();
    back.say("#keep", "heard you");
    ASSERT_TRUE(serverSaid("CHAT <dave> heard you")) << all();
}

TEST_F(IrcBridge, RejoinsAfterAKick) {
    startAll();
    ASSERT_TRUE(ircUp()) << all();
    op.raw("KICK #keep talvoro :out you go");
    ASSERT_TRUE(until([&] { return info().state == "waiting"; })) << all();
    EXPECT_TRUE(consoleHas("kicked from #keep by carol (out you go); joining again in 5 seconds.")) << all();
    op.forget();
    pass(5500);
    ASSERT_TRUE(until([&] {
        return op.heardLine([](const bridge::irc::IrcMessage& m) { return m.command == "JOIN" && m.nick() == "talvoro"; });
    })) << all();
    ASSERT_TRUE(ircUp());
    server->userJoins("alice");
    server->talk("alice", "back again");
    ASSERT_TRUE(opHeard("<alice> back again")) << all();
}

TEST_F(IrcBridge, AServerPasswordFromAPrivateFileOnly) {
    prepareHome = [](const QString& home) {
        QFile f(home + "/irc-password");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("letmein\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    };
    startAll(Ngircd::Options{"letmein", 30}, "PasswordFile=irc-password\r\n");
    ASSERT_TRUE(ircUp()) << all();
    EXPECT_FALSE(surface.all.contains("letmein"));
    // Readable by others: refused, and said so without the password.
    QFile::setPermissions(home->path() + "/irc-password", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    robot->profile().writeSetting("IRC", "Joins", "True"); // a changed setting rebuilds the bridge
    robot->reload();
    ASSERT_TRUE(consoleHas("can be read by others; refused")) << all();
    EXPECT_EQ(info().state, "refused");
    EXPECT_TRUE(info().lastError.contains("irc-password"));
    EXPECT_FALSE(surface.all.contains("letmein"));
}

TEST_F(IrcBridge, TheTerminalShowsTheNetworkOnColonBridges) {
    startAll();
    ASSERT_TRUE(ircUp()) << all();
    op.say("#keep", "one line in");
    ASSERT_TRUE(serverSaid("CHAT <carol> one line in")) << all();
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    HeadlessFrontEnd terminal(HeadlessFrontEnd::Options{}, stdout, err);
    terminal.attach(*robot, robot->profile(), robot->settings());
    terminal.handleLine(QStringLiteral(":Bridges"));
    std::rewind(err);
    char buffer[4096] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, err);
    std::fclose(err);
    const QString printed = QString::fromUtf8(buffer, qsizetype(n));
    EXPECT_EQ(printed, QStringLiteral("talvoro: irc: up, #keep on 127.0.0.1:%1 (no TLS), 1 in, 0 out, 0 dropped\n")
                           .arg(irc->port()));
    EXPECT_EQ(consoleBridges(nullptr).first(),
              "bridges are off ([IRC] or [Discord] Enabled=True in Config.ini switches one on).");
}

TEST_F(IrcBridge, ACertificateNobodyVouchesForEndsTheTry) {
    irc = std::make_unique<Ngircd>(NgircdOptions{{}, 30, true});
    ASSERT_TRUE(irc->start()) << irc->log().toStdString();
    startRobot("[IRC]\r\nEnabled=True\r\nServer=127.0.0.1:" + QByteArray::number(irc->tlsPort()) +
               "\r\nTLS=True\r\nNick=talvoro\r\nChannel=#keep\r\n");
    ASSERT_TRUE(until([&] { return info().state == "waiting"; }, 8000)) << all();
    EXPECT_TRUE(consoleHas("[IRC] TLS: ")) << all();
    EXPECT_TRUE(surface.all.contains("self-signed", Qt::CaseInsensitive)) << all();
    EXPECT_FALSE(surface.all.contains("registered as")) << all();
}
