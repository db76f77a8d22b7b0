#include "luapattern.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

// A backtracking matcher with Lua 5.4's semantics, including where it gives
// up ("pattern too complex" past 200 nested calls, 32 captures). Its state is
// plain data and it has no C++ objects with destructors: any step may raise a
// Lua error (a malformed pattern, or the meter saying stop), which longjmps.
//
// Lua strings always end in a NUL byte past their length; like Lua's own
// matcher this one reads that byte where the pattern might end (a missing
// suffix reads as '\0', which is none of "*+-?").

namespace talvoro::scripts::luapattern {

namespace {

constexpr int kMaxCaptures = 32;
constexpr int kMaxDepth = 200;
constexpr ptrdiff_t kUnfinished = -1;
constexpr ptrdiff_t kPosition = -2;
constexpr char kEsc = '%';
constexpr long kBatch = 1024;           // steps between two charges
constexpr size_t kWindow = 64 * 1024;   // plain search: bytes per charge
// Steps are calibrated to take about as long as VM instructions (~3 ns):
constexpr long kBytesPerStep = 4;       // memchr and plain scans of a pattern or replacement
constexpr long kSearchStepsPerByte = 1; // memmem at its worst (periodic text) takes 2-4 ns a byte
constexpr long kReplacementSteps = 6;   // one gsub replacement: buffer writes, pushes

struct Capture {
    const char* init;
    ptrdiff_t len; // or kUnfinished, kPosition
};

struct Matcher {
    lua_State* L;
    Meter meter;
    long steps; // done since the last charge
    const char* src;
    const char* srcEnd;
    const char* pat;
    const char* patEnd;
    int depth; // nested calls left
    int level; // captures open or closed
    Capture cap[kMaxCaptures];
};

inline unsigned char uc(char c) { return static_cast<unsigned char>(c); }

[[gnu::noinline]] void charge(Matcher& m) {
    const long n = m.steps;
    m.steps = 0;
    if (m.meter && !m.meter(m.L, n))
        luaL_error(m.L, "stopped");
}

inline void tick(Matcher& m, long n) {
    m.steps += n;
    if (m.steps >= kBatch)
        charge(m);
}

inline void flush(Matcher& m) {
    if (m.steps > 0)
        charge(m);
}

void prepare(Matcher& m, lua_State* L, Meter meter, const char* s, size_t ls, const char* p, size_t lp) {
    m.L = L;
    m.meter = meter;
    m.steps = 0;
    m.src = s;
    m.srcEnd = s + ls;
    m.pat = p;
    m.patEnd = p + lp;
    m.depth = kMaxDepth;
    m.level = 0;
}

inline void restart(Matcher& m) {
    m.level = 0;
    m.depth = kMaxDepth;
}

// %a, %d, ... (upper case: the complement); any other letter is itself.
inline bool inClass(int c, int cl) {
    bool yes;
    switch (std::tolower(cl)) {
    case 'a': yes = std::isalpha(c); break;
    case 'c': yes = std::iscntrl(c); break;
    case 'd': yes = std::isdigit(c); break;
    case 'g': yes = std::isgraph(c); break;
    case 'l': yes = std::islower(c); break;
    case 'p': yes = std::ispunct(c); break;
    case 's': yes = std::isspace(c); break;
    case 'u': yes = std::isupper(c); break;
    case 'w': yes = std::isalnum(c); break;
    case 'x': yes = std::isxdigit(c); break;
    case 'z': yes = c == 0; break; // deprecated, still in 5.4
    default: return cl == c;
    }
    return std::isupper(cl) ? !yes : yes;
}

// `p` at '[', `close` at its ']'.
bool inSet(int c, const char* p, const char* close) {
    bool yes = true;
    if (p[1] == '^') {
        yes = false;
        ++p;
    }
    while (++p < close) {
        if (*p == kEsc) {
            ++p;
            if (inClass(c, uc(*p)))
                return yes;
        } else if (p[1] == '-' && p + 2 < close) {
            p += 2;
            if (uc(p[-2]) <= c && c <= uc(*p))
                return yes;
        } else if (uc(*p) == c) {
            return yes;
        }
    }
    return !yes;
}

// Past the single-character item at `p` (a character, '.', %x or a set).
const char* itemEnd(Matcher& m, const char* p) {
    const char c = *p++;
    if (c == kEsc) {
        if (p == m.patEnd)
            luaL_error(m.L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (c == '[') {
        const char* from = p;
        if (*p == '^')
            ++p;
        do { // the first character is never the closing ']'
            if (p == m.patEnd)
                luaL_error(m.L, "malformed pattern (missing ']')");
            if (*p++ == kEsc && p < m.patEnd)
                ++p;
        } while (*p != ']');
        tick(m, p - from);
        return p + 1;
    }
    return p;
}

inline bool single(Matcher& m, const char* s, const char* p, const char* ep) {
    if (s >= m.srcEnd)
        return false;
    const int c = uc(*s);
    switch (*p) {
    case '.': return true;
    case kEsc: return inClass(c, uc(p[1]));
    case '[': tick(m, ep - p); return inSet(c, p, ep - 1);
    default: return uc(*p) == c;
    }
}

const char* match(Matcher& m, const char* s, const char* p);

const char* expandMax(Matcher& m, const char* s, const char* p, const char* ep) {
    ptrdiff_t i = 0;
    while (single(m, s + i, p, ep)) {
        ++i;
        tick(m, 1);
    }
    for (; i >= 0; --i)
        if (const char* r = match(m, s + i, ep + 1))
            return r;
    return nullptr;
}

const char* expandMin(Matcher& m, const char* s, const char* p, const char* ep) {
    for (;;) {
        if (const char* r = match(m, s, ep + 1))
            return r;
        if (!single(m, s, p, ep))
            return nullptr;
        ++s;
    }
}

const char* openCapture(Matcher& m, const char* s, const char* p, ptrdiff_t what) {
    if (m.level >= kMaxCaptures)
        luaL_error(m.L, "too many captures");
    m.cap[m.level].init = s;
    m.cap[m.level].len = what;
    ++m.level;
    const char* r = match(m, s, p);
    if (!r)
        --m.level;
    return r;
}

const char* closeCapture(Matcher& m, const char* s, const char* p) {
    int l = m.level - 1;
    while (l >= 0 && m.cap[l].len != kUnfinished)
        --l;
    if (l < 0)
        luaL_error(m.L, "invalid pattern capture");
    m.cap[l].len = s - m.cap[l].init;
    const char* r = match(m, s, p);
    if (!r)
        m.cap[l].len = kUnfinished;
    return r;
}

// %bxy at `p` (past "%b").
const char* balance(Matcher& m, const char* s, const char* p) {
    if (p >= m.patEnd - 1)
        luaL_error(m.L, "malformed pattern (missing arguments to '%%b')");
    if (s >= m.srcEnd || *s != *p)
        return nullptr;
    const char open = p[0];
    const char close = p[1];
    long depth = 1;
    while (++s < m.srcEnd) {
        tick(m, 1);
        if (*s == close) {
            if (--depth == 0)
                return s + 1;
        } else if (*s == open) {
            ++depth;
        }
    }
    return nullptr;
}

// %1 to %9 inside a pattern.
const char* backReference(Matcher& m, const char* s, int digit) {
    const int l = digit - '1';
    if (l < 0 || l >= m.level || m.cap[l].len == kUnfinished)
        luaL_error(m.L, "invalid capture index %%%d", l + 1);
    const size_t len = size_t(m.cap[l].len); // a position's is huge: no match
    if (size_t(m.srcEnd - s) < len)
        return nullptr;
    tick(m, long(len));
    return std::memcmp(m.cap[l].init, s, len) == 0 ? s + len : nullptr;
}

// The end of the match of pattern `p` at `s`, or null. Tail calls loop.
const char* match(Matcher& m, const char* s, const char* p) {
    if (m.depth-- == 0)
        luaL_error(m.L, "pattern too complex");
    for (;;) {
        tick(m, 1);
        if (p == m.patEnd)
            break;
        switch (*p) {
        case '(':
            s = p[1] == ')' ? openCapture(m, s, p + 2, kPosition) : openCapture(m, s, p + 1, kUnfinished);
            goto done;
        case ')':
            s = closeCapture(m, s, p + 1);
            goto done;
        case '$':
            if (p + 1 == m.patEnd) {
                s = s == m.srcEnd ? s : nullptr;
                goto done;
            }
            break; // a '$' inside is a plain character
        case kEsc:
            switch (p[1]) {
            case 'b':
                s = balance(m, s, p + 2);
                if (!s)
                    goto done;
                p += 4;
                continue;
            case 'f': {
                p += 2;
                if (*p != '[')
                    luaL_error(m.L, "missing '[' after '%%f' in pattern");
                const char* ep = itemEnd(m, p);
                const int before = s == m.src ? 0 : uc(s[-1]);
                const int here = s < m.srcEnd ? uc(*s) : 0;
                tick(m, 2 * (ep - p));
                if (!inSet(before, p, ep - 1) && inSet(here, p, ep - 1)) {
                    p = ep;
                    continue;
                }
                s = nullptr;
                goto done;
            }
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                s = backReference(m, s, uc(p[1]));
                if (!s)
                    goto done;
                p += 2;
                continue;
            default:
                break; // a class such as %a, or an escaped character
            }
            break;
        default:
            break;
        }
        // One single-character item with its optional suffix.
        const char* ep = itemEnd(m, p);
        const char suffix = *ep;
        if (!single(m, s, p, ep)) {
            if (suffix == '*' || suffix == '?' || suffix == '-') {
                p = ep + 1;
                continue;
            }
            s = nullptr;
            goto done;
        }
        switch (suffix) {
        case '?':
            if (const char* r = match(m, s + 1, ep + 1)) {
                s = r;
                goto done;
            }
            p = ep + 1;
            continue;
        case '+': s = expandMax(m, s + 1, p, ep); goto done;
        case '*': s = expandMax(m, s, p, ep); goto done;
        case '-': s = expandMin(m, s, p, ep); goto done;
        default:
            ++s;
            p = ep;
            continue;
        }
    }
done:
    ++m.depth;
    return s;
}

// ---- results ----

// Capture i as a value; with no captures, i = 0 is the whole match s..e.
void pushCapture(Matcher& m, int i, const char* s, const char* e) {
    if (i >= m.level) {
        if (i != 0)
            luaL_error(m.L, "invalid capture index %%%d", i + 1);
        lua_pushlstring(m.L, s, size_t(e - s));
        return;
    }
    const Capture& c = m.cap[i];
    if (c.len == kUnfinished)
        luaL_error(m.L, "unfinished capture");
    if (c.len == kPosition)
        lua_pushinteger(m.L, c.init - m.src + 1);
    else
        lua_pushlstring(m.L, c.init, size_t(c.len));
}

// All captures; the whole match when there are none and `s` is given.
int pushCaptures(Matcher& m, const char* s, const char* e) {
    const int n = m.level == 0 && s ? 1 : m.level;
    luaL_checkstack(m.L, n, "too many captures");
    for (int i = 0; i < n; ++i)
        pushCapture(m, i, s, e);
    return n;
}

Meter meterOf(lua_State* L) { return *static_cast<Meter*>(lua_touserdata(L, lua_upvalueindex(1))); }

// A 1-based start (negative: from the end) as a 0-based offset, possibly past the end.
size_t startOffset(lua_Integer pos, size_t len) {
    if (pos > 0)
        return size_t(pos) - 1;
    if (pos == 0 || pos < -lua_Integer(len))
        return 0;
    return len + size_t(pos);
}

bool hasSpecials(Matcher& m, const char* p, size_t lp) {
    tick(m, long(lp / kBytesPerStep));
    for (size_t i = 0; i < lp; ++i)
        if (std::strchr("^$*+?.([%-", p[i]) && p[i] != '\0')
            return true;
    return false;
}

// memmem is linear; it runs over windows so that the work is charged as it goes.
const char* plainSearch(Matcher& m, const char* h, size_t hn, const char* n, size_t nn) {
    if (nn == 0)
        return h;
    const size_t window = std::max(kWindow, nn);
    for (size_t from = 0; nn <= hn - from; from += window) {
        const size_t len = std::min(hn - from, window + nn - 1);
        tick(m, long(len) * kSearchStepsPerByte + 1);
        if (const void* at = memmem(h + from, len, n, nn))
            return static_cast<const char*>(at);
        if (hn - from <= window)
            break;
    }
    return nullptr;
}

int findOrMatch(lua_State* L, bool find) {
    size_t ls = 0;
    size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const size_t init = startOffset(luaL_optinteger(L, 3, 1), ls);
    if (init > ls) {
        luaL_pushfail(L);
        return 1;
    }
    Matcher m;
    prepare(m, L, meterOf(L), s, ls, p, lp);
    if (find && (lua_toboolean(L, 4) || !hasSpecials(m, p, lp))) {
        const char* at = plainSearch(m, s + init, ls - init, p, lp);
        flush(m);
        if (!at) {
            luaL_pushfail(L);
            return 1;
        }
        lua_pushinteger(L, at - s + 1);
        lua_pushinteger(L, lua_Integer(at - s + lp));
        return 2;
    }
    const bool anchored = *p == '^';
    if (anchored) {
        ++p;
        --lp;
        m.pat = p;
    }
    const char* from = s + init;
    do {
        restart(m);
        if (const char* e = match(m, from, p)) {
            flush(m);
            if (!find)
                return pushCaptures(m, from, e);
            lua_pushinteger(L, from - s + 1);
            lua_pushinteger(L, e - s);
            return pushCaptures(m, nullptr, nullptr) + 2;
        }
    } while (from++ < m.srcEnd && !anchored);
    flush(m);
    luaL_pushfail(L);
    return 1;
}

int find(lua_State* L) { return findOrMatch(L, true); }
int matchFn(lua_State* L) { return findOrMatch(L, false); }

struct Gmatch {
    Matcher m;
    const char* at;   // where the next search starts
    const char* last; // end of the last match: no empty match there again
};

int gmatchNext(lua_State* L) {
    auto* g = static_cast<Gmatch*>(lua_touserdata(L, lua_upvalueindex(3)));
    Matcher& m = g->m;
    m.L = L;
    for (const char* at = g->at; at <= m.srcEnd; ++at) {
        restart(m);
        const char* e = match(m, at, m.pat);
        if (e && e != g->last) {
            g->at = g->last = e;
            flush(m);
            return pushCaptures(m, at, e);
        }
    }
    flush(m);
    return 0;
}

int gmatch(lua_State* L) {
    size_t ls = 0;
    size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    size_t init = startOffset(luaL_optinteger(L, 3, 1), ls);
    const Meter meter = meterOf(L);
    lua_settop(L, 2); // the closure keeps both strings alive
    auto* g = static_cast<Gmatch*>(lua_newuserdatauv(L, sizeof(Gmatch), 0));
    if (init > ls)
        init = ls + 1;
    prepare(g->m, L, meter, s, ls, p, lp);
    g->at = s + init;
    g->last = nullptr;
    lua_pushcclosure(L, gmatchNext, 3);
    return 1;
}

// A string replacement: %0-%9 and %%.
void addReplacement(Matcher& m, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = m.L;
    size_t l = 0;
    const char* text = lua_tolstring(L, 3, &l);
    tick(m, long(l / kBytesPerStep) + 1);
    while (const char* p = static_cast<const char*>(std::memchr(text, kEsc, l))) {
        luaL_addlstring(b, text, size_t(p - text));
        ++p;
        if (*p == kEsc) {
            luaL_addchar(b, kEsc);
        } else if (*p == '0') {
            luaL_addlstring(b, s, size_t(e - s));
        } else if (std::isdigit(uc(*p))) {
            const int i = *p - '1';
            if (i >= m.level && i != 0)
                luaL_error(L, "invalid capture index %%%d", i + 1);
            if (i < m.level && m.cap[i].len == kPosition) {
                lua_pushinteger(L, m.cap[i].init - m.src + 1);
                luaL_addvalue(b);
            } else if (i < m.level) {
                if (m.cap[i].len == kUnfinished)
                    luaL_error(L, "unfinished capture");
                luaL_addlstring(b, m.cap[i].init, size_t(m.cap[i].len));
            } else {
                luaL_addlstring(b, s, size_t(e - s));
            }
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", kEsc);
        }
        l -= size_t(p + 1 - text);
        text = p + 1;
    }
    luaL_addlstring(b, text, l);
}

// Adds the replacement of match s..e; false when it kept the original.
bool addValue(Matcher& m, luaL_Buffer* b, const char* s, const char* e, int kind) {
    lua_State* L = m.L;
    tick(m, kReplacementSteps);
    if (kind == LUA_TFUNCTION) {
        flush(m); // the function runs under the count hook
        lua_pushvalue(L, 3);
        const int n = pushCaptures(m, s, e);
        lua_call(L, n, 1);
    } else if (kind == LUA_TTABLE) {
        pushCapture(m, 0, s, e);
        lua_gettable(L, 3);
    } else {
        addReplacement(m, b, s, e);
        return true;
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        luaL_addlstring(b, s, size_t(e - s));
        return false;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(b);
    return true;
}

int gsub(lua_State* L) {
    size_t ls = 0;
    size_t lp = 0;
    const char* src = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const int kind = lua_type(L, 3);
    const lua_Integer most = luaL_optinteger(L, 4, lua_Integer(ls) + 1);
    luaL_argexpected(L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE,
                     3, "string/function/table");
    const bool anchored = *p == '^';
    if (anchored) {
        ++p;
        --lp;
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    Matcher m;
    prepare(m, L, meterOf(L), src, ls, p, lp);
    const char* at = src;
    const char* last = nullptr;
    lua_Integer n = 0;
    bool changed = false;
    while (n < most) {
        restart(m);
        const char* e = match(m, at, p);
        if (e && e != last) {
            ++n;
            changed = addValue(m, &b, at, e, kind) || changed;
            at = last = e;
        } else if (at < m.srcEnd) {
            luaL_addchar(&b, *at++);
        } else {
            break;
        }
        if (anchored)
            break;
    }
    flush(m);
    if (!changed) {
        lua_pushvalue(L, 1);
    } else {
        luaL_addlstring(&b, at, size_t(m.srcEnd - at));
        luaL_pushresult(&b);
    }
    lua_pushinteger(L, n);
    return 2;
}

} // namespace

void install(lua_State* L, int table, Meter meter) {
    table = lua_absindex(L, table);
    static const luaL_Reg functions[] = {{"find", find}, {"match", matchFn}, {"gmatch", gmatch}, {"gsub", gsub}};
    auto* shared = static_cast<Meter*>(lua_newuserdatauv(L, sizeof(Meter), 0));
    *shared = meter;
    for (const luaL_Reg& f : functions) {
        lua_pushvalue(L, -1);
        lua_pushcclosure(L, f.func, 1);
        lua_setfield(L, table, f.name);
    }
    lua_pop(L, 1);
}

} // namespace talvoro::scripts::luapattern
