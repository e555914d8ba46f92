#include "update/updater.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <sodium.h>

#include "common/atomic_file.h"
#include "common/config.h"
#include "http/client.h"
#include "update/install.h"
#include "update/minisign.h"
#include "update/platform/installation.h"
#include "update/platform/replace.h"
#include "update/version.h"
#include "url/url.h"

namespace gd::update {
namespace {

constexpr const char* kPlatform = GD_BUILD_OS "-" GD_BUILD_ARCH;
// The feed entry of the release's Debian package, for installations the package manager owns.
constexpr const char* kDebianPlatform = GD_BUILD_OS "-" GD_BUILD_ARCH "-deb";
const std::string kInstall = "Update installation failed";
const std::string kVerify = "Update signature verification failed: ";
constexpr std::size_t kFeedLimit = std::size_t{1} << 20;
// The package is held in memory until its signature has been checked.
constexpr std::size_t kPackageLimit = std::size_t{512} << 20;

struct Package {
  std::string platform;
  std::string url;
  std::string signature;
};

struct Release {
  std::string version;
  std::optional<std::string> notes;
  nlohmann::json platforms;
  // The failure texts' prefix: the operation and the feed's address.
  std::string where;
};

// One GET into memory; with notify set, the download's progress notices.
class Fetch {
 public:
  Fetch(std::string operation, std::string url, std::size_t limit, const EmitEvent* notify)
      : operation_(std::move(operation)), url_(std::move(url)), limit_(limit), notify_(notify) {}

  Result<std::string> run(http::Settings settings) {
    auto client = http::Client::create(std::move(settings));
    if (!client) return fail(operation_ + ": cannot create an HTTP client");
    http::Request request;
    request.url = url_;
    request.accept = http::Accept::AllButErrors4xx5xx;
    request.max_body = limit_;
    request.on_head = [this](const http::Head& head) {
      total_ = head.content_length;
      return http::Next::Continue;
    };
    request.on_body = [this](std::string_view piece) {
      body_.append(piece);
      if (notify_) {
        announce_start();
        (*notify_)(events::kUpdateChunk, {{"length", piece.size()}});
      }
      return http::Next::Continue;
    };
    const http::Outcome outcome = client->send(request);
    if (outcome.failure == http::Failure::TooLarge)
      return fail(operation_ + ": " + url_ + " is larger than " + std::to_string(limit_ >> 20) + " MiB");
    if (outcome.failure == http::Failure::Status)
      return fail(operation_ + ": GET " + url_ + " answered HTTP " + std::to_string(outcome.head->status));
    if (outcome.failure) return fail(operation_ + ": GET " + url_ + ": " + outcome.detail);
    if (notify_) {
      announce_start();
      (*notify_)(events::kUpdateFinished, nlohmann::ordered_json::object());
    }
    return std::move(body_);
  }

 private:
  // The total is known once the final response's head is in, which is no later than its
  // first chunk; an empty body announces itself when the transfer ends.
  void announce_start() {
    if (started_) return;
    started_ = true;
    nlohmann::ordered_json payload;
    payload["total"] = total_ ? nlohmann::ordered_json(*total_) : nlohmann::ordered_json(nullptr);
    (*notify_)(events::kUpdateStarted, payload);
  }

