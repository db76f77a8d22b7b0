// The robot as an operator installs it: cmake --install into a temporary
// prefix, then the Debian package built by cpack, unpacked with dpkg-deb -x
// into a temporary root (nothing is installed on this machine) and started
// from there with a config folder of its own: it fills its home, logs on to
// the loopback server and answers.
#include "processdriver.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace talvoro::testing;

namespace {

constexpr int kToolMs = 300000;

// Runs a tool to its end; its output on failure.
::testing::AssertionResult run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(kWaitMs)) return ::testing::AssertionFailure() << "cannot start " << program.toStdString();
    if (!p.waitForFinished(kToolMs)) return ::testing::AssertionFailure() << program.toStdString() << " hangs";
    const QByteArray text = p.readAll();
    if (out) *out = text;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return ::testing::AssertionFailure() << program.toStdString() << " " << args.join(' ').toStdString()
                                             << " failed:\n" << text.toStdString();
    return ::testing::AssertionSuccess();
}

QStringList filesUnder(const QString& root) {
    QStringList all;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) all << QDir(root).relativeFilePath(it.next());
    all.sort();
    return all;
}

bool fileHas(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(bytes);
}

class Installed : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    QString at(const QString& relative) const { return tmp.path() + QLatin1Char('/') + relative; }

    // The environment of a user who has never run the robot.
    QProcessEnvironment userEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"TALVORO_REGISTRY", "TALVORO_LIB_DIR", "TALVORO_KEY_DIR"})
            env.remove(QString::fromLatin1(name));
        env.insert("HOME", at("user"));
        env.insert("XDG_CONFIG_HOME", at("user/config"));
        env.insert("XDG_DATA_HOME", at("user/data"));
        return env;
    }

    QTemporaryDir tmp;
};

TEST_F(Installed, CmakeInstallLaysOutAUnixPrefix) {
    const QString prefix = at("prefix");
    ASSERT_TRUE(run(INSTALL_CMAKE, {"--install", INSTALL_BUILD_DIR, "--prefix", prefix}));
    for (const char* file : {"bin/talvoro", "bin/talvoro-headless", "bin/velwin-chat", "bin/velwin-import",
                             "lib/talvoro/libbncsutil.so", "lib/talvoro/libvelwin.so", "share/talvoro/Config.ini",
                             "share/talvoro/BotType/default/aiml/aiml.txt",
                             "share/talvoro/BotType/default/data/zorva.ini", "lib/systemd/user/talvoro.service",
                             "lib/systemd/user/talvoro@.service", "share/doc/talvoro/architecture.md"})
        EXPECT_TRUE(QFileInfo::exists(prefix + "/" + file)) << file;
    EXPECT_TRUE(QFileInfo(prefix + "/share/talvoro/BotType/default/log").isDir());
    // No work files, logs or variables of a run in the build folder.
    EXPECT_FALSE(QFileInfo::exists(prefix + "/share/talvoro/BotType/default/data/patterns.txt"));
    const QStringList logs = QDir(prefix + "/share/talvoro/BotType/default/log").entryList({"*.log", "*.txt"});
    EXPECT_EQ(logs, QStringList({"localuser.txt"})) << logs.join(' ').toStdString(); // the variables' defaults
    EXPECT_TRUE(fileHas(prefix + "/bin/talvoro", "$ORIGIN/../lib/talvoro"));
    // The units name the program where this prefix put it.
    EXPECT_TRUE(fileHas(prefix + "/lib/systemd/user/talvoro.service",
                        "ExecStart=" + prefix.toUtf8() + "/bin/talvoro --headless --connect\n"));
}

