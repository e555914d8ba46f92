/*
 * Runs one download from the command line. GetRun checks the address and the destination, crawls
 * through the extraction session, and narrows the found addresses by duplicates, filters, the
 * picture library's marks and originals. It then lists or saves them and prints a summary. The
 * crawl's and the downloads' events are pushed into the Inbox by other tasks and popped only on
 * the run's thread. An interrupt pushes its own event there, stops every task and starts a
 * one-second timer, after which end_at_once removes partial output, prints the summary and ends
 * the process. ending_mutex_ keeps finish and end_at_once apart.
 */
#include "cli/run.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/platform/console.h"
#include "cli/progress.h"
#include "common/atomic_file.h"
#include "common/runtime.h"
#include "dedupe/group.h"
#include "download/commands.h"
#include "extraction/session.h"
#include "history/store.h"
#include "library/library.h"
#include "originals/find.h"
#include "probe/probe.h"
#include "url/url.h"

namespace gd::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// After the first Ctrl-C a run has this long to end by itself before it is ended at once.
// The whole stop must fit in two seconds; a transfer that has stalled does not end by itself,
// so the rest of the two seconds is the margin for a loaded machine.
constexpr auto kGraceAfterInterrupt = std::chrono::milliseconds(1000);
// The event that interrupt() pushes. crawl() returns on it, and save() ignores it while it waits
// for download-complete.
constexpr const char* kInterrupted = "interrupt";

struct Event {
  std::string name;
  ordered_json payload;
};

// Events of the crawl and the downloads, handed from their tasks to the run's thread.
class Inbox {
 public:
  // notify_one is called after the lock is released, so the woken thread does not block on the
  // mutex at once.
  void push(std::string name, ordered_json payload) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::move(name), std::move(payload)});
    }
    ready_.notify_one();
  }

  // Blocks without a timeout, so each loop that pops needs a closing event or the interrupt event
  // to end.
  Event pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !events_.empty(); });
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
};

// A missing key, or a value that is not an unsigned number, reads as 0.
std::uint32_t u32(const ordered_json& payload, const char* key) {
  const auto found = payload.find(key);
  return found != payload.end() && found->is_number_unsigned() ? found->get<std::uint32_t>() : 0;
}

