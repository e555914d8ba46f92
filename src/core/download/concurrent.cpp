// The folder and ZIP runs over several connections. One thread drives every transfer through
// one http::Batch, so bodies, counters and events need no locks; what may start is decided by
// the connection cap and the HostPacer, and names come from list positions, never from the
// order in which fetches finish.
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "download/naming.h"
#include "download/pacing.h"
#include "download/polite.h"
#include "download/run_parts.h"
#include "http/client.h"
#include "http/retry.h"

namespace gd::download::detail {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The longest the loop waits for the network before it looks at the stop flag again, so a
// stopped run ends its transfers well within a second.
constexpr std::chrono::milliseconds kTick{100};

// Archive bodies that arrive ahead of their turn wait in scratch files; images further than
// this past the next entry do not start, so a slow early image cannot make the run hold a
// descriptor for every later one.
constexpr std::uint32_t kParkedLimit = 256;

template <class File>
struct Slot {
  Slot(std::uint32_t i, std::string n, std::string u, std::function<Result<File>()> make,
       ContentTypeCheck check)
      : index(i),
        name(std::move(n)),
        url(std::move(u)),
        host(pacing_host(url)),
        sink(std::move(make)),
        request(url, check, sink) {}

  std::uint32_t index;  // 0-based place in the list
  std::string name;
  std::string url;
  std::string host;
  FileSink<File> sink;
  ImageRequest request;  // points into sink
  http::RetryBudget budget;
  Clock::time_point ready{};  // the image's own retry wait
};

template <class File>
using SlotPtr = std::unique_ptr<Slot<File>>;

std::string slow_down_reason(long status) {
  return "the server asked to slow down (" + std::to_string(status) + ")";
}

// Starts transfers within both caps, learns from each ending, retries within each image's
// budget, and hands every image's last outcome to `resolve` exactly once, unless the run stops
// first: then the images still open are dropped unreported, their transfers ended.
template <class File>
class Engine {
 public:
  using Resolve = std::function<void(SlotPtr<File>, const Result<void, FetchError>&)>;

  Engine(const DownloadOptions& options, http::Batch batch, std::function<void(const std::string&)> log)
      : connections_(options.connections),
        pacer_(std::min(options.per_host, kMaxPerHost), options.pause),
        log_(std::move(log)),
        batch_(std::move(batch)) {}

  void add(SlotPtr<File> slot) {
    pending_.push_back(slot->index);
    slots_.emplace(slot->index, std::move(slot));
  }
  bool empty() const { return slots_.empty(); }

  // `may_begin` holds back images past a list position; list order is the start order.
  void run(const Resolve& resolve, const std::function<bool(std::uint32_t)>& may_begin) {
    while (!should_stop()) {
      start_what_may(resolve, may_begin);
      if (pending_.empty() && batch_.in_flight() == 0) return;
      for (auto& [tag, outcome] : batch_.wait(kTick))
        ended(static_cast<std::uint32_t>(tag), std::move(outcome), resolve);
    }
  }

 private:
  void start_what_may(const Resolve& resolve, const std::function<bool(std::uint32_t)>& may_begin) {
    const auto now = Clock::now();
    for (auto it = pending_.begin(); it != pending_.end() && batch_.in_flight() < connections_;) {
      Slot<File>& slot = *slots_.at(*it);
      if (!may_begin(slot.index)) break;
      if (const auto refused = refused_hosts_.find(slot.host);
          refused != refused_hosts_.end() && pacer_.ready_at(slot.host) > now) {
        // The host asked every request to stay away longer than an image may wait.
        const FetchError error = refused->second;
        it = pending_.erase(it);
        resolve(take(slot.index), error);
        continue;
      }
      if (slot.ready > now || !pacer_.may_start(slot.host, now)) {
        ++it;
        continue;
      }
      auto request = slot.request.begin();
      it = pending_.erase(it);
      if (!request) {
        resolve(take(slot.index), request.error());
        continue;
      }
      pacer_.started(slot.host, now);
      batch_.start(slot.index, std::move(request).value());
    }
  }

