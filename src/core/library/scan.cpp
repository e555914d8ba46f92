/*
 * Finds picture files under a folder and turns a picture's bytes into the facts the store records.
 * find_pictures walks the tree and reports each file's relative path, size and modification time.
 * read_picture loads one file and hands its bytes to picture_facts, which hashes, fingerprints and
 * measures them. A file at the size limit is measured from its head only, so a scan never holds
 * such a body in memory.
 */
#include "library/scan.h"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "common/image_format.h"
#include "dedupe/fingerprint.h"
#include "library/index.h"
#include "probe/header.h"

namespace gd::library {
namespace {

namespace fs = std::filesystem;

// Lowers ASCII letters only before comparing, so ".JPG" and ".Jpeg" match, while a name with no
// extension gives an empty text and no match.
bool picture_extension(const fs::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  for (const char* known : {".jpg", ".jpeg", ".jpe", ".jfif", ".png", ".gif", ".webp", ".bmp"})
    if (extension == known) return true;
  return false;
}

}  // namespace

std::vector<Candidate> find_pictures(const fs::path& root) {
  std::vector<Candidate> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  // An error from the iterator's constructor or from any increment ends the walk, and what was
  // found before it is still returned.
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code entry_ec;
    // symlink_status: a link is seen as a link, never as what it points to.
    const auto status = entry.symlink_status(entry_ec);
    if (entry_ec || !fs::is_regular_file(status) || !picture_extension(entry.path())) continue;
    // A file whose size or modification time cannot be read is passed over rather than recorded
    // with zeros.
    const auto size = entry.file_size(entry_ec);
    if (entry_ec) continue;
    const auto mtime = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    // The time is kept as the raw tick count of the file clock, so it is only ever compared with
    // values taken the same way.
    found.push_back(Candidate{entry.path().lexically_relative(root).generic_string(), size,
                              static_cast<std::int64_t>(mtime.time_since_epoch().count())});
  }
  return found;
}

PictureFacts picture_facts(std::span<const unsigned char> bytes) {
  PictureFacts facts;
  facts.sha256.resize(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(facts.sha256.data()), bytes.data(), bytes.size());
  // A body the fingerprinter cannot decode leaves print empty, while the hash, pixel size and
  // format are still filled.
  if (const auto text = dedupe::fingerprint(bytes)) facts.print = dedupe::fingerprint_bits(*text);
  const auto header = probe::measure(bytes);
  if (const auto size = header.size()) {
    facts.width = size->width;
    facts.height = size->height;
  }
  if (const auto format = header.format()) facts.format = std::string(image_format_name(*format));
  return facts;
}

std::optional<PictureFacts> read_picture(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const auto length = static_cast<std::uint64_t>(in.tellg());
  in.seekg(0);
  if (!in) return std::nullopt;
  if (length >= kMaxPictureBytes) {
    // Only the head, for the pixel size and format; the hash stays unknown.
    std::vector<unsigned char> head(probe::kHeadWindow);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    PictureFacts facts;
    const auto header = probe::measure(head);
    if (const auto size = header.size()) {
      facts.width = size->width;
      facts.height = size->height;
    }
    if (const auto format = header.format()) facts.format = std::string(image_format_name(*format));
    return facts;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short read, as when the file shrank after its length was taken, gives none rather than facts
  // about part of the file.
  if (static_cast<std::uint64_t>(in.gcount()) != length) return std::nullopt;
  return picture_facts(bytes);
}

}  // namespace gd::library
