// talvoro --headless run as an operator runs it: options, standard input as
// the send box and menus, message boxes on standard error, colours, signals,
// and no windowing code in the process.
#include "processdriver.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace talvoro::testing;

namespace {

const QString kBadConfig = QStringLiteral("bad");

class Headless : public ::testing::Test {
protected:
    // A home with the shipped Config.ini and the default personality, or
    // with a Config.ini that cannot be loaded (kBadConfig).
    void makeHome(const QString& config = QString()) {
        ASSERT_TRUE(tmp.isValid());
        home = tmp.path() + QStringLiteral("/home");
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Logs")));
        if (config == kBadConfig) {
            QFile bad(configPath());
            ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
            bad.write("[Stored]\r\nLogging=maybe\r\n");
        } else {
            ASSERT_TRUE(QFile::copy(QStringLiteral(HEADLESS_SHIPPED_CONFIG), configPath()));
            QFile::setPermissions(configPath(), QFile::ReadOwner | QFile::WriteOwner);
            ASSERT_TRUE(copyTree(QStringLiteral(HEADLESS_PERSONALITY), home + QStringLiteral("/BotType/default")));
        }
    }

    QString configPath() const { return home + QStringLiteral("/Config.ini"); }

    void start(Program& bot, QStringList extra = {}, const QString& program = HEADLESS_TALVORO) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* var : {"TALVORO_REGISTRY", "TALVORO_LIB_DIR", "TALVORO_KEY_DIR", "XDG_DATA_HOME",
                                "XDG_CONFIG_HOME"})
            env.insert(QLatin1String(var), tmp.path() + QLatin1Char('/') + QLatin1String(var));
        env.remove(QStringLiteral("DISPLAY"));
        QStringList args{QStringLiteral("--headless"), QStringLiteral("--home"), home,
                         QStringLiteral("--news-url"), QString()};
        ASSERT_TRUE(bot.start(program, args + extra, env));
    }

    int finish(Program& bot) {
        EXPECT_TRUE(bot.process().waitForFinished(kWaitMs)) << bot.out().constData();
        bot.collect();
        return bot.process().exitStatus() == QProcess::NormalExit ? bot.process().exitCode() : -1;
    }

    QTemporaryDir tmp;
    QString home;
};

TEST_F(Headless, HelpDocumentsTheMode) {
    Program help;
    ASSERT_TRUE(help.start(QStringLiteral(HEADLESS_TALVORO), {"--headless", "--help"}));
    ASSERT_TRUE(help.process().waitForFinished(kWaitMs));
    help.collect();
    EXPECT_EQ(help.process().exitCode(), 0);
    for (const char* word : {"--home DIR", "--connect", "--color", ":connect", ":disconnect", ":reload",
                             ":logging", ":clear", ":quit", ":help", "SIGTERM", "standard error"})
        EXPECT_TRUE(help.out().contains(word)) << word;

    Program wrong;
    ASSERT_TRUE(wrong.start(QStringLiteral(HEADLESS_TALVORO), {"--headless", "--color", "sometimes"}));
    ASSERT_TRUE(wrong.process().waitForFinished(kWaitMs));
    wrong.collect();
    EXPECT_EQ(wrong.process().exitCode(), 2);
    EXPECT_TRUE(wrong.err().contains("--color")) << wrong.err().constData();
}

TEST_F(Headless, LoadsNoWindowingCodeKeepsRunningAfterInputEndsAndEndsCleanlyOnSignals) {
    makeHome();
    for (const int signal : {SIGTERM, SIGINT}) {
        Program bot;
        start(bot);
        ASSERT_GE(waitForLine({&bot}, bot, QStringLiteral("\\[BOT\\] Loaded settings\\.")), 0)
            << bot.out().constData() << bot.err().constData();

        QFile maps(QStringLiteral("/proc/%1/maps").arg(bot.process().processId()));
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        EXPECT_TRUE(mapped.contains("libQt6Core")); // the check itself works
        EXPECT_FALSE(mapped.contains("libQt6Widgets"));
        EXPECT_FALSE(mapped.contains("libQt6Gui"));

        bot.process().closeWriteChannel();
        ASSERT_TRUE(waitUntil({&bot}, [&] { return bot.err().contains("end of input"); }));
        EXPECT_EQ(bot.process().state(), QProcess::Running);

        ::kill(pid_t(bot.process().processId()), signal);
        EXPECT_EQ(finish(bot), 0) << "signal " << signal << ": " << bot.err().constData();
    }
}

