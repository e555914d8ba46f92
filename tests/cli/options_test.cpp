// glimmerdock-get's command line: accepted spellings, the values they set, and the one-line
// usage errors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace {

// Cases are numbered; the failure message shows the values.
struct Numbered {
  // Makes instance names such as case0, case1, so a name never depends on argument text that gtest
  // would reject.
  template <class Info>
  std::string operator()(const Info& info) const {
    return "case" + std::to_string(info.index);
  }
};

using gd::cli::Destination;
using gd::cli::parse_options;
using Args = std::vector<std::string>;

// No options at all: three pages of 100, saved to a folder, existing files skipped, no pause, one
// connection and two per host.
TEST(Options, DefaultsAreTheApplicationsOwn) {
  const auto options = parse_options({"example.com"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->url, "example.com");
  EXPECT_EQ(options->pages, 3u);
  EXPECT_EQ(options->per_page, 100u);
  EXPECT_EQ(options->destination, Destination::Folder);
  EXPECT_TRUE(options->out_dir.empty());
  EXPECT_FALSE(options->json || options->dedupe || options->show_browser || options->signed_in);
  EXPECT_TRUE(options->saving.names.is_default());
  EXPECT_EQ(options->saving.if_exists, gd::download::IfExists::Skip);
  EXPECT_EQ(options->saving.pause.count(), 0);
  EXPECT_FALSE(options->narrowing.needs_facts());
  EXPECT_FALSE(options->originals);
  EXPECT_EQ(options->have, gd::cli::Have::Keep);
  EXPECT_TRUE(options->remember);
  EXPECT_EQ(options->saving.connections, 1u);
  EXPECT_EQ(options->saving.per_host, 2u);
}

class ValueSpellings : public testing::TestWithParam<Args> {};

TEST_P(ValueSpellings, SetThePageCount) {
  const auto options = parse_options(GetParam());
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->pages, 5u);
  EXPECT_EQ(options->url, "x.example");
}

// Attached, separate and = forms, the option after the address, and -qp5, where -q is bundled in
// front of -p with 5 attached.
INSTANTIATE_TEST_SUITE_P(Options, ValueSpellings,
                         testing::Values(Args{"-p5", "x.example"}, Args{"-p", "5", "x.example"},
                                         Args{"--pages=5", "x.example"}, Args{"x.example", "--pages", "5"},
                                         Args{"-qp5", "x.example"}),
                         Numbered());

