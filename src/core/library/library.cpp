/*
 * Keeps the picture library: watched folders, their scanned pictures and saves by address, all in
 * a Store reached through with_store under one mutex, which reopens a fresh database after damage.
 * A scan reads new or changed files on the blocking pool and commits them in batches. match looks
 * up each address among earlier saves and, through a cached PrintIndex, among fingerprints. Every
 * write bumps generation_ so that cache is rebuilt. Downloads queue saves with remember(); a
 * recorder thread decodes and records them later, and wait_for_saves and the destructor wait for
 * that queue to empty.
 */
#include "library/library.h"

#include <asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <system_error>
#include <type_traits>

#include "common/platform/thread.h"
#include "dedupe/hash_images.h"
#include "library/index.h"
#include "library/scan.h"
#include "url/url.h"

namespace gd::library {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Files read side by side on the blocking pool; each holds one picture's bytes.
constexpr std::size_t kScanReaders = 4;
// A batch of scanned files is committed, and progress sent, this often at the latest.
constexpr std::size_t kBatchFiles = 64;
constexpr auto kBatchInterval = std::chrono::milliseconds(250);
// Archive entries waiting for their fingerprint hold their bytes; past this the download
// waits for the library to catch up.
constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;
// Saves are recorded once none has come for this long, or once half the bytes above wait, so
// that decoding them follows a fast download rather than slowing it.
constexpr auto kQuietBeforeRecording = std::chrono::milliseconds(200);

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Extended result codes keep the primary SQLite code in the low byte, so masking with 0xFF catches
// corruption however it is reported.
bool damaged(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Whether `inner` lies strictly inside `outer`; both canonical.
bool inside(const fs::path& inner, const fs::path& outer) {
  // Walks outer's components alongside inner's; e.g. inner /a/b/c against outer /a/b matches a and
  // b and leaves c, so it is inside, while equal paths leave nothing and are not.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty name after a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  // The component left over must be non-empty, so /a/b/ does not count as inside /a/b.
  return i != inner.end() && !i->empty();
}

// Compares pixel areas in 64 bits so the 32-bit products cannot overflow; e.g. a 2000x1000 result
// against a 1500x1500 picture gives 2,000,000 > 2,250,000, false. Any missing size gives none.
std::optional<bool> larger(const std::optional<Size>& result, const std::optional<std::uint32_t>& width,
                           const std::optional<std::uint32_t>& height) {
  if (!result || !width || !height) return std::nullopt;
  return std::uint64_t{result->width} * result->height > std::uint64_t{*width} * *height;
}

// larger is left empty here; match fills it in once the result's size is known.
Mark mark_of(Mark::Kind kind, const Picture& picture) {
  return Mark{kind, picture.file, picture.entry, picture.size, picture.width, picture.height, std::nullopt};
}

// The error_code overload never throws; any error counts as the file being gone.
bool still_there(const Picture& picture) {
  std::error_code ec;
  return fs::is_regular_file(picture.file, ec);
}

void send(const EmitEvent& emit, const char* name, const ordered_json& payload) {
  try {
    emit(name, payload);
  } catch (...) {  // events are sent and forgotten
  }
}

}  // namespace

// An empty entry is written as null, as is a missing width, height or larger.
ordered_json to_json(const Mark& mark) {
  const auto optional = [](const auto& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
  };
  ordered_json json;
  // Any kind other than Address and Deleted is written as "picture".
  json["kind"] = mark.kind == Mark::Kind::Address   ? "address"
                 : mark.kind == Mark::Kind::Deleted ? "deleted"
                                                    : "picture";
  json["file"] = mark.file;
  json["entry"] = mark.entry.empty() ? ordered_json(nullptr) : ordered_json(mark.entry);
  json["size"] = mark.size;
  json["width"] = optional(mark.width);
  json["height"] = optional(mark.height);
  json["larger"] = optional(mark.larger);
  return json;
}

// Only these exact, case-sensitive spellings are accepted.
Result<IfHave> parse_if_have(std::string_view text) {
  if (text == "download") return IfHave::Download;
  if (text == "skip") return IfHave::Skip;
  if (text == "skipUnlessLarger") return IfHave::SkipUnlessLarger;
  return fail("expected \"download\", \"skip\" or \"skipUnlessLarger\"");
}

// Drops the fragment, so a.jpg#x and a.jpg become one address; an address the parser rejects is
// kept exactly as given and so matches only itself.
std::string normalise_address(const std::string& address) {
  auto parsed = url::parse(address);
  if (!parsed) return address;
  parsed->fragment.reset();
  return parsed->href();
}

// The fingerprints of the library as one index, kept while nothing changes the database.
struct Library::Index {
  // refs is parallel to the bits given to index, so a position returned by closest() indexes refs.
  std::vector<PictureRef> refs;
  PrintIndex index;
  // The database version and generation_ this index was built at; a change in either triggers a
  // rebuild.
  std::int64_t data_version = 0;
  std::uint64_t generation = 0;
};

Library::Library(fs::path data_dir, Runtime& runtime, EmitEvent emit)
    : data_dir_(std::move(data_dir)), runtime_(runtime), emit_(std::move(emit)) {}

// Pending saves are recorded first so none is lost. Only then is closing_ set, which lets the
// recorder's wait return on an empty queue and end the thread before it is joined.
Library::~Library() {
  wait_for_saves();
  {
    std::lock_guard lock(queue_mutex_);
    closing_ = true;
  }
  queue_changed_.notify_all();
  if (recorder_.joinable()) recorder_.join();
}

void Library::wait_for_saves() {
  std::unique_lock lock(queue_mutex_);
  // hurry_ cuts short the recorder's quiet wait, but only when saves are actually pending; the
  // wait returns once a round of recording leaves the queue empty, or at once when draining_ is
  // already false.
  hurry_ = draining_;
  queue_changed_.notify_all();
  queue_changed_.wait(lock, [this] { return !draining_; });
}

// Opens the store on first use and keeps it. Store::open reports through aside where it moved a
// damaged database, and that notice is sent once the new store is in place.
Result<Store*> Library::store() {
  if (store_) return &*store_;
  std::optional<fs::path> aside;
  auto opened = Store::open(data_dir_, &aside);
  if (!opened) return fail("Picture library: " + opened.error());
  store_.emplace(std::move(opened).value());
  if (aside)
    send(emit_, events::kLibraryNotice,
         "The picture library was damaged; it was moved aside to " + aside->filename().string() +
             " and a new one was started.");
  return &*store_;
}

// Runs fn on the store under mutex_, so all store access is serialised. A damage SqlError on the
// first attempt drops the store and its cached index, sets the database aside and loops, so fn
// runs once more on a fresh database. A second failure, or any other SQL error, is returned as an
// error.
template <class Fn>
auto Library::with_store(Fn&& fn) -> Result<decltype(fn(std::declval<Store&>()))> {
  using Value = decltype(fn(std::declval<Store&>()));
  std::lock_guard lock(mutex_);
  for (int attempt = 0;; ++attempt) {
    auto opened = store();
    if (!opened) return Error{opened.error()};
    try {
      if constexpr (std::is_void_v<Value>) {
        fn(**opened);
        return {};
      } else {
        return fn(**opened);
      }
    } catch (const sql::SqlError& error) {
      if (attempt > 0 || !damaged(error.code)) return fail("Picture library: " + error.message);
      // Damage found in use: the same treatment as damage found on opening.
      store_.reset();
      // The cached index holds pictures from the damaged database and must go with it.
      index_.reset();
      auto aside = Store::set_aside(data_dir_);
      if (!aside) return fail("Picture library: " + aside.error());
      send(emit_, events::kLibraryNotice,
           "The picture library was damaged; it was moved aside to " + aside->filename().string() +
               " and a new one was started.");
    }
  }
}

Result<ordered_json> Library::folders() {
  return with_store([](Store& store) {
    auto list = ordered_json::array();
    for (const auto& folder : store.folders()) {
      ordered_json entry;
      entry["folder"] = folder.path;
      entry["pictures"] = folder.pictures;
      // A folder never scanned has no last_scan and is sent as null.
      entry["last_scan"] = folder.last_scan ? ordered_json(*folder.last_scan) : ordered_json(nullptr);
      list.push_back(std::move(entry));
    }
    return list;
  });
}

Result<void> Library::add_folder(const std::string& folder) {
  const auto refuse = [&](const std::string& why) {
    return fail("Cannot add folder " + folder + ": " + why);
  };
  std::error_code ec;
  // canonical resolves links and requires the path to exist, so two spellings of one folder
  // compare equal below.
  const fs::path path = fs::canonical(folder, ec);
  if (ec) return refuse(ec.message());
  if (!fs::is_directory(path, ec)) return refuse(std::make_error_code(std::errc::not_a_directory).message());
  { fs::directory_iterator readable(path, ec); }
  if (ec) return refuse(ec.message());
  auto watched = with_store([](Store& store) { return store.folders(); });
  if (!watched) return Error{watched.error()};
  for (const auto& other : *watched) {
    // A folder that is already watched is a success without a second row.
    if (fs::path(other.path) == path) return {};
    // Nesting is refused both ways; e.g. /p/a is refused while /p is watched, and /p is refused
    // while /p/a is.
    if (inside(path, other.path)) return refuse("it is inside the watched folder " + other.path);
    if (inside(other.path, path)) return refuse("it holds the watched folder " + other.path);
  }
  return with_store([&](Store& store) { store.add_folder(path.string(), now_seconds()); });
}

Result<void> Library::remove_folder(const std::string& folder) {
  std::error_code ec;
  // weakly_canonical also works for a folder that no longer exists; if even that fails, only the
  // path exactly as given is matched.
  const fs::path canonical = fs::weakly_canonical(folder, ec);
  return with_store([&](Store& store) {
    for (const auto& watched : store.folders())
      if (watched.path == folder || (!ec && fs::path(watched.path) == canonical)) {
        store.remove_folder(watched.id);
        // Each removal bumps generation_ so the cached index drops that folder's pictures.
        ++generation_;
      }
  });
}

Result<void> Library::forget() {
  return with_store([&](Store& store) {
    store.forget();
    ++generation_;
  });
}

// Checked between folders and before each new read; reads already in flight still finish and are
// committed.
void Library::stop_scan() { stop_ = true; }

Result<void> Library::scan() {
  // exchange makes a concurrent second scan fail instead of running; the Done guard clears the
  // flag on every return path.
  if (scanning_.exchange(true)) return fail("A library scan is already running");
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{scanning_};
  // Reset only after winning the flag, so a stop_scan from an earlier scan does not cancel this
  // one.
  stop_ = false;
  auto folders = with_store([](Store& store) { return store.folders(); });
  if (!folders) return Error{folders.error()};
  for (const auto& folder : *folders) {
    if (stop_) break;
    if (auto scanned = scan_folder(folder.id, folder.path); !scanned) return scanned;
  }
  return {};
}

// Compares the files found under root with what the store knows, reads new or changed ones on the
// blocking pool, commits them in batches, and at the end marks unseen files as gone.
Result<void> Library::scan_folder(std::int64_t folder, const std::string& root) {
  auto known_or = with_store([&](Store& store) { return store.known_files(folder); });
  if (!known_or) return Error{known_or.error()};
  auto known = std::move(known_or).value();
  const auto candidates = find_pictures(root);
  const auto total = static_cast<std::uint32_t>(candidates.size());
  std::uint32_t finished = 0;
  const auto progress = [&] {
    ordered_json payload;
    payload["folder"] = root;
    payload["done"] = finished;
    payload["total"] = total;
    send(emit_, events::kLibraryProgress, payload);
  };

  // Size and time unchanged: the file is taken as it was, without reading it.
  std::vector<std::int64_t> returned;
  std::vector<const Candidate*> to_read;
  for (const auto& candidate : candidates) {
    const auto it = known.find(candidate.relative);
    if (it != known.end() && it->second.size == candidate.size && it->second.mtime == candidate.mtime) {
      // A file marked absent that reappears unchanged is recorded as returned rather than read
      // again.
      if (!it->second.present) returned.push_back(it->second.id);
      // Erasing each file found leaves in known only the files not found on disk, which become the
      // vanished list at the end.
      known.erase(it);
      ++finished;
    } else {
      if (it != known.end()) known.erase(it);
      to_read.push_back(&candidate);
    }
  }
  // This first report already counts the unchanged files as done.
  progress();

  // Reader tasks push results and notify; this thread swaps them out. The loop below does not exit
  // while any read is in flight, so the candidate pointers the tasks carry stay valid.
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<std::pair<const Candidate*, std::optional<PictureFacts>>> results;
  };
  auto shared = std::make_shared<Shared>();
  std::vector<ScannedFile> batch;
  auto last_commit = std::chrono::steady_clock::now();
  // Writes the batch and the returned files in one store call and bumps generation_. On failure
  // both lists are kept and the error is returned.
  const auto commit = [&]() -> Result<void> {
    auto written = with_store([&](Store& store) { store.write_files(folder, batch, returned); });
    if (!written) return written;
    ++generation_;
    batch.clear();
    returned.clear();
    last_commit = std::chrono::steady_clock::now();
    progress();
    return {};
  };

