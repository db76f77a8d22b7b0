// What a community's robot keeps beside the channel: the robot account's
// clan (on the Warcraft III client codes), its friends list, profiles on
// request, and mail for the absent. Built by the robot for its lifetime; the
// robot hands it the clan, friends and profile packets, the chat events, the
// logon and the close, and the lines the queue wrote, and gives it a way to
// send packets and to tell the port's observers.
//
// The commands (clan, members, motd, invite, promote, demote, remove,
// friends, friend, profile, mail, inbox) sit in the keeper's table as outside
// commands with least ranks ([Keeper] Ranks= may change them), so they exist
// only while the keeper runs; the clan and friends are followed either way.
// Every clan action is checked against the clan's rank rules before anything
// is sent (clanrules.h) and written to the keeper's audit trail with the
// server's answer. Packets go out through a paced lane of their own
// (packetlane.h); "/f" lines and answers go through the outgoing queue.
//
// Everything runs on the event-loop thread.
#pragma once

#include "clanroster.h"
#include "communityconfig.h"
#include "externalcommands.h"
#include "friendlist.h"
#include "packetlane.h"
#include "robotport.h"

#include <QDateTime>
#include <QHash>
#include <functional>
#include <memory>
#include <optional>

namespace talvoro {
struct RobotContext;
class Timer;
namespace talk {
class Conversation;
}
namespace store {
class KeeperStore;
struct AuditRecord;
} // namespace store
namespace keeper {
class Keeper;
}
} // namespace talvoro

namespace talvoro::community {

class MailDesk;

class Community : public CommunityView {
  public:
    struct Hooks {
        // One packet (id, payload) on connection 0; false when it could not go.
        std::function<bool(uint8_t id, const QByteArray& payload)> sendPacket;
        std::function<void(const ClanMemberEvent&)> clanMember;
        std::function<void(const FriendInfo&)> friendChanged;
    };
    using NowFn = std::function<QDateTime()>;

    static constexpr const char* kOwner = "community"; // of the commands and the queue's "/f" lines
    static constexpr uint32_t kAnswerMs = 15000;       // the server's answer to a request
    static constexpr uint32_t kInviteMs = 120000;      // an invitee takes their time
    static constexpr uint32_t kGreetGapMs = 5000;      // a crowd coming online is not greeted one by one
    static constexpr int kListShown = 12;
    static constexpr int kAnswerBytes = 300;           // about two chat lines

    Community(RobotContext& context, talk::Conversation& talk, Hooks hooks, NowFn nowUtc = {});
    ~Community() override;
    Community(const Community&) = delete;
    Community& operator=(const Community&) = delete;

    // The keeper (commands, ranks, bans, audit) and its store (mail); both
    // null while the keeper is off. Call before the keeper goes away.
    void attachKeeper(keeper::Keeper* keeper, store::KeeperStore* store);
    // [Clan] and the commands' least ranks again (after the keeper's reload).
    void reload();

    // From the Battle.net client: one packet's payload; false when it could
    // not be read. Ids that are not the community's are skipped (true).
    bool packet(uint8_t id, const QByteArray& payload);
    void chatEvent(const ChatEvent& event);
    void loggedOn();
    void connectionClosed();
    void lineSent(const QByteArray& line);

    // CommunityView
    ClanInfo clan() override { return roster_.info(); }
    QList<FriendInfo> friends() override { return friends_.list(); }

    const CommunityConfig& config() const { return config_; }
    int packetsWaiting() const { return lane_.waiting(); }
    static bool clanClient(const QByteArray& client);    // the Warcraft III client codes
    static bool friendsClient(const QByteArray& client); // the clients that keep a friends list

