#include "script.h"

#include "clock.h"
#include "eventobject.h"
#include "keeper.h"
#include "keeperstore.h"
#include "luapattern.h"
#include "names.h"
#include "profile.h"
#include "scripthost.h"

#include <QDir>
#include <QVarLengthArray>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <lua.hpp>

// Lua reports errors with longjmp, which skips C++ destructors. So every API
// function checks its arguments first, does its C++ work in a scope of its
// own, and raises only after that scope has closed. Allocations the host
// makes on a script's behalf get a little room above the limit ("relaxed"),
// so pushing a result never fails half-way.

namespace talvoro::scripts {

namespace {

constexpr int kHookStep = 1000;            // instructions between two looks at the budget
constexpr size_t kSlack = size_t(1) << 20; // room for the host's own pushes
constexpr const char* kTimerMeta = "talvoro.timer";
constexpr const char* kLoaded = "talvoro.loaded";
constexpr int kMaxAnswer = 2000;

const char* const kKindNames[] = {"load",  "unload",  "connect", "disconnect",   "channel", "user",
                                  "join",  "leave",   "talk",    "emote",        "whisper", "whisper_sent",
                                  "flags", "info",    "error",   "typed",   "bridge",       "clan_member",
                                  "friend"};
static_assert(std::size(kKindNames) == size_t(Kind::Count));

const char* const kClanRanks[] = {"initiate", "peon", "grunt", "shaman", "chieftain"};

// Moderation and leaving go through the keeper and the operator, never a raw line.
const char* const kRefusedVerbs[] = {"ban", "unban", "kick", "designate", "clan", "quit", "exit", "logout"};

} // namespace

const char* kindName(Kind kind) { return kKindNames[int(kind)]; }

const char* clanRankWord(ClanRank rank) {
    const int i = int(rank);
    return i >= 0 && i < int(std::size(kClanRanks)) ? kClanRanks[i] : "peon";
}

// ---- the API, as Lua C functions -----------------------------------------------------

struct Api {
    static Script* self(lua_State* L) { return *static_cast<Script**>(lua_getextraspace(L)); }

    struct Relax {
        Script* s;
        explicit Relax(Script* script) : s(script) { ++s->relaxed_; }
        ~Relax() { --s->relaxed_; }
    };

    // A message kept outside any C++ object, for raising after the scope closed.
    struct Message {
        char text[400] = {};
        bool set = false;
        void operator=(const QString& t) {
            qstrncpy(text, t.toUtf8().constData(), sizeof text);
            set = true;
        }
    };

    static void pushText(lua_State* L, const QString& text) {
        const QByteArray b = text.toUtf8();
        lua_pushlstring(L, b.constData(), size_t(b.size()));
    }
    static QString toText(const char* p, size_t n) { return QString::fromUtf8(p, qsizetype(n)); }
    static int pushOutcome(lua_State* L, const QString& why) {
        if (why.isEmpty()) {
            lua_pushboolean(L, 1);
            return 1;
        }
        lua_pushboolean(L, 0);
        pushText(L, why);
        return 2;
    }

    // ---- base library replacements ----

