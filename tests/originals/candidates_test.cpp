/*
 * Tests how an image address is turned into an ordered list of guesses at a larger copy, each a
 * url paired with the name of the rule that made it. A parameterized suite runs addresses through
 * the built-in rules alone and compares the whole flattened list, order included. The other tests
 * check that built-ins can be switched off, and that user rules come before built-ins and expand
 * each replacement in order. They also check that user results which are not web addresses are
 * skipped and reported through a callback, and that UserRules::parse refuses bad lines with a
 * message naming the line and the reason.
 */
#include "originals/candidates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gd::originals::BuiltIn;
using gd::originals::Candidate;
using gd::originals::candidates;
using gd::originals::UserRules;

// One address and every candidate expected for it, in order; an empty list means the address must
// yield no candidate at all.
struct Case {
  const char* address;
  std::vector<std::pair<std::string, std::string>> expected;  // url, rule
};

// Lets gtest name a failing parameter by its address instead of printing the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.address; }

// Keeps only url and rule from each Candidate, so one EXPECT_EQ checks the full list, its order
// and its length.
std::vector<std::pair<std::string, std::string>> flatten(const std::vector<Candidate>& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : list) out.emplace_back(c.url, c.rule);
  return out;
}

class BuiltInRules : public testing::TestWithParam<Case> {};

TEST_P(BuiltInRules, GiveTheseCandidatesInOrder) {
  // User rules are empty here, so every candidate in the answer comes from a built-in rule.
  EXPECT_EQ(flatten(candidates(GetParam().address, UserRules(), BuiltIn::On)), GetParam().expected);
}

