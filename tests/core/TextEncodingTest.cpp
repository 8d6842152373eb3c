/*
 * Checks the text conversions against tables of input and expected output, with a sweep over many
 * code points where a table would be too small. Broken input must lose characters rather than fail
 * or yield a replacement. The lower-case test borrows the C library's locale, which belongs to the
 * whole process, and puts it back. The key test covers trimming, lower-casing and comparison in
 * one type.
 */
#include "core/TextEncoding.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <initializer_list>
#include <string>

TEST(TextEncoding, Utf8ToUtf16) {
    struct Case { std::string in; std::u16string want; };
    for (const Case& c : std::initializer_list<Case>{
             {"", u""},
             {"A\xC3\xA9", u"A\u00E9"},
             {"\xE2\x82\xAC", u"\u20AC"},
             {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
             {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},          // the last code point
             {"A\xC3(B", u"AB"},                              // the bad continuation goes with it
             {"\xC0\x80z", u"z"},                             // overlong zero
             {"\xE0\x80\xAFz", u"z"},                         // overlong slash
             {"\xED\xA0\x80z", u"z"},                         // an encoded surrogate
             {"\xF4\x90\x80\x80z", u"z"},                     // beyond 0x10FFFF
             {"\x80\xBFz\xF5", u"z"},                         // stray continuation and bad leads
             {"ab\xE2\x82", u"ab"},                           // truncated at the end
             {"\xF0\x9F\x98", u""}})
        EXPECT_EQ(Utf8ToUtf16(c.in), c.want) << c.in;
}

TEST(TextEncoding, FormatCharactersAtTheEdgesOfTheirRanges) {
    struct Case { char32_t cp; bool format; };
    // The values sit in pairs on both sides of a range's edge, such as 0x0605 and 0x0606, so a
    // bound that is off by one fails here.
    for (const Case& c : std::initializer_list<Case>{
             {U'a', false},      {0x00AC, false},  {0x00AD, true},   {0x00AE, false},  {0x0600, true},
             {0x0605, true},     {0x0606, false},  {0x200A, false},  {0x200B, true},   {0x200F, true},
             {0x2010, false},    {0x2028, false},  {0x202A, true},   {0x202E, true},   {0x202F, false},
             {0x2064, true},     {0x2065, false},  {0x2066, true},   {0x206F, true},   {0x2070, false},
             {0xFEFF, true},     {0xFFFB, true},   {0xFFFC, false},  {0x1343F, true},  {0x13440, false},
             {0xE0000, false},   {0xE0001, true},  {0xE0002, false}, {0xE0020, true},  {0xE007F, true},
             {0xE0080, false},   {0x10FFFF, false}})
        EXPECT_EQ(IsFormatCharacter(c.cp), c.format) << std::hex << uint32_t(c.cp);
}

TEST(TextEncoding, Utf16ToUtf8) {
    struct Case { std::u16string in; std::string want; };
    for (const Case& c : std::initializer_list<Case>{
             {u"", ""},
             {u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC"},
             {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
             {u"\xD83D\x0041", ""},       // high surrogate and the unit after it are dropped
             {u"\xDE00\x0041", "A"},      // lone low surrogate
             {u"x\xD83D", "x"},           // high surrogate at the end
             {u"\xD83D\xD83D\xDE00", ""}})  // the second high surrogate is eaten by the first
        EXPECT_EQ(Utf16ToUtf8(c.in), c.want);

    // Every scalar value survives the round trip.
    std::string all;
    // Steps by 1 up to 0x3000 and by 97 above it, which keeps the string short.
    for (char32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x3000 ? 1 : 97)) {
        // Surrogates are not characters by themselves, and the converter drops a lone one.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        // For 0x1F600 the high unit is 0xD800 + (0xF600 >> 10) = 0xD83D and the low one 0xDC00 +
        // 0x200 = 0xDE00. The low ten bits need no subtraction, since 0x10000 leaves them alone.
        all += Utf16ToUtf8(cp > 0xFFFF ? std::u16string{char16_t(0xD800 + ((cp - 0x10000) >> 10)),
                                                        char16_t(0xDC00 + (cp & 0x3FF))}
                                       : std::u16string{char16_t(cp)});
    }
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(all)), all);
}

TEST(TextEncoding, LowerCaseMatchesTheCLibrary) {
    // The C library's UTF-8 locale is the reference the table was taken from.
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    // Copied because the next setlocale call may overwrite the string behind the pointer.
    std::string saved = previous ? previous : "C";
    // A failed setlocale changes nothing, so skipping here leaves no locale to restore.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale";
    int mismatches = 0;
    // The counter is wider than 16 bits; a char16_t would wrap to 0 and the loop would not end.
    for (char32_t u = 0; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        auto want = char16_t(std::towlower(wint_t(u)));
        // Counts each mismatch but prints only the first ten, so a wrong table does not flood the
        // output.
        if (ToLowerUtf16(char16_t(u)) != want && ++mismatches <= 10)
            ADD_FAILURE() << std::hex << uint32_t(u) << " -> " << uint32_t(ToLowerUtf16(char16_t(u)))
                          << ", expected " << uint32_t(want);
    }
    // Restored before the check, as later tests share this process.
    std::setlocale(LC_CTYPE, saved.c_str());
    EXPECT_EQ(mismatches, 0);
}

TEST(TextEncoding, CaseInsensitiveKeys) {
    struct Case { std::string text, key; };
    for (const Case& c : std::initializer_list<Case>{
             {"Rover ", "rover"},
             {"rover", "rover"},
             {" \t\n\v\f\r", ""},
             {"\t Mixed Case Name\r\n", "mixed case name"},
             {"\xC3\x84RGER \xD0\x96\xCE\xA3", "\xC3\xA4rger \xD0\xB6\xCF\x83"},  // ÄRGER ЖΣ
             {"\xC4\xB0stanbul", "istanbul"},                                    // İ lowers to i
             {"Bad\xFF" "Byte", "badbyte"},                                      // invalid UTF-8 dropped
             {"\xC2\xA0X\xC2\xA0", "\xC2\xA0x\xC2\xA0"}})  // no-break space is not classic white space
    {
        CaseInsensitiveString s(c.text);
        EXPECT_EQ(s.GetKey(), c.key) << c.text;
        EXPECT_EQ(s.GetText(), c.text);
    }
    CaseInsensitiveString a("Rover "), b("rover"), c("Rovers");
    EXPECT_EQ(a, b);
    EXPECT_LT(b, c);
    // Assigning must replace text and key together; a stale key would still compare as "rover".
    a = "ZED";
    EXPECT_EQ(a.GetText(), "ZED");
    EXPECT_EQ(a.GetKey(), "zed");
    EXPECT_GT(a, c);
}
