// The saved profile's preferences: the password manager is off before every start.
#include "saved_profile.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

namespace gd::extractor {
namespace {

// Lays out a profile folder inside its own TempDir, so each test writes and reads Preferences at
// browser-profile/Default/Preferences below a fresh root.
class ScratchProfile {
 public:
  // The folder handed to turn_password_manager_off; preferences() derives from the same root, so
  // the test reads the very file the function wrote.
  std::string profile() const { return (root_.path() / "browser-profile").string(); }
  std::filesystem::path preferences() const {
    return root_.path() / "browser-profile" / "Default" / "Preferences";
  }
  void write(const std::string& text) const {
    // std::ofstream does not create folders, so Default is made first.
    std::filesystem::create_directories(preferences().parent_path());
    std::ofstream(preferences()) << text;
  }
  // nlohmann::json::parse throws on text that is not JSON, which fails the test instead of
  // yielding an empty object.
  nlohmann::json read() const {
    std::stringstream text;
    text << std::ifstream(preferences()).rdbuf();
    return nlohmann::json::parse(text.str());
  }

 private:
  const gd::test::TempDir root_;
};

struct PreferencesCase {
  const char* name;
  std::optional<std::string> before;  // none: no preferences file yet
  nlohmann::json kept;                // members that must come through unchanged
};

// Lets gtest print a case by its name when a check fails, instead of dumping the struct's bytes.
void PrintTo(const PreferencesCase& c, std::ostream* out) { *out << c.name; }

class SavedProfilePreferences : public ::testing::TestWithParam<PreferencesCase> {};

TEST_P(SavedProfilePreferences, TurnThePasswordManagerOffAndKeepTheRest) {
  ScratchProfile scratch;
  // With no before text no file is written, so the function must create Preferences from nothing.
  if (GetParam().before) scratch.write(*GetParam().before);
  // ASSERT stops the test here, so read() never runs on a file the function refused to write.
  ASSERT_TRUE(turn_password_manager_off(scratch.profile()));
  const auto after = scratch.read();
  EXPECT_EQ(after.at("credentials_enable_service"), false);
  EXPECT_EQ(after.at("credentials_enable_autosignin"), false);
  // In ProfileNotAnObject "profile" starts as 7 and must end as an object holding this key.
  EXPECT_EQ(after.at("profile").at("password_manager_enabled"), false);
  // Streaming the key makes a failing comparison name the member it is about.
  for (const auto& [key, value] : GetParam().kept.items()) EXPECT_EQ(after.at(key), value) << key;
  // Masking with perms::all drops the set-id and sticky bits, leaving exactly owner read and
  // write, also in the case where no file existed before.
  EXPECT_EQ(std::filesystem::status(scratch.preferences()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedProfilePreferences,
    ::testing::Values(
        PreferencesCase{"NoProfileYet", std::nullopt, nlohmann::json::object()},
        PreferencesCase{
            "OtherPreferencesKept",
            R"({"homepage":"https://example.com/","profile":{"name":"Work","password_manager_enabled":true},)"
            R"("credentials_enable_service":true})",
            {{"homepage", "https://example.com/"}}},
        PreferencesCase{"NotJsonReplaced", "{truncated", nlohmann::json::object()},
        PreferencesCase{"ProfileNotAnObject",
                        R"({"profile":7,"session":{"restore_on_startup":1}})",
                        {{"session", {{"restore_on_startup", 1}}}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SavedProfilePreferencesRefused, ALinkInPlaceOfThePreferencesFileIsNotFollowed) {
  ScratchProfile scratch;
  scratch.write("{}");
  const auto elsewhere = scratch.preferences().parent_path() / "elsewhere.json";
  // The real file is moved beside it and linked back, so the link's target exists and holds valid
  // JSON; the refusal can come only from the link itself.
  std::filesystem::rename(scratch.preferences(), elsewhere);
  std::filesystem::create_symlink(elsewhere, scratch.preferences());
  const auto result = turn_password_manager_off(scratch.profile());
  ASSERT_FALSE(result);
  // The message names the path and both conditions on the file: a regular file, no larger than 64
  // MiB.
  EXPECT_EQ(result.error(),
            "reading " + scratch.preferences().string() + ": not a regular file of at most 64 MiB");
}

}  // namespace
}  // namespace gd::extractor
