#include "shell/gtk_desktop.h"

#include <future>

#include "shell/gobject.h"
#include "shell/main_thread.h"

namespace gd::shell {
namespace {

// Runs fn on the main thread and waits for its answer. Called from tasks only: waiting on
// the main thread itself would deadlock.
template <class T>
T on_main_thread(std::function<T()> fn) {
  std::promise<T> answer;
  auto result = answer.get_future();
  run_on_main_thread([&] {
    try {
      answer.set_value(fn());
    } catch (...) {
      answer.set_exception(std::current_exception());
    }
  });
  return result.get();
}

// Dialogs open in the user's download folder (else home) rather than on "Recent", which
// lists files and cannot be chosen from when picking a folder.
void start_in_downloads(GtkFileChooser* chooser) {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(chooser, downloads != nullptr ? downloads : g_get_home_dir());
}

std::optional<std::string> run_chooser(GtkFileChooserNative* dialog) {
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (path) chosen = std::string(path.get());
  }
  return chosen;
}

}  // namespace

std::optional<std::string> GtkDesktop::pick_folder() {
  return on_main_thread<std::optional<std::string>>([this] {
    GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
        "Choose a folder", parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel"));
    start_in_downloads(GTK_FILE_CHOOSER(dialog.get()));
    return run_chooser(dialog.get());
  });
}

std::optional<std::string> GtkDesktop::pick_save_path(const SaveDialogRequest& request) {
  return on_main_thread<std::optional<std::string>>([this, &request] {
    GObjectPtr<GtkFileChooserNative> dialog(
        gtk_file_chooser_native_new(request.title.empty() ? "Save" : request.title.c_str(), parent_,
                                    GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
    auto* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    start_in_downloads(chooser);
    gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();  // owned by the chooser once added
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    for (const auto& pattern : request.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    return run_chooser(dialog.get());
  });
}

Result<void> GtkDesktop::copy_text(const std::string& text) {
  return on_main_thread<Result<void>>([&text]() -> Result<void> {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) return fail("Clipboard is not available");
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // Hand the text to a clipboard manager, if one runs, so it outlives the application.
    gtk_clipboard_store(clipboard);
    return {};
  });
}

Result<void> GtkDesktop::open_file(const std::filesystem::path& file) {
  return on_main_thread<Result<void>>([this, &file]() -> Result<void> {
    gboolean uncertain = FALSE;
    const GCharPtr type(g_content_type_guess(file.c_str(), nullptr, 0, &uncertain));
    const GObjectPtr<GAppInfo> app(g_app_info_get_default_for_type(type.get(), FALSE));
    if (!app) return Desktop::open_file(file);
    const GObjectPtr<GFile> target(g_file_new_for_path(file.c_str()));
    GList files{target.get(), nullptr, nullptr};
    GError* raw_error = nullptr;
    if (!g_app_info_launch(app.get(), &files, nullptr, &raw_error)) {
      const GErrorPtr error(raw_error);
      return fail("Cannot open " + file.string() + " with " + g_app_info_get_name(app.get()) + ": " +
                  (error ? error->message : "unknown failure"));
    }
    return {};
  });
}

}  // namespace gd::shell
