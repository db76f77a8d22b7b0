// The Bridges page and the clan and friends: "not running" while no layer
// keeps them, and what the port's layer says, as data, once one does.
#include "webfixture.h"

#include <QJsonArray>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

struct FakeBridges : BridgeControl {
    QList<BridgeInfo> bridges() override {
        return {{"irc", true, "up", "#talvoro on irc.example.net:6697", "", 10, 12, 1},
                {"discord", false, "off", "", "<script>alert(1)</script>", 0, 0, 0}};
    }
    QString send(const QString&, const QString&, const QString&) override { return {}; }
};

struct FakeCommunity : CommunityView {
    ClanInfo clan() override {
        ClanInfo c;
        c.inClan = true;
        c.tag = "TVRO";
        c.name = "Talvoro <Clan>";
        c.robotRank = ClanRank::Shaman;
        c.members = {{"alice", ClanRank::Chieftain, true, "in channel Op Talvoro"}, {"bob", ClanRank::Initiate, false, ""}};
        return c;
    }
    QList<FriendInfo> friends() override { return {{"carol", true, "in a game", "W3XP"}}; }
};

// The robot, with the layers the port does not have yet.
class LayeredPort : public RobotPort {
public:
    explicit LayeredPort(RobotPort& inner) : inner_(inner) {}
    RobotStatus status() override { return inner_.status(); }
    QList<ChannelMember> users() override { return inner_.users(); }
    void addObserver(RobotObserver* o) override { inner_.addObserver(o); }
    void removeObserver(RobotObserver* o) override { inner_.removeObserver(o); }
    bool loggedOn() override { return inner_.loggedOn(); }
    void connect() override { inner_.connect(); }
    void disconnect() override { inner_.disconnect(); }
    bool reload() override { return inner_.reload(); }
    void clearQueue() override { inner_.clearQueue(); }
    void submitLine(const QString& text) override { inner_.submitLine(text); }
    void shutdown() override { inner_.shutdown(); }
    QueueVerdict queueLine(const QString& line, const LineSource& source) override { return inner_.queueLine(line, source); }
    int queuedBy(const QString& owner) override { return inner_.queuedBy(owner); }
    keeper::Keeper* keeper() override { return inner_.keeper(); }
    store::KeeperStore* keeperStore() override { return inner_.keeperStore(); }
    ScriptControl* scripts() override { return inner_.scripts(); }
    QString homeDir() override { return inner_.homeDir(); }
    void note(const QString& text, Rgb color) override { inner_.note(text, color); }
    QString replaceAscii(const QString& text) override { return inner_.replaceAscii(text); }
    BridgeControl* bridges() override { return &bridges_; }
    CommunityView* community() override { return &community_; }

private:
    RobotPort& inner_;
    FakeBridges bridges_;
    FakeCommunity community_;
};

} // namespace

struct Community : WebFixture {};

TEST_F(Community, NotRunningIsSaidCleanly) {
    startWeb();
    Client c = signedIn();
    EXPECT_EQ(c.get("/api/bridges").json(), QJsonObject({{"running", false}}));
    EXPECT_EQ(c.get("/api/community").json(), QJsonObject({{"running", false}}));
    EXPECT_FALSE(c.get("/api/status").json().value("bridges").toBool(true));
    EXPECT_EQ(c.post("/api/bridges").status, 405);
}

TEST_F(Community, TheLayersAnswerAsData) {
    LayeredPort port(*robot);
    web::WebConsole::Options options;
    options.settings = web::readWebSettings(home->path());
    options.tokenFile = home->path() + "/WebToken";
    web = std::make_unique<web::WebConsole>(port, feed, robot->console(), clock, options);
    ASSERT_TRUE(web->start());
    token = fileBytes(options.tokenFile).trimmed();
    Client c = signedIn();

    const QJsonArray bridges = c.get("/api/bridges").json().value("bridges").toArray();
    ASSERT_EQ(bridges.size(), 2);
    EXPECT_EQ(bridges.at(0).toObject().value("relayedOut").toInt(), 12);
    EXPECT_EQ(bridges.at(1).toObject().value("lastError").toString(), "<script>alert(1)</script>");
    const QJsonObject community = c.get("/api/community").json();
    const QJsonObject clan = community.value("clan").toObject();
    EXPECT_EQ(clan.value("name").toString(), "Talvoro <Clan>");
    EXPECT_EQ(clan.value("robotRank").toString(), "Shaman");
    EXPECT_EQ(clan.value("members").toArray().at(1).toObject().value("rank").toString(), "Initiate");
    const QJsonObject carol = community.value("friends").toArray().at(0).toObject();
    EXPECT_EQ(carol.value("productName").toString(), "The Frozen Throne");
    EXPECT_TRUE(c.get("/api/status").json().value("community").toBool());
}