    static int finishPcall(lua_State* L, int status, lua_KContext extra) {
        Script* s = self(L);
        if (status == LUA_ERRMEM)
            s->stop_ = Script::Stop::Memory;
        if (s->stop_ != Script::Stop::None)
            return lua_error(L); // a limit is not the script's to catch
        if (status != LUA_OK && status != LUA_YIELD) {
            lua_pushboolean(L, 0);
            lua_pushvalue(L, -2);
            return 2;
        }
        return lua_gettop(L) - int(extra);
    }
    static int pcall(lua_State* L) {
        luaL_checkany(L, 1);
        lua_pushboolean(L, 1);
        lua_insert(L, 1);
        const int status = lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, 0, finishPcall);
        return finishPcall(L, status, 0);
    }
    static int xpcall(lua_State* L) {
        const int n = lua_gettop(L);
        luaL_checktype(L, 2, LUA_TFUNCTION);
        lua_pushboolean(L, 1);
        lua_pushvalue(L, 1);
        lua_rotate(L, 3, 2);
        const int status = lua_pcallk(L, n - 2, LUA_MULTRET, 2, 2, finishPcall);
        return finishPcall(L, status, 2);
    }
    static int resume(lua_State* L) {
        const int n = lua_gettop(L);
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, n, LUA_MULTRET);
        if (self(L)->stop_ != Script::Stop::None)
            return luaL_error(L, "stopped");
        return lua_gettop(L);
    }
    static int setmetatable(lua_State* L) {
        // Finalizers run with hooks off, out of the budget's reach.
        bool finalizer = false;
        if (lua_type(L, 2) == LUA_TTABLE) {
            lua_pushliteral(L, "__gc");
            finalizer = lua_rawget(L, 2) != LUA_TNIL;
        }
        if (finalizer)
            return luaL_error(L, "setmetatable: finalizers (__gc) are not allowed in scripts");
        lua_settop(L, 2);
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, 2, 1);
        return 1;
    }
    static int load(lua_State* L) {
        // Text chunks only: bytecode can break the interpreter.
        if (lua_gettop(L) < 3)
            lua_settop(L, 3);
        lua_pushliteral(L, "t");
        lua_replace(L, 3);
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
        return lua_gettop(L);
    }
    static int collectgarbage(lua_State* L) {
        static const char* const allowed[] = {"collect", "count", "step", "isrunning", nullptr};
        const char* opt = luaL_optstring(L, 1, "collect");
        bool ok = false;
        for (int i = 0; allowed[i]; ++i)
            ok = ok || std::strcmp(opt, allowed[i]) == 0;
        if (!ok)
            return luaL_error(L, "collectgarbage: option '%s' is not allowed here", opt);
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
        return lua_gettop(L);
    }
    static int require(lua_State* L) {
        size_t n = 0;
        const char* name = luaL_checklstring(L, 1, &n);
        static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9_]{1,64}$"));
        lua_getfield(L, LUA_REGISTRYINDEX, kLoaded);
        lua_getfield(L, -1, name);
        if (lua_toboolean(L, -1))
            return 1;
        if (lua_isboolean(L, -1)) // false: on its way in
            return luaL_error(L, "require: '%s' requires itself", name);
        lua_pop(L, 1);
        Script* s = self(L);
        Message bad;
        int status = LUA_OK;
        char chunk[80];
        std::snprintf(chunk, sizeof chunk, "@%s.lua", name);
        {
            Relax r(s);
            const QString word = toText(name, n);
            const QString folder = QFileInfo(s->folder_).canonicalFilePath();
            const QFileInfo file(s->folder_ + '/' + word + QStringLiteral(".lua"));
            if (!rule.match(word).hasMatch() || word == s->name_) {
                bad = QStringLiteral("require: '%1' is not another script of this folder").arg(word);
            } else if (!file.isFile() || file.canonicalPath() != folder) {
                bad = QStringLiteral("require: no %1.lua in this folder").arg(word);
            } else {
                QFile f(file.filePath());
                if (!f.open(QIODevice::ReadOnly) || f.size() > Script::kMaxFile) {
                    bad = QStringLiteral("require: cannot read %1.lua").arg(word);
                } else {
                    const QByteArray code = f.read(Script::kMaxFile);
                    status = luaL_loadbufferx(L, code.constData(), size_t(code.size()), chunk, "t");
                }
            }
        }
        if (bad.set)
            return luaL_error(L, "%s", bad.text);
        if (status != LUA_OK)
            return lua_error(L);
        lua_pushboolean(L, 0);
        lua_setfield(L, -3, name);
        lua_pushstring(L, name);
        lua_call(L, 1, 1);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_pushboolean(L, 1);
        }
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, name);
        return 1;
    }

    // ---- the robot's API ----

    static int on(lua_State* L) {
        const char* kind = luaL_checkstring(L, 1);
        luaL_checktype(L, 2, LUA_TFUNCTION);
        for (int k = 0; k < int(Kind::Count); ++k) {
            if (std::strcmp(kind, kKindNames[k]) == 0) {
                lua_pushvalue(L, 2);
                self(L)->handlers_[k].push_back(luaL_ref(L, LUA_REGISTRYINDEX));
                return 0;
            }
        }
        return luaL_error(L, "on: no event kind '%s'", kind);
    }

    enum class Line { Say, Whisper, Emote, Send };
    static int queue(lua_State* L, Line how) {
        size_t wn = 0, tn = 0;
        const char* who = how == Line::Whisper ? luaL_checklstring(L, 1, &wn) : nullptr;
        const char* text = luaL_checklstring(L, how == Line::Whisper ? 2 : 1, &tn);
        Script* s = self(L);
        Relax r(s);
        return pushOutcome(L, s->queueText(how == Line::Whisper ? toText(who, wn) : QString(),
                                           toText(text, tn), int(how)));
    }
    static int say(lua_State* L) { return queue(L, Line::Say); }
    static int whisper(lua_State* L) { return queue(L, Line::Whisper); }
    static int emote(lua_State* L) { return queue(L, Line::Emote); }
    static int send(lua_State* L) { return queue(L, Line::Send); }

    static int moderate(lua_State* L, const char* action) {
        size_t nn = 0, rn = 0;
        const char* name = luaL_checklstring(L, 1, &nn);
        const char* reason = luaL_optlstring(L, 2, "", &rn);
        Script* s = self(L);
        Relax r(s);
        keeper::Keeper* k = s->host_.port().keeper();
        if (!k)
            return pushOutcome(L, QStringLiteral("the keeper is off"));
        const std::optional<QString> why =
            k->moderate(QLatin1String(action), toText(name, nn), toText(reason, rn), s->owner());
        return pushOutcome(L, why.value_or(QString()));
    }
    static int kick(lua_State* L) { return moderate(L, "kick"); }
    static int ban(lua_State* L) { return moderate(L, "ban"); }
    static int unban(lua_State* L) { return moderate(L, "unban"); }

    static int users(lua_State* L) {
        Script* s = self(L);
        Relax r(s);
        const QList<ChannelMember> members = s->host_.port().users();
        lua_createtable(L, int(members.size()), 0);
        int i = 0;
        for (const ChannelMember& m : members) {
            lua_createtable(L, 0, 5);
            pushText(L, m.name.shown);
            lua_setfield(L, -2, "name");
            pushText(L, m.name.account);
            lua_setfield(L, -2, "account");
            lua_pushinteger(L, m.flags);
            lua_setfield(L, -2, "flags");
            lua_pushinteger(L, m.ping);
            lua_setfield(L, -2, "ping");
            lua_pushinteger(L, s->host_.rankOf(m.name));
            lua_setfield(L, -2, "rank");
            lua_rawseti(L, -2, ++i);
        }
        return 1;
    }
    static int rank(lua_State* L) {
        size_t n = 0;
        const char* name = luaL_checklstring(L, 1, &n);
        Script* s = self(L);
        Relax r(s);
        lua_pushinteger(L, s->host_.rankOf(toText(name, n)));
        return 1;
    }
    static int seen(lua_State* L) {
        size_t n = 0;
        const char* name = luaL_checklstring(L, 1, &n);
        Script* s = self(L);
        Relax r(s);
        store::KeeperStore* st = s->host_.port().keeperStore();
        if (keeper::Keeper* k = s->host_.port().keeper())
            k->flushSeen();
        QString error;
        const std::optional<store::SeenRecord> rec =
            st ? st->seen(store::normalizeName(toText(name, n)), &error) : std::nullopt;
        if (!rec) {
            lua_pushnil(L);
            pushText(L, st ? (error.isEmpty() ? QStringLiteral("not seen") : error) : QStringLiteral("the keeper is off"));
            return 2;
        }
        lua_createtable(L, 0, 5);
        const auto stamp = [&](const QDateTime& t, const char* key) {
            if (!t.isValid())
                return;
            lua_pushinteger(L, t.toSecsSinceEpoch());
            lua_setfield(L, -2, key);
        };
        stamp(rec->lastJoin, "join");
        stamp(rec->lastLeave, "leave");
        stamp(rec->lastLineAt, "line_at");
        pushText(L, rec->lastLine);
        lua_setfield(L, -2, "line");
        pushText(L, rec->channel);
        lua_setfield(L, -2, "channel");
        return 1;
    }
    static int me(lua_State* L) {
        Script* s = self(L);
        Relax r(s);
        const RobotStatus st = s->host_.port().status();
        lua_createtable(L, 0, 4);
        pushText(L, st.account);
        lua_setfield(L, -2, "name");
        pushText(L, st.channel);
        lua_setfield(L, -2, "channel");
        pushText(L, st.server);
        lua_setfield(L, -2, "server");
        pushText(L, st.client);
        lua_setfield(L, -2, "client");
        return 1;
    }

    static int bridge(lua_State* L) {
        size_t nn = 0, tn = 0;
        const char* network = luaL_checklstring(L, 1, &nn);
        const char* text = luaL_checklstring(L, 2, &tn);
        Script* s = self(L);
        Relax r(s);
        return pushOutcome(L, s->bridgeText(toText(network, nn), toText(text, tn)));
    }

    static int clan(lua_State* L) {
        Script* s = self(L);
        Relax r(s);
        CommunityView* community = s->host_.port().community();
        const ClanInfo info = community ? community->clan() : ClanInfo{};
        if (!info.inClan) {
            lua_pushnil(L);
            pushText(L, community ? QStringLiteral("the robot is in no clan")
                                  : QStringLiteral("nothing keeps a clan here"));
            return 2;
        }
        lua_createtable(L, 0, 5);
        pushText(L, info.tag);
        lua_setfield(L, -2, "tag");
        pushText(L, info.name);
        lua_setfield(L, -2, "name");
        if (!info.motd.isEmpty()) {
            pushText(L, info.motd);
            lua_setfield(L, -2, "motd");
        }
        lua_pushstring(L, clanRankWord(info.robotRank));
        lua_setfield(L, -2, "rank");
        lua_createtable(L, int(info.members.size()), 0);
        int i = 0;
        for (const ClanMember& m : info.members) {
            lua_createtable(L, 0, 4);
            pushText(L, m.name);
            lua_setfield(L, -2, "name");
            lua_pushstring(L, clanRankWord(m.rank));
            lua_setfield(L, -2, "rank");
            lua_pushboolean(L, m.online);
            lua_setfield(L, -2, "online");
            if (m.invited) {
                lua_pushboolean(L, true);
                lua_setfield(L, -2, "invited");
            }
            if (!m.location.isEmpty()) {
                pushText(L, m.location);
                lua_setfield(L, -2, "location");
            }
            lua_rawseti(L, -2, ++i);
        }
        lua_setfield(L, -2, "members");
        return 1;
    }

    static int timer(lua_State* L, bool repeat) {
        const lua_Number seconds = luaL_checknumber(L, 1);
        luaL_checktype(L, 2, LUA_TFUNCTION);
        const char* what = repeat ? "every" : "after";
        if (!(seconds >= 1))
            return luaL_error(L, "%s: at least 1 second", what);
        Script* s = self(L);
        if (int(s->timers_.size()) >= Script::kMaxTimers)
            return luaL_error(L, "%s: at most %d timers at once", what, Script::kMaxTimers);
        auto* handle = static_cast<int*>(lua_newuserdatauv(L, sizeof(int), 0));
        luaL_setmetatable(L, kTimerMeta);
        lua_pushvalue(L, 2);
        const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        const int ms = int(std::min<lua_Number>(seconds * 1000.0, 24.0 * 86400 * 1000));
        *handle = s->startTimer(ref, ms, repeat);
        return 1;
    }
    static int after(lua_State* L) { return timer(L, false); }
    static int every(lua_State* L) { return timer(L, true); }
    static int cancel(lua_State* L) {
        const int id = *static_cast<int*>(luaL_checkudata(L, 1, kTimerMeta));
        Script* s = self(L);
        const bool active = s->timers_.count(id) != 0;
        if (active)
            s->dropTimer(id, true);
        lua_pushboolean(L, active);
        return 1;
    }

    static int command(lua_State* L) {
        size_t n = 0;
        const char* word = luaL_checklstring(L, 1, &n);
        luaL_checktype(L, 2, LUA_TTABLE);
        luaL_checktype(L, 3, LUA_TFUNCTION);
        lua_getfield(L, 2, "rank");
        const lua_Integer least = luaL_optinteger(L, -1, 20);
        lua_getfield(L, 2, "help");
        size_t hn = 0;
        const char* help = luaL_optlstring(L, -1, "", &hn);
        Script* s = self(L);
        if (least < 0 || least > 200)
            return luaL_error(L, "command: rank is 0 to 200");
        lua_pushvalue(L, 3);
        const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        Message bad;
        {
            Relax r(s);
            QString why;
            if (!s->addCommand(toText(word, n), int(least), toText(help, hn), ref, &why))
                bad = QStringLiteral("command: ") + why;
        }
        if (bad.set) {
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
            return luaL_error(L, "%s", bad.text);
        }
        return 0;
    }

    static int dataGet(lua_State* L) {
        size_t n = 0;
        const char* key = luaL_checklstring(L, 1, &n);
        Script* s = self(L);
        if (!s->dataReady_) {
            Message why;
            why = QStringLiteral("data: ") + s->dataWhy_;
            return luaL_error(L, "%s", why.text);
        }
        Relax r(s);
        const QString stored = s->data_.value(toText(key, n));
        const QByteArray v = stored.mid(2).toUtf8();
        if (stored.startsWith(QLatin1String("s:")))
            lua_pushlstring(L, v.constData(), size_t(v.size()));
        else if (stored.startsWith(QLatin1String("i:")))
            lua_pushinteger(L, v.toLongLong());
        else if (stored.startsWith(QLatin1String("n:")))
            lua_pushnumber(L, v.toDouble());
        else if (stored.startsWith(QLatin1String("b:")))
            lua_pushboolean(L, v == "true");
        else
            lua_pushnil(L);
        return 1;
    }
    static int dataSet(lua_State* L) {
        size_t n = 0;
        const char* key = luaL_checklstring(L, 1, &n);
        Script* s = self(L);
        const int type = lua_type(L, 2);
        if (n == 0 || n > size_t(Script::kMaxKey))
            return luaL_error(L, "data.set: a key is 1 to %d bytes", Script::kMaxKey);
        if (type != LUA_TNIL && type != LUA_TNONE && type != LUA_TSTRING && type != LUA_TNUMBER &&
            type != LUA_TBOOLEAN)
            return luaL_error(L, "data.set: a value is a string, number, boolean or nil, not a %s",
                              luaL_typename(L, 2));
        size_t vn = 0;
        const char* str = type == LUA_TSTRING ? lua_tolstring(L, 2, &vn) : nullptr;
        if (vn > size_t(Script::kMaxValue))
            return luaL_error(L, "data.set: a value is at most %d bytes", Script::kMaxValue);
        if (!s->dataReady_) {
            Message why;
            why = QStringLiteral("data: ") + s->dataWhy_;
            return luaL_error(L, "%s", why.text);
        }
        char number[64] = {};
        if (type == LUA_TNUMBER) {
            if (lua_isinteger(L, 2))
                std::snprintf(number, sizeof number, "i:%lld", static_cast<long long>(lua_tointeger(L, 2)));
            else
                std::snprintf(number, sizeof number, "n:%.17g", double(lua_tonumber(L, 2)));
        }
        const bool flag = lua_toboolean(L, 2);
        Message bad;
        QString why;
        {
            Relax r(s);
            const QString k = toText(key, n);
            std::optional<QString> value;
            if (type == LUA_TSTRING)
                value = QStringLiteral("s:") + toText(str, vn);
            else if (type == LUA_TNUMBER)
                value = QString::fromLatin1(number);
            else if (type == LUA_TBOOLEAN)
                value = flag ? QStringLiteral("b:true") : QStringLiteral("b:false");
            if (value && !s->data_.contains(k) && s->data_.size() >= Script::kMaxKeys) {
                bad = QStringLiteral("data.set: at most %1 keys per script").arg(Script::kMaxKeys);
            } else {
                const store::StoreResult result = s->host_.port().keeperStore()
                                                      ? s->host_.port().keeperStore()->putScriptData(s->name_, k, value)
                                                      : store::StoreResult::failure(QStringLiteral("the keeper is off"));
                if (!result)
                    why = result.error.isEmpty() ? QStringLiteral("not stored") : result.error;
                else if (value)
                    s->data_.insert(k, *value);
                else
                    s->data_.remove(k);
            }
        }
        if (bad.set)
            return luaL_error(L, "%s", bad.text);
        Relax r(s);
        return pushOutcome(L, why);
    }
    static int dataKeys(lua_State* L) {
        Script* s = self(L);
        if (!s->dataReady_) {
            Message why;
            why = QStringLiteral("data: ") + s->dataWhy_;
            return luaL_error(L, "%s", why.text);
        }
        Relax r(s);
        QStringList keys = s->data_.keys();
        keys.sort();
        lua_createtable(L, int(keys.size()), 0);
        int i = 0;
        for (const QString& k : keys) {
            pushText(L, k);
            lua_rawseti(L, -2, ++i);
        }
        return 1;
    }

    static int setting(lua_State* L) {
        size_t n = 0;
        const char* key = luaL_checklstring(L, 1, &n);
        Script* s = self(L);
        Relax r(s);
        const QString text = Profile(s->folder_ + '/' + s->name_ + QStringLiteral(".ini"))
                                 .readSetting(QStringLiteral("Settings"), toText(key, n));
        if (text.isEmpty()) {
            lua_settop(L, 2);
            return 1; // the default
        }
        switch (lua_type(L, 2)) {
        case LUA_TNUMBER: {
            bool ok = false;
            const double d = text.toDouble(&ok);
            if (!ok) {
                lua_settop(L, 2);
            } else if (d == std::floor(d) && std::fabs(d) < 9e15) {
                lua_pushinteger(L, lua_Integer(d));
            } else {
                lua_pushnumber(L, d);
            }
            return 1;
        }
        case LUA_TBOOLEAN: {
            const QString t = text.toLower();
            lua_pushboolean(L, t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1") ||
                                   t == QLatin1String("on"));
            return 1;
        }
        default:
            pushText(L, text);
            return 1;
        }
    }

    static int log(lua_State* L) {
        const int n = lua_gettop(L);
        luaL_Buffer b;
        luaL_buffinit(L, &b);
        for (int i = 1; i <= n; ++i) {
            if (i > 1)
                luaL_addchar(&b, ' ');
            luaL_tolstring(L, i, nullptr);
            luaL_addvalue(&b);
        }
        luaL_pushresult(&b);
        size_t len = 0;
        const char* text = lua_tolstring(L, -1, &len);
        Script* s = self(L);
        Relax r(s);
        s->host_.note(s->name_, toText(text, std::min<size_t>(len, 1000)), false);
        return 0;
    }

    // The pattern functions' share of the budget, stopped as the count hook stops.
    static bool patternMeter(lua_State* L, long steps) {
        Script* s = self(L);
        s->counted_ += steps;
        if (s->counted_ > s->limits_.instructions && s->stop_ == Script::Stop::None)
            s->stop_ = Script::Stop::Budget;
        return s->stop_ == Script::Stop::None;
    }

    static int openLibs(lua_State* L) {
        static const luaL_Reg libs[] = {{"_G", luaopen_base},          {LUA_STRLIBNAME, luaopen_string},
                                        {LUA_TABLIBNAME, luaopen_table}, {LUA_MATHLIBNAME, luaopen_math},
                                        {LUA_UTF8LIBNAME, luaopen_utf8}, {LUA_COLIBNAME, luaopen_coroutine}};
        for (const luaL_Reg& lib : libs) {
            luaL_requiref(L, lib.name, lib.func, 1);
            lua_pop(L, 1);
        }
        lua_pushglobaltable(L);
        for (const char* gone : {"dofile", "loadfile", "warn"}) {
            lua_pushnil(L);
            lua_setfield(L, -2, gone);
        }
        // Wrapped: the original as the wrapper's upvalue.
        static const luaL_Reg wrapped[] = {{"load", load}, {"collectgarbage", collectgarbage},
                                             {"setmetatable", setmetatable}};
        for (const luaL_Reg& w : wrapped) {
            lua_getfield(L, -1, w.name);
            lua_pushcclosure(L, w.func, 1);
            lua_setfield(L, -2, w.name);
        }
        lua_getfield(L, -1, "coroutine");
        lua_getfield(L, -1, "resume");
        lua_pushcclosure(L, resume, 1);
        lua_setfield(L, -2, "resume");
        lua_pop(L, 1);
        lua_getfield(L, -1, "string");
        lua_pushnil(L);
        lua_setfield(L, -2, "dump");
        // Patterns charged to the budget: Lua's own run in one uninterruptible C call.
        luapattern::install(L, -1, patternMeter);
        lua_pop(L, 1);

        // os: the clock and the calendar only.
        luaL_requiref(L, "os", luaopen_os, 0);
        lua_createtable(L, 0, 3);
        for (const char* keep : {"time", "date", "clock"}) {
            lua_getfield(L, -2, keep);
            lua_setfield(L, -2, keep);
        }
        lua_setfield(L, -3, "os");
        lua_pop(L, 1);
        lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
        lua_pushnil(L);
        lua_setfield(L, -2, "os");
        lua_pop(L, 1);

        static const luaL_Reg api[] = {
            {"pcall", pcall},   {"xpcall", xpcall},   {"require", require}, {"print", log},
            {"on", on},         {"say", say},         {"whisper", whisper}, {"emote", emote},
            {"send", send},     {"kick", kick},       {"ban", ban},         {"unban", unban},
            {"users", users},   {"rank", rank},       {"seen", seen},       {"me", me},
            {"after", after},   {"every", every},     {"command", command}, {"setting", setting},
            {"log", log},       {"bridge", bridge},   {"clan", clan},       {nullptr, nullptr}};
        luaL_setfuncs(L, api, 0);
        static const luaL_Reg data[] = {{"get", dataGet}, {"set", dataSet}, {"keys", dataKeys}, {nullptr, nullptr}};
        luaL_newlib(L, data);
        lua_setfield(L, -2, "data");
        lua_pop(L, 1);

        luaL_newmetatable(L, kTimerMeta);
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, cancel);
        lua_setfield(L, -2, "cancel");
        lua_setfield(L, -2, "__index");
        lua_pushliteral(L, "timer");
        lua_setfield(L, -2, "__metatable");
        lua_pop(L, 1);
        lua_newtable(L);
        lua_setfield(L, LUA_REGISTRYINDEX, kLoaded);
        self(L)->eventType_ = openEventType(L);
        return 0;
    }
};

