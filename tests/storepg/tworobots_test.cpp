// Two whole robots, each on its own loopback Battle.net server on 127.0.0.1,
// sharing their keeper's lists on the run's PostgreSQL server: a ban given to
// robot A is enforced by robot B on the next join within 2 s, and the
// database restarted mid-run leaves both running with lists that agree.
#include "fakes.h"
#include "keeper.h"
#include "keeperstore.h"
#include "loopbackserver.h"
#include "manualclock.h"
#include "pgfixture.h"
#include "robot.h"
#include "webconsole.h"
#include "webstart.h"
#include "../shell/shelltestutil.h"
#include "../web/webfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QTimer>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

class QuietEngine : public talk::EngineObject {
  public:
    int32_t initialize(const QByteArray&, int32_t* ok) override { return *ok = 1, Done; }
    int32_t loadvars(const QByteArray&, int32_t* ok) override { return *ok = 1, Done; }
    int32_t respond(const QByteArray&, QByteArray* out) override { return *out = "", Done; }
    int32_t stripurl(const QByteArray& text, QByteArray* out) override { return *out = text, Done; }
    int32_t setUserName(const QByteArray&) override { return Done; }
};

struct Side {
    explicit Side(QByteArray n) : name(std::move(n)) {}
    QByteArray name;
    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<HomeDir> home;
    QTemporaryDir keys;
    TextSurface surface;
    RecordingView view;
    std::unique_ptr<Robot> robot;

    std::string dump() const {
        return (surface.lines().join("\n") + "\n--- server:\n" + server->log().join("\n")).toStdString();
    }
    QStringList keeperLines() const { return surface.lines().filter("[KEEPER]"); }
    QStringList listed() {
        QStringList out;
        const auto users = robot->keeperStore()->users();
        if (users)
            for (const store::UserEntry& u : *users) out << u.name + " " + u.flags;
        out.sort();
        return out;
    }
};

class TwoRobots : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PgEnvironment::server()) GTEST_SKIP() << PgEnvironment::startError().toStdString();
        address = PgEnvironment::server()->socketAddress(freshDatabase());
        for (Side* s : {&a, &b}) {
            s->server = std::make_unique<LoopbackServer>();
            ASSERT_TRUE(s->server->listen());
            s->server->addLegacyAccount(s->name, "Secret1");
            s->server->behaviour().channelUsers.clear();
            s->server->behaviour().welcome.clear();
            s->server->behaviour().channelFlags.insert("keep", 0x08); // a configured operator of Keep
            s->server->behaviour().floodLimits = false; // the robots' pacing runs on the manual clock
            s->home = std::make_unique<HomeDir>(config(*s));
            QDir(s->home->path()).mkpath("BotType/quiet");
            s->robot = std::make_unique<Robot>(
                s->surface, s->view,
                Robot::Options{s->home->path(), s->keys.path(), {},
                               [](QString*) { return std::make_unique<QuietEngine>(); }, {}, &clock, &clock,
                               [] { return 0.0; }});
            s->robot->start();
            ASSERT_NE(s->robot->keeper(), nullptr) << s->dump();
            s->robot->actions().openConnection(0);
        }
        for (Side* s : {&a, &b})
            ASSERT_TRUE(wait([&] { return s->robot->connections()[0].LoggedOn && s->server->clientInChat(); }))
                << s->dump();
        pass(1000);
    }
    void TearDown() override {
        a.robot.reset();
        b.robot.reset();
    }

    QByteArray config(const Side& s) const {
        return "[Talvoro]\r\nUsername=" + s.name + "\r\nPassword=Secret1\r\nClient=RATS\r\nServer=127.0.0.1:" +
               QByteArray::number(s.server->port()) +
               "\r\nHome=Keep\r\n"
               "[Stored]\r\nLogging=False\r\nTray=True\r\nQueueAge=3600\r\n"
               "[Commands]\r\nOperate=True\r\nUseFocus=False\r\nMaster=Boss\r\nTrigger=!\r\nBotType=quiet\r\n"
               "[Versions]\r\nSTARVerbyte=D3\r\n"
               "[Keeper]\r\nEnabled=True\r\nDatabase=" + address.toUtf8() + "\r\nPasswordFile=" +
               PgEnvironment::server()->passwordFile().toUtf8() + "\r\n";
    }
    static bool wait(const std::function<bool()>& done, int ms = 5000) {
        QTimer tick;
        tick.start(5);
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        return true;
    }
    // Time passes for both robots.
    void pass(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 250) {
            clock.advance(250);
            wait([] { return false; }, 8);
        }
        wait([] { return false; }, 60);
    }

    ManualClock clock{1000};
    QString address;
    Side a{"RobotA"};
    Side b{"RobotB"};
};

} // namespace

TEST_F(TwoRobots, ABanGivenToOneIsEnforcedByTheOtherOnTheNextJoin) {
    a.robot->actions().runCommand("ban mallory spam");
    // Within 2 s of real time B has heard of it (no timer of B moves meanwhile).
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(wait([&] { return b.listed().contains("mallory B"); }, 2000)) << b.dump();
    wait([] { return false; }, std::max<int>(0, 2000 - int(t.elapsed())) / 4);
    b.server->userJoins("mallory");
    pass(1000);
    ASSERT_TRUE(wait([&] { return b.server->log().contains("BANNED mallory in Keep"); }, 2000)) << b.dump();
    EXPECT_EQ(b.server->banList("Keep"), QStringList{"mallory"});
    // The audit trail says which robot did what.
    const auto trail = b.robot->keeperStore()->audit(10);
    ASSERT_TRUE(trail);
    QStringList who;
    for (const store::AuditRecord& r : *trail) who << r.robot + ":" + r.action + ":" + r.target;
    EXPECT_TRUE(who.contains("RobotB:ban:mallory")) << who.join(", ").toStdString();
}