TEST_F(Headless, MessageBoxesGoToStandardErrorAndColoursFollowTheOption) {
    makeHome(kBadConfig); // settings that cannot be loaded: the settings message box
    const struct {
        const char* option;
        bool colours;
    } cases[] = {{"always", true}, {"never", false}, {"auto", false}}; // auto: output is a pipe
    for (const auto& c : cases) {
        Program bot;
        start(bot, {QStringLiteral("--color"), QLatin1String(c.option)});
        ASSERT_TRUE(waitUntil({&bot}, [&] { return bot.err().contains("[BOT] "); })) << c.option;
        bot.write(":quit");
        EXPECT_EQ(finish(bot), 0) << c.option;
        EXPECT_TRUE(bot.errorLines().contains(
            "[BOT] Check your configuration and data files, then restart the app."))
            << bot.err().constData();
        if (!c.colours) {
            EXPECT_TRUE(bot.out().contains("] [BOT] [Stored] Logging in " + configPath().toUtf8() +
                                           " is \"maybe\"; it must be True or False.\n"))
                << bot.out().constData();
        }
        // --news-url '' fetches no news, and says nothing of it.
        EXPECT_FALSE(bot.out().contains("Grabbing news")) << c.option;
        EXPECT_EQ(bot.out().contains("\x1b[38;2;"), c.colours) << c.option;
    }
}

TEST_F(Headless, InputLinesAreTheSendBoxAndTheMenus) {
    makeHome();
    Program bot;
    start(bot);
    ASSERT_GE(waitForLine({&bot}, bot, QStringLiteral("\\[BOT\\] Loaded settings\\.")), 0)
        << bot.err().constData();

    bot.write(":help");
    ASSERT_TRUE(waitUntil({&bot}, [&] { return bot.out().contains(":disconnect"); }));

    // Not logged on: nothing is sent or counted, and the operator is told.
    bot.write("hello channel");
    bot.write("//ver");
    ASSERT_TRUE(waitUntil({&bot}, [&] { return bot.err().count("not logged on") == 2; }))
        << bot.err().constData();

    bot.write(":frobnicate");
    ASSERT_TRUE(waitUntil({&bot}, [&] { return bot.err().contains("unknown command :frobnicate"); }));

    // ":logging" flips the switch and stores it at once (the shipped file has it on).
    bot.write(":logging");
    ASSERT_TRUE(waitUntil({&bot}, [&] { return bot.err().contains("logging to file is off"); }));
    QFile config(configPath());
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray stored = config.readAll();
    EXPECT_TRUE(stored.contains("Logging=False")) << stored.constData();
    EXPECT_FALSE(stored.contains("InBot"));

    // ":reload" reads the settings again and restarts the engine.
    bot.write(":reload");
    ASSERT_TRUE(waitUntil({&bot}, [&] { return bot.out().count("[BOT] Loaded settings.") == 2; }))
        << bot.out().constData();

    // Without a server, connecting ends in the socket's error path, not a crash.
    bot.write(":connect");
    ASSERT_TRUE(waitUntil({&bot}, [&] { return bot.out().contains("Connecting socket"); }));
    bot.write(":disconnect");
    bot.write(":quit");
    EXPECT_EQ(finish(bot), 0) << bot.err().constData();
}

TEST_F(Headless, AMissingLogonLibraryIsToldOnceAtStart) {
    makeHome();
    // A copy of the program with no logon library beside it.
    const QString lonely = tmp.path() + QStringLiteral("/alone/talvoro-headless");
    ASSERT_TRUE(QDir().mkpath(tmp.path() + QStringLiteral("/alone")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(HEADLESS_PROGRAM), lonely));
    Program bot;
    start(bot, {}, lonely);
    ASSERT_GE(waitForLine({&bot}, bot, QStringLiteral("\\[BOT\\] Loaded settings\\.")), 0) << bot.err().constData();
    EXPECT_EQ(bot.out().count("[BOT] The logon library libbncsutil.so could not be loaded"), 1)
        << bot.out().constData();
    bot.write(":quit");
    EXPECT_EQ(finish(bot), 0);
}

} // namespace
