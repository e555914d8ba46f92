// Native dialogs, the clipboard and default applications through GTK, run on the main thread
// while the calling task waits for the answer.
#pragma once

#include <gtk/gtk.h>

#include "platform/desktop.h"

namespace gd::shell {

class GtkDesktop final : public Desktop {
 public:
  // Dialogs are modal to this window once it is set.
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  std::optional<std::string> pick_folder() override;
  std::optional<std::string> pick_save_path(const SaveDialogRequest& request) override;
  Result<void> copy_text(const std::string& text) override;
  Result<void> open_file(const std::filesystem::path& file) override;

 private:
  GtkWindow* parent_ = nullptr;
};

}  // namespace gd::shell
