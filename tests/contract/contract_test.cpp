/*
 * Drives the back end as a separate process, and its argument decoder directly, to pin down the
 * exact failure texts of the request contract. It then checks the two link helpers. Each process
 * test feeds request lines to run_backend and reads back one JSON reply per line, by position or
 * by id through reply(). Each parameterised suite holds one case per struct. PrintTo prints the
 * case's name or address in gtest output, and the final lambda of each instantiation names the
 * instance after that case.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/config.h"
#include "common/links.h"
#include "contract/args.h"
#include "support/backend_process.h"
#include "support/temp_dir.h"

namespace {

using gd::test::run_backend;
using nlohmann::ordered_json;

// The name also becomes the test instance's name, so it must stay a valid gtest identifier.
struct ArgumentCase {
  const char* name;
  const char* request;
  const char* error;  // the whole failure text
  friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }
};

class ArgumentDecoding : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentDecoding, FailsWithTheContractText) {
  // make_temp_dir gives the run its own data directory for whatever history the command touches.
  const auto run = run_backend({"--data-dir", gd::test::make_temp_dir()}, {GetParam().request});
  // A refused request still ends with exit code 0: argument errors are replies, not process
  // failures.
  ASSERT_EQ(run.exit_code, 0);
  // Exactly one line comes back, the error reply, carrying the request's id 1.
  ASSERT_EQ(run.lines.size(), 1U);
  EXPECT_EQ(run.lines[0]["id"], 1);
  EXPECT_EQ(run.lines[0]["err"], GetParam().error);
}

constexpr const char* kStart =
    R"("cmd":"start_extraction","args":{"url":"https://a.test","maxImagesPerPage":10,"headless":true,)";

// Numbers are checked by JSON kind before value. 2.5 and even 2.0 are floats and fail as an
// invalid type, while -1 and 4294967296 (2^32, one past the u32 maximum 4294967295) are integers
// and fail as an invalid value. A missing required key has its own shorter text. List elements are
// checked one by one, so the integer 3 is named. An unknown command, args that are not an object,
// or a message with neither cmd nor op fail before any key is read.
INSTANTIATE_TEST_SUITE_P(
    Commands, ArgumentDecoding,
    testing::Values(
        ArgumentCase{
            "FractionalU32",
            R"({"id":1,"cmd":"start_extraction","args":{"url":"u","maxPages":2.5,"maxImagesPerPage":1,"headless":true}})",
            "invalid args `maxPages` for command `start_extraction`: invalid type: floating point `2.5`, "
            "expected u32"},
        ArgumentCase{
            "WholeFloatIsStillFloat",
            R"({"id":1,"cmd":"start_extraction","args":{"url":"u","maxPages":2.0,"maxImagesPerPage":1,"headless":true}})",
            "invalid args `maxPages` for command `start_extraction`: invalid type: floating point `2.0`, "
            "expected u32"},
        ArgumentCase{
            "NegativeU32",
            R"({"id":1,"cmd":"start_extraction","args":{"url":"u","maxPages":-1,"maxImagesPerPage":1,"headless":true}})",
            "invalid args `maxPages` for command `start_extraction`: invalid value: integer `-1`, expected "
            "u32"},
        ArgumentCase{
            "StringForU32",
            R"({"id":1,"cmd":"start_extraction","args":{"url":"u","maxPages":"3","maxImagesPerPage":1,"headless":true}})",
            "invalid args `maxPages` for command `start_extraction`: invalid type: string \"3\", expected "
            "u32"},
        ArgumentCase{"U32Overflow",
                     R"({"id":1,"cmd":"record_extraction","args":{"url":"u","imageCount":4294967296}})",
                     "invalid args `imageCount` for command `record_extraction`: invalid value: integer "
                     "`4294967296`, expected u32"},
        ArgumentCase{
            "MissingFlag",
            R"({"id":1,"cmd":"start_extraction","args":{"url":"u","maxPages":3,"maxImagesPerPage":1}})",
            "command start_extraction missing required key headless"},
        ArgumentCase{
            "FlagAsString",
            R"({"id":1,"cmd":"start_extraction","args":{"url":"u","maxPages":3,"maxImagesPerPage":1,"headless":"true"}})",
            "invalid args `headless` for command `start_extraction`: invalid type: string \"true\", expected "
            "a boolean"},
        ArgumentCase{
            "UnknownScope",
            R"({"id":1,"cmd":"start_extraction","args":{"url":"u","maxPages":3,"maxImagesPerPage":1,"headless":true,"scope":"galaxy"}})",
            "invalid args `scope` for command `start_extraction`: expected host, site or folder"},
        ArgumentCase{
            "SavedProfileAsString",
            R"({"id":1,"cmd":"start_extraction","args":{"url":"u","maxPages":3,"maxImagesPerPage":1,"headless":true,"savedProfile":"yes"}})",
            "invalid args `savedProfile` for command `start_extraction`: invalid type: string \"yes\", "
            "expected "
            "a boolean"},
        ArgumentCase{
            "NullText", R"({"id":1,"cmd":"copy_to_clipboard","args":{"text":null}})",
            "invalid args `text` for command `copy_to_clipboard`: invalid type: null, expected a string"},
        ArgumentCase{"ListElementNotText", R"({"id":1,"cmd":"save_url_list","args":{"images":["a",3]}})",
                     "invalid args `images` for command `save_url_list`: invalid type: integer `3`, expected "
                     "a string"},
        ArgumentCase{
            "ListAsObject", R"({"id":1,"cmd":"start_download","args":{"images":{},"folder":"f"}})",
            "invalid args `images` for command `start_download`: invalid type: map, expected a sequence"},
        ArgumentCase{"UnknownCommand", R"({"id":1,"cmd":"format_disk","args":{}})",
                     "command format_disk not found"},
        ArgumentCase{"ArgsNotAnObject", R"({"id":1,"cmd":"get_history","args":[1]})",
                     "invalid args for command `get_history`: expected an object"},
        ArgumentCase{"NeitherCommandNorOperation", R"({"id":1,"what":"x"})",
                     "invalid message: expected a \"cmd\" or an \"op\" member"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Unknown members inside args are skipped, both for get_history, which takes no arguments, and
// next to record_extraction's real keys. With a fresh data directory the history is empty.
// record_extraction answers with a list whose first entry reports the count under image_count,
// although it was sent as imageCount.
TEST(Contract, ExtraKeysAreIgnoredAndCommandsWithoutArgumentsAcceptAnyObject) {
  const auto run =
      run_backend({"--data-dir", gd::test::make_temp_dir()},
                  {R"({"id":1,"cmd":"get_history","args":{"whatever":[1,2]}})",
                   R"({"id":2,"cmd":"record_extraction","args":{"url":"u","imageCount":0,"extra":true}})"});
  EXPECT_EQ(run.reply(1)["ok"], ordered_json::array());
  EXPECT_EQ(run.reply(2)["ok"][0]["image_count"], 0);
}

// Text that is not JSON and JSON that is not an object each get an error reply, and reading goes
// on. The third line's id is a string that reply("x") still finds, so ids need not be numbers.
TEST(Contract, MalformedLinesGetAnErrorAndTheRunnerCarriesOn) {
  const auto run = run_backend({"--data-dir", gd::test::make_temp_dir()},
                               {"{not json", "[1,2]", R"({"id":"x","op":"app_version"})"});
  ASSERT_EQ(run.lines.size(), 3U);
  EXPECT_EQ(run.lines[0]["err"], "invalid message: expected one JSON object per line");
  EXPECT_EQ(run.lines[1]["err"], "invalid message: expected one JSON object per line");
  EXPECT_EQ(run.reply("x")["ok"], gd::config::kVersion);
}

// The string is 65 MiB, one MiB over the limit, so the line is refused by length. The next line,
// which has no args member at all, is still answered with the empty history.
TEST(Contract, AnOverLongLineIsRefusedWithoutEndingTheRun) {
  std::string huge =
      R"({"id":1,"cmd":"save_url_list","args":{"images":[")" + std::string(65 * 1024 * 1024, 'a') + "\"]}}";
  const auto run =
      run_backend({"--data-dir", gd::test::make_temp_dir()}, {huge, R"({"id":2,"cmd":"get_history"})"});
  ASSERT_EQ(run.lines.size(), 2U);
  EXPECT_EQ(run.lines[0]["err"], "invalid message: longer than 64 MiB");
  EXPECT_EQ(run.reply(2)["ok"], ordered_json::array());
}

// The url holds a lone 0xff byte, which is not valid UTF-8. The test only requires both replies
// and exit code 0, not what the stored text becomes.
TEST(Contract, InvalidUtf8InATextIsReplacedNotFatal) {
  const auto run =
      run_backend({"--data-dir", gd::test::make_temp_dir()},
                  {"{\"id\":1,\"cmd\":\"record_extraction\",\"args\":{\"url\":\"a\xff\",\"imageCount\":1}}",
                   R"({"id":2,"cmd":"get_history"})"});
  ASSERT_EQ(run.lines.size(), 2U);
  EXPECT_EQ(run.exit_code, 0);
}

// An ArgSpec without a third member is required, and with one that value is the fallback. Omitted
// pauseMs and ifExists take 0 and "skip". A given 250 is kept, while an explicit null still falls
// back to "skip". A string for a U32 key fails with the runner's text. Leaving out folder fails
// even though pauseMs is valid.
TEST(Contract, AnOptionalKeyTakesItsFallbackWhenMissingOrNullAndIsCheckedWhenGiven) {
  using gd::contract::ArgSpec;
  using gd::contract::ArgType;
  const std::vector<ArgSpec> spec{{"folder", ArgType::Text},
                                  {"pauseMs", ArgType::U32, std::uint32_t{0}},
                                  {"ifExists", ArgType::Text, std::string("skip")}};
  const auto omitted = gd::contract::decode_args("start_download", spec, {{"folder", "f"}});
  // decode_args gives a value or an error text, and the text is printed if the assertion fails.
  ASSERT_TRUE(omitted) << omitted.error();
  EXPECT_EQ(omitted->u32("pauseMs"), 0U);
  EXPECT_EQ(omitted->text("ifExists"), "skip");

  const auto given = gd::contract::decode_args("start_download", spec,
                                               {{"folder", "f"}, {"pauseMs", 250}, {"ifExists", nullptr}});
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->u32("pauseMs"), 250U);
  EXPECT_EQ(given->text("ifExists"), "skip");

  const auto wrong = gd::contract::decode_args("start_download", spec, {{"folder", "f"}, {"pauseMs", "1"}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            "invalid args `pauseMs` for command `start_download`: invalid type: string \"1\", expected u32");

  const auto required = gd::contract::decode_args("start_download", spec, {{"pauseMs", 1}});
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error(), "command start_download missing required key folder");
}

struct LinkCase {
  const char* address;
  bool openable;
  friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.address; }
};

class OpenableLinks : public testing::TestWithParam<LinkCase> {};

TEST_P(OpenableLinks, OnlyWebMailAndPhoneLinksFollowedByAWordCharacter) {
  EXPECT_EQ(gd::is_openable_link(GetParam().address), GetParam().openable) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(Addresses, OpenableLinks,
                         testing::Values(LinkCase{"https://example.com", true}, LinkCase{"http://a", true},
                                         LinkCase{"mailto:me@example.com", true}, LinkCase{"tel:123", true},
                                         LinkCase{"https://", false}, LinkCase{"https:///etc", false},
                                         LinkCase{"file:///etc/passwd", false},
                                         LinkCase{"javascript:alert(1)", false},
                                         LinkCase{"HTTPS://example.com", false}, LinkCase{"tel:+1", false},
                                         LinkCase{"", false}));

struct HandlerCase {
  const char* address;
  const char* handed_over;
  friend void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.address; }
};

class LinkForHandler : public testing::TestWithParam<HandlerCase> {};

TEST_P(LinkForHandler, MailKeepsOnlySubjectAndBody) {
  EXPECT_EQ(gd::link_for_handler(GetParam().address), GetParam().handed_over);
}

// For mailto links only subject and body survive, with names compared after percent-decoding and
// regardless of case. Subject and %62ody are kept, while ATTACHMENT, bcc and %61ttach are dropped.
// A kept value is copied as sent, so an encoded %26attach%3D1 stays inside body. Empty parameters
// from && vanish, a bare subject survives, and a link left with nothing loses its ?. Web and tel
// links pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Addresses, LinkForHandler,
    testing::Values(
        HandlerCase{"mailto:me@example.com?attach=/etc/passwd", "mailto:me@example.com"},
        HandlerCase{"mailto:me@example.com?subject=Hi&attach=/etc/passwd&body=x%26attach%3D1",
                    "mailto:me@example.com?subject=Hi&body=x%26attach%3D1"},
        HandlerCase{"mailto:me@example.com?ATTACHMENT=~/.ssh/id_rsa&Subject=a&bcc=spy@example.com&%62ody=b",
                    "mailto:me@example.com?Subject=a&%62ody=b"},
        HandlerCase{"mailto:me@example.com?%61ttach=/etc/passwd&&subject", "mailto:me@example.com?subject"},
        HandlerCase{"mailto:me@example.com", "mailto:me@example.com"},
        HandlerCase{"https://example.com/?attach=/etc/passwd", "https://example.com/?attach=/etc/passwd"},
        HandlerCase{"tel:123?attach=x", "tel:123?attach=x"}));

}  // namespace
