// The JSON API against the whole robot on the loopback server: sign-in and
// its slow-down, sessions and CSRF, every endpoint, and hostile chatter
// text handed on as data.
#include "webfixture.h"

#include "keeperstore.h"
#include "reconnectpolicy.h"

#include <QFile>
#include <QJsonArray>
#include <sys/stat.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

// The keeper's lists as a store would hold them (the real one lives in the keeper's layer).
class FakeKeeperStore : public store::KeeperStore {
public:
    store::StoreResult open() override { return {}; }
    void close() override {}
    bool isOpen() const override { return true; }
    int schemaVersion() const override { return 1; }
    QString describe() const override { return QStringLiteral("Keeper.db"); }
    std::optional<QList<store::UserEntry>> users(QString*) override { return userList; }
    store::StoreResult putUser(const store::UserEntry&, std::optional<store::UserEntry>*) override { return {}; }
    store::StoreResult removeUser(const QString&, const QString&, std::optional<store::UserEntry>*) override { return {}; }
    std::optional<QList<store::PhraseBan>> phrases(QString*) override { return phraseList; }
    store::StoreResult putPhrase(const store::PhraseBan&) override { return {}; }
    store::StoreResult removePhrase(const QString&, const QString&) override { return {}; }
    store::StoreResult appendAudit(store::AuditRecord&) override { return {}; }
    store::StoreResult setAuditResult(qint64, const QString&) override { return {}; }
    std::optional<QList<store::AuditRecord>> audit(int limit, QString* error) override {
        lastAuditLimit = limit;
        if (broken) {
            if (error) *error = QStringLiteral("disk I/O error");
            return std::nullopt;
        }
        return auditList;
    }
    store::StoreResult noteSeen(const store::SeenRecord&) override { return {}; }
    std::optional<store::SeenRecord> seen(const QString&, QString*) override { return std::nullopt; }
    store::StoreResult trimSeen(int) override { return {}; }
    std::optional<store::Snapshot> snapshot(QString*) override { return std::nullopt; }
    store::StoreResult restore(const store::Snapshot&) override { return {}; }

    QList<store::UserEntry> userList;
    QList<store::PhraseBan> phraseList;
    QList<store::AuditRecord> auditList;
    int lastAuditLimit = 0;
    bool broken = false;
};

const QByteArray kHostileName = "<img src=x onerror=alert(1)>";
const QByteArray kHostileLine = "<script>alert(2)</script>";

QString consoleText(const QJsonObject& console) {
    QString all;
    for (const QJsonValue& line : console.value("lines").toArray()) {
        for (const QJsonValue& seg : line.toObject().value("s").toArray()) all += seg.toArray().at(1).toString();
        all += '\n';
    }
    return all;
}

} // namespace

struct Api : WebFixture {};

TEST_F(Api, TheTokenFileIsPrivateAndTheTokenNeverReachesTheConsole) {
    startWeb();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(home->path() + "/WebToken").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_GE(token.size(), 40);
    EXPECT_FALSE(surface.all.contains(QString::fromLatin1(token)));
    EXPECT_TRUE(surface.all.contains(home->path() + "/WebToken")) << dump();

    // A second start keeps the token and makes a loosened file private again.
    web.reset();
    ::chmod(QFile::encodeName(home->path() + "/WebToken").constData(), 0644);
    const QByteArray first = token;
    startWeb();
    EXPECT_EQ(token, first);
    ::stat(QFile::encodeName(home->path() + "/WebToken").constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Api, SignInGivesAPrivateCookieAndFailuresSlowTheAddressDown) {
    startWeb();
    Client c(web->port());
    EXPECT_EQ(c.get("/api/status").status, 401);

    Answer wrong = c.signIn("not-the-token");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.json().value("retryAfter").toInt(), 1);
    // Even the right token waits out the slow-down, which doubles per failure.
    EXPECT_EQ(c.signIn(token).status, 429);
    clock.advance(1000);
    EXPECT_EQ(c.signIn("again-wrong").status, 401);
    clock.advance(1000);
    Answer tooSoon = c.signIn(token);
    EXPECT_EQ(tooSoon.status, 429);
    EXPECT_EQ(tooSoon.header("Retry-After"), "1");
    clock.advance(1000);

    Answer ok = c.signIn(token);
    ASSERT_EQ(ok.status, 200) << ok.body.constData();
    const QByteArray cookie = ok.header("Set-Cookie");
    EXPECT_TRUE(cookie.startsWith("talvoro_session=")) << cookie.constData();
    EXPECT_TRUE(cookie.contains("; HttpOnly")) << cookie.constData();
    EXPECT_TRUE(cookie.contains("; SameSite=Strict")) << cookie.constData();
    EXPECT_FALSE(cookie.contains("Secure")) << cookie.constData();
    EXPECT_FALSE(c.csrf.isEmpty());
    EXPECT_EQ(c.get("/api/status").status, 200);
    EXPECT_EQ(c.get("/api/session").json().value("csrf").toString().toLatin1(), c.csrf);

    // Signing out ends the session.
    EXPECT_EQ(c.post("/api/signout").status, 200);
    EXPECT_EQ(c.get("/api/status").status, 401);
}