  std::size_t next = 0;
  std::size_t in_flight = 0;
  Result<void> outcome;
  while (next < to_read.size() || in_flight > 0) {
    // At most kScanReaders reads run at once; after stop_ no new read starts.
    while (!stop_ && in_flight < kScanReaders && next < to_read.size()) {
      const Candidate* candidate = to_read[next++];
      ++in_flight;
      asio::post(runtime_.blocking_pool(), [shared, candidate, file = fs::path(root) / candidate->relative] {
        std::optional<PictureFacts> facts;
        try {
          facts = read_picture(file);
        } catch (...) {  // a file that cannot be taken in is passed over, like an unreadable one
        }
        std::lock_guard lock(shared->mutex);
        shared->results.emplace_back(candidate, std::move(facts));
        shared->ready.notify_one();
      });
    }
    if (in_flight == 0) break;  // stopped before reading the rest
    std::vector<std::pair<const Candidate*, std::optional<PictureFacts>>> arrived;
    {
      std::unique_lock lock(shared->mutex);
      // Waits for at least one result, then takes everything that has arrived in one swap.
      shared->ready.wait(lock, [&] { return !shared->results.empty(); });
      arrived.swap(shared->results);
    }
    for (auto& [candidate, facts] : arrived) {
      --in_flight;
      ++finished;
      // A file that could not be read counts as finished but is not written; having left known, it
      // is not counted as vanished either.
      if (facts)
        batch.push_back(
            ScannedFile{candidate->relative, candidate->size, candidate->mtime, std::move(*facts)});
    }
    // Commits every kBatchFiles files or kBatchInterval at most. After a failed commit no further
    // commit is tried, but the loop still drains the reads in flight before the error is returned.
    if (outcome &&
        (batch.size() >= kBatchFiles || std::chrono::steady_clock::now() - last_commit >= kBatchInterval))
      outcome = commit();
  }
  if (!outcome) return outcome;
  // Writes what is left, even after a stop.
  if (auto written = commit(); !written) return written;
  if (stop_) return {};  // what was read is kept; the next scan goes on from there