std::string text_of(const ordered_json& payload, const char* key) {
  const auto found = payload.find(key);
  return found != payload.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Whether something can be created in `folder`, or in the closest folder above it that
// exists when `folder` does not exist yet: a real unnamed file is made and dropped.
Result<void> check_writable(const fs::path& folder) {
  // Climbs up from `folder` until a path exists, stopping at ".". Example: for "out/a/b" with only
  // "out" present, it tries "out/a/b", then "out/a", then "out". A relative "new" has no parent
  // and falls back to ".".
  fs::path existing = folder.empty() ? fs::path(".") : folder;
  std::error_code error;
  while (!fs::exists(existing, error) && existing != ".") {
    const bool at_top = !existing.has_parent_path() || existing == existing.parent_path();
    existing = at_top ? fs::path(".") : existing.parent_path();
  }
  // An existing file in the way is refused, because no folder can be made there.
  if (fs::exists(existing, error) && !fs::is_directory(existing, error)) return fail("not a folder");
  auto scratch = ScratchFile::create(existing);
  if (!scratch) return Error{scratch.error()};
  return {};
}

// One kept address. save() fills it with the file name expected before downloading, and the
// download events overwrite it. `told` marks that an outcome has been reported, so save() gives
// the pictures without one "stopped" or "failed".
struct Picture {
  std::string url;
  std::optional<probe::Facts> facts;
  std::string file;
  std::string outcome;
  bool told = false;
  std::optional<std::string> thumbnail;  // with --originals: the address an original was found behind
};

// The last field stays empty, so an original's facts carry no error.
probe::Facts facts_of(const originals::Original& original) {
  return probe::Facts{original.width, original.height, original.bytes, original.format, std::nullopt};
}

class GetRun {
 public:
  // The members are built in declaration order, so progress_, runtime_ and inbox_ exist before
  // session_ and library_ are given them and their callbacks. Quiet takes precedence over a
  // terminal, and a terminal over plain lines.
  GetRun(const Options& options, const Environment& environment)
      : options_(options),
        env_(environment),
        progress_(environment.err,
                  options.quiet                 ? Style::Quiet
                  : environment.err_is_terminal ? Style::Terminal
                                                : Style::Lines,
                  environment.color, options.verbose),
        runtime_(4, std::max(2U, std::thread::hardware_concurrency())),
        session_(
            runtime_,
            [this](const std::string& name, const ordered_json& payload) { inbox_.push(name, payload); },
            environment.browser_candidates, environment.sidecar_path),
        library_(environment.data_dir, runtime_,
                 [this](const std::string& name, const ordered_json& payload) {
                   if (name == events::kLibraryNotice && payload.is_string())
                     progress_.note(payload.get<std::string>());
                 }) {}

  int run();
  void interrupt(int status, unsigned count);
  bool interrupted() const { return interrupted_; }

 private:
  enum class Stage { Ok, Interrupted, Failed };

  Stage prepare();
  Stage crawl();
  void measure(const std::vector<std::string>& urls);
  std::vector<std::string> narrow();
  std::vector<std::optional<std::string>> fingerprints(const std::vector<std::string>& urls);
  std::vector<std::string> leave_out_what_the_library_has(std::vector<std::string> list);
  std::vector<std::string> use_originals(std::vector<std::string> list);
  Stage save(const std::vector<std::string>& kept);
  void handle_download_event(const Event& event, std::vector<Picture>& pictures);
  void print_json(const Picture& picture);
  void print_summary();
  int finish(Stage stage);
  [[noreturn]] void end_at_once();
  void remove_partial_files();
  void write_out(const std::string& line);

  // Held by reference, so the caller's Options and Environment must outlive the run.
  const Options& options_;
  const Environment& env_;
  Progress progress_;
  Runtime runtime_;
  Inbox inbox_;
  extraction::ExtractionSession session_;
  probe::Prober prober_;
  library::Library library_;
  originals::Finder finder_;

  std::string address_;
  std::string host_;
  fs::path folder_;
  std::set<std::string> temporaries_before_;
  std::vector<std::string> found_;
  std::map<std::string, probe::Facts> facts_;
  std::map<std::string, std::string> thumbnails_;         // original → the address it was found behind
  std::vector<std::optional<std::string>> skip_reasons_;  // --skip-have, by list position
  std::vector<Picture> pictures_;
  std::uint32_t pages_ = 0;

  std::mutex out_mutex_;
  std::mutex ending_mutex_;  // held by whichever thread ends the run
  // These atomics are written by the signal watcher and the timer thread and read on the run's
  // thread.
  std::atomic<bool> interrupted_{false};
  std::atomic<int> interrupt_status_{130};
  std::atomic<bool> archive_finished_{false};
  std::atomic<bool> saving_{false};
  std::atomic<std::uint32_t> saved_{0}, skipped_{0}, failed_{0};
  bool summary_printed_ = false;
};

// Locked because JSON lines from the run's thread and the summary from end_at_once, on another
// thread, may be written at the same time.
void GetRun::write_out(const std::string& line) {
  std::lock_guard lock(out_mutex_);
  std::fputs(line.c_str(), env_.out);
  std::fputc('\n', env_.out);
  std::fflush(env_.out);
}

GetRun::Stage GetRun::prepare() {
  address_ = start_address(options_.url);
  // Only http and https with a non-empty host are accepted. The host also names the default
  // folder.
  const auto parsed = url::parse(address_);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host ||
      parsed->host->empty()) {
    progress_.error("not a web address: " + options_.url);
    return Stage::Failed;
  }
  host_ = *parsed->host;
  if (options_.destination == Destination::List) return Stage::Ok;
  // The archive's folder must already exist and is not created, unlike an output folder, which is
  // checked through its closest existing parent and created in save().
  if (options_.destination == Destination::Zip) {
    const fs::path archive(options_.zip_path);
    const fs::path parent = archive.has_parent_path() ? archive.parent_path() : fs::path(".");
    std::error_code error;
    if (!fs::is_directory(parent, error)) {
      progress_.error("cannot write " + options_.zip_path + ": no folder " + parent.string());
      return Stage::Failed;
    }
    if (auto writable = check_writable(parent); !writable) {
      progress_.error("cannot write " + options_.zip_path + ": " + writable.error());
      return Stage::Failed;
    }
    return Stage::Ok;
  }
  folder_ = options_.out_dir.empty() ? fs::path(host_) : fs::path(options_.out_dir);
  if (auto writable = check_writable(folder_); !writable) {
    progress_.error("cannot write into " + folder_.string() + ": " + writable.error());
    return Stage::Failed;
  }
  return Stage::Ok;
}

