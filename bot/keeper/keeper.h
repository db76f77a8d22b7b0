// The channel keeper: ranks for trusted users, the robot's own ban and safe
// lists enforced with whatever ops the server gave it, flood, phrase and
// raid protection, greets and idle lines, and the channel's memory (seen,
// the audit trail, undo). Built by the composition root only when
// [Keeper] Enabled=True; with it off the conversation runs as before.
//
// It sees every chat event before the conversation's own filters (so name#2
// is judged too), takes the command lines given after the trigger and the
// operator's "//" lines, and learns which lines actually went on the wire.
// Kicks and bans go through the outgoing queue's moderation lane; the
// server's info and error texts that follow say how they went, read by
// event kind first (the texts are translated) and matched in sending order.
#pragma once

#include "chatevent.h"
#include "commandtable.h"
#include "externalcommands.h"
#include "floodguard.h"
#include "keeperconfig.h"
#include "userlist.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace talvoro {
struct RobotContext;
class Timer;
namespace talk {
class Conversation;
}
} // namespace talvoro

namespace talvoro::keeper {

// What the robot's own flags let it do. PvPGN: 0x01 admin and 0x08 operator
// kick and ban, 0x02 (tempOP) only kicks.
struct Powers {
    bool kick = false;
    bool ban = false;
    static Powers fromFlags(uint32_t flags);
    friend bool operator==(const Powers&, const Powers&) = default;
};

// The scope of entries for every channel: empty, never null (the store
// keeps NULL and "" apart).
inline const QString kEveryChannel = QLatin1String("");

// The account a server command takes: the name as shown without the "#2"
// of a second logon and the Diablo II character part; case kept.
QString serverName(const QString& raw);

// A name typed as a command argument, forgiven a trailing "." or "," ("kick
// bob.") only when the name as typed is not an account in the channel:
// `present` says whether a typed name is one. A name reported by the server
// is never forgiven anything.
QString forgivingName(const QString& typed, const std::function<bool(const QString&)>& present);

// What the keeper made of one operator's command, for a front end that
// shows the answer where the command was given.
struct CommandOutcome {
    enum class Kind {
        NotACommand, // no keeper or robot command by that word
        Done,        // done, or a question answered
        Sent,        // one of the robot's own commands, passed on as it always was
        Refused,     // nothing changed; the answers say why
    };
    struct Sent {
        qint64 auditId = 0; // its audit record, which the server's answer completes
        QString action;     // "kick", "ban", "unban"
        QString target;
    };
    Kind kind = Kind::NotACommand;
    QStringList answers;   // every line the keeper answered, in order
    QList<Sent> actions;   // the kicks, bans and unbans it sent to the server
};

// The server's answer to a kick, ban or unban, once it is known.
struct ActionResult {
    qint64 auditId = 0;
    QString action;        // "kick", "ban", "unban"
    QString target;
    bool ok = false;
    QString result;        // as the audit trail has it ("done: ...", "refused: ...")
};

// A front end's searches of the lists and of seen, by the keeper's own name
// rules (the typed-name grammar and the mask matcher of the store).
struct NameSearch {
    static bool isMask(const QString& text);
    // The key a typed name or mask is stored and compared under.
    static QString key(const QString& nameOrMask);
    // Whether a name matches the key: the same name, or a mask covering it.
    static bool matches(const QString& key, const QString& name);
    static bool expired(const store::UserEntry& entry, const QDateTime& nowUtc);
    static constexpr int kLongestName = 63;
};

class Keeper {
  public:
    using NowFn = std::function<QDateTime()>;

    // The store must be open and outlive the keeper.
    Keeper(RobotContext& context, talk::Conversation& talk, store::KeeperStore& store,
           NowFn nowUtc = {});
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // Reads [Keeper] and the lists again.
    void reload();