  std::vector<std::int64_t> vanished;
  // Only files still marked present are marked gone, so files already absent are not written
  // again.
  for (const auto& [relative, file] : known)
    if (file.present) vanished.push_back(file.id);
  auto finished_scan = with_store([&](Store& store) { store.finish_scan(folder, vanished, now_seconds()); });
  if (!finished_scan) return finished_scan;
  ++generation_;
  progress();
  return {};
}

// For each address, prefers an earlier save whose file still exists (Address). Failing that, a
// library picture within kSamePictureMaxBits of the address's kept fingerprint (Picture). Failing
// that, a save whose file is gone (Deleted). Otherwise no mark.
Result<std::vector<std::optional<Mark>>> Library::match(const std::vector<std::string>& urls,
                                                        const SizeOf& size_of) {
  std::vector<std::string> normalised;
  normalised.reserve(urls.size());
  for (const auto& address : urls) normalised.push_back(normalise_address(address));
  return with_store([&](Store& store) {
    const auto saves = store.saves_of(normalised);
    const auto kept = store.address_prints(normalised);
    const Index& index = current_index(store);
    // Which library picture each address's fingerprint finds, fetched in one pass below.
    std::vector<std::optional<std::size_t>> found(urls.size());
    std::vector<PictureRef> wanted;
    // slot[i] is the index of address i's picture in wanted, and later in pictures; it is set only
    // where found[i] is.
    std::vector<std::size_t> slot(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i)
      if (kept[i])
        if (const auto at = index.index.closest(*kept[i])) {
          found[i] = *at;
          slot[i] = wanted.size();
          wanted.push_back(index.refs[*at]);
        }
    // One store query fetches every picture found, in the order of wanted.
    const auto pictures = store.pictures(wanted);
    std::vector<std::optional<Mark>> marks(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
      // Without size_of, larger stays unknown.
      const auto result_size = size_of ? size_of(urls[i]) : std::nullopt;
      std::optional<Mark> mark;
      // The first save whose file still exists wins.
      for (const auto& save : saves[i])
        if (still_there(save)) {
          mark = mark_of(Mark::Kind::Address, save);
          break;
        }
      // A save the user has deleted since is no picture they have.
      if (!mark && found[i] && still_there(pictures[slot[i]]))
        mark = mark_of(Mark::Kind::Picture, pictures[slot[i]]);
      // Deleted marks name the first save listed for that address.
      if (!mark && !saves[i].empty()) mark = mark_of(Mark::Kind::Deleted, saves[i].front());
      if (mark) mark->larger = larger(result_size, mark->width, mark->height);
      marks[i] = std::move(mark);
    }
    return marks;
  });
}

