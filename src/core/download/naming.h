// The file names images are saved and listed under: the default fixed name such as
// 0001_photo.jpg, or a user's pattern such as {host}-{n:000}.{ext}, made unique within
// one download.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/result.h"

namespace gd::download {

// The fixed name: a pure function of the URL text and the 1-based position. Folder
// downloads, ZIP entries and the CSV export all use it when no pattern is set.
std::string image_file_name(std::string_view url, std::uint32_t position);

// A checked pattern. Tokens: {name} (the image's own name without prefix or extension),
// {ext}, {n} or {n:000} (the position, zero-padded to the number of zeros), {host} and
// {date} (YYYY-MM-DD). A pattern without {ext} gets ".<ext>" appended. The empty pattern
// stands for image_file_name.
class NamePattern {
 public:
  NamePattern() = default;

  // Fails with "Invalid file name pattern: <why>" when the text cannot make a valid name.
  static Result<NamePattern> parse(std::string_view text);

  bool is_default() const { return pieces_.empty(); }

  // The name for one image before collisions are resolved; day is the {date} value.
  std::string apply(std::string_view url, std::uint32_t position, std::string_view day) const;

 private:
  enum class Kind { Literal, Name, Ext, Position, Host, Date };
  struct Piece {
    Kind kind;
    std::string literal;
    std::size_t width = 0;  // zero padding of {n:000}
  };
  std::vector<Piece> pieces_;
  bool has_ext_ = false;
};

// Today's local date as YYYY-MM-DD, the {date} of a download that starts now.
std::string local_day();

// Names for one download: the pattern applied to each image in turn, every name
// different from those given before in the same download (ignoring ASCII case, as
// many file systems and ZIP readers do). A repeat gets " (2)", " (3)" ... before its
// extension.
class FileNamer {
 public:
  FileNamer(NamePattern pattern, std::string day) : pattern_(std::move(pattern)), day_(std::move(day)) {}

  // `taken` can refuse further candidates (a file that already exists on disk); the
  // first candidate it accepts is returned and reserved.
  std::string next(std::string_view url, std::uint32_t position,
                   const std::function<bool(const std::string&)>& taken = {});

 private:
  NamePattern pattern_;
  std::string day_;
  std::unordered_set<std::string> used_;  // lower-cased
};

// "photo.jpg" and 2 give "photo (2).jpg"; a name without an extension gets the
// suffix at its end.
std::string numbered_name(const std::string& name, unsigned number);

}  // namespace gd::download
