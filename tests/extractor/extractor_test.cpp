// The built extractor, run as the application runs it, against a fixture site on 127.0.0.1
// with Debian's Chromium.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "sidecar_harness.h"
#include "support/temp_dir.h"

namespace gd::testing {
namespace {

using gd::test::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

// The usage text the extractor must print to standard error after every refused command line,
// directly after the line that names the problem.
const std::string kUsage =
    "usage: extractor --url URL --max-pages N --max-images N --headless|--headed --chrome-path PATH\n";

// A finished run passes only with exit code 0, a last line that is exactly the done record, and no
// error record anywhere. Its ASSERTs return only from this helper, so the calling test still runs
// its own checks after a failure. A bad exit code prints standard error and the last output line
// alongside the failure.
void expect_done(const SidecarResult& result) {
  ASSERT_EQ(result.exit_code, 0) << result.stderr_text
                                 << (result.stdout_lines.empty() ? "" : result.stdout_lines.back());
  ASSERT_FALSE(result.stdout_lines.empty());
  EXPECT_EQ(result.stdout_lines.back(), R"({"type":"done"})");
  EXPECT_THAT(result.records_of("error"), IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Command line

struct CommandLineCase {
  // args is the whole command line given to the extractor. problem is the text expected between
  // "extractor: " and the usage.
  const char* name;
  std::vector<std::string> args;
  std::string problem;
};

void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

class ExtractorCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// Every refusal must exit with code 2, write nothing to standard output, and print exactly one
// problem line followed by kUsage.
TEST_P(ExtractorCommandLine, RefusesWithUsageAndExitCode2) {
  const auto result = run_sidecar(GetParam().args);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_THAT(result.stdout_lines, IsEmpty());
  EXPECT_EQ(result.stderr_text, "extractor: " + GetParam().problem + "\n" + kUsage);
}

// A command line that passes every check. Each refused case is built from it by one change, so
// only that change can cause the refusal. None of the tests using it gets as far as loading the
// address.
const std::vector<std::string> kValid = {"--url",      "http://127.0.0.1:9/", "--max-pages",
                                         "2",          "--max-images",        "10",
                                         "--headless", "--chrome-path",       "/usr/bin/chromium"};

// Returns a copy of args in which the element after option is set to value. option must be present
// and must have an element after it.
std::vector<std::string> replaced(std::vector<std::string> args, const std::string& option,
                                  const std::string& value) {
  const auto at = std::find(args.begin(), args.end(), option);
  *(at + 1) = value;
  return args;
}

// Returns a copy of args without option, and also without its value when with_value is set. option
// must be present.
std::vector<std::string> without(std::vector<std::string> args, const std::string& option, bool with_value) {
  const auto at = std::find(args.begin(), args.end(), option);
  args.erase(at, at + (with_value ? 2 : 1));
  return args;
}

// Returns a copy of args with more appended, so a repeated option lands after the first one and
// the extractor reads it second.
std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// --max-pages must be a whole number from 1 to 1000 and --max-images one from 1 to 100000. So 0,
// 2.5, ten and -5 are refused, and so is 4294967297, which is 2^32 + 1 and would become 1 if cut
// to 32 bits. A repeated option, both window modes, and an option left without a value at the end
// each get their own wording.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractorCommandLine,
    ::testing::Values(
        CommandLineCase{"Nothing", {}, "--url is missing"},
        CommandLineCase{"UnknownOption", plus(kValid, {"--depth", "3"}), "unknown argument '--depth'"},
        CommandLineCase{"PageLimitZero", replaced(kValid, "--max-pages", "0"),
                        "--max-pages takes a whole number from 1 to 1000, not '0'"},
        CommandLineCase{"PageLimitFraction", replaced(kValid, "--max-pages", "2.5"),
                        "--max-pages takes a whole number from 1 to 1000, not '2.5'"},
        CommandLineCase{"PageLimitHuge", replaced(kValid, "--max-pages", "4294967297"),
                        "--max-pages takes a whole number from 1 to 1000, not '4294967297'"},
        CommandLineCase{"ImageLimitWord", replaced(kValid, "--max-images", "ten"),
                        "--max-images takes a whole number from 1 to 100000, not 'ten'"},
        CommandLineCase{"ImageLimitNegative", replaced(kValid, "--max-images", "-5"),
                        "--max-images takes a whole number from 1 to 100000, not '-5'"},
        CommandLineCase{"NoWindowMode", without(kValid, "--headless", false),
                        "--headless or --headed is missing"},
        CommandLineCase{"TwoWindowModes", plus(kValid, {"--headed"}),
                        "the window mode is given twice: --headed"},
        CommandLineCase{"NoBrowserPath", without(kValid, "--chrome-path", true), "--chrome-path is missing"},
        CommandLineCase{"ValueMissingAtEnd", plus(without(kValid, "--chrome-path", true), {"--chrome-path"}),
                        "--chrome-path needs a value"},
        CommandLineCase{"UrlTwice", plus(kValid, {"--url", "http://127.0.0.1:9/other"}),
                        "--url is given twice"}),
    [](const auto& test) { return std::string(test.param.name); });

// A browser path that does not exist is caught before anything starts: exit code 1, no records,
// and a single line on standard error.
TEST(ExtractorBrowser, MissingBrowserSaysBrowserNotFoundAndExits1) {
  const auto result = run_sidecar(replaced(kValid, "--chrome-path", "/nonexistent/chromium"));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.stdout_lines, IsEmpty());
  EXPECT_EQ(result.stderr_text, "extractor: browser not found at /nonexistent/chromium\n");
}

// /bin/true exists but exits at once, so the failure appears only when the extractor first talks
// to it. It is reported as an error record on standard output with exit code 3, not as a
// command-line refusal.
TEST(ExtractorBrowser, ProgramThatIsNoBrowserGivesAnErrorRecord) {
  const auto result = run_sidecar(replaced(kValid, "--chrome-path", "/bin/true"));
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_THAT(result.stdout_lines,
              ElementsAre(R"({"type":"error","message":"Cannot drive the browser: Browser.getVersion: )"
                          R"(the browser has closed the connection"})"));
}

// ---------------------------------------------------------------------------------------------
// What counts as an image: one fixture page per way of embedding one.

struct ImageFormCase {
  // page is the fixture page that is crawled on its own. Every entry of expected must be among the
  // reported images, and no entry of not_expected may be.
  const char* name;
  std::string page;
  std::vector<std::string> expected;      // paths on the fixture server, or data: URLs
  std::vector<std::string> not_expected;  // same
};

void PrintTo(const ImageFormCase& c, std::ostream* out) { *out << c.name; }

class ExtractorImages : public ::testing::TestWithParam<ImageFormCase> {};

// Each form is crawled as a one-page crawl with an image limit of 100, so only that page's images
// are reported.
TEST_P(ExtractorImages, FindsEveryImageOfTheForm) {
  SiteServer site;
  const auto result = run_sidecar(crawl_args(site.url(GetParam().page), 1, 100));
  expect_done(result);
  const auto images = result.images();
  // "other:" stands for the fixture server under another host name: another site.
  auto absolute = [&](const std::string& path) {
    if (path.starts_with("data:")) return path;
    if (path.starts_with("other:")) return "http://localhost:" + std::to_string(site.port()) + path.substr(6);
    return site.url(path);
  };
  for (const auto& path : GetParam().expected) EXPECT_THAT(images, Contains(absolute(path)));
  for (const auto& path : GetParam().not_expected) EXPECT_THAT(images, Not(Contains(absolute(path))));
  // No image may be reported twice, so the set built from the list must be as large as the list.
  EXPECT_EQ(std::set<std::string>(images.begin(), images.end()).size(), images.size())
      << "an image reported twice";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ExtractorImages,
    ::testing::Values(
        ImageFormCase{"ImgSrc", "/forms/img.html", {"/img/img-src.png"}, {}},
        ImageFormCase{"SrcsetLargestCandidate",
                      "/forms/srcset.html",
                      {"/img/srcset-large.png", "/img/density-3x.png"},
                      {"/img/srcset-medium.png", "/img/density-2x.png"}},
        ImageFormCase{"PictureSource", "/forms/picture.html", {"/img/picture-2x.webp"}, {}},
        ImageFormCase{"LazyAttributes",
                      "/forms/lazy.html",
                      {"/img/lazy-data-src.png", "/img/lazy-srcset-2x.png", "/img/lazy-original.png",
                       "/img/lazy-lazy-src.png", "/img/lazy-bg.jpg", "/img/lazy-bg-url.jpg"},
                      {"/forms/img.html"}},
        ImageFormCase{"CssBackgrounds",
                      "/forms/css.html",
                      {"/img/css-sheet.png", "/img/css-inline.png", "/img/css-before.png",
                       "/img/css-after.png", "/img/css-hover.png"},
                      {}},
        ImageFormCase{"SvgImage", "/forms/svg.html", {"/img/svg-href.png", "/img/svg-xlink.png"}, {}},
        ImageFormCase{"VideoPoster", "/forms/poster.html", {"/img/video-poster.jpg"}, {}},
        ImageFormCase{
            "InputTypeImage", "/forms/input.html", {"/img/input-image.png"}, {"/img/not-an-input-image.png"}},
        ImageFormCase{"IconsAndSocialMeta",
                      "/forms/icons.html",
                      {"/img/icon.png", "/img/apple-touch.png", "/img/og.png", "/img/twitter.png"},
                      {}},
        ImageFormCase{"OpenShadowRoot", "/forms/shadow.html", {"/img/shadow.png", "/img/shadow-bg.png"}, {}},
        ImageFormCase{"SameOriginFrame", "/forms/frame.html", {"/img/frame.png"}, {}},
        // A data: picture of at most 2 x 2 pixels is a spacer or a stand-in, never reported.
        ImageFormCase{"DataUrl",
                      "/forms/data.html",
                      {"data:image/"
                       "png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAFklEQVR42mMwaPhAEmIY1TCqYf"
                       "hqAABoVKAQJFbgdAAAAABJRU5ErkJggg=="},
                      {"data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="}},
        ImageFormCase{"FullSizeLinkedFromThumbnail",
                      "/forms/linked.html",
                      {"/img/linked-full.jpg", "/img/linked-thumb.jpg"},
                      {}},
        ImageFormCase{"SeenOnlyOnTheNetwork", "/forms/network.html", {"/img/network-only.png"}, {}},
        ImageFormCase{"InfiniteScroll",
                      "/forms/scroll.html",
                      {"/img/scroll-batch-1.png", "/img/scroll-batch-2.png", "/img/scroll-batch-3.png"},
                      {}},
        ImageFormCase{"InfiniteScrollThatComesLate",
                      "/forms/feed.html",
                      {"/img/feed-batch-1.png", "/img/feed-batch-2.png"},
                      {}},
        ImageFormCase{"AddedOnATimer", "/forms/timed.html", {"/img/timed.png"}, {}},
        ImageFormCase{"BehindDialogsAndPopups", "/forms/dialogs.html", {"/img/after-dialogs.png"}, {}},
        // Fetched and failed: not reported. Never fetched: reported, as nothing says it fails.
        ImageFormCase{"OnlyReferencesThatServeAPicture",
                      "/forms/broken.html",
                      {"/img/fine.png", "/typed-as-text/real.png", "/missing/never-fetched.png"},
                      {"/missing/gone.png", "/html-body/photo.png", "/missing/bg.png"}},
        // Named only by a script, on timers longer than the crawl waits; each is asked for first.
        ImageFormCase{"NamedInAScriptAndAnswering",
                      "/named/slideshow.html",
                      {"/img/slide-1.jpg", "/img/slide-2.webp", "other:/img/slide-other-site.png"},
                      {"/missing/slide-gone.jpg", "/html-body/slide-page.png"}},
        ImageFormCase{"NamedInAJsonBlockOrADataList",
                      "/named/gallery.html",
                      {"/img/gallery-1.jpg", "/img/gallery-2.png", "/img/list-1.png", "/img/list-2.png"},
                      {"/named/caption.png"}},
        ImageFormCase{"NamedOnlyForSharing", "/named/og.html", {"/img/og-only.jpg"}, {}},
        // A lazy loader's stand-in, in data: or as a file, before and after the swap.
        ImageFormCase{
            "LazyLoaderWithoutItsStandIns",
            "/named/lazy.html",
            {"/img/lazy-real-1.png", "/img/lazy-real-2.png", "/img/lazy-real-3.png", "/img/lazy-real-4.png"},
            {"/img/grey.gif",
             "data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="}}),
    [](const auto& test) { return std::string(test.param.name); });

// All of them answer; how many are asked for within the time the page has depends on the
// machine, but never more than five hundred, and in the page's order.
TEST(ExtractorNamedPictures, APageNamingThousandsIsAskedForItsFirstFiveHundredAtMost) {
  // The page names 2000 pictures and the crawl allows 5000, so the cap of 500 checked below comes
  // from the extractor, not from the limit. Comparing images[i] with named-(i+1) requires the
  // result to be an unbroken prefix of the page's order: images[0] is named-1.png, images[1] is
  // named-2.png, and so on.
  SiteServer site;
  const auto result = run_sidecar(crawl_args(site.url("/named-many/2000"), 1, 5000));
  expect_done(result);
  const auto images = result.images();
  ASSERT_FALSE(images.empty());
  ASSERT_LE(images.size(), 500u);
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(images[i], site.url("/img/named-" + std::to_string(i + 1) + ".png"));
  }
}

