#include "scripting/LuaPatterns.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "scripting/LuaContext.h"

namespace {

// The interpreter's limits, kept so that scripts see the same results and errors.
constexpr int kMaxCaptures = 32;  // captures of one pattern
constexpr int kMaxDepth = 200;    // nesting of one match ("pattern too complex")
constexpr ptrdiff_t kUnfinished = -1;
constexpr ptrdiff_t kPosition = -2;
constexpr char kEscape = '%';
// The run limit is looked at once per this many steps of a search.
constexpr uint32_t kStepsPerCheck = 1u << 14;

unsigned char Byte(const char* p) { return static_cast<unsigned char>(*p); }

// One search of a pattern in a subject. Every text it points into is a string of the script
// stack, which ends in a zero byte behind its length: reading the byte at an end is safe and
// gives 0. A script error (a long jump) may leave any frame of the search, so nothing here has
// anything to destroy.
struct Search {
    lua_State* L;
    const char* subject;
    const char* subjectEnd;
    const char* patternEnd;
    int level;
    int depth;
    uint32_t steps;
    struct {
        const char* init;
        ptrdiff_t length;
    } captures[kMaxCaptures];

    Search(lua_State* state, const char* s, size_t ls, const char* p, size_t lp)
        : L(state), subject(s), subjectEnd(s + ls), patternEnd(p + lp), level(0), depth(kMaxDepth), steps(0),
          captures{} {}

