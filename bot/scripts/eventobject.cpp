#include "eventobject.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include <lua.hpp>

// An `ev` is a full userdata: a Block, then the bytes of its texts. Each
// text the event carries has a user value slot that holds its Lua string
// once read (so a second read costs no new string); the last slot holds a
// table of what the script wrote. A field the script wrote is looked up
// there from then on. What the collector must sweep and free for each call
// is this one object and the texts the script reads.

namespace talvoro::scripts {

namespace {

constexpr const char* kType = "talvoro.event";

// In the order pairs() gives them. The texts come first.
enum Field : int {
    Name, Account, Text, Channel, Via, Network, What, Location, Product,
    Rank, Flags, Ping, Operator, Emote, Online,
    kFields
};
constexpr int kTexts = Product + 1;
static_assert(kFields <= 16);

struct Key {
    const char* name;
    size_t size;
};
constexpr Key kKeys[kFields] = {{"name", 4},    {"account", 7}, {"text", 4},     {"channel", 7}, {"via", 3},
                                {"network", 7}, {"what", 4},    {"location", 8}, {"product", 7}, {"rank", 4},
                                {"flags", 5},   {"ping", 4},    {"operator", 8}, {"emote", 5},   {"online", 6}};

struct Block {
    uint16_t present = 0; // fields the event carries
    uint16_t written = 0; // fields the script set: their values are in the writes' table
    uint16_t built = 0;   // texts whose Lua string is in their slot
    uint16_t truths = 0;  // the true ones of operator, emote, online
    uint8_t rankIsWord = 0;
    uint8_t writes = 1;           // the user value slot of the writes' table
    uint8_t slot[kTexts] = {};    // each text's user value slot (1..); 0: the event has no such text
    uint32_t flags = 0, ping = 0;
    int32_t rank = 0;
    uint32_t at[kTexts + 2] = {}; // text i is bytes at[i]..at[i+1]; the last one is the rank's word
};

constexpr uint16_t bit(int f) { return uint16_t(1u << f); }

const char* bytesOf(const Block* b) { return reinterpret_cast<const char*>(b + 1); }

// The field a key names; -1 for any other key. By length first: most
// lookups are one compare.
int fieldOf(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TSTRING)
        return -1;
    size_t n = 0;
    const char* key = lua_tolstring(L, index, &n);
    const auto is = [&](int f) { return std::memcmp(kKeys[f].name, key, n) == 0 ? f : -1; };
    switch (n) {
    case 3: return is(Via);
    case 4:
        switch (key[0]) {
        case 'n': return is(Name);
        case 't': return is(Text);
        case 'w': return is(What);
        case 'r': return is(Rank);
        case 'p': return is(Ping);
        default: return -1;
        }
    case 5: return key[0] == 'f' ? is(Flags) : is(Emote);
    case 6: return is(Online);
    case 7:
        switch (key[0]) {
        case 'a': return is(Account);
        case 'c': return is(Channel);
        case 'n': return is(Network);
        case 'p': return is(Product);
        default: return -1;
        }
    case 8: return key[0] == 'l' ? is(Location) : is(Operator);
    default: return -1;
    }
}

// Pushes field f of the event (the object at index 1), which it carries.
void pushField(lua_State* L, Block* b, int f) {
    if (f < kTexts) {
        if (b->built & bit(f)) {
            lua_getiuservalue(L, 1, b->slot[f]);
            return;
        }
        lua_pushlstring(L, bytesOf(b) + b->at[f], b->at[f + 1] - b->at[f]);
        lua_pushvalue(L, -1);
        lua_setiuservalue(L, 1, b->slot[f]);
        b->built |= bit(f);
        return;
    }
    switch (f) {
    case Rank:
        if (b->rankIsWord)
            lua_pushlstring(L, bytesOf(b) + b->at[kTexts], b->at[kTexts + 1] - b->at[kTexts]);
        else
            lua_pushinteger(L, b->rank);
        return;
    case Flags: lua_pushinteger(L, b->flags); return;
    case Ping: lua_pushinteger(L, b->ping); return;
    default: lua_pushboolean(L, (b->truths & bit(f)) != 0); return;
    }
}

// Pushes the writes' table, or nothing and false when there is none.
bool pushWrites(lua_State* L, const Block* b) {
    if (lua_getiuservalue(L, 1, b->writes) == LUA_TTABLE)
        return true;
    lua_pop(L, 1);
    return false;
}

int index(lua_State* L) {
    auto* b = static_cast<Block*>(lua_touserdata(L, 1));
    const int f = fieldOf(L, 2);
    if (f >= 0 && !(b->written & bit(f))) {
        if (b->present & bit(f))
            pushField(L, b, f);
        else
            lua_pushnil(L);
        return 1;
    }
    if (!pushWrites(L, b)) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    return 1;
}

int newindex(lua_State* L) {
    auto* b = static_cast<Block*>(lua_touserdata(L, 1));
    if (!pushWrites(L, b)) {
        lua_createtable(L, 0, 2);
        lua_pushvalue(L, -1);
        lua_setiuservalue(L, 1, b->writes);
    }
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, -3); // raises for a nil or NaN key, as a table does
    if (const int f = fieldOf(L, 2); f >= 0)
        b->written |= bit(f);
    return 0;
}