// ---- the state -------------------------------------------------------------------------

struct Script::CallFrame {
    int ref;
    const QByteArray* ev; // packed
    const QStringList* args;
    bool answer;
    bool claim;   // a "talk" or "whisper" handler: true from it claims the line
    bool claimed;
};

Script::Script(ScriptHost& host, QString name, QString folder, ScriptLimits limits)
    : host_(host), name_(std::move(name)), folder_(std::move(folder)), limits_(limits) {}

Script::~Script() { closeState(); }

void* Script::allocate(void* ud, void* ptr, size_t osize, size_t nsize) {
    auto* s = static_cast<Script*>(ud);
    const size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        if (ptr)
            s->blocks_.release(ptr, osize);
        s->used_ -= old;
        return nullptr;
    }
    if (nsize > old) {
        const size_t cap = s->limits_.memoryBytes + (s->running_ && s->relaxed_ == 0 ? 0 : kSlack);
        if (s->used_ - old + nsize > cap)
            return nullptr; // Lua collects and tries again, then raises "not enough memory"
    }
    void* p = s->blocks_.resize(ptr, old, nsize);
    if (p)
        s->used_ = s->used_ - old + nsize;
    return p;
}

void Script::countHook(lua_State* L, lua_Debug*) {
    Script* s = Api::self(L);
    s->counted_ += kHookStep;
    if (s->counted_ > s->limits_.instructions && s->stop_ == Stop::None)
        s->stop_ = Stop::Budget;
    if (s->stop_ != Stop::None)
        luaL_error(L, "stopped");
}

