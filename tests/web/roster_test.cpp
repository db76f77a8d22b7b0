// The channel roster as the pages get it: clients and flags in words by the
// one rule the keeper uses too (PvPGN's operator 0x08 and admin 0x01 are ops:
// no more "Operators 0"), ranks and marks, time here, and the live updates.
#include "webfixture.h"

#include "keeper.h"

#include <QJsonArray>
#include <QWebSocket>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

struct Roster : WebFixture {
    Roster() : WebFixture("[Keeper]\r\nEnabled=True\r\n") {}
    void start() {
        web::WebConsole::Options options;
        options.keeperStore = [this] { return robot->keeperStore(); };
        startWeb(options);
        logOn();
    }
    static QHash<QString, QJsonObject> byName(const QJsonArray& users) {
        QHash<QString, QJsonObject> out;
        for (const QJsonValue& u : users) out.insert(u.toObject().value("name").toString(), u.toObject());
        return out;
    }
};

QStringList words(const QJsonValue& list) {
    QStringList out;
    for (const QJsonValue& v : list.toArray()) out << v.toString();
    return out;
}

} // namespace

TEST_F(Roster, FlagsInWordsRanksMarksAndTimeHere) {
    start();
    Client c = signedIn();
    ASSERT_EQ(c.post("/api/keeper/add", {{"name", "tempop"}, {"rank", 40}}).status, 200);
    ASSERT_EQ(c.post("/api/keeper/safe-add", {{"name", "voiced"}}).status, 200);
    ASSERT_EQ(c.post("/api/keeper/add", {{"name", "mallory*"}, {"rank", 0}, {"flags", "B"}}).status, 200);
    // The robot has no ops here: nobody is banned, only listed.
    const struct {
        const char* name;
        uint32_t flags;
    } joiners[] = {{"tempop", 0x02}, {"voiced", 0x04}, {"sysop", 0x08}, {"admin", 0x01}, {"muted", 0x20},
                   {"mallory2", 0}, {"<b>x</b>", 0}};
    for (const auto& j : joiners) server.userJoins(j.name, j.flags);
    ASSERT_TRUE(waitFor([&] { return robot->users().size() >= 10; })) << dump();
    clock.advance(5000);

    const QJsonObject status = c.get("/api/status").json();
    EXPECT_EQ(status.value("operators").toInt(), 3) << "admin, operator and tempOP are ops";
    const auto users = byName(status.value("users").toArray());
    EXPECT_EQ(words(users["tempop"].value("flagWords")), QStringList{"tempOP"});
    EXPECT_EQ(users["tempop"].value("rank").toInt(), 40);
    EXPECT_TRUE(users["sysop"].value("op").toBool());
    EXPECT_TRUE(users["admin"].value("op").toBool());
    EXPECT_EQ(words(users["admin"].value("flagWords")), QStringList{"admin"});
    EXPECT_EQ(words(users["voiced"].value("flagWords")), QStringList{"voice"});
    EXPECT_FALSE(users["voiced"].value("op").toBool());
    EXPECT_EQ(words(users["voiced"].value("marks")), QStringList{"safe"});
    EXPECT_EQ(words(users["muted"].value("marks")), QStringList{"ignored"});
    EXPECT_EQ(words(users["mallory2"].value("marks")), QStringList{"banned"});
    EXPECT_EQ(users["tempop"].value("product").toString(), "STAR");
    EXPECT_EQ(users["tempop"].value("productName").toString(), "StarCraft");
    EXPECT_EQ(users["tempop"].value("hereSeconds").toInt(), 5);
    EXPECT_FALSE(users["tempop"].value("beforeRobot").toBool());
    EXPECT_TRUE(users["alice"].value("beforeRobot").toBool()) << "already there when the robot came";
    EXPECT_TRUE(users.contains("<b>x</b>")) << "a name is data";
    EXPECT_TRUE(c.get("/api/roster").json().value("users").toArray().size() == status.value("users").toArray().size());
    EXPECT_EQ(c.get("/api/keeper/ignores").json().value("users").toArray().size(), 1);
}

TEST_F(Roster, UpdatesLiveWithoutAReload) {
    start();
    Client c = signedIn();
    QList<QJsonObject> got;
    QWebSocket ws(QStringLiteral("http://127.0.0.1:%1").arg(web->port()));
    QObject::connect(&ws, &QWebSocket::textMessageReceived,
                     [&](const QString& m) { got << QJsonDocument::fromJson(m.toUtf8()).object(); });
    QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(web->port())));
    req.setRawHeader("Cookie", c.cookie());
    ws.open(req);
    ASSERT_TRUE(waitFor([&] { return got.size() >= 2; }));
    EXPECT_EQ(got.at(1).value("type").toString(), "roster");
    EXPECT_TRUE(got.at(1).value("full").toBool());
    EXPECT_EQ(byName(got.at(1).value("users").toArray()).size(), robot->users().size());

    auto roster = [&](auto pick) {
        for (const QJsonObject& m : got)
            if (m.value("type") == "roster" && pick(m)) return m;
        return QJsonObject();
    };
    server.userJoins("dave", 0x02);
    ASSERT_TRUE(waitFor([&] {
        return !roster([](const QJsonObject& m) { return byName(m.value("set").toArray()).contains("dave"); }).isEmpty();
    })) << dump();
    const QJsonObject dave = byName(roster([](const QJsonObject& m) {
                                        return byName(m.value("set").toArray()).contains("dave");
                                    }).value("set").toArray())["dave"];
    EXPECT_EQ(words(dave.value("flagWords")), QStringList{"tempOP"});
    EXPECT_EQ(dave.value("key").toString(), "dave");

    server.userLeaves("dave");
    ASSERT_TRUE(waitFor([&] {
        return !roster([](const QJsonObject& m) { return words(m.value("gone")).contains("dave"); }).isEmpty();
    })) << dump();

    // A rank given from the page shows beside the name without a reload.
    got.clear();
    ASSERT_EQ(c.post("/api/keeper/add", {{"name", "alice"}, {"rank", 77}}).status, 200);
    ASSERT_TRUE(waitFor([&] {
        const QJsonObject m = roster([](const QJsonObject& m) { return m.value("full").toBool(); });
        return byName(m.value("users").toArray())["alice"].value("rank").toInt() == 77;
    })) << dump();
}
