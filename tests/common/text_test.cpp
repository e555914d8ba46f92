/*
 * Table-driven checks of gd::text: UTF-8 decoding, repair and validation, Unicode white-space
 * trimming, ASCII-only case folding and prefix matching, percent decoding and forgiving base64.
 * Each UTF-8 row feeds four functions at once, so decode_utf8, to_valid_utf8, encode_utf8 and
 * is_valid_utf8 must agree on how many replacement characters each invalid run becomes.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace gd::text {
namespace {

// The UTF-8 encoding of U+FFFD, the replacement character.
constexpr const char* kFffd = "\xEF\xBF\xBD";

// One row checks every decoder against the same reading of the bytes: the code points, the
// valid text they make, and whether the bytes were valid to begin with.
struct Utf8Case {
  const char* name;
  std::string bytes;
  std::u32string code_points;
  std::string text;
};

void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

std::string fffd(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kFffd;
  return out;
}

class Utf8Decoding : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decoding, ReplacesEachMaximalInvalidSubpart) {
  const auto& c = GetParam();
  EXPECT_EQ(decode_utf8(c.bytes), c.code_points);
  EXPECT_EQ(to_valid_utf8(c.bytes), c.text);
  EXPECT_EQ(encode_utf8(c.code_points), c.text);
  // Bytes are valid exactly when repairing them changes nothing, so the expected text also gives
  // the expected validity.
  EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text);
}

// An invalid run becomes one U+FFFD per maximal subpart. In F0 9F C3 A9, F0 9F is a valid start of
// a four-byte sequence and C3 cannot continue it, so F0 9F give one U+FFFD and C3 A9 decode to
// U+E9. In E0 80 AF, E0 needs a second byte from A0 to BF, so E0, 80 and AF each become their own
// U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Text, Utf8Decoding,
    ::testing::Values(
        Utf8Case{"Empty", "", U"", ""}, Utf8Case{"Ascii", "plain text", U"plain text", "plain text"},
        Utf8Case{"EmbeddedNul", std::string("a\0b", 3), std::u32string(U"a\0b", 3), std::string("a\0b", 3)},
        Utf8Case{"EachLengthAtItsLimits",
                 "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                 U"\x7F\x80\x7FF\x800\xFFFF\x10000\x10FFFF",
                 "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        Utf8Case{"ReplacementCharacterItselfIsValid", kFffd, U"\xFFFD", kFffd},
        Utf8Case{"LoneContinuation", "a\x80z", U"a\xFFFDz", std::string("a") + kFffd + "z"},
        Utf8Case{"InvalidLeads", "\xC0\xC1\xF5\xFF", U"\xFFFD\xFFFD\xFFFD\xFFFD", fffd(4)},
        Utf8Case{"OverlongTwoByte", "\xC0\xAF", U"\xFFFD\xFFFD", fffd(2)},
        Utf8Case{"OverlongThreeByte", "\xE0\x80\xAF", U"\xFFFD\xFFFD\xFFFD", fffd(3)},
        Utf8Case{"OverlongFourByte", "\xF0\x8F\xBF\xBF", U"\xFFFD\xFFFD\xFFFD\xFFFD", fffd(4)},
        Utf8Case{"HighSurrogate", "\xED\xA0\x80", U"\xFFFD\xFFFD\xFFFD", fffd(3)},
        Utf8Case{"LowSurrogate", "\xED\xBF\xBF", U"\xFFFD\xFFFD\xFFFD", fffd(3)},
        Utf8Case{"LastBeforeSurrogates", "\xED\x9F\xBF", U"\xD7FF", "\xED\x9F\xBF"},
        Utf8Case{"AboveMaxCodePoint", "\xF4\x90\x80\x80", U"\xFFFD\xFFFD\xFFFD\xFFFD", fffd(4)},
        Utf8Case{"TruncatedThenAscii",
                 "\xE2\x82"
                 "A",
                 U"\xFFFD"
                 "A",
                 std::string(kFffd) + "A"},
        Utf8Case{"TruncatedAtEnd", "x\xF0\x9F\x98", U"x\xFFFD", std::string("x") + kFffd},
        Utf8Case{"TruncatedLeadAlone", "\xC3", U"\xFFFD", kFffd},
        Utf8Case{"TruncatedBeforeLead", "\xF0\x9F\xC3\xA9", U"\xFFFD\xE9", std::string(kFffd) + "\xC3\xA9"},
        Utf8Case{"TooManyContinuations", "\xC3\xA9\x80", U"\xE9\xFFFD", std::string("\xC3\xA9") + kFffd}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct TrimCase {
  const char* name;
  std::string text;
  std::string trimmed;
};

void PrintTo(const TrimCase& c, std::ostream* out) { *out << c.name; }

class WhiteSpaceTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(WhiteSpaceTrim, RemovesWhiteSpaceCharactersAtBothEnds) {
  // The whole result is compared, so characters inside the text must come through unchanged.
  EXPECT_EQ(trim_white_space(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Text, WhiteSpaceTrim,
    ::testing::Values(TrimCase{"Empty", "", ""}, TrimCase{"OnlyBlanks", " \t\n\v\f\r", ""},
                      TrimCase{"InnerSpaceKept", "  a b  ", "a b"},
                      TrimCase{"EveryNonAsciiWhiteSpace",
                               "\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
                               "x"
                               "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
                               "x"},
                      // Look-alikes that are not White_Space: zero-width space, word joiner, BOM.
                      TrimCase{"FormatCharactersKept", "\xE2\x80\x8Bx\xE2\x81\xA0\xEF\xBB\xBF",
                               "\xE2\x80\x8Bx\xE2\x81\xA0\xEF\xBB\xBF"},
                      // A byte of a white-space sequence is no white space on its own.
                      TrimCase{"InvalidBytesKept", "\xA0 x \xC2", "\xA0 x \xC2"},
                      TrimCase{"ReplacementCharacterKept", " \xEF\xBF\xBD ", "\xEF\xBF\xBD"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AsciiCase, OnlyAsciiLettersChange) {
  // The É bytes pass through, and @ [ ` { sit just outside A–Z and a–z, so an off-by-one at either
  // range end would change them.
  EXPECT_EQ(ascii_lower("HTTPS://Ex\xC3\x89mple.COM/@[`{"), "https://ex\xC3\x89mple.com/@[`{");
}

TEST(AsciiCase, PrefixMatchesInAnyCase) {
  EXPECT_TRUE(starts_with_ascii_ci("DaTa:image/png", "data:"));
  EXPECT_TRUE(starts_with_ascii_ci("data:", "data:"));
  EXPECT_FALSE(starts_with_ascii_ci("data", "data:"));
  // Non-ASCII bytes are compared as bytes, so an accented letter never matches its plain ASCII
  // letter.
  EXPECT_FALSE(starts_with_ascii_ci("dat\xC3\xA1:", "data:"));
}

TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
  // A % followed by fewer than two characters or by a non-hex pair stays as written: in %%41 the
  // first % is kept and the second starts %41. Hex digits are read in either case, so %4a gives J.
  EXPECT_EQ(percent_decode("a%41%4a%2"), "aAJ%2");
  EXPECT_EQ(percent_decode("%zz%%41%"), "%zz%A%");
  // Escapes can produce NUL and high bytes, so the result is a byte string, not text.
  EXPECT_EQ(percent_decode("%00%FF"), std::string("\0\xFF", 2));
}

struct Base64Case {
  const char* name;
  std::string text;
  std::optional<std::string> bytes;
};

void PrintTo(const Base64Case& c, std::ostream* out) { *out << c.name; }

class Base64Decoding : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Decoding, DecodesForgivinglyOrRefuses) {
  EXPECT_EQ(decode_base64(GetParam().text), GetParam().bytes);
}

// Padding may be whole or left off, and white space anywhere is skipped. The URL alphabet's - and
// _, padding before the end, three pads, a group with one character left over (5 characters leave
// 1), and padding that makes a length not a multiple of four (QUI== is 5) all give nullopt.
INSTANTIATE_TEST_SUITE_P(Cases, Base64Decoding,
                         ::testing::Values(Base64Case{"Empty", "", ""},
                                           Base64Case{"WholeGroups", "R0lGODlh", "GIF89a"},
                                           Base64Case{"TwoPads", "QQ==", "A"},
                                           Base64Case{"OnePad", "QUI=", "AB"},
                                           Base64Case{"PaddingLeftOff", "QUI", "AB"},
                                           Base64Case{"WhitespaceIgnored", " Q U\tI\r\n=\f", "AB"},
                                           Base64Case{"HighBytes", "/+8A", std::string("\xFF\xEF\x00", 3)},
                                           Base64Case{"UrlAlphabetRefused", "-_8A", std::nullopt},
                                           Base64Case{"PaddingInside", "QQ==QUI=", std::nullopt},
                                           Base64Case{"ThreePads", "Q===", std::nullopt},
                                           Base64Case{"LoneCharacterOfAGroup", "QUJDR", std::nullopt},
                                           Base64Case{"PadWithoutWholeGroup", "QUI==", std::nullopt}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace gd::text
