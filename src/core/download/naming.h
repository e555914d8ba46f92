// The file name an image is saved and listed under, such as 0001_photo.jpg: a pure
// function of the image's URL text and its 1-based position in the request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gd::download {

// Folder downloads, ZIP entries and the CSV export all use this name, so a CSV row and
// the file saved for the same URL at the same position always agree.
std::string image_file_name(std::string_view url, std::uint32_t position);

}  // namespace gd::download
