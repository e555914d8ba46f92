// The parts of a folder scan that touch the user's files: finding the picture files of a
// folder tree and reading one picture's facts. Nothing here writes to a user's file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/store.h"

namespace gd::library {

// A picture file this large or larger is recorded without being read, as hash_images
// refuses such a body: it bounds the memory of a scan beside the decoding budget.
inline constexpr std::uint64_t kMaxPictureBytes = 25 * 1024 * 1024;

struct Candidate {
  std::string relative;  // '/' separated, inside the root
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds of the file clock
};

// Regular files under `root` whose names end in a picture extension (.jpg, .jpeg, .jpe,
// .jfif, .png, .gif, .webp, .bmp, any case). Links are never followed, to files or folders:
// one that points inside the tree names a file found anyway, one that points out of it
// leads where the user did not ask to look. Unreadable subfolders are passed over.
std::vector<Candidate> find_pictures(const std::filesystem::path& root);

// SHA-256, fingerprint, pixel size and format of a picture's bytes. CPU-bound.
PictureFacts picture_facts(std::span<const unsigned char> bytes);

// Reads a file whole and takes its facts; none when it cannot be read. A file of
// kMaxPictureBytes or more gives facts without fingerprint.
std::optional<PictureFacts> read_picture(const std::filesystem::path& file);

}  // namespace gd::library