// ElementsAre allows exactly one picture, the poster the page gives, and so rules out any other
// image the video element could bring.
TEST(ExtractorImagesOfTheBrowser, MediaControlsGiveNoPicture) {
  SiteServer site;
  const auto result = run_sidecar(crawl_args(site.url("/forms/video.html"), 1, 100));
  expect_done(result);
  EXPECT_THAT(result.images(), ElementsAre(site.url("/img/video-controls-poster.png")));
}

// ---------------------------------------------------------------------------------------------
// Output records

TEST(ExtractorRecords, ManyLargeDataAddressesAreSplitOverLinesOfAtMostOneMebibyte) {
  // No output line may exceed 1 << 20 bytes, which is 1048576. The page's data: addresses are
  // large enough that this forces at least two images records, yet exactly three svg data
  // addresses must arrive in total.
  SiteServer site;
  const auto result = run_sidecar(crawl_args(site.url("/forms/big-data.html"), 1, 100));
  expect_done(result);
  for (const auto& line : result.stdout_lines) EXPECT_LE(line.size(), std::size_t{1} << 20);
  EXPECT_GE(result.records_of("images").size(), 2u);
  const auto images = result.images();
  EXPECT_EQ(std::count_if(images.begin(), images.end(),
                          [](const std::string& url) { return url.starts_with("data:image/svg+xml,"); }),
            3);
}

