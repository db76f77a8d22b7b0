// The keeper's pages against a real keeper and Keeper.db, with the robot an
// operator in its channel on the loopback server: every change runs the
// command a person would type and answers with what the keeper made of it,
// kicks and bans reach the server and the audit trail, the lists are
// searched and paged, and nothing from the page can add a word to a line.
#include "webfixture.h"

#include "keeper.h"
#include "keeperstore.h"

#include <QJsonArray>
#include <QUrlQuery>
#include <QWebSocket>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

struct KeeperApi : WebFixture {
    KeeperApi() : WebFixture("[Keeper]\r\nEnabled=True\r\n") {
        server.behaviour().channelFlags.insert("op talvoro", 0x08);
    }
    void start() {
        web::WebConsole::Options options;
        options.keeperStore = [this] { return robot->keeperStore(); };
        startWeb(options);
        logOn();
        ASSERT_TRUE(waitFor([&] { return robot->keeper() && robot->keeper()->powers().ban; })) << dump();
    }
    // Lets the queue and the server's answers go by on the manual clock.
    void pass(int ms) {
        for (int t = 0; t < ms; t += 250) {
            clock.advance(250);
            waitFor([] { return false; }, 5);
        }
    }
    QJsonArray audit(const QUrlQuery& query, Client& c) {
        const Answer a = c.get("/api/keeper/audit", query);
        EXPECT_EQ(a.status, 200) << a.body.constData();
        return a.json().value("records").toArray();
    }
};

std::string text(const Answer& a) { return a.body.toStdString(); }

} // namespace

TEST_F(KeeperApi, ChangesAnswerWithTheKeepersOutcomeAndItsOwnWords) {
    start();
    Client c = signedIn();

    const Answer added = c.post("/api/keeper/add", {{"name", "alice"}, {"rank", 100}, {"flags", "sd"}});
    ASSERT_EQ(added.status, 200) << text(added);
    EXPECT_EQ(added.json().value("outcome").toString(), "done");
    EXPECT_EQ(added.json().value("line").toString(), "//add alice 100 SD");
    EXPECT_EQ(added.json().value("answer").toString(), "alice: rank 100, flags DS.");
    EXPECT_EQ(commands.last(), "add alice 100 SD") << "the operator's own command path";

    // Refused by the keeper's rules, with its reason: no more "sent" for a
    // change that never happened.
    const QList<std::pair<QJsonObject, QString>> refused = {
        {{{"name", "alice"}, {"rank", 200}}, "You may give ranks below your own (200)."},
        {{{"name", "boss"}, {"rank", 10}}, "boss has rank 200; yours is 200."},
        {{{"name", "*"}, {"rank", 10}}, ""},
    };
    for (const auto& [body, why] : refused) {
        const Answer a = c.post("/api/keeper/add", body);
        EXPECT_EQ(a.status, 409) << text(a);
        EXPECT_EQ(a.json().value("outcome").toString(), "refused") << text(a);
        EXPECT_FALSE(a.json().value("error").toString().isEmpty()) << text(a);
        if (!why.isEmpty()) {
            EXPECT_EQ(a.json().value("error").toString(), why);
        }
    }
    const Answer unknownFlag = c.post("/api/keeper/add", {{"name", "bob"}, {"rank", 10}, {"flags", "Q"}});
    // Which letters mean something is the keeper's rule alone: the page says what it said.
    bool kept = false;
    const QList<store::UserEntry> entries = robot->keeperStore()->users().value();
    for (const store::UserEntry& e : entries) kept = kept || e.name == "bob";
    EXPECT_EQ(unknownFlag.json().value("outcome").toString(), kept ? "done" : "refused") << text(unknownFlag);

    const Answer whois = c.post("/api/keeper/whois", {{"name", "alice"}});
    EXPECT_EQ(whois.status, 200);
    EXPECT_TRUE(whois.json().value("answer").toString().startsWith("alice: rank 100")) << text(whois);
    EXPECT_EQ(c.post("/api/keeper/safe-remove", {{"name", "nobody"}}).json().value("error").toString(),
              "nobody has no S flag.");
    EXPECT_EQ(c.post("/api/keeper/undo").status, 200) << "the operator's last change";
    EXPECT_EQ(c.post("/api/keeper/undo").json().value("error").toString(), "Nothing to undo.");
}

