/*
 * Builds the back end's command table and routes calls through it. Backend::State owns the
 * services (history, extraction session, prober, library, originals finder), and commands() gives
 * each command name an argument spec, a run mode and a handler lambda that reaches State through
 * `this`. The constructor builds State first and then the dispatcher from that table, so the
 * services already exist when the table is built. invoke passes calls to the dispatcher,
 * shell_operation answers version and update requests outside the table, and shutdown stops the
 * long-running services and closes downloads.
 */
#include "contract/backend.h"

#include "analytics/usage_ping.h"
#include "common/config.h"
#include "dedupe/hash_images.h"
#include "download/commands.h"
#include "extraction/session.h"
#include "history/store.h"
#include "library/library.h"
#include "originals/find.h"
#include "probe/probe.h"
#include "update/updater.h"

namespace gd {

using contract::Args;
using contract::ArgSpec;
using contract::ArgType;
using contract::Command;
using contract::Reply;
using contract::Runs;
using nlohmann::ordered_json;

namespace {
// Builds the same prefix as decode_args, so a value that passes the type check but fails a later
// range or choice check reads like a decoding failure.
std::string invalid_arg(std::string_view command, std::string_view key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}
}  // namespace

struct Backend::State {
  // Members initialise in declaration order, so history, extraction and library read settings and
  // emit only after those fields are set; reordering the fields below would make them read objects
  // that are not yet built.
  State(Runtime& rt, Desktop& d, EmitEvent e, BackendSettings s)
      : runtime(rt),
        desktop(d),
        emit(std::move(e)),
        settings(std::move(s)),
        history(settings.data_dir),
        extraction(rt, emit, settings.browser_candidates, settings.sidecar_path),
        library(settings.data_dir, rt, emit) {}

  // An empty running_version falls back to config::kVersion; package_database is set only when
  // configured, so otherwise UpdaterConfig keeps its own value.
  update::UpdaterConfig updater() const {
    update::UpdaterConfig config{
        settings.update_server, settings.update_public_key, settings.install_dir,
        settings.running_version.empty() ? config::kVersion : settings.running_version};
    if (!settings.package_database.empty()) config.package_database = settings.package_database;
    return config;
  }

  std::vector<Command> commands();

  // A result's pixel size, when the latest probe measured it.
  library::SizeOf measured() const {
    // The returned function holds `this` and asks the prober at call time, so it sees the latest
    // probe. It gives a size only when the prober has facts for that URL with both width and
    // height set.
    return [this](const std::string& url) -> std::optional<library::Size> {
      const auto facts = prober.known(url);
      if (!facts || !facts->width || !facts->height) return std::nullopt;
      return library::Size{*facts->width, *facts->height};
    };
  }

  // The picture library's part in a download: what to skip (ifHave) and what to remember.
  // `zip_path` is the archive of a ZIP download, empty for a folder download.
  Result<void> library_options(std::string_view command, const Args& a, const std::string& zip_path,
                               download::DownloadOptions& options) {
    // A bad choice fails with the invalid-args prefix. IfHave::Download installs no skip callback,
    // so nothing is skipped; every other choice asks the library per URL, using the measured
    // sizes.
    auto if_have = library::parse_if_have(a.text("ifHave"));
    if (!if_have) return fail(invalid_arg(command, "ifHave", if_have.error()));
    if (*if_have != library::IfHave::Download)
      options.skip = [this, choice = *if_have](std::uint32_t, std::string_view url) {
        return library.skip_reason(std::string(url), choice, measured());
      };
    // For a folder download the library keeps the URL and the saved path, with empty archive
    // fields. For a ZIP it keeps the archive path, the entry name and the body. zip_path is
    // captured by value so the callback does not depend on the caller's string.
    if (a.flag("remember"))
      options.saved = [this, zip_path](const download::SavedImage& saved) {
        if (zip_path.empty())
          library.remember(std::string(saved.url), std::string(saved.saved_as), std::string(), std::string());
        else
          library.remember(std::string(saved.url), zip_path, std::string(saved.saved_as),
                           std::string(saved.body));
      };
    return {};
  }

  // Where the sidecar keeps the browser profile of signed-in crawls.
  std::string saved_profile() const { return extraction::saved_profile_folder(settings.data_dir); }