    // Every SID_CHATEVENT, decoded, before the conversation's filters.
    void chatEvent(const ChatEvent& event);
    // A line given after the trigger in talk or whisper (decoded, and as
    // sent); true when it was a command for the keeper (answered or
    // refused), false for ordinary talk.
    bool chatCommand(const ChatName& user, const QString& command, const QByteArray& raw, bool whisper);
    // The operator's "//" line, without the slashes; the operator is rank 200.
    // The answers also go to the console, as always.
    CommandOutcome operatorCommand(const QString& text);
    // The outcome of the last operator's command, and how many ran so far:
    // a front end that hands a line to the robot's own command path reads
    // what became of it here.
    const CommandOutcome& lastOutcome() const { return lastOutcome_; }
    quint64 operatorCommandsRun() const { return operatorCommands_; }
    // A line the queue wrote to the connection.
    void lineSent(const QByteArray& line);
    void connectionClosed();

    // For tests and the front ends.
    Powers powers() const { return powers_; }
    bool protecting() const { return protect_; }
    const KeeperConfig& config() const { return config_; }
    store::UserList& users() { return users_; }
    int pendingActions() const { return int(pending_.size()); }
    // Writes the seen records waiting in memory to the store.
    void flushSeen();

    // Commands from outside the keeper (scripts), beside the built-in table.
    ExternalCommands& externalCommands() { return external_; }
    const CommandTable& commandTable() const { return table_; }
    // A kick, ban or unban asked by `actor` (e.g. "script:trivia", named in
    // the audit trail) with the rights of the protected level: never the
    // master, a safe user or a rank at or above [Keeper] ProtectRank.
    // Empty when sent, else why not.
    std::optional<QString> moderate(const QString& action, const QString& name, const QString& reason,
                                    const QString& actor);
    int rankOf(const QString& name) const;
    int rankOf(const ChatName& name) const; // as the server reported it
    // A user's standing in the robot's channel (rank, safe, banned, master).
    store::Standing standingOf(const ChatName& name) const { return standing(name); }
    // Why a greet or idle text cannot be sent whole ("" when it can): it must
    // fit the server's longest line with %user as a 32-character name.
    QString refusedLongText(const QString& text) const;
    // Told of every answer to a kick, ban or unban (set by whoever composes the robot).
    std::function<void(const ActionResult&)> onActionResult;

  private:
    enum class Via { Talk, Whisper, Operator };
    struct Caller {
        ChatName name;   // as the server reported it; empty for the operator
        QString key;     // the account key, "" for the operator
        int rank = 0;
        Via via = Via::Operator;
    };
    struct Member {
        ChatName name;
        uint32_t flags = 0;
        uint32_t lastActive = 0;
    };
    struct Pending {
        QByteArray line;
        QString action; // "kick", "ban", "unban"
        QString target; // normalised
        QString serverName;
        qint64 auditId = 0;
        std::optional<Caller> caller;
        bool sent = false;
        uint32_t sentAt = 0;
    };
    struct UndoStep {
        QString what;
        QList<std::pair<QString, std::optional<store::UserEntry>>> entries; // key -> entry before
        QList<QByteArray> serverLines;                                      // reverse the server side
        std::optional<store::PhraseBan> phraseBack;
        QString phraseGone;
    };
    struct Args;

    // Commands.
    bool run(const Caller& caller, const QString& line, const QByteArray& raw);
    bool runExternal(const Caller& caller, const QString& word, const QStringList& words);
    void answer(const Caller& caller, const QString& text);
    void cmdAdd(const Caller& c, const Args& a);
    void cmdRem(const Caller& c, const Args& a);
    void cmdWhois(const Caller& c, const Args& a);
    void cmdKick(const Caller& c, const Args& a);
    void cmdBan(const Caller& c, const Args& a, bool now, bool timed);
    void cmdUnban(const Caller& c, const Args& a, const QString& word);
    void cmdFlag(const Caller& c, const Args& a, QChar flag, bool on, const QString& word);
    void cmdList(const Caller& c, QChar flag, const QString& title);
    void cmdPhrase(const Caller& c, const Args& a, bool add);
    void cmdPhrases(const Caller& c);
    void cmdProtect(const Caller& c, const Args& a);
    void cmdGreet(const Caller& c, const Args& a);
    void cmdIdle(const Caller& c, const Args& a);
    void cmdSeen(const Caller& c, const Args& a);
    void cmdBans(const Caller& c);
    void cmdUndo(const Caller& c);

