/*
 * Checks decode_message, which turns one raw message into an id plus either a Request or a failure
 * text, for both carriers. The PageBridge carrier picks command or operation from its "kind"
 * member and never yields an id. The RunnerLine carrier ignores kind, copies the id, and prefers a
 * text "cmd" over a text "op". It also checks reply_once, which lets exactly one reply out however
 * many copies or threads call it. run_guarded turns a thrown exception into a failure reply naming
 * the operation.
 */
#include "contract/message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "contract/reply.h"

namespace gd::contract {
namespace {

using nlohmann::json;

struct MessageCase {
  const char* name;
  Carrier carrier;
  std::string text;
  json id;
  // Either the request the text decodes to, or the whole failure text.
  std::optional<Request> request;
  std::string error;
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

// Builders fill the carrier and leave the unused half empty; page cases always expect a null id.
MessageCase page(const char* name, std::string text, Request request) {
  return {name, Carrier::PageBridge, std::move(text), nullptr, std::move(request), ""};
}
MessageCase page_error(const char* name, std::string text, std::string error) {
  return {name, Carrier::PageBridge, std::move(text), nullptr, std::nullopt, std::move(error)};
}
MessageCase line(const char* name, std::string text, json id, Request request) {
  return {name, Carrier::RunnerLine, std::move(text), std::move(id), std::move(request), ""};
}
MessageCase line_error(const char* name, std::string text, json id, std::string error) {
  return {name, Carrier::RunnerLine, std::move(text), std::move(id), std::nullopt, std::move(error)};
}

class MessageDecoding : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageDecoding, GivesTheRequestOrTheContractText) {
  const auto& c = GetParam();
  const auto message = decode_message(c.text, c.carrier);
  // The id is compared on both outcomes, so a failed runner line must still report the id it
  // carried.
  EXPECT_EQ(message.id, c.id);
  if (c.request) {
    ASSERT_TRUE(message.request) << message.request.error();
    EXPECT_EQ(message.request->target, c.request->target);
    EXPECT_EQ(message.request->name, c.request->name);
    EXPECT_EQ(message.request->args, c.request->args);
  } else {
    ASSERT_FALSE(message.request);
    EXPECT_EQ(message.request.error(), c.error);
  }
}

// The args a request holds when the member is absent; an explicit null stays null, as the runner
// Operation case shows.
const json kEmpty = json::object();

// A page message must be exactly one JSON object. Non-JSON, empty text, an array, trailing text,
// invalid UTF-8 and 100000 open brackets all give the same text. With duplicate keys the last
// wins, so kind reads as invoke. An absent kind reads as empty text, while a kind of another JSON
// type fails as not a text, and matching is case-sensitive. TooLong puts kMaxMessageBytes letters
// in quotes, two bytes over. That is a valid JSON string, so getting the length error shows size
// is checked before parsing.
INSTANTIATE_TEST_SUITE_P(
    PageBridge, MessageDecoding,
    ::testing::Values(
        page("Command", R"({"kind":"invoke","cmd":"get_history","args":{"a":1}})",
             {Target::Command, "get_history", {{"a", 1}}}),
        page("OperationWithoutArgs", R"({"kind":"shell","op":"app_version"})",
             {Target::Operation, "app_version", kEmpty}),
        // The dispatcher, not the decoder, refuses arguments that are no object.
        page("ArgsKeptAsSent", R"({"kind":"invoke","cmd":"get_history","args":[1]})",
             {Target::Command, "get_history", json::array({1})}),
        page("RepeatedKeyLastWins", R"({"kind":"shell","kind":"invoke","cmd":"x"})",
             {Target::Command, "x", kEmpty}),
        page_error("NotJson", "not json", "invalid message: expected a JSON object"),
        page_error("Empty", "", "invalid message: expected a JSON object"),
        page_error("Array", R"([{"kind":"invoke","cmd":"x"}])", "invalid message: expected a JSON object"),
        page_error("TrailingGarbage", R"({"kind":"invoke","cmd":"x"} x)",
                   "invalid message: expected a JSON object"),
        page_error("InvalidUtf8", "{\"kind\":\"invoke\",\"cmd\":\"a\xFF\"}",
                   "invalid message: expected a JSON object"),
        page_error("DeepNesting", std::string(100000, '['), "invalid message: expected a JSON object"),
        page_error("KindNumber", R"({"kind":5,"cmd":"get_history"})",
                   "invalid message: \"kind\" is not a text"),
        page_error("KindNull", R"({"kind":null,"cmd":"get_history"})",
                   "invalid message: \"kind\" is not a text"),
        page_error("KindObject", R"({"kind":{"a":"invoke"},"cmd":"x"})",
                   "invalid message: \"kind\" is not a text"),
        page_error("KindMissing", R"({"cmd":"get_history"})", "invalid message: unknown kind \"\""),
        page_error("KindUnknown", R"({"kind":"Invoke","cmd":"x"})",
                   "invalid message: unknown kind \"Invoke\""),
        page_error("CommandMissing", R"({"kind":"invoke","op":"x"})",
                   "invalid message: missing command name"),
        page_error("CommandNotText", R"({"kind":"invoke","cmd":["x"]})",
                   "invalid message: missing command name"),
        page_error("OperationNull", R"({"kind":"shell","op":null})",
                   "invalid message: missing operation name"),
        page_error("TooLong", "\"" + std::string(kMaxMessageBytes, 'a') + "\"",
                   "invalid message: longer than 64 MiB")),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Args sent as null stay null. A cmd of 2 is not text, so the op is taken. The id survives a
// missing cmd and op, but a line that cannot be parsed, such as one with 1e400, which overflows a
// double, has no readable id and reports null.
INSTANTIATE_TEST_SUITE_P(
    RunnerLine, MessageDecoding,
    ::testing::Values(
        line("Command", R"({"id":1,"cmd":"get_history"})", 1, {Target::Command, "get_history", kEmpty}),
        line("Operation", R"({"id":"x","op":"app_version","args":null})", "x",
             {Target::Operation, "app_version", nullptr}),
        line("CommandBeforeOperation", R"({"cmd":"a","op":"b"})", nullptr, {Target::Command, "a", kEmpty}),
        line("NonTextCommandFallsToOperation", R"({"id":[1],"cmd":2,"op":"b"})", json::array({1}),
             {Target::Operation, "b", kEmpty}),
        line("KindIgnored", R"({"id":2,"kind":5,"cmd":"a"})", 2, {Target::Command, "a", kEmpty}),
        line_error("NeitherKeepsTheId", R"({"id":{"n":1},"what":"x"})", {{"n", 1}},
                   "invalid message: expected a \"cmd\" or an \"op\" member"),
        line_error("NotJson", "{not json", nullptr, "invalid message: expected one JSON object per line"),
        line_error("Number", "12", nullptr, "invalid message: expected one JSON object per line"),
        line_error("HugeNumbers", R"({"id":1e400,"cmd":1e999999})", nullptr,
                   "invalid message: expected one JSON object per line")),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Calls after the first are dropped silently, whether they carry a value or a failure.
TEST(ReplyOnce, OnlyTheFirstReplyIsDelivered) {
  std::vector<Reply> delivered;
  const auto reply = reply_once("get_history", [&](Reply r) { delivered.push_back(std::move(r)); });
  reply(nlohmann::ordered_json("first"));
  reply(fail("second"));
  ASSERT_EQ(delivered.size(), 1U);
  EXPECT_EQ(*delivered[0], "first");
}

// Copies share one wrapper. Destroying a copy delivers nothing, and only when the last copy goes
// unanswered is a failure naming the command delivered, once.
TEST(ReplyOnce, ADroppedReplyIsAnsweredOnceWhenItsLastCopyGoes) {
  std::vector<Reply> delivered;
  {
    auto reply = reply_once("update_check", [&](Reply r) { delivered.push_back(std::move(r)); });
    { const auto copy = reply; }
    EXPECT_TRUE(delivered.empty()) << "a copy is still held";
  }
  ASSERT_EQ(delivered.size(), 1U);
  ASSERT_FALSE(delivered[0]);
  EXPECT_EQ(delivered[0].error(), "update_check failed: ended without a reply");
}

TEST(ReplyOnce, RacingRepliesFromManyThreadsDeliverExactlyOne) {
  std::atomic<int> delivered{0};
  {
    const auto reply = reply_once("hash_images", [&](Reply) { ++delivered; });
    std::vector<std::thread> threads;
    // Each thread captures its own copy and replies with its index; whichever wins, nothing else
    // is delivered.
    for (int i = 0; i < 8; ++i) threads.emplace_back([reply, i] { reply(nlohmann::ordered_json(i)); });
    for (auto& thread : threads) thread.join();
  }
  // The scope closed first, destroying the last copy, so a count of 1 also shows that a wrapper
  // which already replied adds no dropped-reply failure.
  EXPECT_EQ(delivered.load(), 1);
}

TEST(RunGuarded, AnExceptionBecomesAFailureNamingTheOperation) {
  const auto thrown =
      run_guarded("update_check", []() -> Reply { throw std::runtime_error("feed unreadable"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "update_check failed: feed unreadable");
  // A runtime_error adds its message after "failed: ", while a thrown int has no message and gives
  // just the name and "failed".
  const auto odd = run_guarded("open_url", []() -> Reply { throw 42; });
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "open_url failed");
}

}  // namespace
}  // namespace gd::contract