// Besides one case per built-in rule, these fix orders and limits. The size folder rule drops the
// folder, then tries original, full and large in its place. With thumbs/cat_small the named size
// candidate comes first and the folder rule adds only three, so a list holds four at most. A
// number suffix such as -2024 is not a size. A bare -300x200 or shirt_ with no name left gives
// nothing. Data, ftp and non-address inputs give nothing.
INSTANTIATE_TEST_SUITE_P(
    Addresses, BuiltInRules,
    testing::Values(Case{"https://blog.example/wp-content/uploads/2024/05/photo-300x200.jpg",
                         {{"https://blog.example/wp-content/uploads/2024/05/photo.jpg", "size suffix"}}},
                    Case{"https://blog.example/wp-content/uploads/2024/05/photo-scaled.jpg",
                         {{"https://blog.example/wp-content/uploads/2024/05/photo.jpg", "scaled suffix"}}},
                    Case{"https://cdn.example/img/photo.jpg?w=640&h=480&q=80&v=3",
                         {{"https://cdn.example/img/photo.jpg?v=3", "size query"}}},
                    Case{"https://cdn.example/img/photo.webp?WIDTH=300&fit=crop&crop=faces&dpr=2&quality=60",
                         {{"https://cdn.example/img/photo.webp", "size query"}}},
                    Case{"https://cdn.example/img/photo.jpg?size=large&resize=300",
                         {{"https://cdn.example/img/photo.jpg", "size query"}}},
                    Case{"https://shop.example/files/shirt_300x200.jpg?v=17",
                         {{"https://shop.example/files/shirt.jpg?v=17", "underscore size"}}},
                    Case{"https://shop.example/files/shirt_300x.jpg",
                         {{"https://shop.example/files/shirt.jpg", "underscore size"}}},
                    Case{"https://shop.example/files/shirt_x200.png",
                         {{"https://shop.example/files/shirt.png", "underscore size"}}},
                    Case{"https://shop.example/files/shirt_300x200@2x.jpg",
                         {{"https://shop.example/files/shirt.jpg", "underscore size"}}},
                    Case{"https://shop.example/files/shirt_thumb.jpg",
                         {{"https://shop.example/files/shirt.jpg", "named size"}}},
                    Case{"https://shop.example/files/shirt_grande.jpg",
                         {{"https://shop.example/files/shirt.jpg", "named size"}}},
                    Case{"https://shop.example/files/shirt_Compact.jpg",
                         {{"https://shop.example/files/shirt.jpg", "named size"}}},
                    Case{"https://res.example/demo/image/upload/w_300,h_200,c_fill/v1712/cat.jpg",
                         {{"https://res.example/demo/image/upload/v1712/cat.jpg", "upload transformation"}}},
                    Case{"https://res.example/demo/image/upload/w_300/e_grayscale/cat.jpg",
                         {{"https://res.example/demo/image/upload/cat.jpg", "upload transformation"}}},
                    Case{"https://pics.example/media/Fx1a.jpg?format=jpg&name=small",
                         {{"https://pics.example/media/Fx1a.jpg?format=jpg&name=orig", "name parameter"},
                          {"https://pics.example/media/Fx1a.jpg?format=jpg&name=large", "name parameter"}}},
                    Case{"https://gallery.example/albums/thumbs/cat.jpg",
                         {{"https://gallery.example/albums/cat.jpg", "size folder"},
                          {"https://gallery.example/albums/original/cat.jpg", "size folder"},
                          {"https://gallery.example/albums/full/cat.jpg", "size folder"},
                          {"https://gallery.example/albums/large/cat.jpg", "size folder"}}},
                    Case{"https://gallery.example/resized/2024/cat.jpg",
                         {{"https://gallery.example/2024/cat.jpg", "size folder"},
                          {"https://gallery.example/original/2024/cat.jpg", "size folder"},
                          {"https://gallery.example/full/2024/cat.jpg", "size folder"},
                          {"https://gallery.example/large/2024/cat.jpg", "size folder"}}},
                    // Two rules apply: each gives its own candidate, the suffix first.
                    Case{"https://blog.example/up/photo-300x200.jpg?w=300",
                         {{"https://blog.example/up/photo.jpg?w=300", "size suffix"},
                          {"https://blog.example/up/photo-300x200.jpg", "size query"}}},
                    // The cap: the folder rule's fourth candidate does not fit.
                    Case{"https://gallery.example/thumbs/cat_small.jpg",
                         {{"https://gallery.example/thumbs/cat.jpg", "named size"},
                          {"https://gallery.example/cat_small.jpg", "size folder"},
                          {"https://gallery.example/original/cat_small.jpg", "size folder"},
                          {"https://gallery.example/full/cat_small.jpg", "size folder"}}},
                    // Nothing to undo, or nothing that is a size.
                    Case{"https://blog.example/up/photo.jpg", {}},
                    Case{"https://blog.example/up/photo-2024.jpg", {}},
                    Case{"https://blog.example/up/my-scaled.jpg?q=80",
                         {{"https://blog.example/up/my.jpg?q=80", "scaled suffix"}}},
                    Case{"https://blog.example/up/photo.jpg?q=80&v=2", {}},
                    Case{"https://blog.example/up/-300x200.jpg", {}},
                    Case{"https://blog.example/up/shirt_.jpg", {}},
                    Case{"https://blog.example/up/shirt_x.jpg", {}}, Case{"https://blog.example/thumbs/", {}},
                    Case{"https://res.example/demo/image/upload/cat.jpg", {}},
                    Case{"https://pics.example/media/Fx1a.jpg?name=orig", {}},
                    Case{"data:image/png;base64,iVBORw0KGgo=", {}},
                    Case{"ftp://files.example/thumbs/cat.jpg", {}}, Case{"not an address", {}}));