  // The services are built in this order; dispatcher stays null until the Backend constructor
  // fills it after commands() has been built.
  Runtime& runtime;
  Desktop& desktop;
  EmitEvent emit;
  BackendSettings settings;
  history::Store history;
  extraction::ExtractionSession extraction;
  probe::Prober prober;
  library::Library library;
  originals::Finder finder;
  std::unique_ptr<contract::Dispatcher> dispatcher;
};

namespace {

// Turns a void result into the null reply on success or a failure carrying its text.
Reply nothing(const Result<void>& result) {
  if (!result) return fail(result.error());
  return ordered_json(nullptr);
}

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Worked case: a value of 0 fails as "invalid value: integer `0`, expected 1 to <most>"; the
// bounds are inclusive, so 1 and `most` pass.
Result<unsigned> bounded_count(std::string_view command, const Args& a, std::string_view key, unsigned most) {
  const std::uint32_t value = a.u32(key);
  if (value < 1 || value > most)
    return fail(invalid_arg(
        command, key,
        "invalid value: integer `" + std::to_string(value) + "`, expected 1 to " + std::to_string(most)));
  return static_cast<unsigned>(value);
}

// The keys both downloads take after their own: each optional, each default the behaviour of
// a download given none.
std::vector<ArgSpec> with_download_keys(std::vector<ArgSpec> own) {
  // Defaults with no key sent: no name pattern, no pause, 1 connection, 2 per host, always
  // download, remember on.
  own.insert(own.end(), {{"namePattern", ArgType::Text, std::string()},
                         {"pauseMs", ArgType::U32, std::uint32_t{0}},
                         {"connections", ArgType::U32, std::uint32_t{1}},
                         {"perHost", ArgType::U32, std::uint32_t{2}},
                         {"ifHave", ArgType::Text, std::string("download")},
                         {"remember", ArgType::Flag, true}});
  return own;
}

// The keys of the address exports that name files and may carry each result's thumbnail.
std::vector<ArgSpec> export_keys() {
  return {{"images", ArgType::TextList},
          {"namePattern", ArgType::Text, std::string()},
          {"thumbnails", ArgType::TextList, std::vector<std::string>()}};
}

// namePattern, pauseMs, connections and perHost of with_download_keys.
Result<download::DownloadOptions> download_options(std::string_view command, const Args& a) {
  // Checks run in key order: name pattern, pause, connections, per host; the first failure
  // returns. A name-pattern failure passes its text through without the invalid-args prefix.
  download::DownloadOptions options;
  auto names = download::NamePattern::parse(a.text("namePattern"));
  if (!names) return fail(names.error());
  options.names = std::move(names).value();
  options.pause = std::chrono::milliseconds(a.u32("pauseMs"));
  // pauseMs comes as a u32, so the conversion to milliseconds cannot overflow; only the upper
  // bound needs checking.
  if (options.pause > download::kMaxPause)
    return fail(invalid_arg(command, "pauseMs",
                            "invalid value: integer `" + std::to_string(a.u32("pauseMs")) +
                                "`, expected 0 to " + std::to_string(download::kMaxPause.count())));
  const auto connections = bounded_count(command, a, "connections", download::kMaxConnections);
  if (!connections) return fail(connections.error());
  options.connections = *connections;
  const auto per_host = bounded_count(command, a, "perHost", download::kMaxPerHost);
  if (!per_host) return fail(per_host.error());
  options.per_host = *per_host;
  return options;
}

}  // namespace

// Each entry is a name, its ArgSpec list (optional keys carry a fallback), a run mode and a
// handler. The dispatcher has already decoded the arguments when a handler runs, so handlers check
// only values rather than types.
std::vector<Command> Backend::State::commands() {
  const auto task = Runs::AsTask;
  const auto sync = Runs::Synchronously;
  std::vector<Command> table;
  table.push_back(Command{
      "start_extraction",
      {{"url", ArgType::Text},
       {"maxPages", ArgType::U32},
       {"maxImagesPerPage", ArgType::U32},
       {"headless", ArgType::Flag},
       {"scope", ArgType::Text, std::string()},
       {"savedProfile", ArgType::Flag, false}},
      task,
      [this](const Args& a) -> Reply {
        // Scope is free text to the decoder; the handler accepts an empty scope or exactly host,
        // site or folder.
        const auto mode = a.flag("headless") ? extraction::Mode::Headless : extraction::Mode::Headed;
        const std::string& scope = a.text("scope");
        if (!scope.empty() && scope != "host" && scope != "site" && scope != "folder") {
          return fail("invalid args `scope` for command `start_extraction`: expected host, site or folder");
        }
        prober.cancel();  // the measured list and its originals belong to the extraction being replaced
        finder.cancel();
        // savedProfile on passes the folder of the saved browser profile; off passes an empty
        // path.
        extraction::CrawlChoices choices{scope, a.flag("savedProfile") ? saved_profile() : std::string()};
        return nothing(
            extraction.start(a.text("url"), a.u32("maxPages"), a.u32("maxImagesPerPage"), mode, choices));
      }});
  table.push_back(
      Command{"open_sign_in_browser", {{"url", ArgType::Text}}, task, [this](const Args& a) -> Reply {
                return nothing(extraction.sign_in(a.text("url"), saved_profile()));
              }});
  table.push_back(Command{"clear_saved_profile", {}, task, [this](const Args&) -> Reply {
                            return nothing(extraction.clear_profile(saved_profile()));
                          }});
  table.push_back(Command{"stop_extraction", {}, task, [this](const Args&) -> Reply {
                            extraction.stop();
                            return ordered_json(nullptr);
                          }});
  table.push_back(Command{"check_chrome_installed", {}, sync, [this](const Args&) -> Reply {
                            return ordered_json(extraction.browser_installed());
                          }});
  table.push_back(Command{"start_download",
                          with_download_keys({{"images", ArgType::TextList},
                                              {"folder", ArgType::Text},
                                              {"ifExists", ArgType::Text, std::string("skip")}}),
                          task, [this](const Args& a) -> Reply {
                            // All three option checks run before anything is spawned, so a bad
                            // argument fails the command without starting a download. The null
                            // reply is returned as soon as the download is spawned, and progress
                            // goes out through emit.
                            auto options = download_options("start_download", a);
                            if (!options) return fail(options.error());
                            if (auto joined = library_options("start_download", a, std::string(), *options);
                                !joined)
                              return fail(joined.error());
                            auto if_exists = download::parse_if_exists(a.text("ifExists"));
                            if (!if_exists)
                              return fail(invalid_arg("start_download", "ifExists", if_exists.error()));
                            options->if_exists = *if_exists;
                            runtime.spawn(download::start_folder_download(a.list("images"), a.text("folder"),
                                                                          emit, std::move(options).value()));
                            return ordered_json(nullptr);
                          }});
  table.push_back(Command{
      "download_as_zip", with_download_keys({{"images", ArgType::TextList}, {"zipPath", ArgType::Text}}),
      task, [this](const Args& a) -> Reply {
        auto options = download_options("download_as_zip", a);
        if (!options) return fail(options.error());
        // The archive path is handed to library_options so remembered images point into the ZIP
        // instead of to loose files.
        if (auto joined = library_options("download_as_zip", a, a.text("zipPath"), *options); !joined)
          return fail(joined.error());
        runtime.spawn(download::start_zip_download(a.list("images"), a.text("zipPath"), emit,
                                                   std::move(options).value()));
        return ordered_json(nullptr);
      }});
  table.push_back(Command{"preview_file_names",
                          {{"images", ArgType::TextList}, {"namePattern", ArgType::Text, std::string()}},
                          task,
                          [](const Args& a) -> Reply {
                            // Captures nothing from State: it only parses the pattern and builds
                            // the names.
                            auto names = download::NamePattern::parse(a.text("namePattern"));
                            if (!names) return fail(names.error());
                            return ordered_json(download::preview_file_names(a.list("images"), *names));
                          }});
  table.push_back(Command{"pick_zip_save_path", {}, task, [this](const Args&) -> Reply {
                            return optional_text(download::pick_zip_save_path(desktop));
                          }});
  table.push_back(Command{"save_urls_csv", export_keys(), task, [this](const Args& a) -> Reply {
                            auto names = download::NamePattern::parse(a.text("namePattern"));
                            if (!names) return fail(names.error());
                            return nothing(download::save_urls_csv(a.list("images"), desktop, *names,
                                                                   a.list("thumbnails")));
                          }});
  table.push_back(Command{"pick_download_folder", {}, task, [this](const Args&) -> Reply {
                            return optional_text(download::pick_download_folder(desktop));
                          }});
  table.push_back(
      Command{"copy_to_clipboard", {{"text", ArgType::Text}}, task, [this](const Args& a) -> Reply {
                return nothing(download::copy_to_clipboard(a.text("text"), desktop));
              }});
  table.push_back(
      Command{"save_url_list", {{"images", ArgType::TextList}}, task, [this](const Args& a) -> Reply {
                return nothing(download::save_url_list(a.list("images"), desktop));
              }});
  table.push_back(Command{"hash_images",
                          {{"urls", ArgType::TextList}, {"library", ArgType::Flag, false}},
                          task,
                          [this](const Args& a) -> Reply {
                            const auto& urls = a.list("urls");
                            // Fingerprints the library keeps are not fetched again; new ones are kept.
                            auto prints = a.flag("library")
                                              ? library.fingerprints(urls, runtime.blocking_pool(), emit)
                                              : dedupe::hash_images(urls, runtime.blocking_pool(), emit);
                            if (!prints) return fail(prints.error());
                            auto list = ordered_json::array();
                            // One entry per input URL, in the list's order, null where no
                            // fingerprint was made.
                            for (const auto& print : *prints) list.push_back(optional_text(print));
                            return list;
                          }});
  table.push_back(Command{"library_folders", {}, task, [this](const Args&) -> Reply {
                            auto folders = library.folders();
                            if (!folders) return fail(folders.error());
                            return std::move(folders).value();
                          }});
  table.push_back(
      Command{"library_add_folder", {{"folder", ArgType::Text}}, task, [this](const Args& a) -> Reply {
                return nothing(library.add_folder(a.text("folder")));
              }});
  table.push_back(
      Command{"library_remove_folder", {{"folder", ArgType::Text}}, task, [this](const Args& a) -> Reply {
                return nothing(library.remove_folder(a.text("folder")));
              }});
  table.push_back(
      Command{"library_scan", {}, task, [this](const Args&) -> Reply { return nothing(library.scan()); }});
  table.push_back(Command{"library_stop_scan", {}, task, [this](const Args&) -> Reply {
                            library.stop_scan();
                            return ordered_json(nullptr);
                          }});
  table.push_back(
      Command{"library_match", {{"urls", ArgType::TextList}}, task, [this](const Args& a) -> Reply {
                // Matching uses the sizes from the latest probe; each URL gets its mark or null,
                // in input order.
                auto marks = library.match(a.list("urls"), measured());
                if (!marks) return fail(marks.error());
                auto list = ordered_json::array();
                for (const auto& mark : *marks)
                  list.push_back(mark ? library::to_json(*mark) : ordered_json(nullptr));
                return list;
              }});
  table.push_back(Command{
      "library_forget", {}, task, [this](const Args&) -> Reply { return nothing(library.forget()); }});
  table.push_back(
      Command{"probe_images", {{"urls", ArgType::TextList}}, task, [this](const Args& a) -> Reply {
                auto list = ordered_json::array();
                for (const auto& facts : prober.probe(a.list("urls"), emit))
                  list.push_back(probe::to_json(facts));
                return list;
              }});
  table.push_back(Command{"stop_probe", {}, task, [this](const Args&) -> Reply {
                            prober.cancel();
                            return ordered_json(nullptr);
                          }});
  // Shared by find_originals and original_candidates, so both read rules and builtIn the same way;
  // when the keys are not sent, the fallbacks give no user rules and built-in rules on.
  const auto rules_of = [](const Args& a) { return originals::UserRules::parse(a.list("rules")); };
  const auto built_in_of = [](const Args& a) {
    return a.flag("builtIn") ? originals::BuiltIn::On : originals::BuiltIn::Off;
  };
  table.push_back(Command{"find_originals",
                          {{"urls", ArgType::TextList},
                           {"rules", ArgType::TextList, std::vector<std::string>()},
                           {"builtIn", ArgType::Flag, true}},
                          task,
                          [this, rules_of, built_in_of](const Args& a) -> Reply {
                            auto rules = rules_of(a);
                            if (!rules) return fail(rules.error());
                            auto list = ordered_json::array();
                            // A rules parse failure returns before the finder starts; results come
                            // back in the finder's order, each converted by originals::to_json.
                            for (const auto& original : finder.find(a.list("urls"), *rules, built_in_of(a),
                                                                    runtime.blocking_pool(), emit))
                              list.push_back(originals::to_json(original));
                            return list;
                          }});
  table.push_back(Command{"stop_originals", {}, task, [this](const Args&) -> Reply {
                            finder.cancel();
                            return ordered_json(nullptr);
                          }});
  table.push_back(
      Command{"original_candidates",
              {{"urls", ArgType::TextList},
               {"rules", ArgType::TextList, std::vector<std::string>()},
               {"builtIn", ArgType::Flag, true}},
              task,
              [rules_of, built_in_of](const Args& a) -> Reply {
                auto rules = rules_of(a);
                if (!rules) return fail(rules.error());
                auto list = ordered_json::array();
                // Candidates are worked out from each URL and the rules alone; the reply has one
                // inner array per input URL, each entry a candidate address and the rule that made
                // it.
                for (const auto& url : a.list("urls")) {
                  auto found = ordered_json::array();
                  for (const auto& candidate : originals::candidates(url, *rules, built_in_of(a)))
                    found.push_back(ordered_json{{"url", candidate.url}, {"rule", candidate.rule}});
                  list.push_back(std::move(found));
                }
                return list;
              }});
  table.push_back(
      Command{"save_urls_json", export_keys(), task, [this](const Args& a) -> Reply {
                auto names = download::NamePattern::parse(a.text("namePattern"));
                if (!names) return fail(names.error());
                // The text builder holds `a` and `names` by reference, so it must be called before
                // this handler returns.
                return nothing(download::save_export(desktop, "JSON file", "json", "image_urls.json", [&] {
                  const auto& images = a.list("images");
                  return probe::facts_export_text(images, download::preview_file_names(images, *names),
                                                  prober, a.list("thumbnails"));
                }));
              }});
  // History commands run synchronously and reply with the stored history as JSON.
  table.push_back(Command{
      "get_history", {}, sync, [this](const Args&) -> Reply { return history::to_json(history.load()); }});
  table.push_back(Command{"record_extraction",
                          {{"url", ArgType::Text}, {"imageCount", ArgType::U32}},
                          sync,
                          [this](const Args& args) -> Reply {
                            // Replies with what history.record returns for the new entry, shaped
                            // by history::to_json.
                            return history::to_json(history.record(args.text("url"), args.u32("imageCount")));
                          }});
  table.push_back(Command{"clear_history", {}, sync, [this](const Args&) -> Reply {
                            history.clear();
                            return ordered_json(nullptr);
                          }});
  return table;
}

// The dispatcher is made only after State is complete, because commands() builds handlers that
// reach State's services through `this`.
Backend::Backend(Runtime& runtime, Desktop& desktop, EmitEvent emit, BackendSettings settings)
    : state_(std::make_unique<State>(runtime, desktop, std::move(emit), std::move(settings))) {
  state_->dispatcher = std::make_unique<contract::Dispatcher>(runtime, state_->commands());
}

Backend::~Backend() = default;

// Routing, argument decoding and the choice of task or synchronous run are left to the dispatcher.
void Backend::invoke(std::string_view command, const nlohmann::json& args, contract::ReplyFn reply) {
  state_->dispatcher->dispatch(command, args, std::move(reply));
}

const std::vector<contract::Command>& Backend::commands() const { return state_->dispatcher->commands(); }

// Handles requests outside the command table; args are ignored. Returns false for any other op,
// and in that case `reply` is never called here.
bool Backend::shell_operation(std::string_view op, const nlohmann::json& /*args*/, contract::ReplyFn reply) {
  if (op == "app_version") {
    reply(ordered_json(config::kVersion));
    return true;
  }
  if (op == "update_check") {
    // The check runs on a spawned task, and the reply is sent from there. The task holds `this`,
    // so the Backend must outlive it. run_guarded is given the op name along with the work it
    // runs.
    state_->runtime.spawn([this, reply = std::move(reply)] {
      reply(
          contract::run_guarded("update_check", [this] { return update::update_check(state_->updater()); }));
    });
    return true;
  }
  if (op == "update_install") {
    state_->runtime.spawn([this, reply = std::move(reply)] {
      reply(contract::run_guarded("update_install", [this] {
        // Gives the installer step a way to open a file through the desktop, and emit for
        // reporting during the install.
        return update::update_install(
            state_->updater(), state_->emit,
            [this](const std::filesystem::path& file) { return state_->desktop.open_file(file); });
      }));
    });
    return true;
  }
  return false;
}

void Backend::start_usage_ping() {
  // Captures copies of the data folder and endpoint instead of `this`, so the ping does not reach
  // into State.
  state_->runtime.spawn([data_dir = state_->settings.data_dir, endpoint = state_->settings.usage_endpoint] {
    analytics::send_usage_ping(data_dir, endpoint);
  });
}

// Stops the library scan, probe, originals search and extraction, then closes downloads.
void Backend::shutdown() {
  state_->library.stop_scan();
  state_->prober.cancel();
  state_->finder.cancel();
  state_->extraction.stop();
  download::close_downloads();
}

}  // namespace gd
