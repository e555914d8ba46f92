// Reads a small data file whole, with a size bound, so that a file someone grew or replaced
// cannot make the back end allocate without limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace gd {

enum class Links { Follow, Refuse };

// The content of `path` when it is a regular file of at most `max_bytes`; none when it is
// missing, unreadable, larger, not a regular file (a FIFO is not waited on), or, with
// Links::Refuse, a symbolic link.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes,
                                           Links links);

}  // namespace gd
