#include <cstdint>

#include "common/atomic_file.h"
#include "download/commands.h"
#include "download/naming.h"

namespace gd::download {
namespace {

std::string url_list_text(const std::vector<std::string>& images) {
  std::string out;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (i) out.push_back('\n');
    out += images[i];
  }
  return out;
}

// RFC 4180 style: quoted only when the field holds a comma, a double quote or a line
// feed; a lone carriage return does not force quoting.
void append_csv_field(std::string& out, const std::string& field) {
  if (field.find_first_of(",\"\n") == std::string::npos) {
    out += field;
    return;
  }
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string urls_csv_text(const std::vector<std::string>& images, const NamePattern& names,
                          const std::vector<std::string>& thumbnails) {
  const auto file_names = preview_file_names(images, names);
  std::string out =
      thumbnails.empty() ? "index,url,filename,extension\n" : "index,url,filename,extension,thumbnail_url\n";
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto position = static_cast<std::uint32_t>(i + 1);
    const std::string& name = file_names[i];
    out += std::to_string(position);
    out.push_back(',');
    append_csv_field(out, images[i]);
    out.push_back(',');
    append_csv_field(out, name);
    out.push_back(',');
    // A pattern may leave no dot in the name; the default names always end in one.
    if (const auto dot = name.rfind('.'); dot != std::string::npos) out += name.substr(dot + 1);
    if (!thumbnails.empty()) {
      out.push_back(',');
      if (i < thumbnails.size()) append_csv_field(out, thumbnails[i]);
    }
    out.push_back('\n');
  }
  return out;
}

SaveDialogRequest save_dialog(std::string filter_name, std::string extension, std::string proposed_name) {
  return SaveDialogRequest{
      "", std::move(filter_name), {"*." + std::move(extension)}, std::move(proposed_name)};
}

}  // namespace

std::optional<std::string> pick_download_folder(Desktop& desktop) { return desktop.pick_folder(); }

std::optional<std::string> pick_zip_save_path(Desktop& desktop) {
  return desktop.pick_save_path(save_dialog("Zip archive", "zip", "images.zip"));
}

Result<void> save_export(Desktop& desktop, std::string filter_name, std::string extension,
                         std::string proposed_name, const std::function<std::string()>& build) {
  const auto path = desktop.pick_save_path(
      save_dialog(std::move(filter_name), std::move(extension), std::move(proposed_name)));
  if (!path) return fail("Cancelled");
  return replace_file(*path, build());
}

Result<void> save_url_list(const std::vector<std::string>& images, Desktop& desktop) {
  return save_export(desktop, "Text files", "txt", "image_urls.txt", [&] { return url_list_text(images); });
}

Result<void> save_urls_csv(const std::vector<std::string>& images, Desktop& desktop, const NamePattern& names,
                           const std::vector<std::string>& thumbnails) {
  return save_export(desktop, "CSV file", "csv", "image_urls.csv",
                     [&] { return urls_csv_text(images, names, thumbnails); });
}

// The CSV export, the preview and the downloads name alike, so a CSV row and the file
// saved for the same address at the same position agree.
std::vector<std::string> preview_file_names(const std::vector<std::string>& images,
                                            const NamePattern& names) {
  FileNamer namer(names, local_day());
  std::vector<std::string> out;
  out.reserve(images.size());
  for (std::size_t i = 0; i < images.size(); ++i)
    out.push_back(namer.next(images[i], static_cast<std::uint32_t>(i + 1)));
  return out;
}

Result<void> copy_to_clipboard(const std::string& text, Desktop& desktop) { return desktop.copy_text(text); }

}  // namespace gd::download