// Rebuilds when the database's data_version or this object's generation_ has moved on since the
// last build. The returned reference lasts until the next rebuild or reset, both of which happen
// under mutex_, which match holds while using it.
const Library::Index& Library::current_index(Store& store) {
  const auto version = store.data_version();
  if (!index_ || index_->data_version != version || index_->generation != generation_) {
    auto refs = store.prints();
    std::vector<std::uint64_t> bits;
    bits.reserve(refs.size());
    for (const auto& ref : refs) bits.push_back(ref.print);
    index_ = std::make_unique<Index>(Index{std::move(refs), PrintIndex(bits), version, generation_});
  }
  return *index_;
}

std::vector<std::optional<std::string>> Library::known_prints(const std::vector<std::string>& urls) {
  std::vector<std::string> normalised;
  for (const auto& address : urls) normalised.push_back(normalise_address(address));
  auto prints = with_store([&](Store& store) { return store.address_prints(normalised); });
  std::vector<std::optional<std::string>> texts(urls.size());
  // On a store failure every slot stays empty, so fingerprints() hashes every address afresh.
  if (!prints) return texts;
  for (std::size_t i = 0; i < urls.size(); ++i)
    if ((*prints)[i]) texts[i] = dedupe::fingerprint_text(*(*prints)[i]);
  return texts;
}