    void Restart() {
        level = 0;
        depth = kMaxDepth;
    }
    void Step(uint32_t weight = 1) {
        steps += weight;
        if (steps < kStepsPerCheck)
            return;
        steps = 0;
        LuaContext::CheckRunLimit(L);
    }
};
static_assert(std::is_trivially_destructible_v<Search>);

// The end of the single-character class that starts at `p`.
const char* ClassEnd(Search& m, const char* p) {
    const char c = *p++;
    if (c == kEscape) {
        if (p == m.patternEnd)
            luaL_error(m.L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (c == '[') {
        if (*p == '^')
            ++p;
        do { // the first character after '[' (or "[^") belongs to the set, even a ']'
            if (p == m.patternEnd)
                luaL_error(m.L, "malformed pattern (missing ']')");
            if (*p++ == kEscape && p < m.patternEnd)
                ++p;
        } while (*p != ']');
        return p + 1;
    }
    return p;
}

bool MatchClass(int c, int cl) {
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
    case 'z': yes = c == 0; break; // still understood, though no longer documented
    default: return cl == c;
    }
    return std::isupper(cl) ? !yes : yes;
}

// Whether `c` is in the set from `p` (its '[') to `last` (its ']').
bool MatchSet(int c, const char* p, const char* last) {
    bool inside = true;
    if (p[1] == '^') {
        inside = false;
        ++p;
    }
    while (++p < last) {
        if (*p == kEscape) {
            ++p;
            if (MatchClass(c, Byte(p)))
                return inside;
        } else if (p[1] == '-' && p + 2 < last) {
            p += 2;
            if (Byte(p - 2) <= c && c <= Byte(p))
                return inside;
        } else if (Byte(p) == c) {
            return inside;
        }
    }
    return !inside;
}

bool SingleMatch(const Search& m, const char* s, const char* p, const char* ep) {
    if (s >= m.subjectEnd)
        return false;
    const int c = Byte(s);
    switch (*p) {
    case '.': return true;
    case kEscape: return MatchClass(c, Byte(p + 1));
    case '[': return MatchSet(c, p, ep - 1);
    default: return Byte(p) == c;
    }
}

const char* Match(Search& m, const char* s, const char* p);

const char* Balanced(Search& m, const char* s, const char* p) {
    if (p >= m.patternEnd - 1)
        luaL_error(m.L, "malformed pattern (missing arguments to '%%b')");
    if (*s != *p)
        return nullptr;
    const char open = p[0], close = p[1];
    int depth = 1;
    while (++s < m.subjectEnd) {
        m.Step();
        if (*s == close) {
            if (--depth == 0)
                return s + 1;
        } else if (*s == open) {
            ++depth;
        }
    }
    return nullptr;
}

// The longest run of the class first, then shorter ones.
const char* Greedy(Search& m, const char* s, const char* p, const char* ep) {
    ptrdiff_t n = 0;
    while (SingleMatch(m, s + n, p, ep)) {
        ++n;
        m.Step();
    }
    for (; n >= 0; --n)
        if (const char* end = Match(m, s + n, ep + 1))
            return end;
    return nullptr;
}

// The shortest run of the class first, then longer ones.
const char* Lazy(Search& m, const char* s, const char* p, const char* ep) {
    for (;;) {
        if (const char* end = Match(m, s, ep + 1))
            return end;
        if (!SingleMatch(m, s, p, ep))
            return nullptr;
        ++s;
    }
}

const char* OpenCapture(Search& m, const char* s, const char* p, ptrdiff_t what) {
    if (m.level >= kMaxCaptures)
        luaL_error(m.L, "too many captures");
    m.captures[m.level].init = s;
    m.captures[m.level].length = what;
    ++m.level;
    const char* end = Match(m, s, p);
    if (!end)
        --m.level;
    return end;
}

const char* CloseCapture(Search& m, const char* s, const char* p) {
    int open = m.level - 1;
    while (open >= 0 && m.captures[open].length != kUnfinished)
        --open;
    if (open < 0)
        luaL_error(m.L, "invalid pattern capture");
    m.captures[open].length = s - m.captures[open].init;
    const char* end = Match(m, s, p);
    if (!end)
        m.captures[open].length = kUnfinished;
    return end;
}

const char* SameAsCapture(Search& m, const char* s, int digit) {
    const int index = digit - '1';
    if (index < 0 || index >= m.level || m.captures[index].length == kUnfinished)
        luaL_error(m.L, "invalid capture index %%%d", index + 1);
    const size_t length = size_t(m.captures[index].length);
    if (size_t(m.subjectEnd - s) >= length && std::memcmp(m.captures[index].init, s, length) == 0)
        return s + length;
    return nullptr;
}

// Where the match of pattern `p` at `s` ends, or null. Pattern items that end the match by
// themselves (a capture, a repetition) recurse; the others go on in the loop.
const char* Match(Search& m, const char* s, const char* p) {
    if (m.depth-- == 0)
        luaL_error(m.L, "pattern too complex");
    m.Step();
    while (p != m.patternEnd) {
        if (*p == '(') {
            s = p[1] == ')' ? OpenCapture(m, s, p + 2, kPosition) : OpenCapture(m, s, p + 1, kUnfinished);
            break;
        }
        if (*p == ')') {
            s = CloseCapture(m, s, p + 1);
            break;
        }
        if (*p == '$' && p + 1 == m.patternEnd) {
            s = s == m.subjectEnd ? s : nullptr;
            break;
        }
        if (*p == kEscape && p[1] == 'b') {
            s = Balanced(m, s, p + 2);
            if (!s)
                break;
            p += 4;
            continue;
        }
        if (*p == kEscape && p[1] == 'f') {
            p += 2;
            if (*p != '[')
                luaL_error(m.L, "missing '[' after '%%f' in pattern");
            const char* ep = ClassEnd(m, p);
            const int before = s == m.subject ? 0 : Byte(s - 1);
            if (!MatchSet(before, p, ep - 1) && MatchSet(Byte(s), p, ep - 1)) {
                p = ep;
                continue;
            }
            s = nullptr;
            break;
        }
        if (*p == kEscape && std::isdigit(Byte(p + 1))) {
            s = SameAsCapture(m, s, Byte(p + 1));
            if (!s)
                break;
            p += 2;
            continue;
        }
        // One character class, perhaps followed by a repetition mark.
        const char* ep = ClassEnd(m, p);
        if (!SingleMatch(m, s, p, ep)) {
            if (*ep == '*' || *ep == '?' || *ep == '-') {
                p = ep + 1; // none is allowed
                continue;
            }
            s = nullptr;
            break;
        }
        if (*ep == '?') {
            if (const char* end = Match(m, s + 1, ep + 1)) {
                s = end;
                break;
            }
            p = ep + 1;
            continue;
        }
        if (*ep == '+') {
            s = Greedy(m, s + 1, p, ep);
            break;
        }
        if (*ep == '*') {
            s = Greedy(m, s, p, ep);
            break;
        }
        if (*ep == '-') {
            s = Lazy(m, s, p, ep);
            break;
        }
        ++s;
        p = ep;
    }
    ++m.depth;
    return s;
}

void PushCapture(Search& m, int i, const char* s, const char* e) {
    if (i >= m.level) {
        if (i != 0)
            luaL_error(m.L, "invalid capture index");
        lua_pushlstring(m.L, s, size_t(e - s)); // the whole match
        return;
    }
    const ptrdiff_t length = m.captures[i].length;
    if (length == kUnfinished)
        luaL_error(m.L, "unfinished capture");
    if (length == kPosition)
        lua_pushinteger(m.L, lua_Integer(m.captures[i].init - m.subject + 1));
    else
        lua_pushlstring(m.L, m.captures[i].init, size_t(length));
}

// The captures, or the whole match (`s` to `e`) when the pattern has none and `s` is given.
int PushCaptures(Search& m, const char* s, const char* e) {
    const int n = m.level == 0 && s ? 1 : m.level;
    luaL_checkstack(m.L, n, "too many captures");
    for (int i = 0; i < n; ++i)
        PushCapture(m, i, s, e);
    return n;
}

// A start position as the script gives it (negative: from the end) made 0-based-plus-one.
size_t StartPosition(lua_Integer position, size_t length) {
    if (position >= 0)
        return size_t(position);
    if (size_t(0) - size_t(position) > length)
        return 0;
    return length - (size_t(0) - size_t(position)) + 1;
}

bool HasSpecials(const char* p, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (std::strchr("^$*+?.([%-", p[i]) && p[i] != '\0')
            return true;
    return false;
}

// The first place of `needle` in `hay`, or null.
const char* PlainFind(Search& m, const char* hay, size_t hayLength, const char* needle, size_t needleLength) {
    if (needleLength == 0)
        return hay;
    if (needleLength > hayLength)
        return nullptr;
    const char* last = hay + (hayLength - needleLength);
    for (const char* at = hay; at <= last; ++at) {
        // Each candidate costs up to the needle's length: the run limit is looked at by bytes.
        m.Step(uint32_t(std::min<size_t>(needleLength / 64 + 1, kStepsPerCheck)));
        at = static_cast<const char*>(std::memchr(at, *needle, size_t(last - at) + 1));
        if (!at)
            return nullptr;
        if (std::memcmp(at + 1, needle + 1, needleLength - 1) == 0)
            return at;
    }
    return nullptr;
}

int FindOrMatch(lua_State* L, bool find) {
    size_t ls = 0, lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    size_t init = StartPosition(luaL_optinteger(L, 3, 1), ls);
    if (init < 1) {
        init = 1;
    } else if (init > ls + 1) {
        lua_pushnil(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || !HasSpecials(p, lp))) {
        Search m(L, s, ls, p, lp);
        if (const char* at = PlainFind(m, s + init - 1, ls - init + 1, p, lp)) {
            lua_pushinteger(L, lua_Integer(at - s + 1));
            lua_pushinteger(L, lua_Integer(at - s + lp));
            return 2;
        }
        lua_pushnil(L);
        return 1;
    }
    const bool anchored = lp > 0 && *p == '^';
    if (anchored) {
        ++p;
        --lp;
    }
    Search m(L, s, ls, p, lp);
    const char* from = s + init - 1;
    do {
        m.Restart();
        if (const char* end = Match(m, from, p)) {
            if (!find)
                return PushCaptures(m, from, end);
            lua_pushinteger(L, lua_Integer(from - s + 1));
            lua_pushinteger(L, lua_Integer(end - s));
            return PushCaptures(m, nullptr, nullptr) + 2;
        }
    } while (from++ < m.subjectEnd && !anchored);
    lua_pushnil(L);
    return 1;
}

int Find(lua_State* L) { return FindOrMatch(L, true); }
int MatchFunction(lua_State* L) { return FindOrMatch(L, false); }

int GmatchNext(lua_State* L) {
    size_t ls = 0, lp = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
    Search m(L, s, ls, p, lp);
    for (const char* from = s + size_t(lua_tointeger(L, lua_upvalueindex(3))); from <= m.subjectEnd; ++from) {
        m.Restart();
        if (const char* end = Match(m, from, p)) {
            lua_Integer next = end - s;
            if (end == from)
                ++next; // an empty match: go on one further
            lua_pushinteger(L, next);
            lua_replace(L, lua_upvalueindex(3));
            return PushCaptures(m, from, end);
        }
    }
    return 0;
}

int Gmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, GmatchNext, 3);
    return 1;
}