// ---------------------------------------------------------------------------------------------
// Crawling

std::vector<std::string> page_addresses(const SidecarResult& result) {
  std::vector<std::string> addresses;
  for (const auto& record : result.records_of("progress")) {
    const std::string message = record.at("message");
    const auto start = message.find(": ") + 2;
    addresses.push_back(message.substr(start, message.find(" - ") - start));
  }
  return addresses;
}

TEST(ExtractorCrawl, VisitsEachPageOfTheSiteOnceAndNothingElse) {
  SiteServer site;
  // A page limit of 50 is far above the site's six pages, so the pages found are the whole
  // in-scope site.
  const auto result = run_sidecar(crawl_args(site.url("/crawl/index.html"), 50, 100));
  expect_done(result);
  const auto addresses = page_addresses(result);
  ASSERT_FALSE(addresses.empty());
  // The start page must be reported first. The multiset comparison below fails if any page is
  // visited twice.
  EXPECT_EQ(addresses.front(), site.url("/crawl/index.html"));
  // Not the other host, the fragment link, the PDF, the mail link or the page answering 404.
  EXPECT_EQ(std::multiset<std::string>(addresses.begin(), addresses.end()),
            (std::multiset<std::string>{site.url("/crawl/index.html"), site.url("/crawl/a.html"),
                                        site.url("/crawl/b.html"), site.url("/crawl/c.html"),
                                        site.url("/crawl/d.html"), site.url("/crawl/e.html")}));
  // The total is an estimate that counts queued pages, some of which may fail to load.
  const auto progress = result.records_of("progress");
  // page rises by one with each record, and total_pages never falls below it and never exceeds the
  // page limit of 50.
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].at("page"), i + 1);
    EXPECT_GE(progress[i].at("total_pages"), i + 1);
    EXPECT_LE(progress[i].at("total_pages"), 50);
  }

  const auto images = result.images();
  // A logo shared by several pages is reported once for the whole crawl, and the last record's
  // total_images must equal the number of images reported.
  EXPECT_EQ(std::count(images.begin(), images.end(), site.url("/img/shared-logo.png")), 1);
  EXPECT_THAT(images, Not(Contains(site.url("/img/offsite.png"))));
  EXPECT_THAT(images, Contains(site.url("/img/page-e.png")));
  EXPECT_EQ(progress.back().at("total_images"), images.size());
}

