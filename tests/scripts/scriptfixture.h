// The scripting host over a small port: a real keeper, talk layer and SQLite
// Keeper.db on a manual clock (from the keeper's fixture); the port records
// the lines scripts queue (with the per-owner share) and the console notes.
// Chat events take the robot's road: the talk layer decodes them, asks the
// host's claim before the engine answers, and hands them to the port's
// observers after.
#pragma once

#include "keeperfixture.h"
#include "names.h"
#include "scripthost.h"

#include <QFile>
#include <QRegularExpression>

namespace talvoro::scripts::testing {

// The well-behaved script set beside hostile ones: it answers "ping".
constexpr char kGood[] = R"(
on("talk", function(ev)
  if ev.text == "ping" then say("pong " .. ev.name) end
end)
)";

// The bridges as a script reaches them: the networks it lists, and the
// lines handed to it (or why not).
class FakeBridges : public BridgeControl {
  public:
    QList<BridgeInfo> bridges() override { return list; }
    QString send(const QString& network, const QString& text, const QString& owner) override {
        if (!refuse.isEmpty())
            return refuse;
        sent.append({network, text, owner});
        return {};
    }
    struct Sent {
        QString network, text, owner;
        bool operator==(const Sent&) const = default;
    };
    QList<BridgeInfo> list;
    QString refuse;
    QList<Sent> sent;
};

class FakeCommunity : public CommunityView {
  public:
    ClanInfo clan() override { return clanInfo; }
    QList<FriendInfo> friends() override { return friendList; }
    ClanInfo clanInfo;
    QList<FriendInfo> friendList;
};

class TestPort : public RobotPort {
  public:
    RobotStatus status() override { return st; }
    QList<ChannelMember> users() override { return members; }
    void addObserver(RobotObserver* o) override { observers.append(o); }
    void removeObserver(RobotObserver* o) override { observers.removeAll(o); }
    bool loggedOn() override { return st.loggedOn; }
    void connect() override {}
    void disconnect() override {}
    bool reload() override { return true; }
    void clearQueue() override { queued.clear(); }
    void submitLine(const QString&) override {}
    void shutdown() override {}
    QString replaceAscii(const QString& text) override { return text; }
    QueueVerdict queueLine(const QString& line, const LineSource& source) override {
        if (!st.loggedOn)
            return QueueVerdict::NotLoggedOn;
        if (source.share > 0 && queuedBy(source.owner) >= source.share)
            return QueueVerdict::Refused;
        queued.append({source.owner, line});
        return QueueVerdict::Queued;
    }
    int queuedBy(const QString& owner) override {
        int n = 0;
        for (const auto& q : queued)
            n += q.first == owner;
        return n;
    }
    keeper::Keeper* keeper() override { return keeperPtr; }
    store::KeeperStore* keeperStore() override { return storePtr; }
    ScriptControl* scripts() override { return control; }
    BridgeControl* bridges() override { return bridgesPtr; }
    CommunityView* community() override { return communityPtr; }
    QString homeDir() override { return home; }
    void note(const QString& text, Rgb) override { notes.append(text); }

    // What one owner queued, in order.
    QStringList linesOf(const QString& owner) const {
        QStringList out;
        for (const auto& q : queued)
            if (q.first == owner)
                out.append(q.second);
        return out;
    }

    RobotStatus st;
    QList<ChannelMember> members;
    QList<RobotObserver*> observers;
    QList<QPair<QString, QString>> queued;
    QStringList notes;
    keeper::Keeper* keeperPtr = nullptr;
    store::KeeperStore* storePtr = nullptr;
    ScriptControl* control = nullptr;
    BridgeControl* bridgesPtr = nullptr;
    CommunityView* communityPtr = nullptr;
    QString home;
};

class ScriptTest : public keeper::testing::KeeperTest {
  protected:
    void SetUp() override {
        KeeperTest::SetUp();
        port.home = home.path();
        port.keeperPtr = keeper.get();
        port.storePtr = db.get();
        port.st.loggedOn = true;
        port.st.account = "Zorva";
        port.st.server = "127.0.0.1";
        port.st.client = "RATS";
        port.st.channel = "Keep";
        QDir(home.path()).mkpath("scripts");
        talk.events.after = [this](const ChatEvent& event) {
            for (RobotObserver* o : port.observers)
                o->chatEvent(event);
        };
        enter("Keep", 0x02);
    }
    void TearDown() override {
        talk.events.claim = nullptr;
        host.reset();
        KeeperTest::TearDown();
    }

    void write(const QString& name, const QByteArray& code, const QByteArray& ini = {}) {
        QFile f(home.path() + "/scripts/" + name + ".lua");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(code);
        if (!ini.isEmpty()) {
            QFile i(home.path() + "/scripts/" + name + ".ini");
            ASSERT_TRUE(i.open(QIODevice::WriteOnly | QIODevice::Truncate));
            i.write(ini);
        }
    }
    void startHost(ScriptsConfig config = {}) {
        config.enabled = true;
        host = std::make_unique<ScriptHost>(port, clock, config);
        port.control = host.get();
        host->start();
        talk.events.claim = [this](const ChatEvent& event) { return host->claim(event); };
    }

    // One chat event as the robot handles it: the keeper, the claim, the engine, the host.
    void chat(ChatEventKind kind, const QByteArray& user, const QByteArray& text, uint32_t flags = 0) {
        talk.handleChatEvent(keeper::testing::flaggedEvent(uint32_t(kind), flags, user, text), 0);
    }
    void talks(const QByteArray& user, const QByteArray& text) { chat(ChatEventKind::Talk, user, text); }
    // Something the port tells every observer, as the robot tells it.
    template <typename Call> void tell(Call call) {
        for (RobotObserver* o : port.observers)
            call(*o);
    }

    // Console notes since `from` that contain `text`.
    int notesWith(const QString& text, qsizetype from = 0) const {
        int n = 0;
        for (qsizetype i = from; i < port.notes.size(); ++i)
            n += port.notes[i].contains(text);
        return n;
    }
    // Console notes since `from` that match `line`.
    int notesMatching(const QRegularExpression& line, qsizetype from) const {
        int n = 0;
        for (qsizetype i = from; i < port.notes.size(); ++i)
            n += line.match(port.notes[i]).hasMatch();
        return n;
    }
    // The robot and the good script beside a hostile one still answer.
    void expectGoodStillAnswers(const char* what) {
        talks("someone", "ping");
        EXPECT_TRUE(port.linesOf("script:good").contains("pong someone")) << what;
        EXPECT_EQ(info("good").state, "loaded");
    }
    QString notesText() const { return port.notes.join('\n'); }
    ScriptInfo info(const QString& name) {
        for (const ScriptInfo& i : host->scripts())
            if (i.name == name)
                return i;
        return {};
    }

    TestPort port;
    std::unique_ptr<ScriptHost> host;
};

} // namespace talvoro::scripts::testing