// A replacement text with %0 to %9 and %%.
void AddReplacementText(Search& m, luaL_Buffer& b, const char* s, const char* e) {
    size_t length = 0;
    const char* text = lua_tolstring(m.L, 3, &length);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != kEscape) {
            luaL_addchar(&b, text[i]);
            continue;
        }
        ++i; // the text ends in a zero byte: a lone '%' at its end reads it
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (text[i] != kEscape)
                luaL_error(m.L, "invalid use of '%c' in replacement string", kEscape);
            luaL_addchar(&b, text[i]);
        } else if (text[i] == '0') {
            luaL_addlstring(&b, s, size_t(e - s));
        } else {
            PushCapture(m, text[i] - '1', s, e);
            luaL_addvalue(&b);
        }
    }
}

void AddReplacement(Search& m, luaL_Buffer& b, const char* s, const char* e, int kind) {
    lua_State* L = m.L;
    if (kind == LUA_TFUNCTION) {
        lua_pushvalue(L, 3);
        const int n = PushCaptures(m, s, e);
        lua_callk(L, n, 1, 0, nullptr);
    } else if (kind == LUA_TTABLE) {
        PushCapture(m, 0, s, e);
        lua_gettable(L, 3);
    } else {
        AddReplacementText(m, b, s, e);
        return;
    }
    if (!lua_toboolean(L, -1)) { // nil or false: the match stays as it was
        lua_pop(L, 1);
        lua_pushlstring(L, s, size_t(e - s));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(&b);
}

int Gsub(lua_State* L) {
    size_t ls = 0, lp = 0;
    const char* src = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const int kind = lua_type(L, 3);
    // Unsigned, as the interpreter takes it: a negative count replaces without limit.
    const size_t most = size_t(luaL_optinteger(L, 4, lua_Integer(ls) + 1));
    luaL_argcheck(L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE, 3,
                  "string/function/table expected");
    const bool anchored = lp > 0 && *p == '^';
    if (anchored) {
        ++p;
        --lp;
    }
    Search m(L, src, ls, p, lp);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    size_t n = 0;
    while (n < most) {
        m.Restart();
        const char* end = Match(m, src, p);
        if (end) {
            ++n;
            AddReplacement(m, b, src, end, kind);
        }
        if (end && end > src)
            src = end;
        else if (src < m.subjectEnd)
            luaL_addchar(&b, *src++);
        else
            break;
        if (anchored)
            break;
    }
    luaL_addlstring(&b, src, size_t(m.subjectEnd - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, lua_Integer(n));
    return 2;
}

} // namespace

void InstallBoundedPatterns(lua_State* L) {
    lua_getglobal(L, "string");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    static constexpr luaL_Reg kFunctions[] = {
        {"find", Find}, {"match", MatchFunction}, {"gmatch", Gmatch}, {"gsub", Gsub}, {nullptr, nullptr}};
    luaL_setfuncs(L, kFunctions, 0);
    lua_pop(L, 1);
}
