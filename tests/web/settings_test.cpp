// The Settings page's API over the robot's settings backend: the loaders'
// rules (a value out of range says so and nothing is saved), one atomic
// write of Config.ini that keeps every other line, applied at once or
// marked for the next connection, audited; secrets are never fields.
#include "webfixture.h"

#include "keeper.h"
#include "keeperstore.h"

#include <QJsonArray>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

struct SettingsApi : WebFixture {
    SettingsApi() : WebFixture("[Keeper]\r\nEnabled=True\r\n; the operator's own note\r\nFloodLines=5\r\n") {}
    void start() {
        web::WebConsole::Options options;
        options.keeperStore = [this] { return robot->keeperStore(); };
        startWeb(options);
    }
    QByteArray config() const { return fileBytes(home->configPath()); }
    static QJsonObject field(const QJsonObject& answer, const QString& id) {
        for (const QJsonValue& f : answer.value("fields").toArray())
            if (f.toObject().value("id").toString() == id) return f.toObject();
        return {};
    }
};

} // namespace

TEST_F(SettingsApi, FieldsAreTheChangeableSettingsAndNeverASecret) {
    start();
    Client c = signedIn();
    const QJsonObject all = c.get("/api/settings").json();
    QStringList ids;
    for (const QJsonValue& f : all.value("fields").toArray()) ids << f.toObject().value("id").toString();
    for (const char* id : {"Keeper.Greet", "Keeper.GreetText", "Keeper.Idle", "Keeper.IdleText", "Keeper.IdleMinutes",
                           "Keeper.Protect", "Keeper.ProtectRank", "Keeper.FloodLines", "Keeper.IdleKick",
                           "Keeper.Ranks", "Commands.Trigger", "Talvoro.Home", "Scripts.Enabled", "IRC.Enabled",
                           "Discord.Enabled"})
        EXPECT_TRUE(ids.contains(id)) << id;
    const QString text = QString::fromUtf8(c.get("/api/settings").body);
    for (const char* secret : {"Password", "Secret1", "Token", "Database"})
        EXPECT_FALSE(text.contains(secret)) << secret;
    const QJsonObject flood = field(all, "Keeper.FloodLines");
    EXPECT_EQ(flood.value("type").toString(), "number");
    EXPECT_EQ(flood.value("value").toInt(), 5);
    EXPECT_EQ(flood.value("min").toInt(), 1);
    EXPECT_EQ(flood.value("max").toInt(), 1000);
    EXPECT_EQ(field(all, "Talvoro.Home").value("applies").toString(), "next connection");
    EXPECT_EQ(field(all, "Talvoro.Home").value("value").toString(), "Op Talvoro");
    EXPECT_FALSE(field(all, "Keeper.Protect").value("saved").toBool());
    EXPECT_EQ(field(all, "Keeper.Flood").value("value"), QJsonValue(true)) << "the loader's default";
    EXPECT_FALSE(field(all, "Keeper.Ranks").value("commands").toArray().isEmpty());

    for (const char* secret : {"Talvoro.Password", "Keeper.PasswordFile", "Keeper.Database", "Web.Listen"}) {
        const Answer a = c.post("/api/settings", {{"values", QJsonObject{{secret, "x"}}}});
        EXPECT_EQ(a.status, 400) << secret;
        EXPECT_EQ(a.json().value("fields").toObject().value(secret).toString(), "no such setting");
    }
}

TEST_F(SettingsApi, AGreetTextIsSavedWholeAndUsedForTheNextJoiner) {
    start();
    logOn();
    Client c = signedIn();
    const QByteArray before = config();
    const Answer saved = c.post("/api/settings", {{"values", QJsonObject{{"Keeper.GreetText", "Welcome, %user!"},
                                                                        {"Keeper.Greet", true}}}});
    ASSERT_EQ(saved.status, 200) << saved.body.constData();
    EXPECT_EQ(saved.json().value("applied").toObject().value("Keeper.GreetText").toString(), "now");
    // Only the two values changed; every other line is as it was.
    const QByteArray after = config();
    EXPECT_TRUE(after.contains("GreetText=Welcome, %user!\r\n"));
    EXPECT_TRUE(after.contains("Greet=True\r\n"));
    EXPECT_TRUE(after.contains("; the operator's own note\r\n"));
    QByteArray expected = before;
    expected.replace("FloodLines=5\r\n", "FloodLines=5\r\nGreet=True\r\nGreetText=Welcome, %user!\r\n");
    EXPECT_EQ(after, expected);

    server.userJoins("zed");
    clock.advance(10000);
    ASSERT_TRUE(waitFor([&] { return server.log().contains("CHAT Welcome, zed!"); })) << dump();

    // Audited with before and after.
    const QJsonArray trail = c.get("/api/keeper/audit?action=set").json().value("records").toArray();
    ASSERT_EQ(trail.size(), 2);
    QHash<QString, QJsonObject> byTarget;
    for (const QJsonValue& r : trail) byTarget.insert(r.toObject().value("target").toString(), r.toObject());
    EXPECT_EQ(byTarget["[Keeper] GreetText"].value("before").toString(), "");
    EXPECT_EQ(byTarget["[Keeper] GreetText"].value("after").toString(), "Welcome, %user!");
    EXPECT_EQ(byTarget["[Keeper] Greet"].value("before").toString(), "False");
}