int Script::trampoline(lua_State* L) {
    auto* f = static_cast<CallFrame*>(lua_touserdata(L, 1));
    Script* s = Api::self(L);
    ++s->relaxed_; // the host's own pushes (call() starts the count again)
    lua_rawgeti(L, LUA_REGISTRYINDEX, f->ref);
    int args = 0;
    if (f->ev) {
        pushEvent(L, s->eventType_, *f->ev);
        ++args;
    }
    if (f->args) {
        lua_createtable(L, int(f->args->size()), 0);
        int i = 0;
        for (const QString& a : *f->args) {
            Api::pushText(L, a);
            lua_rawseti(L, -2, ++i);
        }
        ++args;
    }
    --s->relaxed_;
    lua_call(L, args, f->answer || f->claim ? 1 : 0);
    if (f->claim)
        f->claimed = lua_isboolean(L, -1) && lua_toboolean(L, -1);
    if (f->answer) {
        if (lua_isnil(L, -1))
            lua_pushliteral(L, "");
        else
            luaL_tolstring(L, -1, nullptr);
    }
    return f->answer ? 1 : 0;
}

bool Script::call(int ref, const char* what, const QByteArray* ev, const QStringList* args, QByteArray* answer,
                  bool* claimed) {
    if (!L_ || running_)
        return false;
    CallFrame frame{ref, ev, args, answer != nullptr, claimed != nullptr, false};
    running_ = true;
    relaxed_ = 0;
    counted_ = 0;
    stop_ = Stop::None;
    lua_settop(L_, 0);
    lua_pushcfunction(L_, trampoline);
    lua_pushlightuserdata(L_, &frame);
    const int status = lua_pcall(L_, 1, answer ? 1 : 0, 0);
    running_ = false;
    if (status == LUA_OK) {
        if (answer) {
            size_t n = 0;
            const char* p = lua_tolstring(L_, -1, &n);
            *answer = QByteArray(p, qsizetype(std::min<size_t>(n, kMaxAnswer)));
        }
        lua_settop(L_, 0);
        if (stop_ == Stop::None)
            strikes_ = 0;
        if (claimed)
            *claimed = frame.claimed;
        return true;
    }
    failed(what, status);
    lua_settop(L_, 0);
    return false;
}