TEST_F(Api, EveryChangeNeedsTheSessionsCsrfToken) {
    startWeb();
    logOn();
    Client c = signedIn();
    Client other = signedIn();
    for (const char* path : {"/api/send", "/api/connect", "/api/disconnect", "/api/reload", "/api/clear-queue",
                             "/api/personality", "/api/keeper/add", "/api/signout"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(c.request("POST", path, "{}").status, 403);                                 // none
        EXPECT_EQ(c.request("POST", path, "{}", {{"X-CSRF-Token", "forged"}}).status, 403);    // wrong
        EXPECT_EQ(c.request("POST", path, "{}", {{"X-CSRF-Token", other.csrf}}).status, 403);  // another session's
        Client anonymous(web->port());
        EXPECT_EQ(anonymous.request("POST", path, "{}", {{"X-CSRF-Token", c.csrf}}).status, 401);
    }
    // A form post (no JSON) is refused before anything happens.
    EXPECT_EQ(c.request("POST", "/api/disconnect", "a=b", {{"Content-Type", "application/x-www-form-urlencoded"},
                                                          {"X-CSRF-Token", c.csrf}}).status, 415);
    EXPECT_TRUE(robot->connections()[0].LoggedOn);
    EXPECT_TRUE(commands.isEmpty());
}

TEST_F(Api, StatusShowsTheConnectionTheChannelAndItsUsers) {
    startWeb();
    Client c = signedIn();
    QJsonObject s = c.get("/api/status").json();
    EXPECT_FALSE(s.value("loggedOn").toBool());
    EXPECT_EQ(s.value("personality").toString(), "quiet");
    EXPECT_EQ(s.value("personalities").toArray(), QJsonArray({"other", "quiet"}));

    logOn();
    server.userJoins(kHostileName);
    ASSERT_TRUE(waitFor([&] { return robot->users().size() >= 4; }));
    s = c.get("/api/status").json();
    EXPECT_TRUE(s.value("loggedOn").toBool());
    EXPECT_TRUE(s.value("server").toString().startsWith("127.0.0.1:"));
    EXPECT_EQ(s.value("account").toString(), "Talvoro");
    EXPECT_EQ(s.value("client").toString(), "RATS");
    EXPECT_FALSE(s.value("channel").toString().isEmpty());
    QStringList names;
    for (const QJsonValue& u : s.value("users").toArray()) names << u.toObject().value("name").toString();
    EXPECT_TRUE(names.contains("alice") && names.contains("bob") && names.contains(kHostileName)) << names.join(",").toStdString();
    EXPECT_EQ(s.value("quota").toObject().value("refuseAt").toInt(), 5);
    EXPECT_EQ(s.value("queueLength").toInt(), 0);

    server.userLeaves("bob");
    ASSERT_TRUE(waitFor([&] { return robot->users().size() == 3; }));
}

TEST_F(Api, HostileNamesAndLinesComeBackAsPlainData) {
    startWeb();
    logOn();
    Client c = signedIn();
    server.talk(kHostileName, kHostileLine);
    server.whisper(kHostileName, "<b onmouseover=alert(3)>hi</b>");
    ASSERT_TRUE(waitFor([&] { return surface.all.contains("alert(3)"); })) << dump();
    const Answer console = c.get("/api/console");
    EXPECT_TRUE(console.header("Content-Type").startsWith("application/json"));
    const QString text = consoleText(console.json());
    EXPECT_TRUE(text.contains("<" + QString(kHostileName) + "> " + QString(kHostileLine))) << text.toStdString();
    EXPECT_TRUE(text.contains("<b onmouseover=alert(3)>hi</b>")) << text.toStdString();
}

TEST_F(Api, TheSendBoxFollowsTheWindowsRules) {
    startWeb();
    Client c = signedIn();
    // Offline, Enter sends nothing.
    Answer offline = c.post("/api/send", {{"text", "hello"}});
    EXPECT_EQ(offline.status, 409);
    logOn();
    EXPECT_EQ(c.post("/api/send", {{"text", ""}}).status, 400);
    EXPECT_EQ(c.post("/api/send", {{"text", "two\nlines"}}).status, 400);
    EXPECT_EQ(c.request("POST", "/api/send", "[1]", {{"X-CSRF-Token", c.csrf}}).status, 400);

    ASSERT_EQ(c.post("/api/send", {{"text", "hello there"}}).status, 200);
    clock.advance(10000);
    ASSERT_TRUE(waitFor([&] { return server.log().contains("CHAT hello there"); })) << server.log().join("\n").toStdString();
    EXPECT_EQ(robot->profile().readSetting("Stored", "InBot"), "1");
    // "//" runs a command of the robot instead of saying it.
    ASSERT_EQ(c.post("/api/send", {{"text", "//ver"}}).status, 200);
    EXPECT_EQ(commands, QStringList({"ver"}));
    // The send box holds 245 characters.
    ASSERT_EQ(c.post("/api/send", {{"text", "//" + QString(300, 'x')}}).status, 200);
    EXPECT_EQ(commands.last().size(), 243);
}

TEST_F(Api, ActionsConnectDisconnectReloadAndClearTheQueue) {
    startWeb();
    Client c = signedIn();
    ASSERT_EQ(c.post("/api/connect").status, 200);
    ASSERT_TRUE(waitFor([&] { return robot->connections()[0].LoggedOn; })) << dump();
    EXPECT_TRUE(robot->reconnect().armed());

    // Lines waiting in the queue go when it is cleared.
    robot->actions().sendReply("one", false, {});
    robot->actions().sendReply("two", false, {});
    robot->actions().sendReply("three", false, {});
    EXPECT_GE(c.get("/api/status").json().value("queueLength").toInt(), 1);
    ASSERT_EQ(c.post("/api/clear-queue").status, 200);
    EXPECT_EQ(c.get("/api/status").json().value("queueLength").toInt(), 0);

    ASSERT_EQ(c.post("/api/disconnect").status, 200);
    EXPECT_FALSE(robot->connections()[0].LoggedOn);
    EXPECT_FALSE(robot->reconnect().armed());

    const qsizetype loads = surface.all.count("[BOT] Loaded settings.");
    ASSERT_EQ(c.post("/api/reload").status, 200);
    EXPECT_EQ(surface.all.count("[BOT] Loaded settings."), loads + 1);
    // A settings file that cannot be used says so.
    QFile::remove(home->configPath());
    EXPECT_EQ(c.post("/api/reload").status, 500);
}

TEST_F(Api, ThePersonalitySwitchTakesOnlyAFolderThatExists) {
    startWeb();
    Client c = signedIn();
    for (const char* bad : {"missing", "../quiet", "quiet other", ""}) {
        const Answer a = c.post("/api/personality", {{"name", bad}});
        EXPECT_EQ(a.status, 400) << bad;
        // Named, so the page shows it beside the switch, not under the send box.
        EXPECT_EQ(a.json().value("field").toString(), "personality") << bad;
    }
    EXPECT_TRUE(commands.isEmpty());
    const Answer switched = c.post("/api/personality", {{"name", "other"}});
    ASSERT_EQ(switched.status, 200) << switched.body.constData();
    EXPECT_EQ(switched.json().value("personality").toString(), "other");
    EXPECT_EQ(commands, QStringList({"bottype other"}));
    EXPECT_EQ(c.get("/api/status").json().value("personality").toString(), "other");
}

TEST_F(Api, KeeperPagesSayWhenTheKeeperIsOff) {
    startWeb();
    Client c = signedIn();
    EXPECT_FALSE(c.get("/api/keeper").json().value("enabled").toBool(true));
    EXPECT_EQ(c.post("/api/keeper/add", {{"name", "alice"}, {"rank", 10}}).status, 409);
    EXPECT_TRUE(commands.isEmpty());
}

TEST_F(Api, KeeperListsAreReadFromTheStore) {
    FakeKeeperStore keeper;
    keeper.userList = {{QString(kHostileName), 50, "S", "<i>why</i>", "boss", QDateTime::currentDateTimeUtc(), {}, {}}};
    keeper.phraseList = {{"spam", "boss", QDateTime::currentDateTimeUtc(), {}}};
    keeper.auditList = {{7, QDateTime::currentDateTimeUtc(), "Talvoro", "boss", "ban", "eve", "flood", "ok", "op"}};
    web::WebConsole::Options options;
    options.keeperStore = [&keeper] { return &keeper; };
    startWeb(options);
    Client c = signedIn();

    const QJsonObject k = c.get("/api/keeper").json();
    ASSERT_TRUE(k.value("enabled").toBool());
    EXPECT_EQ(k.value("store").toString(), "Keeper.db");
    EXPECT_EQ(k.value("users").toArray().at(0).toObject().value("name").toString(), QString(kHostileName));
    EXPECT_EQ(k.value("phrases").toArray().at(0).toObject().value("phrase").toString(), "spam");
    EXPECT_EQ(k.value("audit").toArray().at(0).toObject().value("action").toString(), "ban");
    EXPECT_EQ(keeper.lastAuditLimit, 200);

    keeper.broken = true;
    const Answer failing = c.get("/api/keeper");
    EXPECT_EQ(failing.status, 500);
    EXPECT_TRUE(failing.json().value("error").toString().contains("disk I/O error"));
}

TEST_F(Api, PagesCarryAStrictPolicyAndNoInlineScript) {
    startWeb();
    Client c(web->port());
    for (const char* path : {"/", "/app.js", "/app.css", "/favicon.svg", "/api/status", "/nothing"}) {
        SCOPED_TRACE(path);
        const Answer a = c.get(path);
        const QByteArray csp = a.header("Content-Security-Policy");
        EXPECT_TRUE(csp.contains("default-src 'none'")) << csp.constData();
        EXPECT_TRUE(csp.contains("script-src 'self';")) << csp.constData();
        EXPECT_FALSE(csp.contains("unsafe")) << csp.constData();
        EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
    }
    EXPECT_EQ(c.get("/nothing").status, 404);
    const QByteArray page = c.get("/").body;
    EXPECT_EQ(page.count("<script"), page.count("<script src=")) << "inline script";
    EXPECT_FALSE(QString::fromUtf8(page).contains(QRegularExpression(" on[a-z]+=")));
    EXPECT_FALSE(c.get("/app.js").body.contains("innerHTML"));
    EXPECT_EQ(c.request("DELETE", "/api/status").status, 405);
    Client operatorClient = signedIn();
    EXPECT_EQ(operatorClient.get("/api/send").status, 405);
    EXPECT_EQ(operatorClient.get("/api/nothing").status, 404);
    EXPECT_EQ(operatorClient.post("/api/status").status, 405);
}

TEST_F(Api, ScriptsPageListsTheScriptsAndOperatesThemThroughThePort) {
    startWeb();
    Client c = signedIn();
    EXPECT_FALSE(c.get("/api/scripts").json().value("enabled").toBool(true));
    EXPECT_EQ(c.post("/api/scripts/reload", {{"name", "all"}}).status, 409);

    QDir(home->path()).mkpath("scripts");
    QFile script(home->path() + "/scripts/hello.lua");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("on(\"talk\", function() end)\n");
    script.close();
    QFile config(home->path() + "/Config.ini");
    ASSERT_TRUE(config.open(QIODevice::Append));
    config.write("[Scripts]\r\nEnabled=True\r\n");
    config.close();
    ASSERT_TRUE(robot->reload());

    const QJsonObject s = c.get("/api/scripts").json();
    ASSERT_TRUE(s.value("enabled").toBool()) << dump();
    const QJsonObject hello = s.value("scripts").toArray().at(0).toObject();
    EXPECT_EQ(hello.value("name").toString(), "hello");
    EXPECT_EQ(hello.value("state").toString(), "loaded");
    EXPECT_EQ(c.post("/api/scripts/disable", {{"name", "hello"}}).json().value("result").toString(), "disabled hello");
    EXPECT_EQ(c.post("/api/scripts/enable", {{"name", "../hello"}}).status, 400);
    EXPECT_EQ(c.get("/api/scripts").json().value("scripts").toArray().at(0).toObject().value("state").toString(),
              "disabled");
    EXPECT_EQ(c.get("/api/scripts/reload").status, 405);
}