TEST(ExtractorCrawl, StopsAtThePageLimit) {
  SiteServer site;
  // With a limit of 3, exactly three distinct pages are read, no estimate passes 3, and one images
  // record arrives per page.
  const auto result = run_sidecar(crawl_args(site.url("/crawl/index.html"), 3, 100));
  expect_done(result);
  const auto addresses = page_addresses(result);
  EXPECT_EQ(addresses.size(), 3u);
  EXPECT_EQ(std::set<std::string>(addresses.begin(), addresses.end()).size(), 3u);
  for (const auto& record : result.records_of("progress")) EXPECT_LE(record.at("total_pages"), 3);
  EXPECT_EQ(result.records_of("images").size(), 3u);
}

TEST(ExtractorCrawl, TakesAtMostTheImageLimitOfAPageInDocumentOrder) {
  SiteServer site;
  // An image limit of 5 keeps the first five pictures in document order. The first output line is
  // then checked byte for byte, which fixes the order of the members and the wording of the
  // message.
  const auto result = run_sidecar(crawl_args(site.url("/forms/many.html"), 1, 5));
  expect_done(result);
  EXPECT_THAT(result.images(), ElementsAre(site.url("/img/many-1.png"), site.url("/img/many-2.png"),
                                           site.url("/img/many-3.png"), site.url("/img/many-4.png"),
                                           site.url("/img/many-5.png")));
  ASSERT_EQ(result.records_of("progress").size(), 1u);
  EXPECT_EQ(
      result.stdout_lines[0],
      R"({"type":"progress","page":1,"total_pages":1,"new_images":5,"total_images":5,"message":"Page 1 of 1: )" +
          site.url("/forms/many.html") + R"( - 5 new images, 5 in total"})");
}

TEST(ExtractorCrawl, TheStartPageIsPageOneThoughAPageItLinksToIsReadSooner) {
  SiteServer site;
  // The start page's picture is served from a /slow/ path and must still be found. Meanwhile the
  // linked page, read sooner, is still numbered second.
  const auto result = run_sidecar(crawl_args(site.url("/first/index.html"), 10, 100));
  expect_done(result);
  EXPECT_THAT(page_addresses(result),
              ElementsAre(site.url("/first/index.html"), site.url("/forms/img.html")));
  EXPECT_THAT(result.images(), Contains(site.url("/slow/img/late-start.png")));
}