void Script::failed(const char* what, int status) {
    QString limit;
    if (stop_ == Stop::Memory || status == LUA_ERRMEM)
        limit = QStringLiteral("memory limit of %1 KiB").arg(limits_.memoryBytes / 1024);
    else if (stop_ == Stop::Budget)
        limit = QStringLiteral("instruction budget of %1").arg(limits_.instructions);
    if (!limit.isEmpty()) {
        ++strikes_;
        lastError_ = QStringLiteral("%1: the '%2' call passed its %3").arg(name_, QLatin1String(what), limit);
        host_.note(name_,
                   QStringLiteral("the '%1' call passed its %2 and was stopped (strike %3 of %4)")
                       .arg(QLatin1String(what), limit)
                       .arg(strikes_)
                       .arg(kStrikes),
                   true);
        if (struckOut())
            why_ = QStringLiteral("three strikes in a row: ") + limit;
        return;
    }
    size_t n = 0;
    const char* p = lua_type(L_, -1) == LUA_TSTRING ? lua_tolstring(L_, -1, &n) : nullptr;
    const QString message = p ? QString::fromUtf8(p, qsizetype(std::min<size_t>(n, 500)))
                              : QStringLiteral("(error object is a %1 value)").arg(QLatin1String(luaL_typename(L_, -1)));
    lastError_ = message;
    host_.note(QString(), QStringLiteral("%1 (in '%2' of %3)").arg(message, QLatin1String(what), name_), true);
}