  private:
    using Caller = keeper::CommandCaller;
    struct ReplyTo {
        Caller::Via via = Caller::Via::Operator;
        QString name;
        QByteArray wire;
        QString actor; // for the audit trail
    };
    enum class Kind { MemberList, Motd, SetMotd, MemberInfo, Invite, Rank, Remove, Profile };
    struct Request {
        explicit Request(Kind k = Kind::MemberList) : kind(k) {}
        Kind kind;
        std::optional<ReplyTo> to;
        QString target;
        ClanRank rank = ClanRank::Peon;
        QString text;
        qint64 audit = 0;
        uint32_t startedAt = 0;
        uint32_t timeoutMs = kAnswerMs;
    };
    struct FriendCommand {
        ReplyTo to;
        QByteArray line;
        QString name;
        bool add = true;
        bool sent = false;
        uint32_t at = 0;
        qint64 audit = 0;
    };

    // Commands (clancommands.cpp).
    void registerCommands();
    QString run(const QString& word, const Caller& caller, const QStringList& args);
    QString cmdClan();
    QString cmdMembers(const QStringList& args);
    QString cmdMotd(const Caller& caller, const QStringList& args);
    QString cmdInvite(const Caller& caller, const QStringList& args);
    QString cmdRank(const Caller& caller, const QStringList& args, bool up);
    QString cmdRemove(const Caller& caller, const QStringList& args);
    QString cmdFriends(const Caller& caller);
    QString friendsText() const;
    QString cmdFriend(const Caller& caller, const QStringList& args);
    QString cmdProfile(const Caller& caller, const QStringList& args);
    QString cmdMail(const Caller& caller, const QStringList& args);
    QString cmdInbox(const Caller& caller);
    QString clanUnavailable() const;
    int leastRankOf(const QString& word, int fallback) const;

    // Packets and answers.
    // Sends a request with a fresh cookie (built into the payload by `build`)
    // and waits for its answer; 0 when the lane is full (*refused says so).
    uint32_t request(uint8_t id, const std::function<QByteArray(uint32_t cookie)>& build, Request r,
                     QString* refused = nullptr);
    void readClanState();
    bool clanInfo(const QByteArray& payload);
    bool memberList(const QByteArray& payload);
    bool memberStatus(const QByteArray& payload);
    bool motd(const QByteArray& payload);
    bool result(uint8_t id, const QByteArray& payload);
    bool invitation(uint8_t id, const QByteArray& payload);
    bool userData(const QByteArray& payload);
    void resolve(uint32_t cookie, const QString& answer, const QString& auditResult);
    void leftClan(const QString& why);
    void tell(const ClanMemberEvent& e);
    void tellFriend(const FriendInfo& f);
    void friendsRead();
    void greet(const QString& name);
    void answer(const ReplyTo& to, const QString& text);
    ReplyTo replyTo(const Caller& caller) const;
    qint64 audit(const QString& action, const QString& actor, const QString& target, const QString& reason,
                 const QString& result = {});
    void auditResult(qint64 id, const QString& result);
    void tick();

    QString robotAccount() const;
    QByteArray robotAccountWire() const;
    QString decode(const QByteArray& bytes) const;
    QByteArray encode(const QString& text) const;
    QDateTime now() const;

    RobotContext& ctx_;
    talk::Conversation& talk_;
    Hooks hooks_;
    NowFn nowUtc_;
    CommunityConfig config_;
    keeper::Keeper* keeper_ = nullptr;
    store::KeeperStore* store_ = nullptr;
    std::unique_ptr<MailDesk> mail_;
    PacketLane lane_;
    std::unique_ptr<Timer> timer_;
    ClanRoster roster_;
    FriendList friends_;
    QHash<uint32_t, Request> requests_; // by cookie
    uint32_t nextCookie_ = 1;
    QList<ReplyTo> friendsAsked_;       // SID_FRIENDSLIST carries no cookie
    bool friendsPending_ = false;
    uint32_t friendsAskedAt_ = 0;
    QList<FriendCommand> friendCommands_;
    QString channel_;
    QHash<QString, ChatName> present_;  // the channel's users by account key
    bool greeted_ = false;
    uint32_t lastGreet_ = 0;
};

} // namespace talvoro::community
