// The picture library: remembers what downloads saved and what lies in the folders the user
// asked to watch, and tells for a list of addresses which ones the user already has, by
// address or by picture. Every call fails soft: a library that cannot be opened is a
// failure text for its own commands, never for the rest of the application.
#pragma once

#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/events.h"
#include "common/result.h"
#include "common/runtime.h"
#include "library/store.h"

namespace gd::library {

// What a user has of an address.
struct Mark {
  enum class Kind { Address, Deleted, Picture };
  Kind kind = Kind::Address;
  std::string file;   // the library's file, or the archive holding it
  std::string entry;  // the archive entry; empty for a file
  std::uint64_t size = 0;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<bool> larger;  // the result against the library's picture; none when unknown
};

// {"kind", "file", "entry", "size", "width", "height", "larger"}; absent ones null.
nlohmann::ordered_json to_json(const Mark& mark);

// The pixel size of a result when something measured it.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using SizeOf = std::function<std::optional<Size>(const std::string& url)>;

enum class IfHave { Download, Skip, SkipUnlessLarger };
// "download", "skip" or "skipUnlessLarger"; fails with the accepted values.
Result<IfHave> parse_if_have(std::string_view text);

// Why a download with `choice` leaves out a picture of this mark ("in library: <file>"), or
// none: a save the user deleted since is fetched again.
std::optional<std::string> skip_reason(const Mark& mark, IfHave choice);

// The address as the library keys it: parsed and serialised, fragment dropped; a text that
// does not parse is kept as it is.
std::string normalise_address(const std::string& url);

class Library {
 public:
  // Nothing is opened until the first call that needs the database.
  Library(std::filesystem::path data_dir, Runtime& runtime, EmitEvent emit);
  // Waits for the saves still being fingerprinted.
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // [{"folder", "pictures", "last_scan"}], by path.
  Result<nlohmann::ordered_json> folders();
  // Refuses a folder that does not exist or cannot be read (the system's text), one inside a
  // watched folder, and one that holds a watched folder.
  Result<void> add_folder(const std::string& folder);
  Result<void> remove_folder(const std::string& folder);
  Result<void> forget();

  // Scans every watched folder in turn, blocking the calling task; see scan.h.
  Result<void> scan();
  void stop_scan();

  // One element per address, in order: its mark, or none. An address saved before whose
  // file is still there is "address"; else one whose kept fingerprint (see keep_prints) is
  // within dedupe::kSamePictureMaxBits bits of a library picture is "picture"; else one saved before is
  // "deleted".
  Result<std::vector<std::optional<Mark>>> match(const std::vector<std::string>& urls, const SizeOf& size_of);

  // Fingerprints known for the addresses (none where unknown), and keeping new ones.
  std::vector<std::optional<std::string>> known_prints(const std::vector<std::string>& urls);
  void keep_prints(const std::vector<std::string>& urls,
                   const std::vector<std::optional<std::string>>& prints);
  // hash_images over the library: fingerprints it keeps are not fetched again, new ones are
  // kept. "hash-progress" counts only the addresses fetched.
  Result<std::vector<std::optional<std::string>>> fingerprints(const std::vector<std::string>& urls,
                                                               asio::thread_pool& blocking,
                                                               const EmitEvent& emit);

  // For a download's ifHave: why `url` is not to be fetched ("in library: <file>"), or none.
  std::optional<std::string> skip_reason(const std::string& url, IfHave choice, const SizeOf& size_of);

  // A download saved `url` into `file` (and `entry` of that archive). `bytes` is the body
  // when the file cannot be read back whole (an archive entry); otherwise the file is read.
  // Fingerprinted by a thread of the library's own, once no save has come for a moment and
  // only when a processor would otherwise idle: a download neither waits for it nor shares a
  // processor or the caches with it.
  void remember(std::string url, std::string file, std::string entry, std::string bytes);
  // Waits until every save remembered so far is recorded.
  void wait_for_saves();

 private:
  struct Pending {
    std::string url, file, entry, bytes;
  };
  // Runs fn with the store open, turning database failures into failure texts and moving a
  // database found damaged aside.
  template <class Fn>
  auto with_store(Fn&& fn) -> Result<decltype(fn(std::declval<Store&>()))>;
  Result<Store*> store();
  void record_saves();
  Result<void> scan_folder(std::int64_t folder, const std::string& root);
  struct Index;
  const Index& current_index(Store& store);

  std::filesystem::path data_dir_;
  Runtime& runtime_;
  EmitEvent emit_;
  std::mutex mutex_;  // guards store_ and the database calls
  std::optional<Store> store_;
  std::unique_ptr<Index> index_;
  std::uint64_t generation_ = 0;  // counts this instance's writes, which data_version does not see
  std::atomic<bool> stop_{false};
  std::atomic<bool> scanning_{false};

  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<Pending> queue_;
  std::size_t queued_bytes_ = 0;
  bool draining_ = false;  // saves are waiting or being recorded
  bool closing_ = false;
  bool hurry_ = false;  // someone waits for the saves: no pause before recording them
  std::chrono::steady_clock::time_point last_save_{};
  std::thread recorder_;  // started by the first save
};

}  // namespace gd::library