TEST_F(TwoRobots, TheDatabaseRestartedMidRunBothGoOnAndTheListsAgree) {
    PgServer* pg = PgEnvironment::server();
    a.robot->actions().runCommand("ban mallory spam");
    ASSERT_TRUE(wait([&] { return b.listed().contains("mallory B"); }, 2000)) << b.dump();

    ASSERT_TRUE(pg->stop());
    wait([] { return false; }, 100);
    pass(1500);
    ASSERT_EQ(a.keeperLines().filter("lost").size(), 1) << a.dump();
    ASSERT_EQ(b.keeperLines().filter("lost").size(), 1) << b.dump();

    // Both go on: B still bans from its copy, A takes a new ban into its journal.
    b.server->userJoins("mallory");
    pass(1000);
    EXPECT_TRUE(wait([&] { return b.server->log().count("BANNED mallory in Keep") >= 1; }, 2000)) << b.dump();
    a.robot->actions().runCommand("ban eve raid");
    pass(1000);
    a.server->talk("Boss", "still there?");
    pass(500);
    EXPECT_TRUE(a.robot->connections()[0].LoggedOn);
    EXPECT_TRUE(b.robot->connections()[0].LoggedOn);

    QString error;
    ASSERT_TRUE(pg->start(&error)) << error.toStdString();
    for (int i = 0; i < 40 && (a.keeperLines().filter("back").isEmpty() || b.keeperLines().filter("back").isEmpty());
         ++i)
        pass(1000);
    ASSERT_EQ(a.keeperLines().filter("back").size(), 1) << a.dump();
    ASSERT_EQ(b.keeperLines().filter("back").size(), 1) << b.dump();

    // A's journal reached the server; B enforces it on the next join.
    ASSERT_TRUE(wait([&] { return b.listed().contains("eve B"); }, 2000)) << b.dump();
    b.server->userJoins("eve");
    pass(1000);
    EXPECT_TRUE(wait([&] { return b.server->log().contains("BANNED eve in Keep"); }, 2000)) << b.dump();
    EXPECT_EQ(a.listed(), b.listed());
    EXPECT_EQ(pg->query("SELECT count(*) FROM users WHERE name = 'eve'", address.section('/', 3).section('?', 0, 0)),
              "1");
}

// The Fleet page: both robots record themselves in the shared store and
// beat every 30 s on their timers; one stopped shows as down at once, one
// silent for more than three beats shows as down for how long.
TEST_F(TwoRobots, TheFleetShowsBothAndOneDownAfterItStops) {
    web::LiveFeed live;
    a.robot->addObserver(&live);
    web::WebConsole::Options options;
    options.settings = web::parseListen("127.0.0.1:0");
    options.tokenFile = a.home->path() + "/WebToken";
    options.keeperStore = [this] { return a.robot->keeperStore(); };
    auto console = std::make_unique<web::WebConsole>(*a.robot, live.feed(), a.robot->console(), clock, options);
    ASSERT_TRUE(console->start()) << a.dump();
    Client c(console->port());
    ASSERT_EQ(c.signIn(fileBytes(options.tokenFile).trimmed()).status, 200);

    auto robots = [&] {
        QHash<QString, QJsonObject> out;
        const QJsonObject fleet = c.get("/api/fleet").json();
        EXPECT_TRUE(fleet.value("shared").toBool()) << QJsonDocument(fleet).toJson().constData();
        for (const QJsonValue& r : fleet.value("robots").toArray())
            out.insert(r.toObject().value("account").toString(), r.toObject());
        return out;
    };
    ASSERT_TRUE(wait([&] { return robots().value("RobotB").value("state") == "in chat"; })) << b.dump();
    QHash<QString, QJsonObject> seen = robots();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen["RobotA"].value("self").toBool());
    EXPECT_FALSE(seen["RobotB"].value("self").toBool());
    EXPECT_TRUE(seen["RobotB"].value("up").toBool());
    EXPECT_EQ(seen["RobotB"].value("channel").toString(), "Keep");
    EXPECT_EQ(seen["RobotB"].value("version").toString(), QStringLiteral(TALVORO_VERSION));
    const QJsonObject lists = c.get("/api/keeper").json();
    EXPECT_TRUE(lists.value("shared").toBool());
    EXPECT_EQ(lists.value("robots").toInt(), 2);

    // A beat every 30 s of the robots' own clock.
    const QString first = seen["RobotB"].value("heartbeat").toString();
    wait([] { return false; }, 1100); // the server's clock moves a second on
    pass(30000);
    EXPECT_NE(robots()["RobotB"].value("heartbeat").toString(), first);

    // Stopped: down at once.
    b.robot.reset();
    seen = robots();
    EXPECT_FALSE(seen["RobotB"].value("up").toBool());
    EXPECT_EQ(seen["RobotB"].value("state").toString(), "stopped");
    EXPECT_TRUE(seen["RobotA"].value("up").toBool());

    // Silent past three beats (a robot that died without a word): down for that long.
    const QString db = address.section('/', 3).section('?', 0, 0);
    ASSERT_TRUE(PgEnvironment::server()->exec(
        "INSERT INTO fleet (robot, account, server, state, heartbeat) VALUES "
        "('Gone@x', 'Gone', 'x', 'in chat', now() - interval '200 seconds')", db));
    const QJsonObject gone = robots()["Gone"];
    EXPECT_FALSE(gone.value("up").toBool());
    EXPECT_GE(gone.value("downSeconds").toInt(), 200);
    console.reset();
    a.robot->removeObserver(&live);
}