bool Script::load() {
    why_.clear();
    const QString path = folder_ + '/' + name_ + QStringLiteral(".lua");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFile) {
        why_ = file.isOpen() ? QStringLiteral("larger than %1 KiB").arg(kMaxFile / 1024) : file.errorString();
        return false;
    }
    const QByteArray code = file.readAll();
    L_ = lua_newstate(allocate, this);
    if (!L_) {
        why_ = QStringLiteral("no memory for a Lua state");
        return false;
    }
    *static_cast<Script**>(lua_getextraspace(L_)) = this;
    lua_setwarnf(L_, [](void*, const char*, int) {}, nullptr);
    lua_sethook(L_, countHook, LUA_MASKCOUNT, kHookStep);
    lua_pushcfunction(L_, Api::openLibs);
    if (lua_pcall(L_, 0, 0, 0) != LUA_OK) {
        why_ = QStringLiteral("could not open its libraries within its memory limit");
        closeState();
        return false;
    }
    const QByteArray chunk = '@' + name_.toUtf8() + ".lua";
    if (luaL_loadbufferx(L_, code.constData(), size_t(code.size()), chunk.constData(), "t") != LUA_OK) {
        why_ = QString::fromUtf8(lua_tostring(L_, -1));
        lastError_ = why_;
        host_.note(QString(), why_, true);
        closeState();
        return false;
    }
    const int ref = luaL_ref(L_, LUA_REGISTRYINDEX);
    loadData();
    const bool ran = call(ref, "load", nullptr, nullptr, nullptr, nullptr);
    if (L_)
        luaL_unref(L_, LUA_REGISTRYINDEX, ref);
    if (!ran) {
        why_ = lastError_;
        closeState();
        return false;
    }
    dispatch(Kind::Load, packEvent(EventFields{}));
    if (struckOut()) {
        closeState();
        return false;
    }
    return true;
}