GetRun::Stage GetRun::crawl() {
  const auto mode = options_.show_browser ? extraction::Mode::Headed : extraction::Mode::Headless;
  const extraction::CrawlChoices choices{
      options_.scope, options_.signed_in ? extraction::saved_profile_folder(env_.data_dir) : std::string()};
  if (auto started = session_.start(address_, options_.pages, options_.per_page, mode, choices); !started) {
    progress_.error(started.error());
    return Stage::Failed;
  }
  // Any event other than the four handled here is passed over.
  for (;;) {
    const Event event = inbox_.pop();
    if (event.name == kInterrupted) return Stage::Interrupted;
    if (event.name == events::kExtractProgress) {
      pages_ = u32(event.payload, "page");
      progress_.crawled(pages_, u32(event.payload, "total_pages"), u32(event.payload, "total_images"),
                        text_of(event.payload, "message"));
    } else if (event.name == events::kExtractComplete) {
      if (!event.payload.is_array() || event.payload.empty()) continue;  // the failure follows
      // Entries that are not strings are dropped.
      for (const auto& url : event.payload)
        if (url.is_string()) found_.push_back(url.get<std::string>());
      return Stage::Ok;
    } else if (event.name == events::kExtractError) {
      progress_.error(event.payload.is_string() ? event.payload.get<std::string>() : "the crawl failed");
      return Stage::Failed;
    }
  }
}

// Only addresses not measured before are probed, and the answers go into facts_, so later calls
// cost nothing for known addresses. Answers are paired with addresses by position, up to the
// shorter of the two lists.
void GetRun::measure(const std::vector<std::string>& urls) {
  std::vector<std::string> unknown;
  for (const auto& url : urls)
    if (!facts_.contains(url)) unknown.push_back(url);
  if (unknown.empty()) return;
  const EmitEvent told = [this](const std::string& name, const ordered_json& payload) {
    if (name == events::kProbeProgress) progress_.measured(u32(payload, "done"), u32(payload, "total"));
  };
  const auto answers = prober_.probe(unknown, told);
  for (std::size_t i = 0; i < unknown.size() && i < answers.size(); ++i)
    facts_.emplace(unknown[i], answers[i]);
}

// The application's order: duplicates go from the whole list first, then the filters
// narrow what is left.
std::vector<std::string> GetRun::narrow() {
  std::vector<std::string> list = found_;
  if (options_.dedupe && list.size() > 1) {
    measure(list);
    if (interrupted_) return {};
    const auto prints = fingerprints(list);
    std::vector<std::uint64_t> areas;
    for (const auto& url : list) {
      const auto& facts = facts_[url];
      // The area is 0 when the width or the height is unknown. Example: 800 by 600 gives 480000.
      areas.push_back(facts.width && facts.height ? std::uint64_t{*facts.width} * *facts.height : 0);
    }
    std::vector<std::string> kept;
    // keep_largest answers with positions into `list`, which are mapped back to addresses here.
    for (const auto position : dedupe::keep_largest(list, prints, areas)) kept.push_back(list[position]);
    list = std::move(kept);
  }
  if (interrupted_) return {};
  // The first pass has no facts, so only the type and address rules drop anything, and only the
  // survivors are measured.
  std::erase_if(list, [this](const std::string& url) { return !passes(options_.narrowing, url, nullptr); });
  // --json also needs measurements, because each JSON line carries the width, height, bytes and
  // format.
  if (options_.narrowing.needs_facts() || options_.json) measure(list);
  std::erase_if(list, [this](const std::string& url) {
    const auto found = facts_.find(url);
    return !passes(options_.narrowing, url, found == facts_.end() ? nullptr : &found->second);
  });
  return list;
}

