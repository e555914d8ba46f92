/*
 * Table tests for file naming. image_file_name gives the default name: the four-digit position,
 * "_" and a sanitised name from the URL. NamePattern::parse turns a user pattern of literal text
 * and {tokens} into a pattern or an error message, and apply fills it from a URL, a position and a
 * date string. FileNamer wraps one pattern for a whole download: it numbers repeated names with "
 * (k)" before the extension and skips names that a callback reports as taken. The cases also pin
 * the limits that keep a name saveable: at most 255 bytes, no hidden name and no Windows device
 * name.
 */
#include "download/naming.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One row: a URL, its position in the list and the file name expected.
struct NamingCase {
  const char* url;
  std::uint32_t position;
  const char* expected;
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.url << " at " << c.position; }

class ImageFileName : public testing::TestWithParam<NamingCase> {};

TEST_P(ImageFileName, FollowsTheNamingTable) {
  EXPECT_EQ(gd::download::image_file_name(GetParam().url, GetParam().position), GetParam().expected);
}

// Positions are padded to four digits but never cut: 12345 and the largest uint32 print in full.
// Query and fragment are dropped and the extension keeps its case. Without an image extension
// ".jpg" is added ("banner", "photo.tiff"). An empty or slash-ended last segment, or one of
// nothing but punctuation, gives image_<position>.jpg; an unparsable URL gives "image.jpg" with no
// number. Characters other than letters, digits, '.', '-' and '_' become '_', so percent-escapes
// leave their hex digits behind, as "_20" for the space.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageFileName,
    testing::Values(NamingCase{"https://example.com/img/photo.JPG?size=large#top", 1, "0001_photo.JPG"},
                    NamingCase{"https://example.com/", 3, "0003_image_3.jpg"},
                    NamingCase{"https://example.com/gallery/", 3, "0003_image_3.jpg"},
                    NamingCase{"https://example.com", 3, "0003_image_3.jpg"},
                    NamingCase{"https://example.com/banner", 2, "0002_banner.jpg"},
                    NamingCase{"https://example.com/photo.tiff", 9, "0009_photo.tiff.jpg"},
                    NamingCase{"https://example.com/\xE2\x9C\x93.png", 12, "0012__E2_9C_93.png"},
                    NamingCase{"https://example.com/my photo (1).webp", 4, "0004_my_20photo_20_1_.webp"},
                    NamingCase{"https://example.com/a/+", 5, "0005_image_5.jpg"},
                    NamingCase{"not a url", 7, "0007_image.jpg"},
                    NamingCase{"data:image/png;base64,AAAA", 1, "0001_png_base64_AAAA.jpg"},
                    NamingCase{"https://example.com/photo.jpg", 12345, "12345_photo.jpg"},
                    NamingCase{"https://example.com/ICON.Ico", 1, "0001_ICON.Ico"},
                    NamingCase{"https://example.com/a.b-c_d.avif", 6, "0006_a.b-c_d.avif"},
                    NamingCase{"https://example.com/x.jpeg/", 8, "0008_image_8.jpg"},
                    NamingCase{"https://example.com/%%41.gif", 10, "0010___41.gif"},
                    NamingCase{"https://example.com/pic.png", 4294967295u, "4294967295_pic.png"}));

}  // namespace