void Library::keep_prints(const std::vector<std::string>& urls,
                          const std::vector<std::optional<std::string>>& prints) {
  std::vector<std::pair<std::string, std::uint64_t>> rows;
  // Pairs urls and prints by position up to the shorter list; texts that fingerprint_bits cannot
  // parse are dropped.
  for (std::size_t i = 0; i < urls.size() && i < prints.size(); ++i)
    if (prints[i])
      if (const auto bits = dedupe::fingerprint_bits(*prints[i]))
        rows.emplace_back(normalise_address(urls[i]), *bits);
  // Fingerprints are a saving of time, not of data: a failure to keep them costs a fetch later.
  (void)with_store([&](Store& store) { store.record_address_prints(rows); });
}

// Uses kept fingerprints first and hashes only the missing addresses, then keeps the new ones and
// puts them back in their slots. E.g. urls A, B, C with only B kept hashes A and C into slots 0
// and 2. hash_images' results are taken in the order of missing.
Result<std::vector<std::optional<std::string>>> Library::fingerprints(const std::vector<std::string>& urls,
                                                                      asio::thread_pool& blocking,
                                                                      const EmitEvent& emit) {
  auto prints = known_prints(urls);
  std::vector<std::string> missing;
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < urls.size(); ++i)
    if (!prints[i]) {
      missing.push_back(urls[i]);
      slots.push_back(i);
    }
  if (missing.empty()) return prints;
  auto hashes = dedupe::hash_images(missing, blocking, emit);
  if (!hashes) return Error{hashes.error()};
  keep_prints(missing, *hashes);
  for (std::size_t i = 0; i < slots.size(); ++i) prints[slots[i]] = (*hashes)[i];
  return prints;
}