// Fingerprints, fetched only for addresses the picture library has none of; a picture that
// cannot be fingerprinted has none.
std::vector<std::optional<std::string>> GetRun::fingerprints(const std::vector<std::string>& urls) {
  const EmitEvent told = [this](const std::string& name, const ordered_json& payload) {
    if (name == events::kHashProgress)
      progress_.stepped("compared", u32(payload, "done"), u32(payload, "total"));
  };
  auto prints = library_.fingerprints(urls, runtime_.blocking_pool(), told);
  // On failure, or when the count does not match, the result is a list of empty entries of the
  // same length, so positions still line up.
  if (!prints || prints->size() != urls.size()) return std::vector<std::optional<std::string>>(urls.size());
  return std::move(prints).value();
}

// --new-only leaves out every picture the library has a mark for; --skip-have leaves out the
// ones it would skip when only listing, and has the download skip them otherwise, so they
// count as skipped with the library's file on the console. Fingerprints are fetched only for
// pictures the library does not know by address.
std::vector<std::string> GetRun::leave_out_what_the_library_has(std::vector<std::string> list) {
  if (options_.have == Have::Keep || list.empty()) return list;
  const library::SizeOf size_of = [this](const std::string& url) -> std::optional<library::Size> {
    const auto found = facts_.find(url);
    if (found == facts_.end() || !found->second.width || !found->second.height) return std::nullopt;
    return library::Size{*found->second.width, *found->second.height};
  };
  auto marks = library_.match(list, size_of);
  // When the library cannot answer, the error is shown and nothing is left out.
  if (!marks) {
    progress_.error(marks.error());
    return list;
  }
  std::vector<std::string> unknown;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!(*marks)[i] || (*marks)[i]->kind == library::Mark::Kind::Deleted) unknown.push_back(list[i]);
  if (!unknown.empty()) {
    fingerprints(unknown);
    // The second answer replaces the first only when it succeeds.
    if (auto again = library_.match(list, size_of)) marks = std::move(again);
  }
  std::vector<std::string> kept;
  const bool listing = options_.destination == Destination::List;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& mark = (*marks)[i];
    const auto reason = mark ? library::skip_reason(*mark, library::IfHave::Skip) : std::nullopt;
    // --new-only drops every marked picture, Deleted ones included. --skip-have drops a picture
    // only when listing and a skip reason exists. When saving, the picture is kept and its reason
    // is recorded.
    if (options_.have == Have::NewOnly ? mark.has_value() : listing && reason.has_value()) continue;
    kept.push_back(list[i]);
    // Pushed in step with `kept`, so download position i+1 finds the reason of kept[i]. With
    // Have::Keep the list stays empty and save() installs no skip callback.
    skip_reasons_.push_back(listing ? std::nullopt : reason);
  }
  if (kept.size() < list.size())
    progress_.note("left out " + std::to_string(list.size() - kept.size()) + " of " +
                   std::to_string(list.size()) + " pictures the library has");
  return kept;
}

// Each picture whose larger original is found is replaced by it, in its place in the list.
std::vector<std::string> GetRun::use_originals(std::vector<std::string> list) {
  // Each replaced entry is the original's address, with its facts and its thumbnail address
  // recorded.
  if (!options_.originals || list.empty()) return list;
  const EmitEvent told = [this](const std::string& name, const ordered_json& payload) {
    if (name == events::kOriginalsProgress)
      progress_.stepped("looked for originals of", u32(payload, "done"), u32(payload, "total"));
  };
  const auto found =
      finder_.find(list, originals::UserRules{}, originals::BuiltIn::On, runtime_.blocking_pool(), told);
  std::uint32_t larger = 0;
  for (std::size_t i = 0; i < list.size() && i < found.size(); ++i) {
    if (!found[i]) continue;
    ++larger;
    // The original's own size replaces any measurement, so the filters already applied do not see
    // it, but the JSON lines do.
    facts_[found[i]->url] = facts_of(*found[i]);
    thumbnails_.emplace(found[i]->url, list[i]);
    list[i] = found[i]->url;
  }
  // Printed whenever the search ran, even when no original was found.
  progress_.note("found the original of " + std::to_string(larger) + " of " + std::to_string(list.size()) +
                 " pictures");
  return list;
}