TEST_F(Installed, ThePackageRunsFromWhereItIsUnpacked) {
    // The package.
    ASSERT_TRUE(run(INSTALL_CPACK, {"-G", "DEB", "--config", INSTALL_BUILD_DIR "/CPackConfig.cmake", "-B",
                                    at("package")}));
    const QStringList debs = QDir(at("package")).entryList({"talvoro_*.deb"}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << filesUnder(at("package")).join("\n").toStdString();
    const QString deb = at("package/") + debs.first();
    QByteArray depends;
    ASSERT_TRUE(run("dpkg-deb", {"-f", deb, "Depends"}, &depends));
    for (const char* package : {"libqt6core6", "libqt6network6", "libqt6widgets6", "libssl3"})
        EXPECT_TRUE(depends.contains(package)) << package << " missing from: " << depends.toStdString();

    const QString root = at("root");
    ASSERT_TRUE(run("dpkg-deb", {"-x", deb, root}));
    const QString service = QFile::exists(root + "/usr/lib/systemd/user/talvoro.service")
                                ? root + "/usr/lib/systemd/user/"
                                : QString();
    ASSERT_FALSE(service.isEmpty()) << filesUnder(root).join("\n").toStdString();
    EXPECT_TRUE(fileHas(service + "talvoro.service", "\nExecStart=/usr/bin/talvoro --headless --connect\n"));
    EXPECT_TRUE(fileHas(service + "talvoro.service", "\nRestart=on-failure\n"));
    EXPECT_TRUE(fileHas(service + "talvoro@.service",
                        "\nExecStart=/usr/bin/talvoro --headless --connect --home %E/talvoro/%i\n"));
    const QStringList shipped = filesUnder(root);

    // First start of the unpacked robot: it fills ~/.config/talvoro.
    const QProcessEnvironment env = userEnvironment();
    const QString talvoro = root + "/usr/bin/talvoro";
    const QString home = at("user/config/talvoro");
    {
        Program bot;
        ASSERT_TRUE(bot.start(talvoro, {"--headless", "--news-url", ""}, env));
        ASSERT_GE(waitForLine({&bot}, bot, "\\[BOT\\] Loaded settings\\."), 0) << bot.err().toStdString();
        bot.write(":quit");
        ASSERT_TRUE(bot.process().waitForFinished(kWaitMs));
        EXPECT_EQ(bot.process().exitCode(), 0);
        bot.collect();
        EXPECT_TRUE(bot.err().contains("talvoro: set up " + home.toUtf8())) << bot.err().toStdString();
    }
    EXPECT_EQ(readFile(home + "/Config.ini"), readFile(INSTALL_SHIPPED_CONFIG));
    EXPECT_TRUE(QFileInfo::exists(home + "/BotType/default/aiml/aiml.txt"));
    EXPECT_TRUE(QFileInfo(home + "/Logs").isDir());

    // The operator's own settings; a second start copies nothing over them.
    Program server;
    ASSERT_TRUE(server.start(INSTALL_SERVER, {"--no-flood"}));
    ASSERT_GE(waitForLine({&server}, server, "^PORT \\d+$"), 0);
    const int port = server.lines().first().mid(5).toInt();
    QString config = readFile(home + "/Config.ini");
    config = setKey(config, "Server", QString("127.0.0.1:%1").arg(port));
    config = setKey(config, "Username", "Installed");
    config = setKey(config, "Password", "Secret1");
    config = setKey(config, "Home", "InstallChannel");
    {
        QFile f(home + "/Config.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(config.toLatin1());
    }

    Program bot;
    ASSERT_TRUE(bot.start(talvoro, {"--headless", "--connect", "--news-url", ""}, env));
    ASSERT_GE(waitForLine({&server, &bot}, server, "^JOIN InstallChannel$"), 0)
        << bot.out().toStdString() << bot.err().toStdString();
    // Replies are held back right after the channel entry; ask until answered.
    bool answered = false;
    for (int k = 0; k < 10 && !answered; ++k) {
        const int from = server.lines().size();
        server.write("talk bob hello");
        answered = waitForLine({&server, &bot}, server, "^CHAT .+", from, 3000) >= 0;
    }
    EXPECT_TRUE(answered) << bot.out().toStdString() << "\n--- server:\n" << server.out().toStdString();
    bot.write(":quit");
    ASSERT_TRUE(bot.process().waitForFinished(kWaitMs));
    EXPECT_EQ(bot.process().exitCode(), 0);
    bot.collect();
    EXPECT_FALSE(bot.err().contains("set up")) << bot.err().toStdString();
    // The robot's counters go into the file; the account stays the operator's.
    EXPECT_TRUE(readFile(home + "/Config.ini").contains("\nUsername=Installed\n"));
    EXPECT_FALSE(QDir(home + "/Logs").entryList(QDir::Files).isEmpty());
    // Plain output off a terminal, and nothing written into the installed tree.
    EXPECT_FALSE(bot.out().contains('\x1b'));
    EXPECT_EQ(filesUnder(root), shipped);

    // A second robot as the template unit starts it, in a home of its own.
    Program second;
    ASSERT_TRUE(second.start(talvoro, {"--headless", "--home", home + "/realm2", "--news-url", ""}, env));
    ASSERT_GE(waitForLine({&second}, second, "\\[BOT\\] Loaded settings\\."), 0) << second.err().toStdString();
    second.write(":quit");
    ASSERT_TRUE(second.process().waitForFinished(kWaitMs));
    EXPECT_EQ(readFile(home + "/realm2/Config.ini"), readFile(INSTALL_SHIPPED_CONFIG));
    EXPECT_TRUE(QFileInfo::exists(home + "/realm2/BotType/default/aiml/aiml.txt"));
    server.write("quit");
    server.process().waitForFinished(kWaitMs);
}

} // namespace
