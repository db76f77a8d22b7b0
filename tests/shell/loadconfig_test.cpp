#include "codepage.h"
#include "fakes.h"
#include "loadconfig.h"
#include "manualclock.h"
#include "profile.h"
#include "shelltestutil.h"

#include <QTemporaryFile>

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
    ASSERT_EQ(console.fades.size(), 2);
    EXPECT_TRUE(console.fades[0].text.startsWith("[BOT] The password in Config.ini was clear text"));
    EXPECT_EQ(console.fades[1].text, "[BOT] Loaded settings.");
    EXPECT_EQ(console.fades[1].color, (Rgb{120, 220, 120}));
    EXPECT_TRUE(view.messageBoxes.isEmpty());
}

// The bytes of `config` with the value `from` of the line holding it
// replaced by what the file now holds at that place.
QByteArray withValueFromFile(const QByteArray& config, const QByteArray& from, const QByteArray& now) {
    const qsizetype at = config.indexOf(from);
    const qsizetype tail = config.size() - at - from.size();
    return now.size() < tail ? QByteArray() : now.mid(at, now.size() - at - tail);
}

TEST_F(LoadFixture, PasswordTypedInClearIsProtectedInPlace) {
    // Layouts a hand-edited file may have; only the value may change.
    const QByteArray rest = "[Stored]\r\nLogging=true\r\nTray=0\r\n"
                            "[Commands]\r\nOperate=1\r\nUseFocus=FALSE\r\n";
    struct Case {
        const char* name;
        QByteArray config;
        QByteArray typed;  // the value as it stands in the file
        QString password;
    } cases[] = {
        {"plain", "[Talvoro]\r\nPassword=s3cret\r\n" + rest, "s3cret", "s3cret"},
        {"spaces and case", "; mine\n[talvoro]\n  password =  hunter 2 \t\nServer=x\n" + rest,
         "hunter 2", "hunter 2"},
        {"last line", rest + "[Talvoro]\r\nUsername=me\r\nPassword=\xe9t\xe9=1", "\xe9t\xe9=1",
         QString::fromUtf8("\xc3\xa9t\xc3\xa9=1")},
        {"later section of the same key", "[Other]\r\nPassword=keep\r\n[Talvoro]\r\nPassword=pw\r\n" + rest,
         "=pw", "pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console = RecordingConsole{};
        ASSERT_TRUE(load(c.config));
        EXPECT_EQ(connections[0].Password, toCp1252(c.password));
        const QByteArray now = fileBytes(home.configPath());
        const QByteArray stored = withValueFromFile(c.config, c.typed, now);
        const QByteArray prefix = c.typed.startsWith('=') ? "=" : "";
        ASSERT_TRUE(stored.startsWith(prefix + PasswordVault::kPrefix)) << now.constData();
        EXPECT_EQ(vault.reveal(QString::fromLatin1(stored.mid(prefix.size()))), c.password);
        QByteArray expected = c.config;
        expected.replace(expected.indexOf(c.typed), c.typed.size(), stored);
        EXPECT_EQ(now, expected);  // every other byte as it was
        ASSERT_EQ(console.fades.size(), 2);
        EXPECT_EQ(console.fades[0].text,
                  "[BOT] The password in Config.ini was clear text and is now stored protected.");

        // The next load opens it and leaves the file alone.
        console = RecordingConsole{};
        ASSERT_TRUE(loadConfig(ctx, vault, [] { return true; }));
        EXPECT_EQ(connections[0].Password, toCp1252(c.password));
        EXPECT_EQ(fileBytes(home.configPath()), now);
        EXPECT_EQ(console.lines, QStringList{"[BOT] Loaded settings."});
    }
}

TEST_F(LoadFixture, PasswordThatCannotBeProtectedIsUsedAndSaysSo) {
    QTemporaryFile notADir;
    ASSERT_TRUE(notADir.open());
    PasswordVault noKey(notADir.fileName() + "/keys");  // no key can be made under a file
    struct Case {
        const char* name;
        PasswordVault* vault;
        QString password;
        const char* why;
    } cases[] = {
        {"no key", &noKey, "secret", "could not be protected (no key file at "},
        {"longer than a stored value", &vault, QString(200, 'p'), "is too long to be stored protected"},
        {"possibly cut when read", &vault, QString(300, 'p'), "is too long to be stored protected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console = RecordingConsole{};
        QByteArray config = kGood;
        config.replace("Password=secret", "Password=" + c.password.toLatin1());
        writeBytes(home.configPath(), config);
        ASSERT_TRUE(loadConfig(ctx, *c.vault, [] { return true; }));
        EXPECT_EQ(connections[0].Password, toCp1252(c.password.left(Profile::kMaxValueLength)));
        EXPECT_EQ(fileBytes(home.configPath()), config);
        ASSERT_EQ(console.fades.size(), 2);
        EXPECT_TRUE(console.fades[0].text.startsWith(QStringLiteral("[BOT] The password in Config.ini ") + c.why))
            << console.fades[0].text.toStdString();
        EXPECT_TRUE(console.fades[0].text.endsWith("; it stays there in clear text."));
        EXPECT_EQ(console.fades[0].color, (Rgb{255, 100, 100}));
    }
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
    // One line says which file is missing and what to do about it.
    ASSERT_EQ(console.lines.size(), 1);
    EXPECT_TRUE(console.lines[0].startsWith("[BOT] There is no Config.ini in " + home.path() + ": copy the shipped one"))
        << console.lines[0].toStdString();
    EXPECT_TRUE(console.lines[0].contains("--home")) << console.lines[0].toStdString();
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
        // The line names the key and what it needs.
        const QString section = QString(c.key) == "Logging=" || QString(c.key) == "Tray=" ? "Stored" : "Commands";
        const QString key = QString(c.key).chopped(1);
        EXPECT_TRUE(console.lines.contains(QStringLiteral("[BOT] [%1] %2 in %3 is \"%4\"; it must be True or False.")
                                               .arg(section, key, home.configPath(), profile.readSetting(section, key))))
            << console.lines.join("\n").toStdString();
    }
}

TEST_F(LoadFixture, EngineThatWillNotStartShowsTheMessageBox) {
    restartWorks = false;
    EXPECT_FALSE(load(kGood));
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(view.messageBoxes, QStringList{kConfigFailureText});
    EXPECT_EQ(settings.master, "bob"); // loaded before the failing step
    EXPECT_FALSE(console.lines.contains("[BOT] Loaded settings."));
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

TEST_F(LoadFixture, WireEncodingSettingForms) {
    struct Case {
        const char* line; // null = no key
        WireEncoding want;
        bool complaint;
    } cases[] = {
        {nullptr, WireEncoding::Auto, false},
        {"WireEncoding=UTF-8", WireEncoding::Utf8, false},
        {"WireEncoding= windows-1252 ", WireEncoding::Windows1252, false},
        {"WireEncoding=auto", WireEncoding::Auto, false},
        {"WireEncoding=latin-9", WireEncoding::Auto, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "(none)");
        console.fades.clear();
        settings.wireEncoding = WireEncoding::Windows1252; // whatever the last load left
        QByteArray config = kGood;
        if (c.line) config.replace("Server=127.0.0.1\r\n", "Server=127.0.0.1\r\n" + QByteArray(c.line) + "\r\n");
        ASSERT_TRUE(load(config));
        EXPECT_EQ(settings.wireEncoding, c.want);
        bool complained = false;
        for (const auto& f : console.fades) complained |= f.text.contains("WireEncoding \"latin-9\" is none of");
        EXPECT_EQ(complained, c.complaint);
    }
}