  void ended(std::uint32_t index, http::Outcome outcome, const Resolve& resolve) {
    Slot<File>& slot = *slots_.at(index);
    const auto result = slot.request.end(std::move(outcome));
    const auto now = Clock::now();
    const auto wall = std::chrono::system_clock::now();
    HostAnswer answer = HostAnswer::Success;
    std::optional<std::chrono::seconds> wait;
    if (!result) {
      const FetchError& error = result.error();
      answer = error.retry == http::TryOutcome::SlowDown  ? HostAnswer::SlowDown
               : error.retry == http::TryOutcome::Dropped ? HostAnswer::Dropped
                                                          : HostAnswer::Other;
      if (answer == HostAnswer::SlowDown && error.retry_after)
        wait = http::parse_retry_after(*error.retry_after, wall);
    }
    if (auto line = pacer_.ended(slot.host, answer, result ? 0 : result.error().status, wait, now))
      log_(*line);
    if (wait && *wait > http::kMaxTotalWait) refused_hosts_.insert_or_assign(slot.host, result.error());
    if (result) {
      resolve(take(index), result);
      return;
    }
    const FetchError& error = result.error();
    using Action = http::RetryDecision::Action;
    const auto decision = slot.budget.after(
        http::TryResult{error.retry, static_cast<int>(error.status), error.retry_after}, wall);
    switch (decision.action) {
      case Action::Stop:
        resolve(take(index), result);
        return;
      case Action::GiveUp:
        log_("Not waiting " + std::to_string(decision.wait.count()) +
             " s: " + slow_down_reason(error.status));
        resolve(take(index), result);
        return;
      case Action::RetryNow:
        break;
      case Action::RetryAfter:
        slot.ready = now + decision.wait;
        break;
    }
    pending_.insert(std::lower_bound(pending_.begin(), pending_.end(), index), index);
  }

  SlotPtr<File> take(std::uint32_t index) {
    auto found = slots_.find(index);
    SlotPtr<File> slot = std::move(found->second);
    slots_.erase(found);
    return slot;
  }

  unsigned connections_;
  HostPacer pacer_;
  std::function<void(const std::string&)> log_;
  std::unordered_map<std::string, FetchError> refused_hosts_;
  std::vector<std::uint32_t> pending_;  // list order
  // Declared before the batch: the batch's transfers point into the slots, so it goes first.
  std::map<std::uint32_t, SlotPtr<File>> slots_;
  http::Batch batch_;
};

Result<http::Batch> make_batch() {
  auto batch = http::Batch::create(download_settings());
  if (!batch) return fail("Create download client: " + batch.error());
  return batch;
}

}  // namespace

void run_folder_download_concurrently(const std::vector<std::string>& images, const std::string& folder,
                                      const DownloadOptions& options, const EmitEvent& emit) {
  Counters counters;
  const auto total = static_cast<std::uint32_t>(images.size());
  auto batch = make_batch();
  if (!batch) {
    emit(events::kDownloadError, batch.error());
    finish_run(emit, counters);
    return;
  }
  const auto log = log_lines(emit);
  std::optional<Engine<NewFile>> engine(std::in_place, options, std::move(batch).value(), log);
  FileNamer namer(options.names, local_day());
  const std::function<bool(const std::string&)> on_disk = [&folder](const std::string& name) {
    return entry_exists(fs::path(folder) / name);
  };
  // Names and skips in list order, before any request, as the one-connection run gives them.
  for (std::uint32_t index = 0; index < total && !should_stop(); ++index) {
    const std::uint32_t position = index + 1;
    std::string name = options.if_exists == IfExists::KeepBoth ? namer.next(images[index], position, on_disk)
                                                               : namer.next(images[index], position);
    const fs::path target = fs::path(folder) / name;
    if ((options.if_exists == IfExists::Skip && entry_exists(target)) ||
        hook_skips(options, position, total, name, images[index], emit)) {
      ++counters.skipped;
      send_progress(emit, position, total, name, Status::Skipped);
      continue;
    }
    engine->add(std::make_unique<Slot<NewFile>>(
        index, std::move(name), images[index], [target] { return NewFile::begin(target); },
        ContentTypeCheck::RequireImage));
  }
  // What an interrupted run left here goes before this run writes its first file.
  if (!engine->empty()) remove_leftover_temporaries(folder);

  engine->run(
      [&](SlotPtr<NewFile> slot, const Result<void, FetchError>& fetched) {
        const std::uint32_t position = slot->index + 1;
        const auto write_failed = [&](const std::string& error) {
          ++counters.failed;
          log(write_failure_line(position, total, slot->name, folder, error));
        };
        if (!fetched) {
          if (fetched.error().kind == FetchFailure::Write) return write_failed(fetched.error().detail);
          ++counters.failed;
          if (fetched.error().kind != FetchFailure::Body)
            send_progress(emit, position, total, slot->name, Status::Failed);
          return;
        }
        if (auto written = slot->sink.commit(); !written) return write_failed(written.error());
        ++counters.downloaded;
        if (options.saved) {
          const std::string path = (fs::path(folder) / slot->name).string();
          options.saved(SavedImage{position, slot->url, path, {}});
        }
        send_progress(emit, position, total, slot->name, Status::Done);
      },
      [](std::uint32_t) { return true; });
  // Transfers of a stopped run end here, and their unfinished files go, before the last event.
  engine.reset();
  finish_run(emit, counters);
}