TEST_F(KeeperApi, KickAndBanReachTheServerAndTheAuditWithTheServersAnswer) {
    start();
    Client c = signedIn();
    QList<QJsonObject> pushed;
    QWebSocket ws(QStringLiteral("http://127.0.0.1:%1").arg(web->port()));
    QObject::connect(&ws, &QWebSocket::textMessageReceived,
                     [&](const QString& m) { pushed << QJsonDocument::fromJson(m.toUtf8()).object(); });
    QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(web->port())));
    req.setRawHeader("Cookie", c.cookie());
    ws.open(req);
    ASSERT_TRUE(waitFor([&] { return pushed.size() >= 2; }));

    const Answer kick = c.post("/api/keeper/kick", {{"name", "bob"}, {"reason", "calm down"}});
    ASSERT_EQ(kick.status, 200) << text(kick);
    const QJsonArray actions = kick.json().value("actions").toArray();
    ASSERT_EQ(actions.size(), 1) << text(kick);
    const qint64 id = actions.at(0).toObject().value("id").toInteger();
    EXPECT_EQ(actions.at(0).toObject().value("action").toString(), "kick");
    pass(3000);
    ASSERT_TRUE(waitFor([&] { return server.log().contains("KICKED bob"); })) << dump();

    // The server's answer: pushed to the watchers, and kept for asking.
    auto answered = [&] {
        for (const QJsonObject& m : pushed)
            if (m.value("type") == "action" && m.value("id").toInteger() == id) return m;
        return QJsonObject();
    };
    ASSERT_TRUE(waitFor([&] { return !answered().isEmpty(); })) << dump();
    EXPECT_TRUE(answered().value("ok").toBool());
    EXPECT_TRUE(answered().value("result").toString().startsWith("done: bob has been kicked")) << dump();
    const QJsonObject asked =
        c.get("/api/keeper/actions", QUrlQuery({{"ids", QString::number(id)}})).json().value("actions").toArray().at(0).toObject();
    EXPECT_FALSE(asked.value("pending").toBool());
    EXPECT_EQ(asked.value("result"), answered().value("result"));

    // A ban with a reason and a duration: on the list until then, on the server now.
    const Answer ban = c.post("/api/keeper/ban", {{"name", "alice"}, {"reason", "spam"}, {"duration", "7d"}});
    ASSERT_EQ(ban.status, 200) << text(ban);
    EXPECT_EQ(ban.json().value("line").toString(), "//ban alice spam 7d");
    pass(3000);
    ASSERT_TRUE(waitFor([&] { return server.log().contains("BANNED alice in Op Talvoro"); })) << dump();
    const auto entries = robot->keeperStore()->users().value();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.at(0).flags, "B");
    EXPECT_NEAR(double(QDateTime::currentDateTimeUtc().secsTo(entries.at(0).expires)), 7 * 86400.0, 60.0);

    // The audit trail has both the server's actions and the list's change.
    const QJsonArray kicks = audit({{"action", "kick"}, {"target", "BOB"}}, c);
    ASSERT_EQ(kicks.size(), 1);
    EXPECT_EQ(kicks.at(0).toObject().value("actor").toString(), "operator");
    const QJsonArray listed = audit({{"action", "ban-list"}}, c);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.at(0).toObject().value("before").toString(), "");
    EXPECT_TRUE(listed.at(0).toObject().value("after").toString().startsWith("alice 0 B reason=spam expires="))
        << QJsonDocument(listed.at(0).toObject()).toJson().constData();
}