  std::string operation_;
  std::string url_;
  std::size_t limit_;
  const EmitEvent* notify_;
  std::optional<std::uint64_t> total_;
  std::string body_;
  bool started_ = false;
};

// A transfer that averages less than min_rate bytes per second over rate_window ends, so a
// server cannot hold a download open with a trickle; total bounds it as a whole.
struct Limits {
  std::chrono::milliseconds total;
  long min_rate;
  std::chrono::seconds rate_window;
};
// The feed is small: 30 s for all of it, and a feed that stops for 30 s has stopped.
constexpr Limits kFeedLimits{std::chrono::seconds(30), 1, std::chrono::seconds(30)};
// 30 minutes carry the largest package at about 300 KB/s; 1 KiB/s is below any usable link.
constexpr Limits kPackageLimits{std::chrono::minutes(30), 1024, std::chrono::seconds(20)};

http::Settings client_settings(const UpdaterConfig& config, const Limits& limits) {
  http::Settings settings;
  settings.user_agent = http::product_user_agent(config.current_version);
  settings.total_timeout = limits.total;
  settings.connect_timeout = std::chrono::seconds(30);
  settings.min_rate_bytes = limits.min_rate;
  settings.min_rate_window = limits.rate_window;
  return settings;
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
    return std::nullopt;
  return found->get<std::string>();
}

// The entry of one platform: {"url", "signature"}.
Result<Package> package_entry(const Release& release, const std::string& platform) {
  const auto entry = release.platforms.find(platform);
  if (entry == release.platforms.end() || !entry->is_object())
    return fail(release.where + " has no package for " + platform);
  auto url = text_member(*entry, "url");
  if (!url) return fail(release.where + " has no text \"url\" for " + platform);
  auto signature = text_member(*entry, "signature");
  if (!signature) return fail(release.where + " has no text \"signature\" for " + platform);
  return Package{platform, std::move(*url), std::move(*signature)};
}

// The feed: {"version", "notes"?, "pub_date"?, "platforms": {"<os>-<arch>": {"url", "signature"},
// "<os>-<arch>-deb"?: {...}}}. The entry of this platform must be there whatever the installation.
Result<Release> decode_feed(const std::string& text, const std::string& where) {
  const auto feed = nlohmann::json::parse(text, nullptr, false);
  if (feed.is_discarded()) return fail(where + " is not valid JSON");
  if (!feed.is_object()) return fail(where + " is not a JSON object");
  Release release;
  release.where = where;
  auto version = text_member(feed, "version");
  if (!version) return fail(where + " has no text \"version\"");
  release.version = std::move(*version);
  if (const auto notes = feed.find("notes"); notes != feed.end() && !notes->is_null()) {
    if (!notes->is_string()) return fail(where + " has \"notes\" that are not a text");
    release.notes = notes->get<std::string>();
  }
  const auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) return fail(where + " has no object \"platforms\"");
  release.platforms = *platforms;
  if (auto own = package_entry(release, kPlatform); !own) return Error{own.error()};
  return release;
}

// Loopback only by address: a name such as "localhost" resolves however the system says.
bool is_loopback(const std::string& host) {
  if (host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  std::size_t dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// An unsigned feed decides what is offered; over plain http anyone on the path could offer
// anything, so only the machine itself may serve it that way.
Result<void> check_feed_transport(const std::string& feed_url, const std::string& operation) {
  const auto parsed = url::parse(feed_url);
  if (parsed && parsed->scheme == "http" && !is_loopback(parsed->host.value_or("")))
    return fail(operation + ": the feed at " + feed_url + " is not served over https");
  return {};
}

// The feed's release when it is newer than the running version, else none.
Result<std::optional<Release>> fetch_newer_release(const UpdaterConfig& config,
                                                   const std::string& operation) {
  const std::string url = config.server + "/updates/latest.json";
  if (auto transport = check_feed_transport(url, operation); !transport) return Error{transport.error()};
  Fetch fetch(operation, url, kFeedLimit, nullptr);
  const auto text = fetch.run(client_settings(config, kFeedLimits));
  if (!text) return Error{text.error()};
  auto release = decode_feed(*text, operation + ": the feed at " + url);
  if (!release) return Error{release.error()};
  const auto order = compare_versions(release->version, config.current_version);
  if (!order) {
    if (!compare_versions(config.current_version, config.current_version))
      return fail(operation + ": the running version \"" + config.current_version +
                  "\" is not a semantic version");
    return fail(operation + ": the feed at " + url + " has a version \"" + release->version +
                "\" that is not a semantic version");
  }
  if (*order != std::strong_ordering::greater) return std::optional<Release>();
  return std::optional<Release>(std::move(*release));
}

// The feed carries the .minisig file's text either as it is or as Base64.
std::string signature_file_text(const std::string& carried) {
  if (carried.starts_with("untrusted comment:")) return carried;
  return decode_base64(carried).value_or(carried);
}

// The last piece of the address's path, which the signed trusted comment names.
std::optional<std::string> file_name_of(const std::string& address) {
  const auto parsed = url::parse(address);
  if (!parsed || parsed->opaque_path || parsed->path.empty() || parsed->path.back().empty())
    return std::nullopt;
  return parsed->path.back();
}

// Downloads the package and checks its signature against the public key and its trusted
// comment against the feed: the signature alone would let an older, genuinely signed package
// pass as the version the unsigned feed claims.
Result<std::string> download_verified(const UpdaterConfig& config, const Release& release,
                                      const Package& package, const std::string& public_key,
                                      const EmitEvent& notify) {
  const auto file = file_name_of(package.url);
  if (!file) return fail(kInstall + ": the package address \"" + package.url + "\" names no file");
  Fetch download("Update download failed", package.url, kPackageLimit, &notify);
  auto bytes = download.run(client_settings(config, kPackageLimits));
  if (!bytes) return Error{bytes.error()};
  const auto comment = verify_minisign(*bytes, signature_file_text(package.signature), public_key);
  if (!comment) return fail(kVerify + comment.error());
  const std::string expected =
      "version:" + release.version + " platform:" + package.platform + " file:" + *file;
  if (*comment != expected)
    return fail(kVerify + "the trusted comment \"" + *comment + "\" is not \"" + expected + "\"");
  return bytes;
}

// Quoted for a POSIX shell only where it has to be, so the usual path reads as typed.
std::string shell_word(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_+-=.,:/@%") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// "name (2).ext", "name (3).ext", ... as downloads name a file beside one of the same name.
std::string numbered(const std::string& name, unsigned number) {
  const auto dot = name.rfind('.');
  const auto at = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return name.substr(0, at) + " (" + std::to_string(number) + ")" + name.substr(at);
}

// Saves bytes as a new file in folder, never in place of one there: the Downloads folder
// is the user's, and the saved file is later opened by its path. The first free name of
// name, "name (2)", ... is taken; a name taken meanwhile by someone else moves on too.
Result<std::filesystem::path> save_beside_others(const std::filesystem::path& folder, const std::string& name,
                                                 std::string_view bytes) {
  constexpr unsigned kMostNumbers = 1000;
  std::error_code error;
  for (unsigned number = 1; number <= kMostNumbers; ++number) {
    const auto target = folder / (number == 1 ? name : numbered(name, number));
    if (std::filesystem::symlink_status(target, error).type() != std::filesystem::file_type::not_found)
      continue;
    auto file = NewFile::begin(target);
    if (!file) return fail("Cannot write " + target.string() + ": " + file.error());
    if (auto written = file->write(bytes); !written)
      return fail("Cannot write " + target.string() + ": " + written.error());
    if (auto committed = file->commit(); !committed) {
      if (std::filesystem::symlink_status(target, error).type() != std::filesystem::file_type::not_found)
        continue;
      return fail("Cannot write " + target.string() + ": " + committed.error());
    }
    return target;
  }
  return fail("Cannot write " + (folder / name).string() + ": " + std::to_string(kMostNumbers) +
              " files of that name are there already");
}

// Shown beside the install command, so the user can check that what they install is what
// was verified.
std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xf];
  }
  return text;
}

// The package manager installs the update; this only fetches and checks what it gets.
Result<nlohmann::ordered_json> hand_over_debian_package(const UpdaterConfig& config, const Release& release,
                                                        const std::string& public_key,
                                                        const EmitEvent& notify,
                                                        const OpenFile& open_package) {
  const auto package = package_entry(release, kDebianPlatform);
  if (!package) return Error{package.error()};
  const auto bytes = download_verified(config, release, *package, public_key, notify);
  if (!bytes) return Error{bytes.error()};
  const auto folder = detail::downloads_dir();
  if (!folder) return fail(kInstall + ": " + folder.error());
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  const auto saved = save_beside_others(*folder, *file_name_of(package->url), *bytes);
  if (!saved) return fail(kInstall + ": " + saved.error());
  nlohmann::ordered_json answer;
  answer["saved"] = saved->string();
  answer["opened"] = open_package && open_package(*saved).has_value();
  answer["command"] = "sudo apt-get install " + shell_word(saved->string());
  answer["sha256"] = sha256_hex(*bytes);
  return answer;
}

}  // namespace