std::optional<std::string> skip_reason(const Mark& mark, IfHave choice) {
  if (choice == IfHave::Download) return std::nullopt;
  if (mark.kind == Mark::Kind::Deleted) return std::nullopt;  // the user let it go; asking again is theirs
  // An unknown comparison counts as larger, so SkipUnlessLarger downloads when either size is
  // missing.
  if (choice == IfHave::SkipUnlessLarger && mark.larger.value_or(true)) return std::nullopt;
  // E.g. "in library: /p/a.zip (x.jpg)" for an archive entry, or just the file path when there is
  // no entry.
  return "in library: " + mark.file + (mark.entry.empty() ? "" : " (" + mark.entry + ")");
}

std::optional<std::string> Library::skip_reason(const std::string& url, IfHave choice,
                                                const SizeOf& size_of) {
  // Download returns before touching the store; a failed match, or no mark, also downloads.
  if (choice == IfHave::Download) return std::nullopt;
  auto marks = match({url}, size_of);
  if (!marks || !(*marks)[0]) return std::nullopt;
  return library::skip_reason(*(*marks)[0], choice);
}

void Library::remember(std::string url, std::string file, std::string entry, std::string bytes) {
  std::unique_lock lock(queue_mutex_);
  // Blocks the download while kMaxQueuedBytes or more are waiting. The check happens before
  // adding, so a single large save can take the total past the cap.
  queue_changed_.wait(lock, [&] { return queued_bytes_ < kMaxQueuedBytes; });
  queued_bytes_ += bytes.size();
  queue_.push_back(Pending{std::move(url), std::move(file), std::move(entry), std::move(bytes)});
  // draining_ makes wait_for_saves wait, and last_save_ restarts the recorder's quiet window.
  draining_ = true;
  last_save_ = std::chrono::steady_clock::now();
  // The recorder thread is started on the first save and lives until the destructor joins it.
  if (!recorder_.joinable()) recorder_ = std::thread([this] { record_saves(); });
  queue_changed_.notify_all();
}

void Library::record_saves() {
  // Decoding a save's picture is the heavy part; the download that made it comes first.
  run_when_idle();
  for (;;) {
    std::vector<Pending> taken;
    {
      std::unique_lock lock(queue_mutex_);
      // With an empty queue this returns only once closing_ is set, and the thread then ends.
      queue_changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      // Lets saves gather until kQuietBeforeRecording has passed with no new save, half the byte
      // cap is waiting, or hurry_ or closing_ is set. E.g. saves at t and t+150 ms start recording
      // at t+350 ms.
      while (!hurry_ && !closing_ && queued_bytes_ < kMaxQueuedBytes / 2 &&
             std::chrono::steady_clock::now() < last_save_ + kQuietBeforeRecording)
        queue_changed_.wait_until(lock, last_save_ + kQuietBeforeRecording);
      while (!queue_.empty()) {
        taken.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    std::vector<Save> saves;
    for (auto& pending : taken) {
      Save save{normalise_address(pending.url), {}, pending.file, pending.entry, 0, now_seconds(), {}};
      try {
        // A save with neither bytes nor an entry is a file on disk and is read from there;
        // otherwise the held bytes are decoded.
        if (pending.bytes.empty() && pending.entry.empty()) {
          auto facts = read_picture(pending.file);
          std::error_code ec;
          save.size = fs::file_size(pending.file, ec);
          if (facts) save.facts = std::move(*facts);
        } else {
          save.size = pending.bytes.size();
          save.facts = picture_facts(
              std::span(reinterpret_cast<const unsigned char*>(pending.bytes.data()), pending.bytes.size()));
        }
      } catch (...) {  // no facts is still a save by address
      }
      saves.push_back(std::move(save));
      {
        std::lock_guard lock(queue_mutex_);
        // Bytes are released one save at a time, so a download blocked in remember() can go on
        // before the whole round is recorded.
        queued_bytes_ -= pending.bytes.size();
        queue_changed_.notify_all();
      }
    }
    (void)with_store([&](Store& store) {
      store.record_saves(saves);
      // Bumps generation_ so the next match rebuilds its index; the result of the write is
      // discarded.
      ++generation_;
    });
    {
      std::lock_guard lock(queue_mutex_);
      // Cleared only when no save arrived during recording, so wait_for_saves waits for those
      // later saves too.
      if (queue_.empty()) draining_ = hurry_ = false;
    }
    // Wakes wait_for_saves and any remember() waiting on the byte cap.
    queue_changed_.notify_all();
  }
}

}  // namespace gd::library