TEST(ExtractorCrawl, FollowsARedirectOfTheStartPage) {
  SiteServer site;
  // The first reported address is where the redirect led, not the /redirect/ address that was
  // requested.
  const auto result = run_sidecar(crawl_args(site.url("/redirect/crawl/index.html"), 2, 100));
  expect_done(result);
  const auto addresses = page_addresses(result);
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_EQ(addresses[0], site.url("/crawl/index.html"));
  EXPECT_THAT(result.images(), Contains(site.url("/img/home.png")));
}

// A crawl command line with an image limit of 100, with extra options such as --scope appended
// after it.
std::vector<std::string> crawl_args_with(const std::string& url, unsigned max_pages,
                                         const std::vector<std::string>& more) {
  return plus(crawl_args(url, max_pages, 100), more);
}

// args are the scope options added to the crawl, and pages is the exact multiset of pages the
// crawl must visit.
struct ScopeCase {
  const char* name;
  std::vector<std::string> args;
  std::multiset<std::string> pages;  // paths on the fixture server
};

void PrintTo(const ScopeCase& c, std::ostream* out) { *out << c.name; }

class ExtractorScope : public ::testing::TestWithParam<ScopeCase> {};

// Whatever the scope, a link that redirects to another host is no page of the crawl.
TEST_P(ExtractorScope, VisitsThePagesWithinTheScopeAfterRedirects) {
  // A limit of ten pages is more than any scope here holds, so the scope alone decides which pages
  // are visited. No reported image may contain "offsite".
  SiteServer site;
  const auto result = run_sidecar(crawl_args_with(site.url("/scope/index.html"), 10, GetParam().args));
  expect_done(result);
  const auto addresses = page_addresses(result);
  std::multiset<std::string> expected;
  for (const auto& path : GetParam().pages) expected.insert(site.url(path));
  EXPECT_EQ(std::multiset<std::string>(addresses.begin(), addresses.end()), expected);
  EXPECT_THAT(result.images(), Not(Contains(::testing::HasSubstr("offsite"))));
}

// Without --scope the crawl matches --scope site here: both also reach /forms/img.html outside
// /scope/. --scope folder keeps only the pages under /scope/.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractorScope,
    ::testing::Values(
        ScopeCase{"HostByDefault", {}, {"/scope/index.html", "/scope/inner/page.html", "/forms/img.html"}},
        ScopeCase{
            "Site", {"--scope", "site"}, {"/scope/index.html", "/scope/inner/page.html", "/forms/img.html"}},
        ScopeCase{"Folder", {"--scope", "folder"}, {"/scope/index.html", "/scope/inner/page.html"}}),
    [](const auto& test) { return std::string(test.param.name); });

// The browser is stopped at the redirect, before the other host's page loads, and says so.
TEST(ExtractorScopeKept, ADocumentLeavingTheScopeIsStoppedBeforeItLoads) {
  // The skip appears only on standard error and names both the link and where it would lead, here
  // the fixture server under localhost instead of 127.0.0.1.
  SiteServer site;
  const auto result = run_sidecar(crawl_args(site.url("/scope/index.html"), 10, 100));
  expect_done(result);
  EXPECT_THAT(result.stderr_text,
              ::testing::HasSubstr("extractor: skipped " + site.url("/away/crawl/offsite.html") +
                                   ": it leads outside the crawl's scope, to http://localhost:" +
                                   std::to_string(site.port()) + "/crawl/offsite.html\n"));
}

// ---------------------------------------------------------------------------------------------
// A start page that cannot be loaded

struct StartFailureCase {
  // url builds the start address from the running fixture server, and message builds the exact
  // error text from that address.
  const char* name;
  std::function<std::string(const SiteServer&)> url;
  std::function<std::string(const std::string& url)> message;
};

void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

class ExtractorStartFailure : public ::testing::TestWithParam<StartFailureCase> {};

// A start page that cannot be loaded ends the run with exit code 3 and a single error record as
// the only output line. Standard error is printed if more lines appear.
TEST_P(ExtractorStartFailure, SendsOneErrorRecordAndNoDone) {
  SiteServer site;
  const std::string url = GetParam().url(site);
  const auto result = run_sidecar(crawl_args(url, 3, 10));
  EXPECT_EQ(result.exit_code, 3);
  ASSERT_EQ(result.stdout_lines.size(), 1u) << result.stderr_text;
  EXPECT_EQ(result.records()[0], (nlohmann::json{{"type", "error"}, {"message", GetParam().message(url)}}));
}

