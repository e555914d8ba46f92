// The desktop services the back end asks of its host: native folder and save dialogs, the
// clipboard, and handing a file to its default application. The GTK shell runs them on the main thread; the
// headless runner answers them from its command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace gd {

struct SaveDialogRequest {
  std::string title;
  std::string filter_name;            // e.g. "ZIP Archive"
  std::vector<std::string> patterns;  // e.g. {"*.zip"}; the dialog has exactly this one filter
  std::string proposed_name;          // e.g. "images.zip"
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Blocks the calling task until the user closes the dialog; none when cancelled.
  virtual std::optional<std::string> pick_folder() = 0;
  virtual std::optional<std::string> pick_save_path(const SaveDialogRequest& request) = 0;
  virtual Result<void> copy_text(const std::string& text) = 0;
  // Starts the desktop's default application for the file's type with the file and returns
  // without waiting for it; fails when the desktop has none.
  virtual Result<void> open_file(const std::filesystem::path& file) {
    return fail("No application opens " + file.string());
  }
};

}  // namespace gd