void Script::loadData() {
    store::KeeperStore* st = host_.port().keeperStore();
    dataReady_ = false;
    data_.clear();
    if (!st) {
        dataWhy_ = QStringLiteral("the keeper is off, so scripts keep no data");
        return;
    }
    QString error;
    const auto rows = st->scriptData(name_, &error);
    if (!rows) {
        dataWhy_ = error.isEmpty() ? QStringLiteral("the keeper's store did not answer") : error;
        return;
    }
    for (const auto& [k, v] : *rows)
        data_.insert(k, v);
    dataReady_ = true;
}

bool Script::dispatch(Kind kind, const QByteArray& packed) {
    if (!L_)
        return false;
    sweepTimers();
    // A copy: a handler may register or drop handlers while they run. Kept
    // on the stack, as an event reaches every script.
    const std::vector<int>& registered = handlers_[int(kind)];
    if (registered.empty())
        return false;
    const QVarLengthArray<int, 8> refs(registered.begin(), registered.end());
    const bool claims = kind == Kind::Talk || kind == Kind::Whisper;
    bool claimed = false;
    ++events_;
    for (int ref : refs) {
        bool mine = false;
        call(ref, kindName(kind), &packed, nullptr, nullptr, claims ? &mine : nullptr);
        claimed = claimed || mine;
        if (struckOut() || !L_)
            break;
    }
    return claimed;
}

QString Script::runCommand(int ref, const EventFields& caller, const QStringList& args) {
    QByteArray answer;
    ++events_;
    const QByteArray what = "command " + caller.text;
    const QByteArray packed = packEvent(caller);
    if (!call(ref, what.constData(), &packed, &args, &answer, nullptr)) {
        if (struckOut())
            host_.struckOut(name_);
        return QString();
    }
    return QString::fromUtf8(answer);
}

QString Script::queueText(const QString& who, const QString& text, int how) {
    const auto kind = Api::Line(how);
    if (kind == Api::Line::Whisper &&
        (who.isEmpty() || who.contains(QLatin1Char(' ')) || who.size() > 64))
        return QStringLiteral("whisper: no such name");
    QStringList lines;
    for (QString line : text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
        line.remove(QChar(0));
        if (line.trimmed().isEmpty())
            continue;
        switch (kind) {
        case Api::Line::Say:
            if (line.startsWith(QLatin1Char('/')))
                return QStringLiteral("say: a line starting with '/' is a command; use send");
            break;
        case Api::Line::Whisper:
            line = QStringLiteral("/w ") + who + ' ' + line;
            break;
        case Api::Line::Emote:
            line = QStringLiteral("/me ") + line;
            break;
        case Api::Line::Send: {
            if (!line.startsWith(QLatin1Char('/')))
                return QStringLiteral("send: a command line starts with '/'");
            const QString verb = line.mid(1).section(QLatin1Char(' '), 0, 0).toLower();
            for (const char* refused : kRefusedVerbs)
                if (verb == QLatin1String(refused))
                    return QStringLiteral("send: /%1 is not for scripts; use kick, ban or unban").arg(verb);
            break;
        }
        }
        lines.append(line);
    }
    if (lines.isEmpty())
        return QStringLiteral("nothing to send");
    const LineSource source{owner(), limits_.share};
    for (const QString& line : lines) {
        switch (host_.port().queueLine(line, source)) {
        case QueueVerdict::Queued:
            break;
        case QueueVerdict::Refused:
            if (!shareTold_) {
                shareTold_ = true;
                host_.note(name_,
                           QStringLiteral("lines refused past its share of the queue (%1 lines)").arg(limits_.share),
                           true);
            }
            return QStringLiteral("refused: the script's share of the queue is full");
        case QueueVerdict::NotLoggedOn:
            return QStringLiteral("not logged on");
        case QueueVerdict::TooLong:
            return QStringLiteral("line too long");
        }
    }
    if (host_.port().queuedBy(owner()) < limits_.share)
        shareTold_ = false;
    return QString();
}