TEST_F(KeeperApi, EveryListIsEditableSearchableAndAuditedWithBeforeAndAfter) {
    start();
    Client c = signedIn();
    // A rank with a channel scope and an expiry, then changed, then removed.
    ASSERT_EQ(c.post("/api/keeper/add", {{"name", "carol"}, {"rank", 50}, {"channel", "Op Talvoro"}, {"duration", "12h"}}).status, 200);
    ASSERT_EQ(c.post("/api/keeper/add", {{"name", "carol"}, {"rank", 60}, {"flags", "S"}, {"channel", "Op Talvoro"}}).status, 200);
    ASSERT_EQ(c.post("/api/keeper/add", {{"name", "dave*"}, {"rank", 0}, {"flags", "B"}}).status, 200);
    ASSERT_EQ(c.post("/api/keeper/safe-add", {{"name", "erin"}}).status, 200);
    QJsonObject found = c.get("/api/keeper/users", QUrlQuery({{"q", "car"}})).json();
    ASSERT_EQ(found.value("total").toInt(), 1) << QJsonDocument(found).toJson().constData();
    const QJsonObject carol = found.value("users").toArray().at(0).toObject();
    EXPECT_EQ(carol.value("rank").toInt(), 60);
    EXPECT_EQ(carol.value("flags").toString(), "S");
    EXPECT_EQ(carol.value("channel").toString(), "op talvoro");
    EXPECT_FALSE(carol.value("expires").toString().isEmpty()) << "an expiry is kept until changed";
    EXPECT_EQ(c.get("/api/keeper/users", QUrlQuery({{"q", "dave1"}})).json().value("total").toInt(), 0);
    EXPECT_EQ(c.get("/api/keeper/users", QUrlQuery({{"flag", "B"}})).json().value("users").toArray().at(0).toObject().value("name"), "dave*");
    EXPECT_EQ(c.get("/api/keeper/users", QUrlQuery({{"flag", "S"}, {"channel", "*"}})).json().value("total").toInt(), 1);
    EXPECT_EQ(c.post("/api/keeper/remove", {{"name", "carol"}}).json().value("error").toString(), "carol is not on the list.");
    ASSERT_EQ(c.post("/api/keeper/remove", {{"name", "carol"}, {"channel", "op talvoro"}}).status, 200);

    const QJsonArray changes = audit({{"target", "carol"}}, c);
    ASSERT_EQ(changes.size(), 3);
    EXPECT_EQ(changes.at(0).toObject().value("action").toString(), "rem");
    EXPECT_TRUE(changes.at(0).toObject().value("before").toString().startsWith("carol 60 S channel=op%20talvoro expires="));
    EXPECT_EQ(changes.at(0).toObject().value("after").toString(), "");
    EXPECT_TRUE(changes.at(2).toObject().value("after").toString().startsWith("carol 50 channel=op%20talvoro expires="));

    // Phrases.
    ASSERT_EQ(c.post("/api/keeper/phrase-add", {{"phrase", "buy gold"}}).status, 200);
    EXPECT_EQ(c.get("/api/keeper/phrases", QUrlQuery({{"q", "GOLD"}})).json().value("phrases").toArray().size(), 1);
    ASSERT_EQ(c.post("/api/keeper/phrase-remove", {{"phrase", "buy gold"}}).status, 200);
    EXPECT_EQ(c.post("/api/keeper/phrase-remove", {{"phrase", "buy gold"}}).json().value("error").toString(), "No such phrase ban.");
    EXPECT_EQ(audit({{"action", "padd"}}, c).at(0).toObject().value("after").toString(), "buy gold");

    // Seen as a search, with the last line; someone here is marked so.
    server.talk("frank", "<b>hello</b> all");
    server.userLeaves("frank");
    server.talk("fred", "fred was here");
    ASSERT_TRUE(waitFor([&] { return surface.all.contains("fred was here"); })) << dump();
    const QJsonArray seen = c.get("/api/keeper/seen", QUrlQuery({{"q", "FR*"}})).json().value("seen").toArray();
    ASSERT_EQ(seen.size(), 2) << dump();
    QHash<QString, QJsonObject> byName;
    for (const QJsonValue& v : seen) byName.insert(v.toObject().value("name").toString(), v.toObject());
    EXPECT_EQ(byName.value("frank").value("lastLine").toString(), "<b>hello</b> all");
    EXPECT_FALSE(byName.value("frank").value("lastLeave").toString().isEmpty());
    EXPECT_EQ(byName.value("frank").value("channel").toString(), "Op Talvoro");
    EXPECT_EQ(c.get("/api/keeper/seen", QUrlQuery({{"q", "frank"}})).json().value("seen").toArray().size(), 1);

    // Paging: the next page starts below the last record seen.
    const QJsonObject page = c.get("/api/keeper/audit", QUrlQuery({{"limit", "2"}})).json();
    ASSERT_EQ(page.value("records").toArray().size(), 2);
    const qint64 next = page.value("next").toInteger();
    EXPECT_EQ(next, page.value("records").toArray().at(1).toObject().value("id").toInteger());
    EXPECT_LT(c.get("/api/keeper/audit", QUrlQuery({{"before", QString::number(next)}, {"limit", "1"}}))
                  .json().value("records").toArray().at(0).toObject().value("id").toInteger(), next);
}