// A refused connection and an HTTP error status each carry their reason after the address.
// Addresses without an http or https scheme, including file: ones, share a single message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractorStartFailure,
    ::testing::Values(
        StartFailureCase{
            "Unreachable",
            [](const SiteServer&) { return "http://127.0.0.1:" + std::to_string(closed_port()) + "/"; },
            [](const std::string& url) { return "Cannot load " + url + ": net::ERR_CONNECTION_REFUSED"; }},
        StartFailureCase{
            "HttpErrorStatus", [](const SiteServer& site) { return site.url("/missing.html"); },
            [](const std::string& url) { return "Cannot load " + url + ": the server answered HTTP 404"; }},
        StartFailureCase{"NoScheme", [](const SiteServer&) { return std::string("example.com"); },
                         [](const std::string& url) {
                           return "Cannot load " + url +
                                  ": not a web address (it must start with http:// or https://)";
                         }},
        StartFailureCase{"FileAddress", [](const SiteServer&) { return std::string("file:///etc/passwd"); },
                         [](const std::string& url) {
                           return "Cannot load " + url +
                                  ": not a web address (it must start with http:// or https://)";
                         }}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------
// The browser and its profile end with the sidecar

TEST(ExtractorLifetime, LeavesNoBrowserProcessOrProfileAfterDone) {
  SiteServer site;
  TempDir temp;
  // Passing temp.path() as the sidecar's folder lets the test look under it for browser processes
  // and leftover files once the run has ended.
  Sidecar sidecar(crawl_args(site.url("/forms/img.html"), 1, 10), temp.path());
  expect_done(sidecar.finish(150s));
  EXPECT_THAT(browser_processes_under(temp.path()), IsEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST(ExtractorLifetime, SigkillMidCrawlLeavesNoBrowserProcessOrProfile) {
  SiteServer site;
  TempDir temp;
  Sidecar sidecar(crawl_args(site.url("/crawl/index.html"), 50, 100), temp.path());
  // Waits for the first output line, which must be a progress record, so the browser is known to
  // be running before the sidecar is killed.
  const auto first = sidecar.next_line(120s);
  ASSERT_TRUE(first.has_value());
  ASSERT_THAT(*first, ::testing::HasSubstr(R"("type":"progress")"));
  ASSERT_THAT(browser_processes_under(temp.path()), Not(IsEmpty())) << "the browser should be running now";

  // SIGKILL gives the sidecar no chance to clean up, and exit_code then holds no value because the
  // process did not exit normally.
  sidecar.kill_hard();
  const auto result = sidecar.finish(30s);
  EXPECT_FALSE(result.exit_code.has_value());
  // The cleanup runs on after the sidecar has gone; it must finish within a bounded time.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Polls every 100 ms, for at most 20 s, until no browser process is left and the folder is
  // empty. The checks after the loop then report whichever condition still fails.
  while (std::chrono::steady_clock::now() < deadline &&
         (!browser_processes_under(temp.path()).empty() || !std::filesystem::is_empty(temp.path()))) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_THAT(browser_processes_under(temp.path()), IsEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST(ExtractorLifetime, ABrowserThatDiesAfterPageTwoKeepsWhatWasFound) {
  SiteServer site;
  TempDir temp;
  Sidecar sidecar(crawl_args(site.url("/kill/index.html"), 10, 100), temp.path());
  // The third and fourth pages answer only after twenty seconds.
  for (int progress = 0; progress < 2;) {
    const auto line = sidecar.next_line(120s);
    ASSERT_TRUE(line.has_value()) << "no second page";
    if (line->find(R"("type":"progress")") != std::string::npos) ++progress;
  }
  // Kills every browser process found under the temp folder while the crawl is still waiting on
  // the slow third page.
  for (const pid_t browser : browser_processes_under(temp.path())) kill(browser, SIGKILL);

  const auto result = sidecar.finish(60s);
  // The run must still end with done and exit code 0 and keep both pages' images. A third progress
  // record, with page 2 and total_images 2, reports that the crawl stopped early.
  expect_done(result);
  EXPECT_THAT(result.images(),
              ElementsAre(site.url("/img/kill-first.png"), site.url("/img/kill-second.png")));
  EXPECT_THAT(result.stderr_text,
              ::testing::HasSubstr("extractor: the browser ended unexpectedly after page 2 of "));
  const auto progress = result.records_of("progress");
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_THAT(progress[2].at("message").get<std::string>(),
              ::testing::StartsWith("Stopped early: the browser ended unexpectedly after page 2 of "));
  EXPECT_EQ(progress[2].at("page"), 2);
  EXPECT_EQ(progress[2].at("total_images"), 2);
}

// The browser's temporary files hold a socket, whose path the system bounds to 107 bytes.
class ExtractorLongPaths : public ::testing::TestWithParam<const char*> {};

TEST_P(ExtractorLongPaths, CrawlsWhateverTheLengthOfTheFolder) {
  SiteServer site;
  TempDir temp;
  std::string folder = temp.path().string() + "/";
  // Pads the folder to exactly 100 characters: after a 9-character prefix such as "/tmp/abc/", 91
  // x's follow. A prefix of 99 characters or more gets a single x and fails the size check below.
  folder += std::string(100 - std::min<std::size_t>(folder.size(), 99), 'x');
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  ASSERT_EQ(folder.size(), 100u);
  const std::string variable = GetParam();
  // For TMPDIR the long folder becomes the sidecar's temporary folder itself. For HOME the short
  // temp folder stays, and only HOME points at the long one.
  const std::string temporary = variable == "TMPDIR" ? folder : temp.path().string();
  Sidecar sidecar(crawl_args(site.url("/forms/img.html"), 1, 10), temporary, {{variable, folder}});
  const auto result = sidecar.finish(150s);
  expect_done(result);
  EXPECT_THAT(result.images(), ElementsAre(site.url("/img/img-src.png")));
  EXPECT_THAT(browser_processes_under(temporary), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Variables, ExtractorLongPaths, ::testing::Values("TMPDIR", "HOME"));

// Every request the browser makes to another host goes to a proxy that logs it and forwards
// nothing; the site itself, on 127.0.0.1, is reached directly.
TEST(ExtractorNetwork, TheBrowserContactsOnlyWhatThePagesLoad) {
  SiteServer site;
  TempDir temp;
  const std::string log = temp.path().string() + "/proxy.log";
  // A second fixture server runs the dead-end proxy script, which writes each request it receives
  // to the log.
  SiteServer proxy("dead_end_proxy.py", log);
  // Every proxy variable points at that proxy, and no_proxy is emptied so the environment exempts
  // no host.
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  Sidecar sidecar(
      crawl_args(site.url("/quiet/index.html"), 2, 10), temp.path(),
      {{"http_proxy", address}, {"https_proxy", address}, {"all_proxy", address}, {"no_proxy", ""}});
  const auto result = sidecar.finish(150s);
  expect_done(result);
  EXPECT_EQ(page_addresses(result).size(), 2u);
  // The page's own picture on another host was asked for, and failed: it is not reported.
  EXPECT_THAT(result.images(), ElementsAre(site.url("/img/quiet.png"), site.url("/img/img-src.png")));
  // The log holds one line per request. Exactly one is allowed: the picture on another host.
  std::ifstream in(log);
  std::vector<std::string> requested;
  for (std::string line; std::getline(in, line);) requested.push_back(line);
  EXPECT_THAT(requested, ElementsAre("http://pictures.example/elsewhere.png"));
}

// ---------------------------------------------------------------------------------------------
// A saved profile

std::vector<std::string> with_profile(std::vector<std::string> args, const std::string& profile) {
  // Appends --profile with the folder of a saved profile, which stays in place between runs.
  return plus(std::move(args), {"--profile", profile});
}

TEST(ExtractorProfile, ASavedProfileKeepsACookieFromOneRunToTheNext) {
  SiteServer site;
  TempDir data;
  const std::string profile = data.path().string() + "/browser-profile";
  // The first run sets the cookie in the saved profile. The second run on the same profile must
  // show the picture served when the cookie is present.
  expect_done(run_sidecar(with_profile(crawl_args(site.url("/cookie/set.html"), 1, 10), profile)));
  const auto kept = run_sidecar(with_profile(crawl_args(site.url("/cookie/show.html"), 1, 10), profile));
  expect_done(kept);
  EXPECT_THAT(kept.images(), ElementsAre(site.url("/img/cookie-kept.png")));
  // A throw-away profile starts without it.
  const auto fresh = run_sidecar(crawl_args(site.url("/cookie/show.html"), 1, 10));
  expect_done(fresh);
  EXPECT_THAT(fresh.images(), ElementsAre(site.url("/img/cookie-none.png")));
}

// Each link of /signed/index.html but one ends the session its own way (path, query, text in four
// languages, a removal, rel=nofollow), and each of those pages expires the sign-in cookie.
TEST(ExtractorProfile, ASignedInCrawlFollowsNoLinkThatCouldEndTheSession) {
  SiteServer site;
  TempDir data;
  const std::string profile = data.path().string() + "/browser-profile";
  // Signs in by setting the cookie first, then crawls with the same profile. The third run then
  // proves the cookie survived the crawl.
  expect_done(run_sidecar(with_profile(crawl_args(site.url("/cookie/set.html"), 1, 10), profile)));
  const auto crawled = run_sidecar(with_profile(crawl_args(site.url("/signed/index.html"), 20, 10), profile));
  expect_done(crawled);
  const auto addresses = page_addresses(crawled);
  EXPECT_EQ(std::multiset<std::string>(addresses.begin(), addresses.end()),
            (std::multiset<std::string>{site.url("/signed/index.html"), site.url("/signed/kept.html")}));
  const auto kept = run_sidecar(with_profile(crawl_args(site.url("/cookie/show.html"), 1, 10), profile));
  expect_done(kept);
  EXPECT_THAT(kept.images(), ElementsAre(site.url("/img/cookie-kept.png")));
}

TEST(ExtractorProfile, AThrowAwayProfileFollowsEveryLink) {
  SiteServer site;
  // With a throw-away profile the same site gives nine pages, so the two-page result of the
  // signed-in crawl comes from the saved profile alone.
  const auto result = run_sidecar(crawl_args(site.url("/signed/index.html"), 20, 10));
  expect_done(result);
  EXPECT_EQ(page_addresses(result).size(), 9u);
}

std::string command_line(pid_t pid) {
  // Reads the process's arguments from /proc, where NUL bytes separate them. Replacing those with
  // spaces allows a substring search. The result is empty if the process has already gone.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// A saved profile leaves the choice of key store to the browser (the desktop's keyring where one
// runs); a throw-away profile keeps the constant key, so no keyring is ever asked.
TEST(ExtractorProfile, OnlyASavedProfileMayKeepItsKeyInTheDesktopsKeyring) {
  SiteServer site;
  // Runs once with a saved profile and once with a throw-away one, each in its own temp folder.
  for (const bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "saved" : "throw-away");
    TempDir temp;
    auto args = crawl_args(site.url("/slow/forms/img.html"), 1, 10);
    if (saved) args = with_profile(args, temp.path().string() + "/browser-profile");
    Sidecar sidecar(args, temp.path());
    std::string browser_line;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Polls every 50 ms, for up to 60 s, for the browser process started with
    // --remote-debugging-pipe, whose command line is the one checked.
    while (browser_line.empty() && std::chrono::steady_clock::now() < deadline) {
      for (const pid_t pid : browser_processes_under(temp.path())) {
        const std::string line = command_line(pid);
        if (line.find("--remote-debugging-pipe") != std::string::npos) browser_line = line;
      }
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(browser_line.empty()) << "no browser seen";
    // --password-store=basic must appear exactly when the profile is a throw-away one.
    EXPECT_EQ(browser_line.find("--password-store=basic") == std::string::npos, saved) << browser_line;
    expect_done(sidecar.finish(150s));
    if (saved) {
      // A saved profile's Preferences file must turn off both password-manager settings. The
      // defaults of true make a missing key fail the check.
      std::ifstream in(temp.path().string() + "/browser-profile/Default/Preferences");
      const auto preferences = nlohmann::json::parse(in, nullptr, false);
      EXPECT_EQ(preferences.value("credentials_enable_service", true), false);
      EXPECT_EQ(
          preferences.value("profile", nlohmann::json::object()).value("password_manager_enabled", true),
          false);
    }
  }
}

// Another holder of the profile: what the sign-in browser's sidecar does while it is open.
class HeldProfile {
 public:
  // Creates the profile folder and takes an exclusive flock on the file beside it, named profile +
  // ".lock", blocking until the lock is free. O_CLOEXEC keeps the descriptor out of the processes
  // the test starts.
  explicit HeldProfile(const std::string& profile) {
    std::filesystem::create_directories(profile);
    fd_ = open((profile + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(flock(fd_, LOCK_EX), 0);
  }
  ~HeldProfile() { release(); }
  HeldProfile(const HeldProfile&) = delete;
  HeldProfile& operator=(const HeldProfile&) = delete;
  // Closing the descriptor drops the lock. Resetting fd_ to -1 makes a second call, and the
  // destructor after a call, do nothing.
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  // -1 means no lock is held.
  int fd_ = -1;
};

TEST(ExtractorProfile, ASecondSignInBrowserOnTheProfileIsRefused) {
  TempDir data;
  const std::string profile = data.path().string() + "/browser-profile";
  HeldProfile held(profile);
  // A --sign-in run that meets the held lock is refused at once, with exit code 3 and a single
  // error record, rather than waiting.
  const auto result = run_sidecar({"--sign-in", "--url", "http://127.0.0.1:9/", "--profile", profile,
                                   "--chrome-path", "/usr/bin/chromium"});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_THAT(
      result.stdout_lines,
      ElementsAre(R"({"type":"error","message":"The saved browser profile is open in another browser )"
                  R"(window. Close that window and try again."})"));
}

TEST(ExtractorProfile, ACrawlWaitsUntilTheSignInBrowserIsClosed) {
  SiteServer site;
  TempDir data;
  const std::string profile = data.path().string() + "/browser-profile";
  HeldProfile held(profile);
  Sidecar sidecar(with_profile(crawl_args(site.url("/forms/img.html"), 1, 10), profile), data.path());
  // While the lock is held, the crawl's first line asks for the sign-in window to be closed, and
  // no further line may arrive within two seconds.
  const auto first = sidecar.next_line(30s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(nlohmann::json::parse(*first).at("message"),
            "Waiting until the browser window for signing in is closed");
  EXPECT_FALSE(sidecar.next_line(2s).has_value()) << "the crawl went on while the profile was held";
  // Dropping the lock must let the crawl go on to done.
  held.release();
  const auto result = sidecar.finish(150s);
  expect_done(result);
  EXPECT_THAT(result.images(), ElementsAre(site.url("/img/img-src.png")));
}

}  // namespace
}  // namespace gd::testing
