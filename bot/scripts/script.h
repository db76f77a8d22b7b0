// One operator's script in a Lua state of its own: the sandboxed libraries,
// the robot's API, a memory limit (its own allocator) and an instruction
// budget per call (a count hook). Whatever the script does, a call returns
// within its budget, and an error or a limit ends only that call.
#pragma once

#include "blockpool.h"
#include "robotport.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct lua_State;
struct lua_Debug;

namespace talvoro {
class Timer;
}

namespace talvoro::scripts {

class ScriptHost;

enum class Kind {
    Load, Unload, Connect, Disconnect, Channel, User, Join, Leave, Talk, Emote, Whisper, WhisperSent,
    Flags, Info, Error, Typed, Bridge, ClanMember, Friend, Count
};
const char* kindName(Kind kind);
// A clan rank as scripts read it: "initiate" (invited, not yet a member),
// "peon", "grunt", "shaman", "chieftain".
const char* clanRankWord(ClanRank rank);

// One event as a handler's `ev` sees it; empty texts are left out.
struct EventFields {
    Kind kind = Kind::Load;
    QByteArray name, account, text, channel; // UTF-8
    QByteArray via;                          // a command's: "talk", "whisper", "console"
    QByteArray network;                      // "bridge": "discord", "irc"
    QByteArray what;                         // "clan_member": "online", "offline", "rank", "joined", "removed";
                                             // "friend": "online", "offline", "moved"
    QByteArray location, product;            // "friend": where the server says it is, its client code
    bool user = false;                       // flags, ping and rank apply
    uint32_t flags = 0, ping = 0;
    int rank = 0;
    const char* rankWord = nullptr;          // "clan_member": ev.rank is the clan rank as a word
    bool isOperator = false;                 // a command's caller typed it in a console (ev.operator)
    bool emote = false;                      // "bridge": /me or CTCP ACTION
    bool online = false;                     // "friend"
};

struct ScriptLimits {
    size_t memoryBytes = size_t(16) << 20;
    int64_t instructions = 5'000'000;
    int share = 20; // the script's lines in the queue at once
};

class Script {
  public:
    static constexpr int kStrikes = 3;
    static constexpr int kMaxTimers = 100;
    static constexpr int kMaxKey = 128;
    static constexpr int kMaxValue = 4096;
    static constexpr int kMaxKeys = 1000;
    static constexpr qint64 kMaxFile = 1 << 20;
    static constexpr int kMaxBridgeText = 2000;

    Script(ScriptHost& host, QString name, QString folder, ScriptLimits limits);
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // Runs the file and its "load" handlers; false with why() when it failed.
    bool load();
    // Runs the "unload" handlers and drops timers, commands and the state.
    void unload();

    const QString& name() const { return name_; }
    QString owner() const { return QStringLiteral("script:") + name_; }
    bool loaded() const { return L_ != nullptr; }
    bool handles(Kind kind) const { return L_ && !handlers_[int(kind)].empty(); }
    // The event to this script's handlers of its kind (packEvent's form);
    // true when a "talk" or "whisper" handler returned true.
    bool dispatch(Kind kind, const QByteArray& packed);
    // A command registered by this script; the answer, "" for none.
    QString runCommand(int ref, const EventFields& caller, const QStringList& args);

    bool struckOut() const { return strikes_ >= kStrikes; }
    const QString& why() const { return why_; }
    const QString& lastError() const { return lastError_; }
    qint64 events() const { return events_; }
    size_t memoryUsed() const { return used_; }
    int timerCount() const;

  private:
    enum class Stop { None, Budget, Memory };
    struct CallFrame;
    struct ScriptTimer {
        int ref = 0;
        bool repeat = false;
        std::unique_ptr<Timer> timer;
    };
    friend struct Api;

    static void* allocate(void* ud, void* ptr, size_t osize, size_t nsize);
    static void countHook(lua_State* L, lua_Debug* ar);
    static int trampoline(lua_State* L);

    void openSandbox();
    // Calls the function `ref` under the budget, with `ev` (packed) and `args`
    // when given; false when it failed (one console line said why). With
    // `claimed`, whether the function returned true.
    bool call(int ref, const char* what, const QByteArray* ev, const QStringList* args, QByteArray* answer,
              bool* claimed);
    void failed(const char* what, int status);
    void closeState();
    void loadData();
    // "" when queued, else why not. `how` is an Api::Line.
    QString queueText(const QString& who, const QString& text, int how);
    // "" when the bridge took the line for `network`, else why not.
    QString bridgeText(const QString& network, const QString& text);
    bool addCommand(const QString& word, int rank, const QString& help, int ref, QString* why);
    int startTimer(int ref, int ms, bool repeat);
    void fireTimer(int id);
    void dropTimer(int id, bool unref);
    void sweepTimers();

    ScriptHost& host_;
    QString name_;
    QString folder_;
    ScriptLimits limits_;
    BlockPool blocks_; // before L_: the state's blocks go back to it
    lua_State* L_ = nullptr;
    int eventType_ = 0; // the registry's reference to ev's metatable

    size_t used_ = 0;
    int relaxed_ = 0;
    bool running_ = false;
    int64_t counted_ = 0;
    Stop stop_ = Stop::None;
    int strikes_ = 0;

    std::vector<int> handlers_[int(Kind::Count)];
    std::map<int, ScriptTimer> timers_;
    std::vector<std::unique_ptr<Timer>> spentTimers_;
    int nextTimer_ = 1;
    bool hasCommands_ = false;
    bool shareTold_ = false;

    bool dataReady_ = false;
    QString dataWhy_;
    QHash<QString, QString> data_;

    QString why_;
    QString lastError_;
    qint64 events_ = 0;
};

} // namespace talvoro::scripts