TEST_F(KeeperApi, BadInputIsRefusedWithItsReasonAndRunsNothing) {
    start();
    Client c = signedIn();
    commands.clear();
    const QList<std::pair<const char*, QJsonObject>> bad = {
        {"/api/keeper/add", {{"name", "alice 200"}, {"rank", 1}}},
        {"/api/keeper/add", {{"name", "alice\n//quit"}, {"rank", 1}}},
        {"/api/keeper/add", {{"name", "alice"}, {"rank", 201}}},
        {"/api/keeper/add", {{"name", "alice"}, {"rank", "100"}}},
        {"/api/keeper/add", {{"name", "alice"}, {"rank", 1.5}}},
        {"/api/keeper/add", {{"name", "alice"}, {"rank", 1}, {"flags", "S 200"}}},
        {"/api/keeper/add", {{"name", "alice"}, {"rank", 1}, {"duration", "forever"}}},
        {"/api/keeper/add", {{"name", "alice"}, {"rank", 1}, {"channel", "a\r\nb"}}},
        {"/api/keeper/add", {{"name", ""}, {"rank", 1}}},
        {"/api/keeper/add", {{"name", 7}, {"rank", 1}}},
        {"/api/keeper/ban", {{"name", "eve"}, {"reason", "a\rb"}}},
        {"/api/keeper/ban", {{"name", "eve"}, {"reason", "gone for 7d"}}},
        {"/api/keeper/ban", {{"name", "eve"}, {"duration", "7 days"}}},
        {"/api/keeper/ban", {{"name", "eve"}, {"reason", QString(201, 'x')}}},
        {"/api/keeper/kick", {{"name", QString(65, 'x')}}},
        {"/api/keeper/phrase-add", {{"phrase", "ab"}}},
        {"/api/keeper/phrase-add", {{"phrase", "two\nlines"}}},
        {"/api/keeper/protect", {{"on", "yes"}}},
    };
    for (const auto& [path, body] : bad) {
        const Answer a = c.post(path, body);
        EXPECT_EQ(a.status, 400) << path << " " << QJsonDocument(body).toJson().constData();
        EXPECT_FALSE(a.json().value("error").toString().isEmpty()) << path;
    }
    for (const char* query : {"limit=0", "limit=x", "before=-3", "from=yesterday"})
        EXPECT_EQ(c.get(QStringLiteral("/api/keeper/audit?") + query).status, 400) << query;
    EXPECT_EQ(c.get("/api/keeper/seen?q=").status, 400);
    EXPECT_EQ(c.get("/api/keeper/seen?q=a%20b").status, 400);
    EXPECT_EQ(c.get("/api/keeper/users?flag=X").status, 400);
    EXPECT_EQ(c.get("/api/keeper/actions?ids=a").status, 400);
    EXPECT_EQ(c.post("/api/keeper/nothing", {{"name", "x"}}).status, 404);
    EXPECT_EQ(c.get("/api/keeper/kick").status, 405);
    EXPECT_TRUE(commands.isEmpty()) << commands.join(" | ").toStdString();
}
