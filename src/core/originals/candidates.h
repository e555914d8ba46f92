// Where the full-size picture behind a resized address may live: the user's rules first,
// then a table of the patterns sites use for their resized copies. Only addresses come out
// of here; nothing is fetched, so every candidate still has to prove itself.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace gd::originals {

struct Candidate {
  std::string url;
  // The built-in rule's name, or "user: " and the user rule's find expression.
  std::string rule;
};

inline constexpr std::size_t kMaxCandidates = 4;

enum class BuiltIn { On, Off };

// User rules, one per line: "find → replace", where find is an RE2 expression matched
// anywhere in the address and replace may name its groups as $1 … $9 ($0 the whole match,
// $$ a dollar). "->" serves as the arrow too. More arrows give more replacements for the
// same find, tried in order. Blank lines are ignored.
class UserRules {
 public:
  // Fails on a line without an arrow or with an expression RE2 refuses, naming the line
  // and RE2's own message.
  static Result<UserRules> parse(const std::vector<std::string>& lines);
  UserRules();
  ~UserRules();
  UserRules(UserRules&&) noexcept;
  UserRules& operator=(UserRules&&) noexcept;

  bool empty() const;

 private:
  friend std::vector<Candidate> candidates(const std::string&, const UserRules&, BuiltIn,
                                           const std::function<void(const std::string&)>&);
  struct Rule;
  std::vector<std::unique_ptr<Rule>> rules_;
};

// The candidates for one address, in the order they are worth trying: user rules, then
// the built-in table (unless switched off); none equal to the address or to an earlier
// one, at most kMaxCandidates. Only http and https addresses have any. A user rule whose
// result is not a valid http or https address is skipped, and `skipped` hears that rule's
// line text.
std::vector<Candidate> candidates(const std::string& address, const UserRules& rules, BuiltIn built_in,
                                  const std::function<void(const std::string&)>& skipped = {});

}  // namespace gd::originals
