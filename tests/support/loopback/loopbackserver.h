// A Battle.net server on 127.0.0.1 for tests: it speaks the server side of
// the robot's logon (legacy proof checked against the stored password hash,
// account creation, the NLS exchange with a real verifier check), enters
// chat, joins channels and plays the channel's other users. It behaves like
// PvPGN where the robot can tell: a ping before the auth-info reply, a 0x59
// before the legacy logon reply, NLS success as status 14, the channel-entry
// sequence and the flood limits. Behaviour switches make it refuse.
//
// Lives on the thread that creates it and serves any number of connections;
// the chat commands (talk, whisper, ...) go to the newest one. Every step is
// recorded as a line in log() and handed to onLine as it happens.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QTcpServer;
class QTimer;
class QTcpSocket;

namespace talvoro::testing {

class LoopbackCommunity;

class LoopbackServer {
public:
    struct Behaviour {
        bool pingBeforeAuthInfo = true;
        uint32_t nlsSuccessStatus = 14; // PvPGN: logged on, please register an e-mail
        // A value of 0 or more replaces the server's own answer to that request.
        int logonResponse2Result = -1;  // 0x3A
        int createAccount2Result = -1;  // 0x3D
        int accountLogonStatus = -1;    // 0x53
        int accountCreateStatus = -1;   // 0x52
        int logonProofStatus = -1;      // 0x54
        // Instead of answering this packet id: drop the connection / send garbage.
        int dropOnPacket = -1;
        int garbageOnPacket = -1;
        bool floodLimits = true;
        // PvPGN pings every few minutes; 0 pings only when told to (ping()).
        int pingIntervalMs = 0;
        QStringList welcome = {"Welcome to the loopback Battle.net server!",
                               "This server is for tests."};
        QStringList channelUsers = {"alice", "bob"};
        // Channel keeping as PvPGN does it. Flags the robot gets on entering
        // a channel (lower-case name), like a configured channel operator;
        // the first one into an empty channel that is not permanent also
        // gets tempOP (0x02). An emptied channel that is not permanent goes
        // away with its ban list.
        QHash<QByteArray, uint32_t> channelFlags;
        QStringList permanentChannels;
        // The clock (ms) the flood limits count on; empty = real time. A test
        // that drives the robot on a manual clock hands the same one here.
        std::function<int64_t()> quotaClock;
        // Clients in the same channel see each other as users: their joins
        // and leaves, their talk, and whispers to their account; talk()
        // reaches every client in the newest one's channel.
        bool shareChannels = false;
    };

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Listens on 127.0.0.1, on a free port unless one is given (a server
    // that comes back where an earlier one was).
    bool listen(uint16_t port = 0);
    uint16_t port() const;

    Behaviour& behaviour() { return behaviour_; }

    // Accounts known beforehand (names match case-insensitively).
    void addLegacyAccount(const QByteArray& name, const QByteArray& password);
    void addNlsAccount(const QByteArray& name, const QByteArray& password);
    bool hasLegacyAccount(const QByteArray& name) const;
    bool hasNlsAccount(const QByteArray& name) const;

    // Events to the newest connection, from a user of its channel.
    void talk(const QByteArray& user, const QByteArray& text);
    void whisper(const QByteArray& user, const QByteArray& text);
    void emote(const QByteArray& user, const QByteArray& text);
    // `statstring` starts with the client as the wire carries it, reversed ("RATS", "3RAW").
    void userJoins(const QByteArray& user, uint32_t flags = 0, const QByteArray& statstring = "RATS", uint32_t ping = 0);
    // The server changes a user's flags in the channel (voice, tempOP, squelched).
    void setUserFlags(const QByteArray& user, uint32_t flags);
    void userLeaves(const QByteArray& user);
    void info(const QByteArray& text);
    void error(const QByteArray& text);
    void ping();
    // An administrator changes the robot's flags in its channel (0x08 operator,
    // 0x02 tempOP, 0x01 admin, 0 none).
    void setRobotFlags(uint32_t flags);
    uint32_t robotFlags() const;
    // The channel's ban list (lower-case account names), and who tried to
    // come back while banned.
    QStringList banList(const QByteArray& channel) const;
    const QStringList& refusedJoins() const { return refusedJoins_; }
    void drop();
    void sendGarbage();
    void sendRaw(const QByteArray& bytes);
    // Sends `events` chat events to the newest connection as fast as its
    // socket takes them (70 % talk from thousands of users, then joins,
    // leaves and whispers), then calls done with the number sent.
    void flood(int events, std::function<void(int sent)> done);
    // The same events at a steady rate (events per second) instead.
    void floodAtRate(int events, int perSecond, std::function<void(int sent)> done);

    // The clan, friends and profiles the server keeps (loopbackcommunity.h).
    LoopbackCommunity& community() { return *community_; }

    int connectionCount() const { return int(sessions_.size()); }
    bool clientInChat() const;

    const QStringList& log() const { return log_; }
    std::function<void(const QString&)> onLine;

    // Every packet the newest client sent, as (id, payload).
    struct Received {
        uint8_t id;
        QByteArray payload;
    };
    QList<Received> received() const;

    static QByteArray packet(uint8_t id, const QByteArray& payload);
    static QByteArray chatEvent(uint32_t event, uint32_t flags, const QByteArray& user,
                                const QByteArray& text, uint32_t ping = 0);

private:
    struct Session;
    struct LegacyAccount {
        QByteArray name;
        std::array<uint8_t, 20> hash{};
    };
    struct NlsAccount {
        QByteArray name;
        std::array<uint8_t, 32> salt{}, verifier{};
    };

    void accept();
    void onReadable(Session& s);
    void handle(Session& s, uint8_t id, const QByteArray& payload);
    void onAuthInfo(Session& s, const QByteArray& p);
    void onLogonResponse2(Session& s, const QByteArray& p);
    void onCreateAccount2(Session& s, const QByteArray& p);
    void onAccountLogon(Session& s, const QByteArray& p);
    void onAccountCreate(Session& s, const QByteArray& p);
    void onLogonProof(Session& s, const QByteArray& p);
    void onEnterChat(Session& s, const QByteArray& p);
    void onChannelList(Session& s);
    void onJoinChannel(Session& s, const QByteArray& p);
    void onChatCommand(Session& s, const QByteArray& p);
    void joinChannel(Session& s, const QByteArray& name);
    bool floodCheck(Session& s, const QByteArray& text);
    bool operatorCommand(Session& s, const QByteArray& cmd, const QByteArray& text);
    void leaveChannel(Session& s);
    // The other clients in s's channel, when channels are shared.
    std::vector<Session*> neighbours(const Session& s);
    Session* clientNamed(const QByteArray& account);
    void send(Session& s, uint8_t id, const QByteArray& payload);
    void close(Session& s, const QString& why);
    Session* newest();
    void note(const QString& line);

    QTcpServer* server_;
    Behaviour behaviour_;
    QHash<QByteArray, LegacyAccount> legacy_; // by lower-case name
    QHash<QByteArray, NlsAccount> nls_;
    QHash<QByteArray, QByteArray> channels_;  // lower-case name -> name as created
    std::vector<std::unique_ptr<Session>> sessions_;
    QStringList log_;
    QElapsedTimer clock_;
    QTimer* pingTimer_;
    QTimer* floodTimer_ = nullptr;
    // Channel keeping: ban lists by lower-case channel, the users' flags,
    // every user ever seen (their accounts exist).
    QHash<QByteArray, QStringList> bans_;
    QHash<QByteArray, uint32_t> userFlags_; // lower-case name
    QHash<QByteArray, QPair<QByteArray, uint32_t>> userStats_; // lower-case name: statstring, ping
    QSet<QByteArray> known_;
    QStringList refusedJoins_;
    std::unique_ptr<LoopbackCommunity> community_;
};

} // namespace talvoro::testing