    // Rules.
    store::Standing standing(const QString& typed) const;
    store::Standing standing(const ChatName& name) const;
    bool safeFromProtection(const ChatName& name, const store::Standing& s) const;
    bool isRobot(const ChatName& name) const;
    ChatName robotName() const;
    // A typed name or entry key as the robot would send it.
    ChatName typedName(const QString& text) const;
    // The member a typed name names, or null.
    const Member* member(const QString& typed) const;
    // A typed command argument, forgiven a trailing "." or "," by the rule above.
    QString argName(const QString& typed) const;
    QString actorOf(const Caller& c) const;
    // The roster's key: the account, and the gateway when it is another one.
    static QString memberKey(const QString& account, const QString& gateway);
    // The highest rank any entry or present user the name or mask covers holds.
    int rankCovered(const QString& key, bool mask) const;
    bool mayActOn(const Caller& c, const QString& key, bool mask, QString* why) const;

    // Enforcement.
    enum class Want { Kick, Ban };
    void enforce(const ChatName& target, Want want, const QString& reason, const QString& actor,
                 const std::optional<Caller>& caller, bool present);
    void sendUnban(const QString& name, const QString& actor, const std::optional<Caller>& caller);
    void reapplyBans();
    void judgePresent();
    void judgeJoin(const ChatName& name, uint32_t flags);
    void judgeLine(const ChatName& name, const QString& text, qsizetype bytes);
    void resolve(qsizetype index, bool ok, const QString& result);
    void serverInfo(const QString& text);
    void serverError(const QString& text);
    void targetLeft(const QString& key);
    void withdrawQueued(const QString& key, const QString& why);
    void setRobotFlags(uint32_t flags);
    void tick();
    // A kick, ban or unban went out: a change the command made.
    void noteAction(const store::AuditRecord& record);

    // Lists. Every change is audited as `action` by the caller, with the
    // entry before and after.
    store::StoreResult put(const Caller& c, const QString& action, const store::UserEntry& entry,
                           std::optional<store::UserEntry>* before);
    store::StoreResult remove(const Caller& c, const QString& action, const QString& key, const QString& channel,
                              std::optional<store::UserEntry>* before);
    std::optional<store::UserEntry> exactEntry(const QString& key, const QString& channel = kEveryChannel) const;
    // A change of a list or setting into the audit trail (counts as a change).
    void auditChange(const Caller& c, const QString& action, const QString& target, const QString& before,
                     const QString& after);
    // A [Keeper] setting written by a command, audited as "set".
    void setSetting(const Caller& c, const QString& key, const QString& value);
    static QString entryText(const std::optional<store::UserEntry>& entry);
    void reloadLists();
    void storeTrouble(const QString& what, const QString& error);
    void audit(store::AuditRecord& record);
    void noteSeen(const ChatName& name, int what, const QString& line);

    QDateTime now() const;
    uint32_t ticks() const;
    QString channel() const { return channel_; }

    RobotContext& ctx_;
    talk::Conversation& talk_;
    store::KeeperStore& store_;
    NowFn nowUtc_;
    KeeperConfig config_;
    CommandTable table_;
    ExternalCommands external_;
    store::UserList users_;
    QList<store::PhraseBan> phrases_;
    FloodGuard flood_;
    std::unique_ptr<Timer> timer_;

    QString channel_; // as the server named it
    uint32_t robotFlags_ = 0;
    Powers powers_;
    bool protect_ = false;
    QHash<QString, Member> roster_;   // account key, with "@gateway" when another -> member
    QList<Pending> pending_;          // in sending order
    QSet<QString> serverBans_;        // names banned on the server since the channel was entered
    QHash<QString, UndoStep> undo_;   // commander -> last action
    QHash<QString, store::SeenRecord> seenDirty_;
    uint32_t lastGreet_ = 0;
    bool greeted_ = false;
    uint32_t lastIdleLine_ = 0;
    uint32_t lastSeenFlush_ = 0;
    uint32_t lastIdleCheck_ = 0;
    QString lastTrouble_;
    // While an operator's command runs for a front end: what it answered and did.
    CommandOutcome* capture_ = nullptr;
    CommandOutcome lastOutcome_;
    quint64 operatorCommands_ = 0;
    int changes_ = 0; // lists, settings or the server acted on, ever
};

} // namespace talvoro::keeper
