#include "scripting/LuaPatterns.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

// A plain interpreter with its standard libraries, and with the bounded pattern functions in
// place of its own when `bounded`.
struct Interpreter {
    explicit Interpreter(bool bounded) : L(luaL_newstate()) {
        luaL_openlibs(L);
        if (bounded)
            InstallBoundedPatterns(L);
    }
    ~Interpreter() { lua_close(L); }
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // What `expression` gives, every value written out (texts quoted), or the error it raises.
    std::string Evaluate(const std::string& expression) {
        const std::string chunk = R"(
            local function show(...)
                local out = {}
                for i = 1, select('#', ...) do
                    local v = select(i, ...)
                    out[#out + 1] = type(v) == 'string' and string.format('%q', v) or tostring(v)
                end
                return table.concat(out, ' ')
            end
            return show(pcall(function() return )" + expression + R"( end)))";
        if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=case", "t") != LUA_OK ||
            lua_pcallk(L, 0, 1, 0, 0, nullptr) != LUA_OK) {
            std::string error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
            lua_pop(L, 1);
            return "chunk failed: " + error;
        }
        std::string shown = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        return shown;
    }

    lua_State* L;
};

// The bounded functions give what the interpreter's own give, results and errors alike; the
// interpreter is the peer.
TEST(LuaPatterns, ResultsAndErrorsAreTheInterpretersOwn) {
    Interpreter own(false), bounded(true);
    const char* cases[] = {
        // find: plain and pattern searches, start positions, captures
        "string.find('hello world', 'o w')", "string.find('hello', 'l+')", "string.find('hello', '(h)(e)')",
        "string.find('a+b', '+', 1, true)", "string.find('a.b', '.', 2, true)", "string.find('abc', 'b', -1)",
        "string.find('abc', 'b', -10)", "string.find('abc', '', 10)", "string.find('abc', '', 4)",
        "string.find('abc', '')", "string.find('', '')", "string.find('aaab', 'a-b')", "string.find('abc', 'x*')",
        "string.find(12345, 34)", "string.find('a\\0b', '\\0')", "string.find('a\\0b', '%z')",
        "string.find('a\\0b', '[%z]')", "string.find('x^y', '^y')", "string.find('x^y', 'x^')",
        "string.find('end$', '$')", "string.find('end$', 'd%$')", "string.find('abc', 'c$')", "string.find('abc', 'b$')",
        // match: classes, sets, repetitions, anchors, balance, frontier, positions, back references
        "string.match('key = value', '(%w+)%s*=%s*(%w+)')", "string.match('  trim me  ', '^%s*(.-)%s*$')",
        "string.match('THE (quick) fox', '%((%a+)%)')", "string.match('f(a(b)c)d', '%b()')",
        "string.match('f(a(b c)d', '%b()')", "string.match('THE quick', '%f[%a]%a+', 4)",
        "string.match('hello', '()ll()')", "string.match('abcabc', '(abc)%1')", "string.match('abcabd', '(abc)%1')",
        "string.match('x = 10, y = 20', 'y = (%d+)')", "string.match('2024-01-02', '(%d+)-(%d+)-(%d+)')",
        "string.match('Ab1 ,;\\t\\n_~', '%a+')", "string.match('ab]c', '[]]')", "string.match('a-b', '[a-]+')",
        "string.match('-a', '[-a]+')", "string.match('a]b', '[%]]')", "string.match('xyz', '[^x]+')",
        "string.match('b', '[a-c]')", "string.match('d', '[a-c]')", "string.match('aaa', 'a?a?a?a')",
        "string.match('aaa', '^a-$')", "string.match('hello', '.-(l+)(.*)')", "string.match('hello', 'h(.)')",
        "string.match('hello', 'x')", "string.match('hello', '')", "string.match('hello', '()')",
        "string.match('[[x]]', '%[(%b[])%]')", "string.match('no', '%f[%z]')", "string.match('a.b', '%.')",
        // every class and its complement
        "string.gsub('Ab1 ,;\\t\\n_~\\127\\200', '%a', '.')", "string.gsub('Ab1 ,;\\t\\n_~', '%A', '.')",
        "string.gsub('Ab1 ,;\\t\\n_~', '%c', '.')", "string.gsub('Ab1 ,;\\t\\n_~', '%d', '.')",
        "string.gsub('Ab1 ,;\\t\\n_~', '%g', '.')", "string.gsub('Ab1 ,;\\t\\n_~', '%l', '.')",
        "string.gsub('Ab1 ,;\\t\\n_~', '%p', '.')", "string.gsub('Ab1 ,;\\t\\n_~', '%s', '.')",
        "string.gsub('Ab1 ,;\\t\\n_~', '%u', '.')", "string.gsub('Ab1 ,;\\t\\n_~', '%w', '.')",
        "string.gsub('Ab1 ,;\\t\\n_~f', '%x', '.')", "string.gsub('Ab1 ,;\\t\\n_~', '%W', '.')",
        "string.gsub('Ab1 ,;\\t\\n_~', '[%a%d]', '.')", "string.gsub('Ab1 ,;\\t\\n_~', '[^%a%d]', '.')",
        // gsub: replacement texts, tables, functions, counts, anchors, empty matches
        "string.gsub('hello world', 'o', '0')", "string.gsub('hello world', '(%w+)', '<%1>')",
        "string.gsub('hello', '', '-')", "string.gsub('abc', '%w', '%0%0')", "string.gsub('abc', '%w', '%%')",
        "string.gsub('$name is $age', '%$(%w+)', {name = 'Ann', age = 7})",
        "string.gsub('$name is $x', '%$(%w+)', {name = 'Ann'})",
        "string.gsub('abc', '%w', function(c) return c:upper() .. '.' end)",
        "string.gsub('abc', '%w', function(c) if c == 'b' then return false end return 1 end)",
        "string.gsub('hello world', 'o', '0', 1)", "string.gsub('hello world', 'o', '0', 0)",
        "string.gsub('hello world', 'o', '0', -1)", "string.gsub('abc', '^a', 'x')", "string.gsub('abc', '^b', 'x')",
        "string.gsub('abc', 'b*', '-')", "string.gsub('abc', '(b)(c)', '%2%1')", "string.gsub('abc', 'b', 5)",
        "string.gsub('a b', '()', '%1')", "string.gsub('abc', '.', {a = 1, b = true})",
        // gmatch: pairs, empty matches, a caret that is no anchor
        "(function() local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end "
        "return table.concat(t, ',') end)()",
        "(function() local n = 0 for w in ('abc'):gmatch('') do n = n + 1 end return n end)()",
        "(function() local t = {} for w in ('^a^b'):gmatch('^.') do t[#t + 1] = w end return table.concat(t) end)()",
        "(function() local t = {} for a, b in ('abcd'):gmatch('()(.)') do t[#t + 1] = a .. b end "
        "return table.concat(t) end)()",
        "(function() local t = {} for w in ('one two  three'):gmatch('%a*') do t[#t + 1] = '[' .. w .. ']' end "
        "return table.concat(t) end)()",
        // errors
        "string.find('a', '%')", "string.find('a', '[a')", "string.find('a', '[a%')", "string.find('a', '(a')",
        "string.find('a', 'a)')", "string.match('a', '%1')", "string.match('a', '(a)%2')", "string.find('a', '%b')",
        "string.find('a', '%ba')", "string.find('a', '%fa')", "string.gsub('abc', '%w', '%2')",
        "string.gsub('abc', '%w', '%x')", "string.gsub('abc', '%w', '%')", "string.gsub('a', 'a', true)",
        "string.gsub('a', 'a', function() return {} end)", "string.gsub('a', 'a')", "string.find(nil, 'a')",
        "string.match('a')", "string.gmatch('a')", "string.find(string.rep('a', 40), string.rep('(a)', 33))",
        "string.find(string.rep('a', 300), string.rep('a?', 250))", "string.match(string.rep('a', 250), string.rep('(a)', 10) .. '%9%1')",
        "('x'):rep(3):gsub('x', 'y')",
    };
    for (const char* expression : cases)
        EXPECT_EQ(bounded.Evaluate(expression), own.Evaluate(expression)) << expression;
    EXPECT_EQ(bounded.Evaluate("string.find('hello', '(l+)')"), "true 3 4 \"ll\"");
    EXPECT_EQ(bounded.Evaluate("string.find('a', '[a')"), "false \"case:10: malformed pattern (missing ']')\"");
}

} // namespace