TEST_F(SettingsApi, AValueOutOfRangeSaysSoAndNothingIsSaved) {
    start();
    Client c = signedIn();
    const QByteArray before = config();
    const Answer a = c.post("/api/settings", {{"values", QJsonObject{{"Keeper.FloodLines", 5000},
                                                                    {"Keeper.GreetText", "kept out too"}}}});
    ASSERT_EQ(a.status, 400);
    EXPECT_EQ(a.json().value("error").toString(), "FloodLines: a whole number from 1 to 1000");
    EXPECT_EQ(a.json().value("fields").toObject().value("Keeper.FloodLines").toString(), "a whole number from 1 to 1000");
    EXPECT_EQ(config(), before);

    const QList<std::pair<const char*, QJsonValue>> bad = {
        {"Keeper.FloodLines", 0},          {"Keeper.FloodLines", 2.5},       {"Keeper.FloodLines", "8"},
        {"Keeper.IdleKick", -1},           {"Keeper.ProtectRank", 201},     {"Keeper.Greet", "True"},
        {"Keeper.GreetText", "two\nlines"}, {"Keeper.GreetText", QString(300, 'x')},
        {"Keeper.GreetText", "snow \u2603"}, {"Commands.Trigger", "!!"},     {"Commands.Trigger", " "},
        {"Talvoro.Home", ""},              {"Keeper.Ranks", QJsonObject{{"kick", 300}}},
        {"Keeper.Ranks", QJsonObject{{"nosuchcommand", 10}}}, {"Keeper.Ranks", "kick:10"},
    };
    for (const auto& [id, value] : bad) {
        const Answer r = c.post("/api/settings", {{"values", QJsonObject{{id, value}}}});
        EXPECT_EQ(r.status, 400) << id << " " << QJsonDocument(QJsonObject{{"v", value}}).toJson().constData() << r.body.constData();
        EXPECT_FALSE(r.json().value("fields").toObject().value(id).toString().isEmpty()) << id;
    }
    EXPECT_EQ(config(), before);
    EXPECT_EQ(c.post("/api/settings", {{"values", QJsonObject{}}}).status, 400);
}

TEST_F(SettingsApi, EachSettingAppliesAsItAllows) {
    start();
    logOn();
    Client c = signedIn();
    const Answer a = c.post("/api/settings", {{"values", QJsonObject{{"Commands.Trigger", "?"},
                                                                    {"Keeper.FloodLines", 12},
                                                                    {"Keeper.Ranks", QJsonObject{{"kick", 30}}},
                                                                    {"Talvoro.Home", "Elsewhere"},
                                                                    {"Keeper.Protect", true}}}});
    ASSERT_EQ(a.status, 200) << a.body.constData();
    const QJsonObject applied = a.json().value("applied").toObject();
    EXPECT_EQ(applied.value("Talvoro.Home").toString(), "next connection");
    EXPECT_EQ(applied.value("Commands.Trigger").toString(), "now");
    EXPECT_EQ(robot->settings().trigger, "?");
    EXPECT_EQ(robot->keeper()->config().flood.lines, 12);
    EXPECT_EQ(robot->keeper()->config().ranks.value("kick"), 30);
    EXPECT_TRUE(robot->keeper()->protecting());
    EXPECT_FALSE(config().contains("Protect=")) << "protect lasts for the run only";
    EXPECT_TRUE(config().contains("Ranks=kick:30"));
    EXPECT_TRUE(config().contains("Home=Elsewhere"));
    EXPECT_EQ(robot->status().channel, "Op Talvoro") << "the channel changes at the next connection";
    EXPECT_EQ(SettingsApi::field(a.json(), "Commands.Trigger").value("value").toString(), "?");
}