void run_zip_download_concurrently(const std::vector<std::string>& images, const std::string& zip_path,
                                   const DownloadOptions& options, const EmitEvent& emit) {
  Counters counters;
  auto batch = make_batch();
  if (!batch) {
    emit(events::kDownloadError, batch.error());
    finish_run(emit, counters);
    return;
  }
  auto writer = ZipWriter::create(zip_path);
  if (!writer) {
    emit(events::kDownloadError, "Cannot create zip: " + writer.error());
    set_active(false);
    return;
  }
  const auto total = static_cast<std::uint32_t>(images.size());
  const auto log = log_lines(emit);
  const fs::path scratch_folder = fs::path(zip_path).parent_path();
  std::optional<Engine<ScratchFile>> engine(std::in_place, options, std::move(batch).value(), log);
  FileNamer namer(options.names, local_day());
  // Every image is settled once: skipped, failed, or fetched whole and parked until its turn.
  std::vector<bool> settled(total, false);
  std::map<std::uint32_t, SlotPtr<ScratchFile>> parked;
  std::uint32_t next_entry = 0;
  const auto write_entry = [&](Slot<ScratchFile>& slot) {
    if (!writer->add_stored(slot.name, slot.sink.written())) {
      ++counters.failed;
      return;
    }
    ++counters.downloaded;
    if (options.saved)
      options.saved(SavedImage{slot.index + 1, slot.url, slot.name, scratch_bytes(slot.sink.written())});
    send_progress(emit, slot.index + 1, total, slot.name, Status::Done);
  };
  // Entries go into the archive in list order, each as soon as every earlier image is settled.
  const auto write_due = [&] {
    for (; next_entry < total && settled[next_entry]; ++next_entry) {
      if (auto found = parked.find(next_entry); found != parked.end()) {
        write_entry(*found->second);
        parked.erase(found);
      }
    }
  };

  for (std::uint32_t index = 0; index < total; ++index) {
    const std::uint32_t position = index + 1;
    std::string name = namer.next(images[index], position);
    if (hook_skips(options, position, total, name, images[index], emit)) {
      ++counters.skipped;
      settled[index] = true;
      send_progress(emit, position, total, name, Status::Skipped);
      continue;
    }
    engine->add(std::make_unique<Slot<ScratchFile>>(
        index, std::move(name), images[index],
        [scratch_folder] { return ScratchFile::create(scratch_folder); }, ContentTypeCheck::Skip));
  }
  write_due();

  engine->run(
      [&](SlotPtr<ScratchFile> slot, const Result<void, FetchError>& fetched) {
        const std::uint32_t index = slot->index;
        settled[index] = true;
        if (fetched) {
          parked.emplace(index, std::move(slot));
        } else {
          ++counters.failed;
          send_progress(emit, index + 1, total, slot->name, Status::Failed);
        }
        write_due();
      },
      [&](std::uint32_t index) { return index < next_entry + kParkedLimit; });
  engine.reset();
  // A stopped run still packs what it fetched whole, in list order; images it dropped have no entry.
  for (auto& [index, slot] : parked) write_entry(*slot);
  parked.clear();

  if (auto finished = writer->finish(); !finished)
    emit(events::kDownloadError, "Finalize zip: " + finished.error());
  finish_run(emit, counters);
}

}  // namespace gd::download::detail
