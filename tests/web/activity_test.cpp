// The Activity page's API: what the robot counts of its channel (lines,
// joins, leaves, users, chatters) reaches the store once a minute, and the
// answer spans 24 hours and 30 days with every hour and day present, the
// keeper's actions by kind beside them.
#include "webfixture.h"

#include "keeperstore.h"

#include <QJsonArray>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

struct ActivityApi : WebFixture {
    ActivityApi() : WebFixture("[Keeper]\r\nEnabled=True\r\n") {}
    void start() {
        web::WebConsole::Options options;
        options.keeperStore = [this] { return robot->keeperStore(); };
        startWeb(options);
    }
};

int sum(const QJsonArray& list, const char* key) {
    int n = 0;
    for (const QJsonValue& v : list) n += v.toObject().value(key).toInt();
    return n;
}

} // namespace

TEST_F(ActivityApi, TheChannelsTrafficIsCountedAndReported) {
    start();
    logOn();
    Client c = signedIn();
    // Earlier days, as the store holds them (robot and channel as counted).
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime thisHour(now.date(), QTime(now.time().hour(), 0), Qt::UTC);
    store::KeeperStore& store = *robot->keeperStore();
    ASSERT_TRUE(store.addActivity({{"Talvoro", "op talvoro", thisHour.addDays(-3), 40, 6, 5, 9, 300, 60},
                                   {"Talvoro", "op talvoro", thisHour.addDays(-40), 999, 0, 0, 0, 0, 0},
                                   {"Talvoro", "other", thisHour, 999, 0, 0, 0, 0, 0}},
                                  {}));
    // Today's traffic, through the server.
    for (int i = 0; i < 3; ++i) server.talk("alice", "line " + QByteArray::number(i));
    server.talk("bob", "mine");
    server.emote("bob", "waves");
    server.userJoins("carol");
    server.userJoins("dave");
    server.userLeaves("dave");
    ASSERT_TRUE(waitFor([&] { return surface.all.contains("waves"); })) << dump();
    clock.advance(60000); // a minute: one count of the users, then the counts go to the store

    const Answer a = c.get("/api/activity");
    ASSERT_EQ(a.status, 200) << a.body.constData();
    const QJsonObject r = a.json();
    EXPECT_EQ(r.value("channel").toString(), "op talvoro");
    const QJsonArray hours = r.value("hours").toArray();
    const QJsonArray days = r.value("days").toArray();
    ASSERT_EQ(hours.size(), 24);
    ASSERT_EQ(days.size(), 30);
    EXPECT_EQ(hours.last().toObject().value("at").toString(), thisHour.toString(Qt::ISODate));
    const QJsonObject current = hours.last().toObject();
    EXPECT_EQ(current.value("lines").toInt(), 5);
    EXPECT_EQ(current.value("joins").toInt(), 2);
    EXPECT_EQ(current.value("leaves").toInt(), 1);
    EXPECT_GE(current.value("usersPeak").toInt(), 5) << "robot, alice, bob, carol, dave";
    EXPECT_GT(current.value("usersAverage").toDouble(), 0.0);
    EXPECT_EQ(sum(hours, "lines"), 5) << "other channels and older hours stay out";
    EXPECT_EQ(sum(days, "lines"), 45) << "three days ago counts, forty days ago not";
    const QJsonArray today = r.value("chatters").toObject().value("today").toArray();
    ASSERT_EQ(today.size(), 2) << QJsonDocument(today).toJson().constData() << dump();
    EXPECT_EQ(today.at(0).toObject().value("name").toString(), "alice");
    EXPECT_EQ(today.at(0).toObject().value("lines").toInt(), 3);
    EXPECT_EQ(today.at(1).toObject().value("lines").toInt(), 2);

    // The keeper's actions by kind, from its audit trail.
    store::AuditRecord kick{0, now, "Talvoro", "operator", "kick", "eve", "", "done", "Op Talvoro"};
    ASSERT_TRUE(store.appendAudit(kick));
    const QJsonObject actions = c.get("/api/activity").json().value("actions").toObject();
    EXPECT_EQ(actions.value("last24h").toObject().value("kick").toInt(), 1);
    EXPECT_EQ(actions.value("hours").toArray().last().toObject().value("kinds").toObject().value("kick").toInt(), 1);
    EXPECT_EQ(c.get("/api/activity?channel=OTHER").json().value("hours").toArray().last().toObject().value("lines").toInt(), 999);
    EXPECT_EQ(c.get("/api/activity?channel=a%0Ab").status, 400);
}

#ifdef WEB_ACTIVITY_SEED
#include <QProcess>

// The seeding tool the browser test uses writes what the API then answers.
TEST_F(ActivityApi, ADayOfGeneratedTrafficIsWhatThePageGets) {
    start();
    Client c = signedIn();
    QProcess seed;
    seed.start(QStringLiteral(WEB_ACTIVITY_SEED), {"--home", home->path()});
    ASSERT_TRUE(seed.waitForFinished(30000));
    ASSERT_EQ(seed.exitCode(), 0) << seed.readAllStandardError().constData();
    const QJsonObject wrote = QJsonDocument::fromJson(seed.readAllStandardOutput()).object();
    ASSERT_EQ(wrote.value("hours").toArray().size(), 24);

    const QJsonObject got = c.get("/api/activity").json();
    EXPECT_EQ(got.value("channel"), wrote.value("channel"));
    EXPECT_EQ(got.value("hours").toArray(), wrote.value("hours").toArray());
    EXPECT_EQ(got.value("chatters").toObject().value("today"), wrote.value("chatters").toObject().value("today"));
    EXPECT_EQ(got.value("actions").toObject().value("last24h"), wrote.value("actions").toObject().value("last24h"));
}
#endif