int length(lua_State* L) {
    const auto* b = static_cast<const Block*>(lua_touserdata(L, 1));
    lua_pushinteger(L, pushWrites(L, b) ? lua_Integer(lua_rawlen(L, -1)) : 0);
    return 1;
}

// pairs' step: the event's own fields in their order, then what was written.
int next(lua_State* L) {
    auto* b = static_cast<Block*>(luaL_checkudata(L, 1, kType));
    int from = 0;
    bool own = true;
    if (!lua_isnil(L, 2)) {
        const int f = fieldOf(L, 2);
        own = f >= 0 && !(b->written & bit(f));
        from = f + 1;
    }
    if (own) {
        for (int f = from; f < kFields; ++f) {
            if ((b->present & bit(f)) && !(b->written & bit(f))) {
                lua_pushstring(L, kKeys[f].name);
                pushField(L, b, f);
                return 2;
            }
        }
    }
    if (!pushWrites(L, b)) {
        lua_pushnil(L);
        return 1;
    }
    if (own)
        lua_pushnil(L);
    else
        lua_pushvalue(L, 2);
    if (lua_next(L, -2))
        return 2;
    lua_pushnil(L);
    return 1;
}

int pairs(lua_State* L) {
    lua_pushcfunction(L, next);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

} // namespace

QByteArray packEvent(const EventFields& ev) {
    const QByteArray* texts[kTexts] = {&ev.name, &ev.account, &ev.text,     &ev.channel, &ev.via,
                                       &ev.network, &ev.what, &ev.location, &ev.product};
    const size_t word = ev.rankWord ? std::strlen(ev.rankWord) : 0;
    Block b;
    uint32_t at = 0;
    for (int f = 0; f < kTexts; ++f) {
        b.at[f] = at;
        at += uint32_t(texts[f]->size());
        if (!texts[f]->isEmpty()) {
            b.present |= bit(f);
            b.slot[f] = b.writes++;
        }
    }
    b.at[kTexts] = at;
    b.at[kTexts + 1] = at + uint32_t(word);
    if (ev.user)
        b.present |= bit(Rank) | bit(Flags) | bit(Ping);
    if (ev.rankWord) {
        b.present |= bit(Rank);
        b.rankIsWord = 1;
    }
    b.flags = ev.flags;
    b.ping = ev.ping;
    b.rank = ev.rank;
    const auto truth = [&](int f, bool applies, bool value) {
        if (!applies)
            return;
        b.present |= bit(f);
        if (value)
            b.truths |= bit(f);
    };
    truth(Operator, !ev.via.isEmpty(), ev.isOperator);
    truth(Emote, ev.kind == Kind::Bridge, ev.emote);
    truth(Online, ev.kind == Kind::Friend, ev.online);

    QByteArray out;
    out.reserve(qsizetype(sizeof b + b.at[kTexts + 1]));
    out.append(reinterpret_cast<const char*>(&b), qsizetype(sizeof b));
    for (const QByteArray* t : texts)
        out.append(*t);
    if (word)
        out.append(ev.rankWord, qsizetype(word));
    return out;
}

int openEventType(lua_State* L) {
    luaL_newmetatable(L, kType);
    static const luaL_Reg methods[] = {{"__index", index},
                                       {"__newindex", newindex},
                                       {"__len", length},
                                       {"__pairs", pairs},
                                       {nullptr, nullptr}};
    luaL_setfuncs(L, methods, 0);
    lua_pushliteral(L, "event"); // tostring(ev): "event: 0x..."
    lua_setfield(L, -2, "__name");
    lua_pushliteral(L, "event"); // getmetatable(ev) gives this, never the table
    lua_setfield(L, -2, "__metatable");
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

void pushEvent(lua_State* L, int typeRef, const QByteArray& packed) {
    uint8_t values = 0; // read by bytes: the packed array need not be aligned for a Block
    std::memcpy(&values, packed.constData() + offsetof(Block, writes), 1);
    void* p = lua_newuserdatauv(L, size_t(packed.size()), values);
    std::memcpy(p, packed.constData(), size_t(packed.size()));
    lua_rawgeti(L, LUA_REGISTRYINDEX, typeRef);
    lua_setmetatable(L, -2);
}

} // namespace talvoro::scripts