// Even an address the size suffix rule would undo gives nothing once built-ins are off and no user
// rule is set.
TEST(BuiltInRules, CanBeSwitchedOff) {
  EXPECT_TRUE(candidates("https://blog.example/photo-300x200.jpg", UserRules(), BuiltIn::Off).empty());
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Checks that user rule candidates precede built-in ones and that each replacement on a line
// becomes its own candidate.
TEST(UserRules, ComeFirstAndGiveEachReplacementInOrder) {
  // Blank and whitespace-only lines are skipped, and both → and -> separate find from replace. The
  // first line has two replacements, so it yields two candidates from one match.
  auto rules =
      UserRules::parse({"", "/small/(\\w+)\\.jpg → /big/$1.jpg -> /huge/$1.png", "  ", "(\\d+)px → $$$1$2"});
  // parse's result tests true on success; on failure error() holds the message, streamed here so a
  // failed assertion shows it.
  ASSERT_TRUE(rules) << rules.error();
  // The rule label is "user: " plus the find expression only. The built-in folder rule treats
  // /small/ as a size folder, but only two of its candidates fit after the two user ones, keeping
  // the list at four.
  EXPECT_EQ(flatten(candidates("https://a.example/small/cat.jpg", *rules, BuiltIn::On)),
            (Pairs{{"https://a.example/big/cat.jpg", "user: /small/(\\w+)\\.jpg"},
                   {"https://a.example/huge/cat.png", "user: /small/(\\w+)\\.jpg"},
                   {"https://a.example/cat.jpg", "size folder"},
                   {"https://a.example/original/cat.jpg", "size folder"}}));
  // $$ is a dollar, a group the expression lacks is empty.
  EXPECT_EQ(flatten(candidates("https://a.example/p/300px.jpg", *rules, BuiltIn::Off)),
            (Pairs{{"https://a.example/p/$300.jpg", "user: (\\d+)px"}}));
  // With built-ins off, an address the second expression does not match gives nothing. The line
  // above traced "$$$1$2" on 300px: $$ gives $, $1 gives 300, and the missing $2 gives an empty
  // string, so the result is $300.
  EXPECT_TRUE(candidates("https://a.example/p/cat.jpg", *rules, BuiltIn::Off).empty());
}

// Results that are not web addresses are dropped from the list, and their rules are reported,
// while a valid rule on the same address still gives its candidate.
TEST(UserRules, SkipAndReportAResultThatIsNotAWebAddress) {
  auto rules = UserRules::parse({"^https://([^/]+)/ → http://[$1/", "^https: → javascript:", "cat → dog"});
  ASSERT_TRUE(rules) << rules.error();
  std::vector<std::string> reported;
  // The optional fourth argument is called once per skipped result, with the rule's full line text
  // rather than the "user: " label.
  const auto found = candidates("https://a.example/cat.jpg", *rules, BuiltIn::On,
                                [&](const std::string& rule) { reported.push_back(rule); });
  EXPECT_EQ(flatten(found), (Pairs{{"https://a.example/dog.jpg", "user: cat"}}));
  // The reports follow rule order and quote each line as written, arrow and replacement included.
  EXPECT_EQ(reported, (std::vector<std::string>{"^https://([^/]+)/ → http://[$1/", "^https: → javascript:"}));
}

// A list of rule lines, and the exact error parse must return for it.
struct Refused {
  std::vector<std::string> lines;
  const char* error;
};

void PrintTo(const Refused& r, std::ostream* os) { *os << r.error; }

class InvalidUserRules : public testing::TestWithParam<Refused> {};

// One bad line is enough for parse to refuse the whole list, so no rules come back.
TEST_P(InvalidUserRules, AreRefusedWithTheLineAndTheReason) {
  const auto rules = UserRules::parse(GetParam().lines);
  ASSERT_FALSE(rules);
  EXPECT_EQ(rules.error(), GetParam().error);
}

// Rule numbers count blank lines too, so the third entry is Rule 3 after an empty second one. The
// quoted line has its leading spaces trimmed. Expression errors append the expression engine's own
// message after a colon.
INSTANTIATE_TEST_SUITE_P(
    Lines, InvalidUserRules,
    testing::Values(Refused{{"a → b", "", "(unclosed → x"},
                            "Rule 3 ((unclosed → x) is not a valid expression: missing ): (unclosed"},
                    Refused{{"x{2,1} -> y"},
                            "Rule 1 (x{2,1} -> y) is not a valid expression: invalid repetition size: {2,1}"},
                    Refused{{"no arrow here"},
                            "Rule 1 (no arrow here) has no arrow between find and replace"},
                    Refused{{"  → x"}, "Rule 1 (→ x) has nothing to find"}));

}  // namespace