QString Script::bridgeText(const QString& network, const QString& text) {
    BridgeControl* bridges = host_.port().bridges();
    const QList<BridgeInfo> list = bridges ? bridges->bridges() : QList<BridgeInfo>{};
    if (list.isEmpty())
        return QStringLiteral("bridge: no bridge runs");
    const QString wanted = network.trimmed().toLower();
    QStringList known;
    const BridgeInfo* found = nullptr;
    for (const BridgeInfo& b : list) {
        known.append(b.network);
        if (b.network == wanted)
            found = &b;
    }
    if (!found)
        return QStringLiteral("bridge: no network '%1' (%2)").arg(network, known.join(QStringLiteral(", ")));
    if (!found->enabled)
        return QStringLiteral("bridge: %1 is off").arg(wanted);
    if (text.trimmed().isEmpty())
        return QStringLiteral("bridge: nothing to send");
    if (text.size() > kMaxBridgeText)
        return QStringLiteral("bridge: a line is at most %1 characters").arg(kMaxBridgeText);
    const QString why = bridges->send(wanted, text, owner());
    return why.isEmpty() ? QString() : QStringLiteral("bridge: ") + why;
}

bool Script::addCommand(const QString& word, int rank, const QString& help, int ref, QString* why) {
    keeper::Keeper* k = host_.port().keeper();
    if (!k) {
        *why = QStringLiteral("the keeper is off, so scripts cannot add commands");
        return false;
    }
    keeper::ExternalCommand c;
    c.word = word;
    c.rank = rank;
    c.help = help.left(200);
    c.owner = owner();
    c.run = [this, ref, word = word.toLower().toUtf8()](const keeper::CommandCaller& caller, const QStringList& args) {
        EventFields ev;
        ev.kind = Kind::Typed;
        ev.name = caller.name.toUtf8();
        ev.account = caller.account.toUtf8();
        ev.user = true;
        ev.rank = caller.rank;
        ev.text = word;
        ev.via = caller.via == keeper::CommandCaller::Via::Talk      ? "talk"
                 : caller.via == keeper::CommandCaller::Via::Whisper ? "whisper"
                                                                      : "console";
        if (caller.via == keeper::CommandCaller::Via::Operator) {
            // The console's caller is the operator, named as the robot's account:
            // a script keying on ev.name or ev.account works for it too.
            const QString account = host_.port().status().account;
            ev.name = account.toUtf8();
            ev.account = store::normalizeName(account).toUtf8();
            ev.isOperator = true;
        }
        return runCommand(ref, ev, args);
    };
    if (!k->externalCommands().add(std::move(c), k->commandTable(), why))
        return false;
    hasCommands_ = true;
    return true;
}

int Script::startTimer(int ref, int ms, bool repeat) {
    const int id = nextTimer_++;
    ScriptTimer& t = timers_[id];
    t.ref = ref;
    t.repeat = repeat;
    t.timer = host_.timers().createTimer();
    t.timer->setInterval(ms);
    t.timer->setCallback([this, id] { fireTimer(id); });
    t.timer->start();
    return id;
}

void Script::dropTimer(int id, bool unref) {
    const auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    it->second.timer->stop();
    // Not destroyed here: this may be the timer whose callback is running.
    spentTimers_.push_back(std::move(it->second.timer));
    if (unref && L_)
        luaL_unref(L_, LUA_REGISTRYINDEX, it->second.ref);
    timers_.erase(it);
}

void Script::sweepTimers() { spentTimers_.clear(); }

void Script::fireTimer(int id) {
    const auto it = timers_.find(id);
    if (it == timers_.end() || !L_)
        return;
    const int ref = it->second.ref;
    const bool repeat = it->second.repeat;
    if (!repeat)
        dropTimer(id, false);
    ++events_;
    call(ref, repeat ? "every" : "after", nullptr, nullptr, nullptr, nullptr);
    if (!repeat && L_)
        luaL_unref(L_, LUA_REGISTRYINDEX, ref);
    if (struckOut())
        host_.struckOut(name_);
}

int Script::timerCount() const { return int(timers_.size()); }

void Script::unload() {
    if (!L_)
        return;
    if (!struckOut()) {
        EventFields ev;
        ev.kind = Kind::Unload;
        dispatch(Kind::Unload, packEvent(ev));
    }
    closeState();
}

void Script::closeState() {
    if (hasCommands_) {
        if (keeper::Keeper* k = host_.port().keeper())
            k->externalCommands().removeOwner(owner());
        hasCommands_ = false;
    }
    for (auto& [id, t] : timers_) {
        t.timer->stop();
        spentTimers_.push_back(std::move(t.timer));
    }
    timers_.clear();
    for (auto& refs : handlers_)
        refs.clear();
    if (L_) {
        // Finalizers run here, still under the budget and the limit.
        running_ = true;
        counted_ = 0;
        stop_ = Stop::None;
        lua_close(L_);
        running_ = false;
        L_ = nullptr;
    }
    blocks_.clear();
}

} // namespace talvoro::scripts