Result<nlohmann::ordered_json> update_check(const UpdaterConfig& config) {
  if (config.server.empty()) return nlohmann::ordered_json(nullptr);
  const auto release = fetch_newer_release(config, "Update check failed");
  if (!release) return Error{release.error()};
  if (!*release) return nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json answer;
  answer["version"] = (*release)->version;
  answer["notes"] =
      (*release)->notes ? nlohmann::ordered_json(*(*release)->notes) : nlohmann::ordered_json(nullptr);
  return answer;
}

Result<nlohmann::ordered_json> update_install(const UpdaterConfig& config, const EmitEvent& notify,
                                              const OpenFile& open_package) {
  if (config.server.empty()) return fail(kInstall + ": no update server is configured");
  const auto public_key = decode_base64(config.public_key_b64);
  if (!public_key) return fail(kVerify + "the built-in public key is not Base64 text");
  std::error_code error;
  if (!std::filesystem::is_directory(config.install_dir, error))
    return fail(kInstall + ": the installation directory " + config.install_dir.string() + " does not exist");

  const auto release = fetch_newer_release(config, kInstall);
  if (!release) return Error{release.error()};
  if (!*release) return fail(kInstall + ": the feed offers no version newer than " + config.current_version);

  if (detail::installation_owner(config.install_dir, config.package_database) ==
      detail::Owner::PackageManager)
    return hand_over_debian_package(config, **release, *public_key, notify, open_package);

  const auto package = package_entry(**release, kPlatform);
  if (!package) return Error{package.error()};
  const auto bytes = download_verified(config, **release, *package, *public_key, notify);
  if (!bytes) return Error{bytes.error()};
  if (auto installed = detail::install_package(*bytes, config.install_dir); !installed)
    return Error{installed.error()};
  return nlohmann::ordered_json(nullptr);
}

Result<void> restart(const std::filesystem::path& executable) { return detail::replace_process(executable); }

}  // namespace gd::update
