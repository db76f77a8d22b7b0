// What the loopback server plays of PvPGN's clans, friends and profiles, as
// the public protocol documentation and PvPGN's own handlers describe them:
//
//  - SID_CLANINFO after a Warcraft III logon when the robot is in the clan;
//    the member list (invitees who have not answered included), the MOTD
//    (no answer at all when the clan has none), the member information;
//  - setting the MOTD: no rank check, no answer, no notice to anyone;
//  - invitations: the inviter must be a shaman or the chieftain and the
//    invitee online and clanless; the answer comes when the invitee answers
//    (answerInvitation);
//  - rank changes with PvPGN's rule (a shaman moves members below shaman to
//    ranks below shaman, the chieftain anything below chieftain), answered
//    success or failure; removal with no rank check at all, as PvPGN does;
//  - the friends list, "/f add" and "/f remove" with PvPGN's texts;
//  - SID_READUSERDATA, with the requester's own account for one that does
//    not exist and no "BNET\..." key of anyone else's.
//
// Owned by the LoopbackServer; talks to its newest connection.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace talvoro::testing {

class LoopbackCommunity {
  public:
    struct Member {
        Member(QByteArray n = {}, uint8_t r = 1, bool on = false, QByteArray where = {}, bool isFull = true)
            : name(std::move(n)), rank(r), online(on), location(std::move(where)), full(isFull) {}
        QByteArray name;
        uint8_t rank = 1;          // 0 new, 1 peon, 2 grunt, 3 shaman, 4 chieftain
        bool online = false;
        QByteArray location;       // the channel when online
        bool full = true;          // false: invited, not answered
    };
    struct Clan {
        QByteArray tag = "TVRO";   // read the right way round
        QByteArray name = "Talvoro Friends";
        std::optional<QByteArray> motd;
        QList<Member> members;     // the robot's account among them
        int maxMembers = 50;
    };
    struct Friend {
        Friend(QByteArray n = {}, bool m = false, uint8_t loc = 0, QByteArray w = {}, QByteArray p = "3RAW")
            : name(std::move(n)), mutual(m), location(loc), where(std::move(w)), product(std::move(p)) {}
        QByteArray name;
        bool mutual = false;
        uint8_t location = 0;      // 0 offline, 2 in chat, 3 public game
        QByteArray where;
        QByteArray product = "3RAW"; // as the bytes go on the wire
    };

    struct Server {
        std::function<void(uint8_t id, const QByteArray& payload)> send; // to the newest connection
        std::function<QByteArray()> account;                             // its account ("" = none)
        std::function<QByteArray()> product;                             // its client code as sent ("3RAW")
        std::function<QByteArray()> channel;                             // its channel
        std::function<bool(const QByteArray&)> exists;                   // an account of the server
        std::function<bool(const QByteArray&)> online;                   // logged on now
        std::function<void(const QByteArray&)> info;                     // an info line to it
        std::function<void(const QString&)> note;                        // the server's log
    };

    explicit LoopbackCommunity(Server server);

    std::optional<Clan> clan;  // the robot's clan; nullopt = none
    QList<Friend> friends;     // the robot's friends list
    // Profile keys per account (lower-case name): "profile\\location" -> value, ...
    QHash<QByteArray, QHash<QByteArray, QByteArray>> profiles;

    // The server's side of one packet; false when the id is not a community one.
    bool handle(uint8_t id, const QByteArray& payload);
    // "/f ..." from the robot.
    void friendCommand(const QByteArray& text);
    // The robot's logon proof passed: SID_CLANINFO, as PvPGN sends it then.
    void loggedOn();

    // The test's hands.
    // A member logs on or off: SID_CLANMEMBERSTATUSCHANGE to the robot.
    void memberOnline(const QByteArray& name, bool online, const QByteArray& where = "Clan TVRO");
    // The robot's invitee answers: the robot hears SID_CLANINVITATION's answer.
    void answerInvitation(const QByteArray& invitee, bool accept);
    // Someone invites the robot into their clan (SID_CLANINVITATIONRESPONSE).
    void inviteRobot(const QByteArray& inviter, const QByteArray& tag, const QByteArray& clanName);
    // The robot's answers to invitations: (inviter, accepted).
    const QList<QPair<QByteArray, bool>>& invitationAnswers() const { return answers_; }
    const Member* member(const QByteArray& name) const;

  private:
    struct Invitation {
        uint32_t cookie;
        QByteArray invitee;
    };
    Member* find(const QByteArray& name);
    Member* robot();
    void sendMember(uint8_t id, const Member& m);
    void memberList(uint32_t cookie);
    void invite(uint32_t cookie, const QByteArray& name);
    void rankChange(uint32_t cookie, const QByteArray& name, uint8_t rank);
    void removeMember(uint32_t cookie, const QByteArray& name);
    void readUserData(const QByteArray& payload);
    void friendsList();

    Server s_;
    QList<Invitation> invitations_;
    QList<QPair<QByteArray, bool>> answers_;
    uint32_t nextCookie_ = 100;
};

} // namespace talvoro::testing
