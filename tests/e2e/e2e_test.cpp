// The robot end to end: the real program, headless, in a home of its own,
// logs on to the loopback Battle.net server and talks, whispers, obeys and
// logs, all over TCP.
#include "processdriver.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

using namespace talvoro::testing;

namespace {

// The value of a key in Config.ini, read plainly.
QString configValue(const QString& configText, const QString& key) {
    const auto m = QRegularExpression(QStringLiteral("(?m)^%1=(.*?)\\r?$").arg(key)).match(configText);
    return m.hasMatch() ? m.captured(1) : QString();
}

// The loopback server and a temporary home for the robot, with registry,
// library and key folders of its own.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(server.start(QStringLiteral(E2E_SERVER), {}));
        ASSERT_GE(waitForLine({&server}, server, QStringLiteral("^PORT \\d+$")), 0);
        port = server.lines().first().mid(5).toInt();
        home = tmp.path() + QStringLiteral("/home");
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Logs")));
        ASSERT_TRUE(copyTree(QStringLiteral(E2E_PERSONALITY), home + QStringLiteral("/BotType/default")));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TALVORO_REGISTRY"), tmp.path() + QStringLiteral("/registry"));
        env.insert(QStringLiteral("TALVORO_LIB_DIR"), tmp.path() + QStringLiteral("/lib"));
        env.insert(QStringLiteral("TALVORO_KEY_DIR"), tmp.path() + QStringLiteral("/keys"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), tmp.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.path() + QStringLiteral("/config"));
    }

    void TearDown() override {
        server.write("quit");
        server.process().waitForFinished(kWaitMs);
    }

    void writeConfig(const QString& client, const QString& user, const QString& password) {
        QString config = readFile(QStringLiteral(E2E_SHIPPED_CONFIG));
        ASSERT_FALSE(config.isEmpty());
        config = setKey(config, QStringLiteral("Server"), QStringLiteral("127.0.0.1:%1").arg(port));
        config = setKey(config, QStringLiteral("Client"), client);
        config = setKey(config, QStringLiteral("Username"), user);
        config = setKey(config, QStringLiteral("Password"), password);
        config = setKey(config, QStringLiteral("Home"), QStringLiteral("E2eChannel"));
        config = setKey(config, QStringLiteral("Master"), QStringLiteral("Boss"));
        QFile f(home + QStringLiteral("/Config.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(config.toLatin1());
    }

    void startRobot(Program& bot) {
        ASSERT_TRUE(bot.start(QStringLiteral(E2E_TALVORO),
                              {QStringLiteral("--headless"), QStringLiteral("--home"), home,
                               QStringLiteral("--connect"), QStringLiteral("--color"),
                               QStringLiteral("never"), QStringLiteral("--news-url"), QString()},
                              env));
    }

    // Sends a server command until the robot's answer shows up: right after
    // a channel entry replies are held back for a moment, so the first line
    // may pass unanswered.
    int askUntilAnswered(Program& bot, const QByteArray& command, const QString& answer) {
        const QRegularExpression re(answer);
        QDeadlineTimer deadline(kWaitMs);
        const int from = server.lines().size();
        while (!deadline.hasExpired()) {
            server.write(command);
            int at = -1;
            waitUntil({&server, &bot}, [&] { return (at = server.find(re, from)) >= 0; }, 5000);
            if (at >= 0) return at;
        }
        return -1;
    }

    // One line out of the paced queue: each waits for the one before it.
    int waitForSaid(Program& bot, const QString& pattern, int from) {
        return waitForLine({&server, &bot}, server, pattern, from, kQueueWaitMs);
    }

    static constexpr int kQueueWaitMs = 60000;

    int quit(Program& bot) {
        bot.write(":quit");
        EXPECT_TRUE(bot.process().waitForFinished(kWaitMs)) << bot.out().constData();
        bot.collect();
        return bot.process().exitStatus() == QProcess::NormalExit ? bot.process().exitCode() : -1;
    }

    QTemporaryDir tmp;
    Program server;
    int port = 0;
    QString home;
    QProcessEnvironment env;
};

TEST_F(EndToEnd, LegacyRobotCreatesItsAccountChatsObeysLogsAndLogsOnAgain) {
    writeConfig(QStringLiteral("RATS"), QStringLiteral("E2eBot"), QStringLiteral("secret1"));
    {
        Program bot;
        startRobot(bot);
        const std::vector<Program*> both{&server, &bot};
        ASSERT_GE(waitForLine(both, server, QStringLiteral("^CREATE E2eBot 0")), 0) << bot.out().constData();
        ASSERT_GE(waitForLine(both, server, QStringLiteral("^JOIN E2eChannel$")), 0) << bot.out().constData();
        ASSERT_GE(waitForLine(both, bot, QStringLiteral("\\[BNET\\] Account does not exist, creating\\.\\.\\.")), 0);
        ASSERT_GE(waitForLine(both, bot, QStringLiteral("\\[BNET\\] Logged in\\.")), 0);
        EXPECT_GE(bot.find(QRegularExpression("\\[BOT\\] The password in Config.ini was clear text and is now "
                                              "stored protected\\.")),
                  0);

        // Channel talk gets a reply from the default personality: lower case, cleaned.
        const int chat = askUntilAnswered(bot, "talk Alice hello there, how are you?", "^CHAT .+");
        ASSERT_GE(chat, 0) << bot.out().constData();
        const QString reply = server.lines()[chat].mid(5);
        EXPECT_EQ(reply, reply.toLower());
        EXPECT_GE(bot.find(QRegularExpression("Alice.*hello there, how are you\\?")), 0);

        // A whisper is answered with a whisper back.
        int from = server.lines().size();
        server.write("whisper Alice what is your name?");
        ASSERT_GE(waitForSaid(bot, QStringLiteral("^WHISPER Alice .+"), from), 0) << bot.out().constData();

        // The master's command is obeyed.
        from = server.lines().size();
        server.write("talk Boss !say hello");
        ASSERT_GE(waitForSaid(bot, QStringLiteral("^CHAT hello$"), from), 0) << bot.out().constData();

        // The operator types a command and a line.
        from = server.lines().size();
        bot.write("//ver");
        ASSERT_GE(waitForSaid(bot, QStringLiteral("^CHAT .*[Tt]alvoro"), from), 0) << bot.out().constData();
        from = server.lines().size();
        bot.write("greetings from the operator");
        ASSERT_GE(waitForSaid(bot, QStringLiteral("^CHAT greetings from the operator$"), from), 0)
            << bot.out().constData();

        EXPECT_EQ(quit(bot), 0) << bot.err().constData();
    }

    // The day's chat log holds the channel and the robot's own lines.
    const QStringList logs = QDir(home + QStringLiteral("/Logs")).entryList({QStringLiteral("Tv-*.txt")});
    ASSERT_FALSE(logs.isEmpty()); // two when the run crosses midnight
    QString log;
    for (const QString& name : logs) log += readFile(home + QStringLiteral("/Logs/") + name);
    EXPECT_TRUE(log.contains(QStringLiteral("hello there, how are you?"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[BNET] Logged in."))) << log.toStdString();

    // Whispers received, lines typed and lines said are counted in Config.ini.
    const QString config = readFile(home + QStringLiteral("/Config.ini"));
    for (const char* key : {"Whispers", "InBot", "Channel"})
        EXPECT_GE(configValue(config, QLatin1String(key)).toInt(), 1) << key << "\n" << config.toStdString();
    // The password typed in clear was protected in place at start-up.
    EXPECT_TRUE(configValue(config, QStringLiteral("Password")).startsWith(QStringLiteral("tvpw1:")))
        << config.toStdString();
    EXPECT_FALSE(config.contains(QStringLiteral("secret1")));

    // A second run logs on to the account the first one made, with the
    // protected password.
    Program again;
    startRobot(again);
    const int from = server.lines().size();
    ASSERT_GE(waitForLine({&server, &again}, server, QStringLiteral("^LOGON E2eBot 0"), from), 0)
        << again.out().constData();
    ASSERT_GE(waitForLine({&server, &again}, again, QStringLiteral("\\[BNET\\] Logged in\\.")), 0);
    EXPECT_LT(again.find(QRegularExpression("creating")), 0);
    EXPECT_EQ(quit(again), 0);
}

TEST_F(EndToEnd, NlsRobotCreatesItsAccountAndEntersChat) {
    writeConfig(QStringLiteral("3RAW"), QStringLiteral("E2eNls"), QStringLiteral("secret2"));
    Program bot;
    startRobot(bot);
    const std::vector<Program*> both{&server, &bot};
    ASSERT_GE(waitForLine(both, server, QStringLiteral("^NLS_CREATE E2eNls 0")), 0) << bot.out().constData();
    ASSERT_GE(waitForLine(both, server, QStringLiteral("^NLS_PROOF E2eNls (0|14)")), 0) << bot.out().constData();
    ASSERT_GE(waitForLine(both, server, QStringLiteral("^JOIN E2eChannel$")), 0); // Home, on every client code
    ASSERT_GE(waitForLine(both, bot, QStringLiteral("\\[BOT\\] Logging in and joining channel\\.")), 0);
    EXPECT_GE(bot.find(QRegularExpression("\\[BNET\\] Account does not exist, creating")), 0);
    EXPECT_EQ(quit(bot), 0);
}

// The window takes --connect as the mode without a window does, and the
// shipped settings bring a dropped robot back by itself.
TEST_F(EndToEnd, TheWindowConnectsAtStartAndComesBackAfterADrop) {
    writeConfig(QStringLiteral("RATS"), QStringLiteral("E2eWindow"), QStringLiteral("secret3"));
    QProcessEnvironment windowEnv = env;
    windowEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Program bot;
    ASSERT_TRUE(bot.start(QStringLiteral(E2E_TALVORO),
                          {QStringLiteral("--home"), home, QStringLiteral("--connect"), QStringLiteral("--news-url"),
                           QString()},
                          windowEnv));
    const std::vector<Program*> both{&server, &bot};
    ASSERT_GE(waitForLine(both, server, QStringLiteral("^JOIN E2eChannel$")), 0) << bot.err().constData();
    const int from = server.lines().size();
    server.write("drop");
    // The first wait is at most 5 seconds.
    ASSERT_GE(waitForLine(both, server, QStringLiteral("^JOIN E2eChannel$"), from), 0) << bot.err().constData();
    bot.process().terminate();
    EXPECT_TRUE(bot.process().waitForFinished(kWaitMs));
}

} // namespace

namespace {

// The window program on the offscreen platform: SIGTERM and SIGINT end it
// the way Exit does, with status 0, not killed by the signal.
TEST_F(EndToEnd, WindowProgramEndsLikeExitOnEndingSignals) {
    writeConfig(QStringLiteral("RATS"), QStringLiteral("E2eWindow"), QStringLiteral("secret4"));
    QProcessEnvironment windowEnv = env;
    windowEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Program bot;
        ASSERT_TRUE(bot.start(QStringLiteral(E2E_TALVORO),
                              {QStringLiteral("--home"), home, QStringLiteral("--news-url"), QString()},
                              windowEnv));
        // The shipped settings log every console line: wait for the settings to load.
        ASSERT_TRUE(waitUntil({&bot}, [&] {
            const QStringList logs = QDir(home + QStringLiteral("/Logs")).entryList(QDir::Files);
            for (const QString& name : logs)
                if (readFile(home + QStringLiteral("/Logs/") + name).count(QStringLiteral("[BOT] Loaded settings.")) > 0)
                    return true;
            return false;
        })) << bot.err().constData();
        ::kill(pid_t(bot.process().processId()), signal);
        ASSERT_TRUE(bot.process().waitForFinished(kWaitMs));
        EXPECT_EQ(bot.process().exitStatus(), QProcess::NormalExit) << bot.err().constData();
        EXPECT_EQ(bot.process().exitCode(), 0);
        QDir(home + QStringLiteral("/Logs")).removeRecursively();
        QDir().mkpath(home + QStringLiteral("/Logs"));
    }
}

} // namespace

// The channel keeper in the real program: switched on in Config.ini, it
// learns its ops from the server's flags, bans from the operator's "//"
// line and answers a ranked user's command in the channel.
TEST_F(EndToEnd, TheKeeperBansWithTheOpsTheServerGaveAndAnswersTheMaster) {
    writeConfig(QStringLiteral("RATS"), QStringLiteral("E2eKeeper"), QStringLiteral("secret4"));
    {
        QString config = readFile(home + QStringLiteral("/Config.ini"));
        config = setKey(config, QStringLiteral("Enabled"), QStringLiteral("True"));
        QFile f(home + QStringLiteral("/Config.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(config.toLatin1());
    }
    Program bot;
    startRobot(bot);
    const std::vector<Program*> both{&server, &bot};
    ASSERT_GE(waitForLine(both, bot, QStringLiteral("\\[KEEPER\\] The channel keeper is on")), 0) << bot.out().constData();
    ASSERT_GE(waitForLine(both, server, QStringLiteral("^JOIN E2eChannel$")), 0) << bot.out().constData();
    ASSERT_GE(waitForLine(both, bot, QStringLiteral("\\[BNET\\] Logged in\\.")), 0);

    // Without ops the ban is only recorded; made an operator, the robot bans.
    server.write("join mallory");
    bot.write("//ban mallory spam");
    ASSERT_GE(waitForLine(both, bot, QStringLiteral("no ops here")), 0) << bot.out().constData();
    server.write("flags 8");
    ASSERT_GE(waitForLine(both, bot, QStringLiteral("may now kick and ban")), 0) << bot.out().constData();
    ASSERT_GE(waitForSaid(bot, QStringLiteral("^BANNED mallory in E2eChannel$"), 0), 0) << bot.out().constData();

    // The master asks about it in the channel and gets a short answer there.
    const int from = server.lines().size();
    server.write("talk Boss !whois mallory");
    ASSERT_GE(waitForSaid(bot, QStringLiteral("^CHAT mallory: rank 0, flags B, \"spam\", set by operator"), from), 0)
        << bot.out().constData();
    EXPECT_EQ(quit(bot), 0) << bot.err().constData();
    EXPECT_TRUE(QFile::exists(home + QStringLiteral("/Keeper.db")));
}
