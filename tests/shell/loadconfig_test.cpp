#include "fakes.h"
#include "loadconfig.h"
#include "manualclock.h"
#include "profile.h"
#include "shelltestutil.h"

#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

const QByteArray kGood = "[Talvoro]\r\nUsername=Zorv\r\nPassword=secret\r\nClient=PXES\r\n"
                         "Server=127.0.0.1\r\n"
                         "[Stored]\r\nLogging=true\r\nTray=0\r\n"
                         "[Commands]\r\nOperate=1\r\nUseFocus=FALSE\r\nMaster=BoB\r\n"
                         "Trigger=!!\r\nBotType=default\r\n";

struct LoadFixture : ::testing::Test {
    HomeDir home;
    QTemporaryDir keys;
    Profile profile{home.configPath()};
    Settings settings;
    RecordingConsole console;
    Connections connections;
    RecordingView view;
    ManualClock clock;
    RobotContext ctx{profile, settings, console, connections, view, clock, clock, home.path()};
    PasswordVault vault{keys.path()};
    int restarts = 0;
    bool restartWorks = true;

    bool load(const QByteArray& config) {
        writeBytes(home.configPath(), config);
        return loadConfig(ctx, vault, [this] {
            ++restarts;
            return restartWorks;
        });
    }
};

TEST_F(LoadFixture, LoadsEverySettingAndRestartsTheEngine) {
    connections[0].LoggedOn = true; // an open connection is left alone
    connections[0].UniqueName = "Zorv#2";
    ASSERT_TRUE(load(kGood));
    const ConnectionRecord& r = connections[0];
    EXPECT_EQ(r.Username, "Zorv");
    EXPECT_EQ(r.Password, "secret"); // clear text written by hand is used
    EXPECT_EQ(r.Client, "PXES");
    EXPECT_EQ(r.Server, "127.0.0.1");
    EXPECT_TRUE(r.LoggedOn);
    EXPECT_EQ(r.UniqueName, "Zorv#2");
    EXPECT_TRUE(settings.logging);
    EXPECT_TRUE(view.logging);
    EXPECT_FALSE(settings.tray);
    EXPECT_FALSE(view.tray);
    EXPECT_TRUE(settings.operate);
    EXPECT_FALSE(settings.useFocus);
    EXPECT_EQ(settings.master, "bob");
    EXPECT_EQ(settings.trigger, "!!");
    EXPECT_EQ(settings.botType, "default");
    EXPECT_EQ(restarts, 1);
    ASSERT_EQ(console.fades.size(), 1);
    EXPECT_EQ(console.fades[0].text, "[BOT] Loaded settings.");
    EXPECT_EQ(console.fades[0].color, (Rgb{120, 220, 120}));
    EXPECT_TRUE(view.messageBoxes.isEmpty());
}

TEST_F(LoadFixture, NoFileEmptiesTheAccountAndStopsAtLogging) {
    connections[0].Username = "old";
    connections[0].Server = "old";
    settings.operate = true;
    QFile::remove(home.configPath());
    EXPECT_FALSE(loadConfig(ctx, vault, [this] { return ++restarts, true; }));
    EXPECT_EQ(connections.size(), 1);
    EXPECT_EQ(connections[0].Username, "");
    EXPECT_EQ(connections[0].Password, "");
    EXPECT_EQ(connections[0].Client, "");
    EXPECT_EQ(connections[0].Server, "");
    EXPECT_EQ(view.messageBoxes, QStringList{kConfigFailureText});
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(settings.operate); // later steps keep their values
    EXPECT_TRUE(console.lines.isEmpty());
}

TEST_F(LoadFixture, BadBooleanStopsAtItsStep) {
    struct Case {
        const char* key;
        bool loggingLoaded, trayLoaded, operateLoaded;
    } cases[] = {
        {"Logging=", false, false, false},
        {"Tray=", true, false, false},
        {"Operate=", true, true, false},
        {"UseFocus=", true, true, true},
    };
    for (const Case& c : cases) {
        settings = Settings{};
        settings.master = "unchanged";
        view = RecordingView{};
        console.lines.clear();
        restarts = 0;
        QByteArray config = kGood;
        const qsizetype at = config.indexOf(c.key) + qstrlen(c.key);
        config.insert(at, "maybe");
        EXPECT_FALSE(load(config)) << c.key;
        EXPECT_EQ(view.messageBoxes.size(), 1) << c.key;
        EXPECT_EQ(settings.logging, c.loggingLoaded) << c.key;
        EXPECT_EQ(settings.tray, !c.trayLoaded) << c.key; // file says off, default on
        EXPECT_EQ(settings.operate, c.operateLoaded) << c.key;
        EXPECT_EQ(settings.master, "unchanged") << c.key;
        EXPECT_EQ(restarts, 0) << c.key;
        EXPECT_FALSE(console.lines.contains("[BOT] Loaded settings.")) << c.key;
    }
}

TEST_F(LoadFixture, EngineThatWillNotStartShowsTheMessageBox) {
    restartWorks = false;
    EXPECT_FALSE(load(kGood));
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(view.messageBoxes, QStringList{kConfigFailureText});
    EXPECT_EQ(settings.master, "bob"); // loaded before the failing step
    EXPECT_TRUE(console.lines.isEmpty());
}

TEST_F(LoadFixture, ProtectedPasswordIsOpenedAndAForeignOneIsNotGuessed) {
    const QString stored = vault.protect("p4ss=word").value();
    QByteArray config = kGood;
    config.replace("Password=secret", "Password=" + stored.toLatin1());
    ASSERT_TRUE(load(config));
    EXPECT_EQ(connections[0].Password, "p4ss=word");

    QTemporaryDir otherKeys;
    PasswordVault other(otherKeys.path());
    config = kGood;
    config.replace("Password=secret", "Password=" + other.protect("theirs").value().toLatin1());
    console.lines.clear();
    ASSERT_TRUE(load(config));
    EXPECT_EQ(connections[0].Password, "");
    EXPECT_TRUE(console.lines.first().startsWith("[BOT] The saved password cannot be read"));
}

} // namespace