void GetRun::print_json(const Picture& picture) {
  ordered_json line;
  line["url"] = picture.url;
  line["file"] = picture.file;
  const auto facts = picture.facts ? probe::to_json(*picture.facts) : probe::to_json(probe::Facts{});
  // Only these four keys are copied from the facts' JSON, so every line has the same fields.
  for (const char* key : {"width", "height", "bytes", "format"}) line[key] = facts[key];
  line["outcome"] = picture.outcome;
  // The thumbnail field is present only with --originals, and is null for a picture that was not
  // replaced.
  if (options_.originals) line["thumbnail"] = picture.thumbnail ? ordered_json(*picture.thumbnail) : nullptr;
  // The replace handler writes invalid UTF-8 in an address as a replacement character instead of
  // throwing.
  write_out(line.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

void GetRun::handle_download_event(const Event& event, std::vector<Picture>& pictures) {
  if (event.name == events::kDownloadLog) {
    progress_.console(event.payload.is_string() ? event.payload.get<std::string>() : std::string());
  } else if (event.name == events::kDownloadError) {
    progress_.error(event.payload.is_string() ? event.payload.get<std::string>() : "the download failed");
  } else if (event.name == events::kDownloadProgress) {
    const auto current = u32(event.payload, "current");
    const auto status = text_of(event.payload, "status");
    const auto file = text_of(event.payload, "filename");
    progress_.saved(current, u32(event.payload, "total"), file, status);
    // current is a 1-based position in the kept list. 0, or a position past the end, still updates
    // the progress line but no picture.
    if (current == 0 || current > pictures.size()) return;
    auto& picture = pictures[current - 1];
    // In a ZIP archive the name is the entry inside it; in a folder it is joined to the folder.
    picture.file = options_.destination == Destination::Zip ? file : (folder_ / file).string();
    // Only "done" is renamed. "skipped" and "failed" are reported as they come.
    picture.outcome = status == "done" ? "saved" : status;
    picture.told = true;
    if (options_.json) print_json(picture);
  }
}

GetRun::Stage GetRun::save(const std::vector<std::string>& kept) {
  // The expected names are known before any download, so a picture that never reports still has a
  // file in its JSON line. names[i] is read for every kept index.
  const auto names = download::preview_file_names(kept, options_.saving.names);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto found = facts_.find(kept[i]);
    const auto thumbnail = thumbnails_.find(kept[i]);
    pictures_.push_back({kept[i], found == facts_.end() ? std::nullopt : std::optional(found->second),
                         options_.destination == Destination::Zip ? names[i] : (folder_ / names[i]).string(),
                         "", false,
                         thumbnail == thumbnails_.end() ? std::nullopt : std::optional(thumbnail->second)});
  }
  download::DownloadOptions saving = options_.saving;
  if (!skip_reasons_.empty())
    saving.skip = [this](std::uint32_t position, std::string_view) -> std::optional<std::string> {
      // Positions are 1-based. A position outside the list gets no reason and is downloaded.
      return position >= 1 && position <= skip_reasons_.size() ? skip_reasons_[position - 1] : std::nullopt;
    };
  if (options_.remember) {
    const std::string archive = options_.destination == Destination::Zip ? options_.zip_path : std::string();
    // A folder save records the address and the file. An archive save records the archive, the
    // entry name and the body.
    saving.saved = [this, archive](const download::SavedImage& saved) {
      if (archive.empty())
        library_.remember(std::string(saved.url), std::string(saved.saved_as), {}, {});
      else
        library_.remember(std::string(saved.url), archive, std::string(saved.saved_as),
                          std::string(saved.body));
    };
  }
  // Runs on the download task, so the counters are atomics. Every event is still passed on to the
  // run's thread.
  const EmitEvent emit = [this](const std::string& name, const ordered_json& payload) {
    if (name == events::kDownloadProgress) {
      const auto status = text_of(payload, "status");
      if (status == "done") ++saved_;
      if (status == "skipped") ++skipped_;
    }
    if (name == events::kDownloadComplete) {
      // failed_ is taken from the final count rather than summed from progress events.
      // archive_finished_ tells remove_partial_files that the archive is complete and must stay.
      failed_ = u32(payload, "failed");
      archive_finished_ = true;
    }
    inbox_.push(name, payload);
  };
  if (options_.destination == Destination::Zip) {
    runtime_.spawn(download::start_zip_download(kept, options_.zip_path, emit, std::move(saving)));
  } else {
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error) {
      progress_.error("cannot create " + folder_.string() + ": " + error.message());
      return Stage::Failed;
    }
    // Temporary files that were there before the run are noted, so remove_partial_files deletes
    // only the ones this run made.
    for (const auto& entry : fs::directory_iterator(folder_, error))
      if (is_temporary_file_name(entry.path().filename().string()))
        temporaries_before_.insert(entry.path().filename().string());
    runtime_.spawn(download::start_folder_download(kept, folder_.string(), emit, std::move(saving)));
  }
  // From here on, ending the run at once removes partial output.
  saving_ = true;
  for (;;) {
    const Event event = inbox_.pop();
    // The loop keeps waiting for download-complete. If it never comes, the grace timer ends the
    // process.
    if (event.name == kInterrupted) continue;  // the run stops before its next picture
    if (event.name == events::kDownloadComplete) break;
    // An archive that cannot be made ends the run without download-complete.
    if (event.name == events::kDownloadError && event.payload.is_string() &&
        event.payload.get<std::string>().starts_with("Cannot create zip")) {
      progress_.error(event.payload.get<std::string>());
      return Stage::Failed;
    }
    handle_download_event(event, pictures_);
  }
  // Pictures the downloads never reported get "stopped" after an interrupt and "failed" otherwise.
  for (auto& picture : pictures_) {
    if (picture.told) continue;
    picture.outcome = interrupted_ ? "stopped" : "failed";
    if (options_.json) print_json(picture);
  }
  return interrupted_ ? Stage::Interrupted : Stage::Ok;
}