namespace {

using gd::download::FileNamer;
using gd::download::NamePattern;

// One row: a pattern, a URL, a position and the name the pattern should produce.
struct PatternCase {
  const char* pattern;
  const char* url;
  std::uint32_t position;
  const char* expected;
};

void PrintTo(const PatternCase& c, std::ostream* os) {
  *os << "'" << c.pattern << "' on " << c.url << " at " << c.position;
}

class PatternName : public testing::TestWithParam<PatternCase> {};

TEST_P(PatternName, FollowsThePattern) {
  auto pattern = NamePattern::parse(GetParam().pattern);
  ASSERT_TRUE(pattern) << pattern.error();
  // A fixed date string is passed in so that {date} expands the same way on every run.
  EXPECT_EQ(pattern->apply(GetParam().url, GetParam().position, "2026-12-17"), GetParam().expected);
}

// "{name}" alone gives the whole sanitised name with its extension, but next to {ext} it gives
// only the stem ("avif-cat"). When the pattern has no {ext}, the URL's extension, or ".jpg", is
// added after the result. {n:00} sets a minimum width, so 12345 stays whole. {host} drops the
// port; in the last row the brackets and colons of an IPv6 host each become '_'.
INSTANTIATE_TEST_SUITE_P(
    Table, PatternName,
    testing::Values(PatternCase{"{name}", "https://h/a/photo.jpg?x=1", 1, "photo.jpg"},
                    PatternCase{"{name}.{ext}", "https://h/a/photo.JPG", 1, "photo.JPG"},
                    PatternCase{"{name}", "https://h/a/photo.tiff", 2, "photo.tiff.jpg"},
                    PatternCase{"{name}", "https://h/gallery/", 3, "image_3.jpg"},
                    PatternCase{"{name}", "not a url", 4, "image.jpg"},
                    PatternCase{"{n}", "https://h/a.png", 7, "7.png"},
                    PatternCase{"{n:000}", "https://h/a.png", 7, "007.png"},
                    PatternCase{"{n:00}", "https://h/a.png", 12345, "12345.png"},
                    PatternCase{"{host}-{n:000}.{ext}", "https://img.example.com:8443/p/a.webp", 30,
                                "img.example.com-030.webp"},
                    PatternCase{"{date}_{n}", "https://h/a.gif", 1, "2026-12-17_1.gif"},
                    PatternCase{"{ext}-{name}", "https://h/cat.avif", 1, "avif-cat"},
                    // The pattern's own text is sanitised like a URL's: nothing leaves the folder.
                    PatternCase{"../{name}", "https://h/a.png", 1, "_.._a.png"},
                    PatternCase{"a/b\\c {n}", "https://h/a.png", 2, "a_b_c_2.png"},
                    PatternCase{"Фото {n}", "https://h/a.png", 2, "Фото_2.png"},
                    PatternCase{"x\xff{n}", "https://h/a.png", 2, "x_2.png"},
                    // Nothing but punctuation would be an empty or hidden name.
                    PatternCase{"{host}", "data:image/png;base64,AAAA", 5, "image_5.jpg"},
                    PatternCase{"{host}.{ext}", "data:image/png;base64,AAAA", 5, "image_5.jpg"},
                    PatternCase{"{ext}", "https://h/a.png", 6, "image_6.png"},
                    PatternCase{"-_.", "https://h/a.png", 6, "image_6.png"},
                    PatternCase{"{host}", "https://[::1]:8080/a.png", 1, "___1_.png"}));

// An empty pattern is the default one: is_default() holds and apply gives the same name as
// image_file_name for the same position.
TEST(NamePattern, EmptyPatternGivesTheDefaultNames) {
  auto pattern = NamePattern::parse("");
  ASSERT_TRUE(pattern);
  EXPECT_TRUE(pattern->is_default());
  for (const char* url :
       {"https://example.com/img/photo.JPG?size=large", "https://example.com/", "not a url"})
    EXPECT_EQ(pattern->apply(url, 9, "2026-12-17"), gd::download::image_file_name(url, 9));
}

struct InvalidPatternCase {
  const char* pattern;
  const char* error;
};

void PrintTo(const InvalidPatternCase& c, std::ostream* os) { *os << "'" << c.pattern << "'"; }

class InvalidPattern : public testing::TestWithParam<InvalidPatternCase> {};

// The error text is compared exactly, since the caller shows it to the user as it stands.
TEST_P(InvalidPattern, IsRefusedWithAClearMessage) {
  auto pattern = NamePattern::parse(GetParam().pattern);
  ASSERT_FALSE(pattern);
  EXPECT_EQ(pattern.error(), GetParam().error);
}

// An unknown token is answered with the list of allowed ones. A second "{" before any "}" counts
// as unclosed. Padding takes 1 to 10 zeros, so 11 are refused. The last row's text is only 156
// bytes yet is refused for length, so the 255-byte check does not look at the raw pattern alone.
INSTANTIATE_TEST_SUITE_P(
    Table, InvalidPattern,
    testing::Values(
        InvalidPatternCase{"{size}",
                           "Invalid file name pattern: unknown token {size}; use {name}, {ext}, {n}, "
                           "{n:000}, {host} or {date}"},
        InvalidPatternCase{"{}",
                           "Invalid file name pattern: unknown token {}; use {name}, {ext}, {n}, "
                           "{n:000}, {host} or {date}"},
        InvalidPatternCase{"{name", "Invalid file name pattern: \"{\" without a closing \"}\""},
        InvalidPatternCase{"{na{me}", "Invalid file name pattern: \"{\" without a closing \"}\""},
        InvalidPatternCase{"name}", "Invalid file name pattern: \"}\" without an opening \"{\""},
        InvalidPatternCase{"{n:}", "Invalid file name pattern: {n:} pads with 1 to 10 zeros, as in {n:000}"},
        InvalidPatternCase{"{n:0a}",
                           "Invalid file name pattern: {n:0a} pads with 1 to 10 zeros, as in {n:000}"},
        InvalidPatternCase{
            "{n:00000000000}",
            "Invalid file name pattern: {n:00000000000} pads with 1 to 10 zeros, as in {n:000}"},
        InvalidPatternCase{"{date}{date}{date}{date}{date}{date}{date}{date}{date}{date}{date}{date}{date}"
                           "{date}{date}{date}{date}{date}{date}{date}{date}{date}{date}{date}{date}{date}",
                           "Invalid file name pattern: longer than 255 bytes"}));

// The namer remembers every name it has issued and compares them ignoring case, so "X.JPG" clashes
// with "x.jpg" but keeps its own case and becomes "X (3).JPG". The counter carries on across all
// repeats, giving the sixth URL "x (4).jpg".
TEST(FileNamer, RepeatsWithinADownloadGetNumberedBeforeTheExtension) {
  auto pattern = NamePattern::parse("{name}");
  ASSERT_TRUE(pattern);
  FileNamer namer(*pattern, "2026-12-17");
  std::vector<std::string> names;
  for (const char* url : {"https://a/x.jpg", "https://b/x.jpg", "https://c/X.JPG", "https://d/x (2).jpg",
                          "https://e/y.png", "https://f/x.jpg"})
    names.push_back(namer.next(url, static_cast<std::uint32_t>(names.size() + 1)));
  // "x (2).jpg" in an address sanitises to "x_20_2_.jpg", so it takes no number.
  EXPECT_EQ(names, (std::vector<std::string>{"x.jpg", "x (2).jpg", "X (3).JPG", "x_20_2_.jpg", "y.png",
                                             "x (4).jpg"}));
}

// Names the callback reports are skipped (x.jpg and "x (2).jpg", so "(3)" is issued) but are not
// stored as issued. A later call without the callback can therefore still get "x.jpg".
TEST(FileNamer, SkipsNamesTheCallerReportsTaken) {
  FileNamer namer(*NamePattern::parse("{name}"), "2026-12-17");
  const std::function<bool(const std::string&)> on_disk = [](const std::string& name) {
    return name == "x.jpg" || name == "x (2).jpg";
  };
  EXPECT_EQ(namer.next("https://a/x.jpg", 1, on_disk), "x (3).jpg");
  EXPECT_EQ(namer.next("https://a/x.jpg", 2, on_disk), "x (4).jpg");
  EXPECT_EQ(namer.next("https://a/x", 3), "x.jpg");
}

// Names every file system and archive reader takes: no hidden name, no Windows device name,
// at most 255 bytes cut at a character boundary; a name already so is left as it is.
struct SaveableCase {
  std::string pattern;
  std::string url;
  std::string expected;
};

void PrintTo(const SaveableCase& c, std::ostream* os) { *os << "'" << c.pattern << "' on " << c.url; }

class SaveableName : public testing::TestWithParam<SaveableCase> {};

TEST_P(SaveableName, IsMadeSaveable) {
  // Only the first name from a fresh namer is checked, so no repeat numbering mixes in.
  FileNamer namer(*NamePattern::parse(GetParam().pattern), "2026-12-17");
  EXPECT_EQ(namer.next(GetParam().url, 1), GetParam().expected);
}

// 400 bytes, longer than any allowed name, so every row that uses it must be cut.
const std::string kLong(400, 'a');
// 20 ASCII bytes, then 120 two-byte letters: 260 bytes, so a 251-byte cut would split a letter.
const std::string kAccents = [] {
  // 120 two-byte letters make 240 bytes.
  std::string text;
  for (int i = 0; i < 120; ++i) text += "\xC3\xA9";
  return text;
}();

// Device names (CON, aux, nul, Lpt9, COM1) are matched ignoring case on the part before the first
// dot and get a "_" prefix; COM10, console and a.con are left alone. A leading dot also gets "_".
// Cuts keep the extension and stop at 255 bytes: 5 + 246 + 4 and 251 + 4. In the last row 20 + 231
// bytes would split a letter, so the cut falls at 230, giving 254 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveableName,
    testing::Values(SaveableCase{"{name}", "https://h/CON.png", "_CON.png"},
                    SaveableCase{"{name}", "https://h/aux.jpg", "_aux.jpg"},
                    SaveableCase{"{name}", "https://h/nul.tar.jpg", "_nul.tar.jpg"},
                    SaveableCase{"{name}", "https://h/Lpt9.gif", "_Lpt9.gif"},
                    SaveableCase{"{name}", "https://h/COM1", "_COM1.jpg"},
                    SaveableCase{"{name}", "https://h/.hidden.png", "_.hidden.png"},
                    SaveableCase{"{name}", "https://h/COM10.png", "COM10.png"},
                    SaveableCase{"{name}", "https://h/console.png", "console.png"},
                    SaveableCase{"{name}", "https://h/a.con.png", "a.con.png"},
                    SaveableCase{"", "https://h/CON.png", "0001_CON.png"},
                    SaveableCase{"", "https://h/" + kLong + ".png", "0001_" + std::string(246, 'a') + ".png"},
                    SaveableCase{"{name}", "https://h/" + kLong + ".png", std::string(251, 'a') + ".png"},
                    SaveableCase{"{name}" + kAccents, "https://h/abcdefghijklmnopqrst.png",
                                 "abcdefghijklmnopqrst" + kAccents.substr(0, 230) + ".png"}));

// The numbered name must still fit: 250 + ".webp" is 255, and adding " (2)" costs 4 bytes, so the
// stem shrinks to 246.
TEST(FileNamer, NumbersALongNameWithinTheLimit) {
  FileNamer namer(*NamePattern::parse("{name}"), "2026-12-17");
  const std::string url = "https://h/" + std::string(300, 'b') + ".webp";
  EXPECT_EQ(namer.next(url, 1), std::string(250, 'b') + ".webp");
  EXPECT_EQ(namer.next(url, 2), std::string(246, 'b') + " (2).webp");
}

// When the finished name has no extension, as with "png-h", the number goes at its end.
TEST(FileNamer, NumbersANameWithoutExtensionAtItsEnd) {
  FileNamer namer(*NamePattern::parse("{ext}-{host}"), "2026-12-17");
  EXPECT_EQ(namer.next("https://h/a.png", 1), "png-h");
  EXPECT_EQ(namer.next("https://h/b.png", 2), "png-h (2)");
}

}  // namespace