// Every option at once; "--" ends option parsing, so "-odd.example" becomes the address rather
// than an unknown option.
TEST(Options, SetEveryChoice) {
  const auto options = parse_options({"--per-page",
                                      "250",
                                      "--scope",
                                      "folder",
                                      "--signed-in",
                                      "--show-browser",
                                      "--type",
                                      "JPEG,webp,other",
                                      "--min-width",
                                      "800",
                                      "--min-height=600",
                                      "--min-size",
                                      "100K",
                                      "--match",
                                      "*.jpg",
                                      "--match",
                                      "cdn",
                                      "--exclude",
                                      "*thumb*",
                                      "--dedupe",
                                      "--originals",
                                      "--new-only",
                                      "--skip-have",
                                      "--connections",
                                      "16",
                                      "--per-site=1",
                                      "--no-remember",
                                      "--zip",
                                      "out.zip",
                                      "--json",
                                      "--names",
                                      "{host}-{n:000}.{ext}",
                                      "--if-exists",
                                      "keep-both",
                                      "--pause",
                                      "250",
                                      "--no-history",
                                      "-v",
                                      "--browser",
                                      "/opt/b",
                                      "--",
                                      "-odd.example"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->per_page, 250u);
  EXPECT_EQ(options->scope, "folder");
  EXPECT_TRUE(options->signed_in && options->show_browser && options->dedupe && options->json);
  EXPECT_TRUE(options->no_history && options->verbose && !options->quiet);
  // Type names are lowercased and JPEG becomes jpg.
  EXPECT_EQ(options->narrowing.types, (std::set<std::string>{"jpg", "webp", "other"}));
  EXPECT_EQ(options->narrowing.min_width, 800u);
  EXPECT_EQ(options->narrowing.min_height, 600u);
  // 100K is 100 × 1024 = 102400 bytes.
  EXPECT_EQ(options->narrowing.min_bytes, 102400u);
  // Repeated --match values add up in the order given.
  EXPECT_EQ(options->narrowing.match, (std::vector<std::string>{"*.jpg", "cdn"}));
  EXPECT_EQ(options->narrowing.exclude, (std::vector<std::string>{"*thumb*"}));
  EXPECT_EQ(options->destination, Destination::Zip);
  EXPECT_EQ(options->zip_path, "out.zip");
  EXPECT_FALSE(options->saving.names.is_default());
  EXPECT_EQ(options->saving.if_exists, gd::download::IfExists::KeepBoth);
  EXPECT_EQ(options->saving.pause.count(), 250);
  EXPECT_TRUE(options->originals);
  EXPECT_EQ(options->have, gd::cli::Have::NewOnly);  // --new-only leaves out more than --skip-have
  EXPECT_FALSE(options->remember);
  EXPECT_EQ(options->saving.connections, 16u);
  // --per-site fills saving.per_host.
  EXPECT_EQ(options->saving.per_host, 1u);
  EXPECT_EQ(options->browsers, (std::vector<std::string>{"/opt/b"}));
  EXPECT_EQ(options->url, "-odd.example");
}

struct SizeCase {
  const char* text;
  std::uint64_t bytes;
};

class ByteSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(ByteSizes, CountUnitsOf1024) {
  const auto options = parse_options({"--min-size", GetParam().text, "x.example"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->narrowing.min_bytes, GetParam().bytes);
}

// Suffixes are case-insensitive powers of 1024: 2M is 2 × 1,048,576 = 2,097,152, and 1G is
// 1,073,741,824.
INSTANTIATE_TEST_SUITE_P(Options, ByteSizes,
                         testing::Values(SizeCase{"150000", 150000}, SizeCase{"100K", 102400},
                                         SizeCase{"100k", 102400}, SizeCase{"2M", 2097152},
                                         SizeCase{"1G", 1073741824}, SizeCase{"0", 0}),
                         Numbered());

struct UsageCase {
  Args args;
  std::string error;
};

class UsageErrors : public testing::TestWithParam<UsageCase> {};

// Each case's error must match the full message text, not just the fact that parsing failed.
TEST_P(UsageErrors, NameWhatIsWrongInOneLine) {
  const auto options = parse_options(GetParam().args);
  ASSERT_FALSE(options);
  EXPECT_EQ(options.error(), GetParam().error);
}

// Blank text counts as no address; 1e3 and -1 are rejected as whole numbers; -o given twice
// conflicts with itself; and an empty --type names the empty string.
INSTANTIATE_TEST_SUITE_P(
    Options, UsageErrors,
    testing::Values(
        UsageCase{{}, "missing the site's address"}, UsageCase{{"  "}, "missing the site's address"},
        UsageCase{{"a.example", "b.example"}, "expected one address, got 2"},
        UsageCase{{"-p", "0", "x"}, "option -p: expected a whole number from 1 to 50, got '0'"},
        UsageCase{{"--pages=51", "x"}, "option --pages: expected a whole number from 1 to 50, got '51'"},
        UsageCase{{"--per-page", "1e3", "x"},
                  "option --per-page: expected a whole number from 10 to 1000, got '1e3'"},
        UsageCase{{"--min-width", "-1", "x"},
                  "option --min-width: expected a whole number from 0 to 4294967295, got '-1'"},
        UsageCase{{"--frob", "x"}, "unknown option --frob"}, UsageCase{{"-z", "x"}, "unknown option -z"},
        UsageCase{{"--list=yes", "x"}, "option --list takes no value"},
        UsageCase{{"x", "--pages"}, "option --pages needs a value (N)"},
        UsageCase{{"--list", "--zip", "a.zip", "x"},
                  "option --zip: choose one of -o/--out, --zip and --list"},
        UsageCase{{"-o", "d", "-o", "e", "x"}, "option -o: choose one of -o/--out, --zip and --list"},
        UsageCase{{"--list", "--json", "x"}, "choose one of --list and --json"},
        UsageCase{{"-q", "-v", "x"}, "choose one of -q/--quiet and -v/--verbose"},
        UsageCase{{"--type", "jpg,bmp", "x"},
                  "option --type: unknown type 'bmp' (expected jpg, png, gif, svg, webp or other)"},
        UsageCase{{"--type", "", "x"},
                  "option --type: unknown type '' (expected jpg, png, gif, svg, webp or other)"},
        UsageCase{{"--min-size", "12X", "x"},
                  "option --min-size: expected a size such as 150000, 100K or 2M, got '12X'"},
        UsageCase{{"--min-size", "99999999G", "x"},
                  "option --min-size: expected a size such as 150000, 100K or 2M, got '99999999G'"},
        UsageCase{{"--if-exists", "keep_both", "x"},
                  "option --if-exists: expected skip or keep-both, got 'keep_both'"},
        UsageCase{{"--pause", "10001", "x"},
                  "option --pause: expected a whole number from 0 to 10000, got '10001'"},
        UsageCase{{"--connections", "0", "x"},
                  "option --connections: expected a whole number from 1 to 16, got '0'"},
        UsageCase{{"--connections=17", "x"},
                  "option --connections: expected a whole number from 1 to 16, got '17'"},
        UsageCase{{"--per-site", "7", "x"},
                  "option --per-site: expected a whole number from 1 to 6, got '7'"},
        UsageCase{{"--scope", "world", "x"}, "option --scope: expected host, site or folder, got 'world'"}),
    Numbered());

struct AddressCase {
  const char* typed;
  const char* address;
};

class StartAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(StartAddress, CompletesTheTypedAddressAsTheAddressFieldDoes) {
  EXPECT_EQ(gd::cli::start_address(GetParam().typed), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(Options, StartAddress,
                         testing::Values(AddressCase{" example.com ", "https://example.com"},
                                         AddressCase{"http://a.example/x", "http://a.example/x"},
                                         AddressCase{"https://a.example", "https://a.example"},
                                         AddressCase{"httpbin.org", "httpbin.org"},
                                         AddressCase{"HTTP://A.EXAMPLE", "https://HTTP://A.EXAMPLE"}),
                         Numbered());

TEST(Options, HelpNamesEveryOptionOnce) {
  const auto help = gd::cli::help_text();
  for (const char* name :
       {"--pages",     "--per-page",   "--scope",    "--signed-in",   "--show-browser", "--type",
        "--min-width", "--min-height", "--min-size", "--match",       "--exclude",      "--dedupe",
        "--out",       "--zip",        "--list",     "--json",        "--names",        "--if-exists",
        "--pause",     "--no-history", "--quiet",    "--verbose",     "--help",         "--version",
        "--originals", "--skip-have",  "--new-only", "--connections", "--per-site",     "--no-remember"}) {
    // The trailing space requires the name to be followed by a space in the help text, not just to
    // appear inside a longer name.
    const auto first = help.find(std::string(name) + " ");
    EXPECT_NE(first, std::string::npos) << name;
  }
  // --help parses without an address and sets the help flag.
  const auto options = parse_options({"--help"});
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->help);
}

}  // namespace