void GetRun::print_summary() {
  // Printed at most once, whether finish or end_at_once gets there first.
  if (summary_printed_) return;
  summary_printed_ = true;
  progress_.finish();
  const bool listing = options_.destination == Destination::List;
  // For a list this counts the "listed" entries that run() added.
  const auto kept = static_cast<std::uint32_t>(pictures_.size());
  std::string where = options_.destination == Destination::Zip ? options_.zip_path : folder_.string();
  // After "Interrupted: " the text stays lowercase. Otherwise its first letter is capitalized,
  // e.g. "saved 3 of 5 pictures into example.org" becomes "Saved ...".
  std::string text = interrupted_ ? "Interrupted: " : "";
  if (listing) {
    text += "listed " + std::to_string(kept) + " of " + std::to_string(found_.size()) + " pictures found";
  } else {
    text += "saved " + std::to_string(saved_) + " of " + std::to_string(kept) + " pictures into " + where;
    if (skipped_ > 0 || failed_ > 0)
      text += " (" + std::to_string(skipped_) + " skipped, " + std::to_string(failed_) + " failed)";
  }
  if (!interrupted_) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  progress_.note(text);
  if (options_.json) {
    ordered_json summary;
    summary["url"] = address_;
    summary["pages"] = pages_;
    summary["found"] = found_.size();
    summary["kept"] = kept;
    summary["saved"] = saved_.load();
    summary["skipped"] = skipped_.load();
    summary["failed"] = failed_.load();
    // A list run names no destination, so the field is null.
    summary["destination"] = listing ? ordered_json(nullptr) : ordered_json(where);
    summary["interrupted"] = interrupted_.load();
    write_out(ordered_json{{"summary", summary}}.dump());
  }
}

