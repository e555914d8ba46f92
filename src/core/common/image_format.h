// Which picture format a body holds, told from its leading bytes alone (never from the
// address or a Content-Type), so every module that looks at image data agrees on it.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace gd {

enum class ImageFormat { Jpeg, Png, Gif, Webp, Bmp, Svg, Avif, Ico };

inline constexpr std::array kImageFormats = {ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Gif,
                                             ImageFormat::Webp, ImageFormat::Bmp, ImageFormat::Svg,
                                             ImageFormat::Avif, ImageFormat::Ico};

// The format whose signature `head` starts with, or nullopt. Binary signatures need at most
// the first 32 bytes; an SVG is recognised once its root start tag is inside `head` (after
// any XML declaration, comments, processing instructions and document type).
std::optional<ImageFormat> sniff_image_format(std::span<const unsigned char> head);

// "jpeg", "png", "gif", "webp", "bmp", "svg", "avif" or "ico".
std::string_view image_format_name(ImageFormat format);

// The file-name extensions that name `format`, lower case without the dot ("jpg" and "jpeg"
// for JPEG). Download naming reads them here; the page keeps a copy that the contract test
// compares with this list.
std::span<const std::string_view> image_format_extensions(ImageFormat format);

namespace detail {
// Where the root element's '<' of an XML text starts, past its prolog; nullopt when `head`
// ends first or holds something other than markup.
std::optional<std::size_t> markup_root_element(std::span<const unsigned char> head);
}  // namespace detail

}  // namespace gd
