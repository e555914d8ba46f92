/*
 * Checks decode_record, which turns one line of a sidecar's standard output into a SidecarRecord,
 * against a table of raw lines and the exact record each must yield. Each RecordCase pairs a line
 * with its expected record, and one parameterised test compares the two with == and prints the
 * line when they differ. The three instantiations cover progress records with malformed numbers
 * and text; images, done and error records with odd members; and lines that must come back as
 * IgnoredLine. Test names come from each case's name, so a failure points straight at its case.
 */
#include "extraction/sidecar_output.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace gd::extraction {
namespace {

// The bytes the decoder is expected to put in place of an invalid byte inside a message, as the
// InvalidUtf8InMessage case shows.
constexpr const char* kFffd = "\xEF\xBF\xBD";

// One table row: name becomes the test name, line is fed to decode_record unchanged, and record is
// the value the result must equal.
struct RecordCase {
  const char* name;
  std::string line;
  SidecarRecord record;
};

// gtest calls PrintTo to show a parameter, so only the name is printed; this keeps the
// 200000-bracket lines of the deep cases out of failure output.
void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class RecordDecoding : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordDecoding, NormalisesHostileValues) {
  // The raw line is streamed after a failure, because the case name alone does not show which
  // bytes were decoded.
  EXPECT_TRUE(decode_record(GetParam().line) == GetParam().record) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    ProgressRecords, RecordDecoding,
    ::testing::Values(
        RecordCase{
            "Complete",
            R"({"type":"progress","page":1,"total_pages":3,"new_images":4,"total_images":5,"message":"Scanning"})",
            ProgressRecord{1, 3, 4, 5, "Scanning"}},
        RecordCase{"MissingEverything", R"({"type":"progress"})", ProgressRecord{}},
        RecordCase{"FractionalTwoIsZero", R"({"type":"progress","page":2.0,"total_pages":2.5})",
                   ProgressRecord{}},
        RecordCase{"NegativeIsZero", R"({"type":"progress","page":-1,"total_pages":-0})", ProgressRecord{}},
        RecordCase{"ExponentIsZero", R"({"type":"progress","page":1e2})", ProgressRecord{}},
        RecordCase{
            "WrongTypesAreZeroAndEmpty",
            R"({"type":"progress","page":"3","total_pages":null,"new_images":true,"total_images":[1],"message":7})",
            ProgressRecord{}},
        RecordCase{"KeepsLow32Bits", R"({"type":"progress","page":4294967296,"total_pages":4294967297})",
                   ProgressRecord{0, 1, 0, 0, ""}},
        RecordCase{"LargestU64", R"({"type":"progress","page":18446744073709551615})",
                   ProgressRecord{4294967295u, 0, 0, 0, ""}},
        RecordCase{"BeyondU64IsZero", R"({"type":"progress","page":18446744073709551616})", ProgressRecord{}},
        RecordCase{"InvalidUtf8InMessage", "{\"type\":\"progress\",\"message\":\"bad \xFF byte\"}",
                   ProgressRecord{0, 0, 0, 0, std::string("bad ") + kFffd + " byte"}},
        RecordCase{"EscapedCharacters", R"({"type":"progress","message":"tab\there \u00e9"})",
                   ProgressRecord{0, 0, 0, 0, "tab\there \xC3\xA9"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Only top-level members count. An images record keeps just the string elements of urls, in order
// and with repeats, and is empty when urls is not an array. When a member repeats, the last one
// wins, type included, so a line that starts as "other" can still decode as progress. An error
// record with no string message gets "Unknown error", but an empty string is kept. Extra members
// are ignored, surrounding space, tab and carriage return are tolerated, and a member nested
// 200000 levels deep must not stop decoding.
INSTANTIATE_TEST_SUITE_P(
    OtherRecords, RecordDecoding,
    ::testing::Values(
        RecordCase{"ImagesKeepStringsAndRepeats",
                   R"({"type":"images","urls":["a",3,"a",null,{"x":1},["b"],"c"]})",
                   ImagesRecord{{"a", "a", "c"}}},
        RecordCase{"ImagesWithoutArray", R"({"type":"images","urls":"a"})", ImagesRecord{}},
        RecordCase{"ImagesWithoutUrls", R"({"type":"images"})", ImagesRecord{}},
        RecordCase{"Done", R"({"type":"done"})", DoneRecord{}},
        RecordCase{"DoneWithExtraMembers", R"({"type":"done","count":3})", DoneRecord{}},
        RecordCase{"WhiteSpaceAround", " \t{\"type\":\"done\"}\r", DoneRecord{}},
        RecordCase{"Error", R"({"type":"error","message":"Navigation failed"})",
                   ErrorRecord{"Navigation failed"}},
        RecordCase{"ErrorWithoutMessage", R"({"type":"error"})", ErrorRecord{"Unknown error"}},
        RecordCase{"ErrorWithNonStringMessage", R"({"type":"error","message":null})",
                   ErrorRecord{"Unknown error"}},
        RecordCase{"ErrorWithEmptyMessage", R"({"type":"error","message":""})", ErrorRecord{""}},
        RecordCase{"NestedAddressesAreSkipped", R"({"type":"images","urls":[["a"],"b",{"u":"c"}]})",
                   ImagesRecord{{"b"}}},
        RecordCase{"UrlsBelowTheTopLevelAreNotAddresses", R"({"type":"images","x":{"urls":["a"]}})",
                   ImagesRecord{}},
        RecordCase{"LastOfRepeatedMembersCounts",
                   R"({"type":"other","page":3,"page":"x","type":"progress","message":5,"message":"m"})",
                   ProgressRecord{0, 0, 0, 0, "m"}},
        RecordCase{"RepeatedUrlsLastCounts", R"({"type":"images","urls":["a"],"urls":5})", ImagesRecord{}},
        RecordCase{"DeepMemberIsHarmless",
                   R"({"type":"done","x":)" + std::string(200000, '[') + std::string(200000, ']') + "}",
                   DoneRecord{}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A line decodes to IgnoredLine unless it is exactly one JSON object whose type is the string
// progress, images, done or error, matched case-sensitively. That covers empty lines and plain
// text, binary bytes, a top-level array or string, truncated or concatenated objects, and nesting
// 200000 deep, whether or not it is closed.
INSTANTIATE_TEST_SUITE_P(
    IgnoredLines, RecordDecoding,
    ::testing::Values(RecordCase{"Empty", "", IgnoredLine{}},
                      RecordCase{"NotJson", "Loading page 1", IgnoredLine{}},
                      RecordCase{"Binary", std::string("\x00\xFF\xFE{", 4), IgnoredLine{}},
                      RecordCase{"Array", R"([{"type":"done"}])", IgnoredLine{}},
                      RecordCase{"String", R"("done")", IgnoredLine{}},
                      RecordCase{"NumericType", R"({"type":5})", IgnoredLine{}},
                      RecordCase{"NoType", R"({"kind":"done"})", IgnoredLine{}},
                      RecordCase{"OtherType", R"({"type":"other"})", IgnoredLine{}},
                      RecordCase{"TypeIsCaseSensitive", R"({"type":"DONE"})", IgnoredLine{}},
                      RecordCase{"Truncated", R"({"type":"done")", IgnoredLine{}},
                      RecordCase{"TwoObjects", R"({"type":"done"}{"type":"done"})", IgnoredLine{}},
                      RecordCase{"DeeplyNestedOpen", std::string(200000, '['), IgnoredLine{}},
                      RecordCase{"DeeplyNestedClosed", std::string(200000, '[') + std::string(200000, ']'),
                                 IgnoredLine{}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace gd::extraction
