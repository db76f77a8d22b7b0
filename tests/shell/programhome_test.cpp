// Where the robot keeps its files: its own folder in a build, a seeded
// per-user folder when installed (decided by the layout).
#include "programhome.h"
#include "shelltestutil.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

// Sets an environment variable for one test and puts the old value back.
struct ScopedEnv {
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    const char* name_;
    QByteArray old_;
    bool had_;
};

struct Layouts : ::testing::Test {
    Layouts() {
        // An installed prefix: bin/ beside share/talvoro with the shipped files.
        QDir(tmp.path()).mkpath("prefix/bin");
        QDir(tmp.path()).mkpath("prefix/share/talvoro/BotType/default/aiml");
        QDir(tmp.path()).mkpath("prefix/share/talvoro/BotType/default/log");
        writeBytes(at("prefix/share/talvoro/Config.ini"), "[Stored]\nReconnect=True\n");
        writeBytes(at("prefix/share/talvoro/BotType/default/aiml/aiml.txt"), "aiml\\bot.aiml\n");
        QFile::setPermissions(at("prefix/share/talvoro/Config.ini"), QFileDevice::ReadOwner | QFileDevice::ReadOther);
        // A build folder: the program beside its Config.ini.
        QDir(tmp.path()).mkpath("build/bin/Logs");
        writeBytes(at("build/bin/Config.ini"), "[Stored]\n");
    }
    QString at(const QString& relative) const { return tmp.path() + "/" + relative; }

    QTemporaryDir tmp;
    ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() + "/config").toUtf8()};
};

TEST_F(Layouts, TheLayoutDecidesWhetherTheProgramIsInstalled) {
    EXPECT_EQ(installedDataFolder(at("prefix/bin")), at("prefix/share/talvoro"));
    EXPECT_EQ(installedDataFolder(at("build/bin")), QString());
    // share/talvoro without its Config.ini, or a program folder not named bin: no.
    QDir(tmp.path()).mkpath("odd/bin");
    QDir(tmp.path()).mkpath("odd/share/talvoro");
    EXPECT_EQ(installedDataFolder(at("odd/bin")), QString());
    QDir(tmp.path()).mkpath("prefix/libexec");
    EXPECT_EQ(installedDataFolder(at("prefix/libexec")), QString());
}

TEST_F(Layouts, ABuildFolderKeepsItsOwnHome) {
    ProgramHome home = resolveHome(QString(), at("build/bin"));
    EXPECT_FALSE(home.installed);
    EXPECT_EQ(home.path, at("build/bin"));
    EXPECT_TRUE(home.error.isEmpty());
    EXPECT_TRUE(home.seeded.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(at("config/talvoro")));
    // --home must exist, as before.
    home = resolveHome(at("nowhere"), at("build/bin"));
    EXPECT_EQ(home.error, "the home folder " + at("nowhere") + " does not exist");
    EXPECT_FALSE(QFileInfo::exists(at("nowhere")));
}

TEST_F(Layouts, AnEmptyHomeBesideABuildIsFilledFromTheBuild) {
    QDir(tmp.path()).mkpath("build/bin/BotType/default/aiml");
    writeBytes(at("build/bin/BotType/default/aiml/aiml.txt"), "aiml\\bot.aiml\n");
    QDir(tmp.path()).mkpath("mine");
    ProgramHome home = resolveHome(at("mine"), at("build/bin"));
    ASSERT_TRUE(home.error.isEmpty()) << home.error.toStdString();
    EXPECT_EQ(home.path, at("mine"));
    EXPECT_EQ(home.seeded, QStringList({"Config.ini", "BotType/default", "Logs"}));
    EXPECT_EQ(fileBytes(at("mine/Config.ini")), "[Stored]\n");
    EXPECT_EQ(fileBytes(at("mine/BotType/default/aiml/aiml.txt")), "aiml\\bot.aiml\n");
    // A home with its own Config.ini is the operator's: nothing is added.
    writeBytes(at("mine/Config.ini"), "[Talvoro]\nUsername=Mine\n");
    QDir(at("mine/BotType")).removeRecursively();
    home = resolveHome(at("mine"), at("build/bin"));
    EXPECT_TRUE(home.seeded.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(at("mine/BotType")));
    // The --users mode reads a home; it never fills one.
    QDir(tmp.path()).mkpath("other");
    home = resolveHome(at("other"), at("build/bin"), false);
    EXPECT_TRUE(home.seeded.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(at("other/Config.ini")));
}

TEST_F(Layouts, AnInstalledProgramFillsItsPerUserHomeOnce) {
    ProgramHome home = resolveHome(QString(), at("prefix/bin"));
    ASSERT_TRUE(home.error.isEmpty()) << home.error.toStdString();
    EXPECT_TRUE(home.installed);
    EXPECT_EQ(home.path, at("config/talvoro"));
    EXPECT_EQ(home.seeded, QStringList({"Config.ini", "BotType/default", "Logs"}));
    EXPECT_EQ(fileBytes(at("config/talvoro/Config.ini")), "[Stored]\nReconnect=True\n");
    EXPECT_TRUE(QFileInfo(at("config/talvoro/Config.ini")).permissions() & QFileDevice::WriteOwner); // the shipped one is read-only
    EXPECT_EQ(fileBytes(at("config/talvoro/BotType/default/aiml/aiml.txt")), "aiml\\bot.aiml\n");
    EXPECT_TRUE(QFileInfo(at("config/talvoro/BotType/default/log")).isDir());

    // The operator's own files stay; only what is missing comes back.
    writeBytes(at("config/talvoro/Config.ini"), "[Talvoro]\nUsername=Mine\n");
    writeBytes(at("config/talvoro/BotType/default/aiml/aiml.txt"), "mine\n");
    QDir(at("config/talvoro/Logs")).removeRecursively();
    home = resolveHome(QString(), at("prefix/bin"));
    EXPECT_EQ(home.seeded, QStringList({"Logs"}));
    EXPECT_EQ(fileBytes(at("config/talvoro/Config.ini")), "[Talvoro]\nUsername=Mine\n");
    EXPECT_EQ(fileBytes(at("config/talvoro/BotType/default/aiml/aiml.txt")), "mine\n");
}

TEST_F(Layouts, WhereTheInstalledHomeIs) {
    struct Case {
        QByteArray xdg;  // null: unset
        QString given;   // --home
        QString expected;
    };
    const Case cases[] = {
        {(tmp.path() + "/x").toUtf8(), QString(), at("x/talvoro")},
        {QByteArray(), QString(), at("user/.config/talvoro")},
        {"relative/path", QString(), at("user/.config/talvoro")}, // not absolute: ignored
        {(tmp.path() + "/x").toUtf8(), at("x/talvoro/realm2"), at("x/talvoro/realm2")}, // the template unit
    };
    ScopedEnv home("HOME", (tmp.path() + "/user").toUtf8());
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        const ProgramHome h = resolveHome(c.given, at("prefix/bin"));
        EXPECT_EQ(h.path, c.expected);
        EXPECT_TRUE(h.error.isEmpty()) << h.error.toStdString();
        EXPECT_TRUE(QFileInfo::exists(c.expected + "/Config.ini")) << c.expected.toStdString();
    }
}

TEST_F(Layouts, AHomeThatCannotBeWrittenIsAnError) {
    writeBytes(at("config"), "a file where the folder should be");
    const ProgramHome home = resolveHome(QString(), at("prefix/bin"));
    EXPECT_EQ(home.error, "cannot create the home folder " + at("config/talvoro"));
}

} // namespace