void GetRun::remove_partial_files() {
  // Nothing was written before saving started, so there is nothing to remove.
  if (!saving_) return;
  std::error_code error;
  if (options_.destination == Destination::Zip) {
    // An archive that did not reach download-complete is deleted whole.
    if (!archive_finished_) fs::remove(options_.zip_path, error);
    return;
  }
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    const auto name = entry.path().filename().string();
    if (is_temporary_file_name(name) && !temporaries_before_.contains(name)) fs::remove(entry.path(), error);
  }
}

// Called by the grace timer, or by the watcher on a second request. The lock waits out a finish in
// progress, and print_summary does not print twice. The process ends with the stored status.
void GetRun::end_at_once() {
  std::lock_guard lock(ending_mutex_);
  session_.stop();
  remove_partial_files();
  print_summary();
  exit_now(interrupt_status_);
}

// A second request ends the run at once. The first stores the status (130 for SIGINT, 143 for
// SIGTERM), stops every task, wakes the run's thread through the inbox, and gives the run one
// grace period to end by itself.
void GetRun::interrupt(int status, unsigned count) {
  if (count > 1) end_at_once();
  interrupt_status_ = status;
  interrupted_ = true;
  session_.stop();
  prober_.cancel();
  finder_.cancel();
  download::close_downloads();
  inbox_.push(kInterrupted, nullptr);
  std::thread([this] {
    std::this_thread::sleep_for(kGraceAfterInterrupt);
    end_at_once();
  }).detach();
}

// Failed stages return without a summary. The lock is held until the return, so an end_at_once
// from the timer waits until the status is chosen.
int GetRun::finish(Stage stage) {
  // The crawler ends by itself after its last page (closing its browser takes a moment);
  // an interrupted run does not wait for anything.
  if (!interrupted_) runtime_.wait_idle();
  std::lock_guard lock(ending_mutex_);
  if (stage == Stage::Failed) return kCannotRun;
  print_summary();
  if (interrupted_) return interrupt_status_;
  // Any failed picture makes the exit status kSomeFailed, even when others were saved.
  return failed_ > 0 ? kSomeFailed : kAllSaved;
}

int GetRun::run() {
  if (const auto stage = prepare(); stage != Stage::Ok) return finish(stage);
  if (const auto stage = crawl(); stage != Stage::Ok) return finish(stage);
  // The crawl is recorded before narrowing, with the number found rather than the number kept.
  if (!options_.no_history)
    history::Store(env_.data_dir).record(address_, static_cast<std::uint32_t>(found_.size()));
  auto kept = narrow();
  // Each later step is skipped once an interrupt has come.
  if (!interrupted_) kept = leave_out_what_the_library_has(std::move(kept));
  if (!interrupted_) kept = use_originals(std::move(kept));
  if (interrupted_) return finish(Stage::Interrupted);
  if (options_.destination == Destination::List) {
    for (const auto& url : kept) {
      // Listed entries are marked as told, so nothing reports them as failed.
      pictures_.push_back({url, std::nullopt, "", "listed", true, std::nullopt});
      write_out(url);
    }
    return finish(Stage::Ok);
  }
  return finish(save(kept));
}

}  // namespace

// The statics outlive `get`. `over` is set under `lifetime` before `get` is destroyed, so the
// watcher thread, which keeps running, never reaches a destroyed run and instead ends the process
// with the signal's status.
int run(const Options& options, const Environment& environment) {
  // A request that comes once the run is over ends the process at once: everything is saved
  // and the crawler is gone by then.
  static std::mutex lifetime;
  static bool over = false;
  GetRun get(options, environment);
  // Without a watcher (a platform that has none) Ctrl-C ends the process the usual way.
  const auto watching = watch_interrupts([&get](int status, unsigned count) {
    std::lock_guard lock(lifetime);
    if (over) exit_now(status);
    get.interrupt(status, count);
  });
  static_cast<void>(watching);
  const int status = get.run();
  // Flushed here because exit_now does not flush C streams.
  std::fflush(environment.out);
  std::fflush(environment.err);
  // A stopped download may still be writing; the process ends without waiting for it.
  if (get.interrupted()) exit_now(status);
  std::lock_guard lock(lifetime);
  over = true;
  return status;
}

}  // namespace gd::cli
