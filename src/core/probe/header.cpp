#include "probe/header.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace gd::probe {
namespace {

using Bytes = std::span<const unsigned char>;

enum class Step { NeedMore, Known, Unreadable };

struct Measured {
  Step step = Step::NeedMore;
  PixelSize size{};
};

constexpr Measured need_more() { return {Step::NeedMore, {}}; }
constexpr Measured unreadable() { return {Step::Unreadable, {}}; }

Measured known(std::uint64_t width, std::uint64_t height) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (width == 0 || height == 0 || width > kMax || height > kMax) return unreadable();
  return {Step::Known, {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}};
}

std::uint32_t be16(Bytes b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
std::uint32_t be32(Bytes b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(Bytes b, std::size_t at) { return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t le24(Bytes b, std::size_t at) { return le16(b, at) | (std::uint32_t{b[at + 2]} << 16); }
std::uint32_t le32(Bytes b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

bool has(Bytes b, std::string_view text, std::size_t at) {
  return b.size() >= at + text.size() &&
         std::equal(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char x, unsigned char y) { return static_cast<unsigned char>(x) == y; });
}

// PNG: the first chunk after the signature is IHDR (W3C PNG, "Chunk ordering"), whose
// first eight bytes are the width and the height; any other first chunk is unreadable.
Measured png(Bytes b) {
  if (b.size() < 24) return need_more();
  if (!has(b, "IHDR", 12)) return unreadable();
  return known(be32(b, 16), be32(b, 20));
}

// GIF: the logical screen descriptor right after the signature.
Measured gif(Bytes b) {
  if (b.size() < 10) return need_more();
  return known(le16(b, 6), le16(b, 8));
}

// WebP: the first chunk decides (RFC 9649 §2.5–2.7): lossy key frame, lossless header, or
// the extended format's canvas.
Measured webp(Bytes b) {
  if (b.size() < 30) return need_more();
  if (has(b, "VP8 ", 12)) {
    if (b[23] != 0x9d || b[24] != 0x01 || b[25] != 0x2a) return unreadable();
    return known(le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff);
  }
  if (has(b, "VP8L", 12)) {
    if (b[20] != 0x2f) return unreadable();
    const std::uint32_t bits = le32(b, 21);
    return known((bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
  }
  if (has(b, "VP8X", 12)) return known(std::uint64_t{le24(b, 24)} + 1, std::uint64_t{le24(b, 27)} + 1);
  return unreadable();
}

// BMP: the core header of OS/2 holds 16-bit sizes; every later info header signed 32-bit
// ones, a negative height meaning rows stored top-down.
Measured bmp(Bytes b) {
  if (b.size() < 26) return need_more();
  const std::uint32_t info = le32(b, 14);
  if (info == 12) return known(le16(b, 18), le16(b, 20));
  if (info != 40 && info != 52 && info != 56 && info != 64 && info != 108 && info != 124) return unreadable();
  const auto width = static_cast<std::int32_t>(le32(b, 18));
  const auto height = static_cast<std::int64_t>(static_cast<std::int32_t>(le32(b, 22)));
  if (width <= 0) return unreadable();
  return known(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height < 0 ? -height : height));
}

// ICO: a directory of 16-byte entries; a size byte of 0 stands for 256. The largest entry
// is the picture a browser shows at its natural size.
Measured ico(Bytes b) {
  if (b.size() < 6) return need_more();
  const std::size_t count = le16(b, 4);
  if (count == 0) return unreadable();
  if (b.size() < 6 + 16 * count) return need_more();
  std::uint64_t best_width = 0;
  std::uint64_t best_height = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * i;
    const std::uint64_t width = b[at] == 0 ? 256 : b[at];
    const std::uint64_t height = b[at + 1] == 0 ? 256 : b[at + 1];
    if (width * height > best_width * best_height) {
      best_width = width;
      best_height = height;
    }
  }
  return known(best_width, best_height);
}

// One box of the ISO base media file format (ISO/IEC 14496-12 §4.2): where its payload
// starts and where it ends. `end` may lie past the bytes at hand.
struct Box {
  std::string_view type;
  std::size_t payload = 0;
  std::uint64_t end = 0;
};

std::optional<Box> box_at(Bytes b, std::size_t at, std::uint64_t limit) {
  if (at + 8 > b.size()) return std::nullopt;
  Box box{std::string_view(reinterpret_cast<const char*>(b.data() + at + 4), 4), at + 8, 0};
  std::uint64_t size = be32(b, at);
  if (size == 1) {
    if (at + 16 > b.size()) return std::nullopt;
    size = (std::uint64_t{be32(b, at + 8)} << 32) | be32(b, at + 12);
    box.payload = at + 16;
  } else if (size == 0) {
    size = limit - at;
  }
  if (size < box.payload - at) return Box{"", 0, 0};
  box.end = at + size;
  return box;
}

// AVIF: the image spatial extents property ('ispe', ISO/IEC 23008-12 §6.5.3) inside
// meta/iprp/ipco. A file can hold several (tiles, thumbnail, alpha plane); the primary
// picture is the largest of them.
Measured avif(Bytes b) {
  std::size_t at = 0;
  while (true) {
    const auto box = box_at(b, at, std::numeric_limits<std::uint64_t>::max());
    if (!box) return need_more();
    if (box->end == 0) return unreadable();
    if (box->type == "meta") {
      if (box->end > b.size()) return need_more();
      const auto end = static_cast<std::size_t>(box->end);
      std::uint64_t best_width = 0;
      std::uint64_t best_height = 0;
      // meta is a full box: four bytes of version and flags come before its children.
      for (std::size_t child = box->payload + 4; child < end;) {
        const auto inner = box_at(b.first(end), child, end);
        if (!inner || inner->end == 0 || inner->end > end) return unreadable();
        if (inner->type == "iprp") {
          for (std::size_t prop = inner->payload; prop < inner->end;) {
            const auto container = box_at(b.first(end), prop, inner->end);
            if (!container || container->end == 0 || container->end > inner->end) return unreadable();
            if (container->type == "ipco") {
              for (std::size_t item = container->payload; item < container->end;) {
                const auto p = box_at(b.first(end), item, container->end);
                if (!p || p->end == 0 || p->end > container->end) return unreadable();
                if (p->type == "ispe" && p->payload + 12 <= p->end) {
                  const std::uint64_t width = be32(b, p->payload + 4);
                  const std::uint64_t height = be32(b, p->payload + 8);
                  if (width * height > best_width * best_height) {
                    best_width = width;
                    best_height = height;
                  }
                }
                item = static_cast<std::size_t>(p->end);
              }
            }
            prop = static_cast<std::size_t>(container->end);
          }
        }
        child = static_cast<std::size_t>(inner->end);
      }
      return known(best_width, best_height);
    }
    if (box->end > b.size()) return need_more();
    at = static_cast<std::size_t>(box->end);
  }
}

// An SVG length in user units: a number, optionally followed by "px". Relative and
// physical units have no size of their own here.
std::optional<double> svg_length(std::string_view text) {
  while (!text.empty() && std::string_view(" \t\r\n").find(text.front()) != std::string_view::npos) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::string_view(" \t\r\n").find(text.back()) != std::string_view::npos) {
    text.remove_suffix(1);
  }
  if (text.ends_with("px")) text.remove_suffix(2);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0) {
    return std::nullopt;
  }
  return value;
}

struct ViewBox {
  double width = 0;
  double height = 0;
};

std::optional<ViewBox> svg_view_box(std::string_view text) {
  double numbers[4] = {};
  std::size_t found = 0;
  std::size_t at = 0;
  while (found < 4) {
    at = text.find_first_not_of(" \t\r\n,", at);
    if (at == std::string_view::npos) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), numbers[found]);
    if (error != std::errc() || !std::isfinite(numbers[found])) return std::nullopt;
    at = static_cast<std::size_t>(end - text.data());
    ++found;
  }
  if (numbers[2] <= 0 || numbers[3] <= 0) return std::nullopt;
  return ViewBox{numbers[2], numbers[3]};
}

Measured svg_size(double width, double height) {
  const double w = std::round(width);
  const double h = std::round(height);
  if (!(w >= 1 && h >= 1 && w <= 2147483647.0 && h <= 2147483647.0)) return unreadable();
  return known(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
}

// SVG: the root element's width and height in pixels; a missing one follows the viewBox's
// aspect ratio, and with neither the viewBox gives the size (as browsers size an <img>).
Measured svg(Bytes b) {
  const auto root = detail::markup_root_element(b);
  if (!root) return need_more();
  const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
  std::optional<double> width;
  std::optional<double> height;
  std::optional<ViewBox> view_box;
  std::size_t at = text.find_first_of(" \t\r\n/>", *root);
  while (true) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) return need_more();
    if (text[at] == '>' || text[at] == '/') break;
    const std::size_t equals = text.find_first_of("= \t\r\n>", at);
    if (equals == std::string_view::npos) return need_more();
    const std::string_view name = text.substr(at, equals - at);
    std::size_t value_at = text.find_first_not_of(" \t\r\n", equals);
    if (value_at == std::string_view::npos) return need_more();
    if (text[value_at] != '=') {  // an attribute without a value
      at = value_at;
      if (name.empty()) return unreadable();
      continue;
    }
    value_at = text.find_first_not_of(" \t\r\n", value_at + 1);
    if (value_at == std::string_view::npos) return need_more();
    const char quote = text[value_at];
    if (quote != '"' && quote != '\'') return unreadable();
    const std::size_t close = text.find(quote, value_at + 1);
    if (close == std::string_view::npos) return need_more();
    const std::string_view value = text.substr(value_at + 1, close - value_at - 1);
    if (name == "width") width = svg_length(value);
    if (name == "height") height = svg_length(value);
    if (name == "viewBox") view_box = svg_view_box(value);
    at = close + 1;
  }
  if (width && height) return svg_size(*width, *height);
  if (!view_box) return unreadable();
  if (width) return svg_size(*width, *width * view_box->height / view_box->width);
  if (height) return svg_size(*height * view_box->width / view_box->height, *height);
  return svg_size(view_box->width, view_box->height);
}

Measured measure_head(ImageFormat format, Bytes head) {
  switch (format) {
    case ImageFormat::Png:
      return png(head);
    case ImageFormat::Gif:
      return gif(head);
    case ImageFormat::Webp:
      return webp(head);
    case ImageFormat::Bmp:
      return bmp(head);
    case ImageFormat::Ico:
      return ico(head);
    case ImageFormat::Avif:
      return avif(head);
    case ImageFormat::Svg:
      return svg(head);
    case ImageFormat::Jpeg:
      break;
  }
  return unreadable();
}

// Text that may still turn out to be an SVG once more of it arrives: markup whose root
// element's name has not arrived whole yet.
bool could_be_svg(Bytes head) {
  std::size_t at = has(head, "\xEF\xBB\xBF", 0) ? 3 : 0;
  while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n'))
    ++at;
  if (at < head.size() && head[at] != '<') return false;
  const auto root = detail::markup_root_element(head);
  if (!root) return true;
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  return text.find_first_of(" \t\r\n/>", *root + 1) == std::string_view::npos;
}

bool is_frame_header(unsigned char marker) {
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

}  // namespace

Scan HeaderScanner::feed(std::span<const unsigned char> bytes) {
  if (done_) return Scan::Done;
  std::size_t taken = 0;
  if (format_ != ImageFormat::Jpeg) {
    taken = std::min(kHeadWindow - head_.size(), bytes.size());
    head_.insert(head_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    consumed_ += taken;
    decide(false);
  }
  // A JPEG is walked as it streams: past the head window too.
  if (format_ == ImageFormat::Jpeg && !done_ && taken < bytes.size()) {
    consumed_ += bytes.size() - taken;
    feed_jpeg(bytes.subspan(taken));
  }
  return done_ ? Scan::Done : Scan::NeedMore;
}

void HeaderScanner::finish() {
  if (done_) return;
  if (format_ == ImageFormat::Jpeg) {
    done_ = true;
    return;
  }
  decide(true);
  done_ = true;
}

void HeaderScanner::decide(bool at_end) {
  const bool full = head_.size() >= kHeadWindow;
  if (!format_) {
    format_ = sniff_image_format(head_);
    if (!format_) {
      if (at_end || full || (head_.size() >= 32 && !could_be_svg(head_))) done_ = true;
      return;
    }
    if (format_ == ImageFormat::Jpeg) {
      // The walk starts after the two bytes of the start-of-image marker.
      std::vector<unsigned char> head;
      head.swap(head_);
      feed_jpeg(std::span(head).subspan(2));
      return;
    }
  }
  const Measured measured = measure_head(*format_, head_);
  if (measured.step == Step::Known) size_ = measured.size;
  if (measured.step != Step::NeedMore || at_end || full) {
    done_ = true;
    std::vector<unsigned char>().swap(head_);
  }
}

// The marker walk of ITU-T T.81 Annex B: every marker segment up to the frame header is
// skipped by its length; fill bytes (0xFF) before a marker are allowed.
void HeaderScanner::feed_jpeg(std::span<const unsigned char> bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && !done_) {
    if (consumed_ - (bytes.size() - at) >= kReadCap) {
      done_ = true;
      return;
    }
    if (jpeg_skip_ > 0) {
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(jpeg_skip_, bytes.size() - at));
      jpeg_skip_ -= step;
      at += step;
      continue;
    }
    const unsigned char byte = bytes[at++];
    auto& part = jpeg_part_;
    if (part.empty()) {
      if (byte == 0xff) part.push_back(byte);  // anything else between segments is ignored
      continue;
    }
    if (part.size() == 1) {
      if (byte == 0xff || byte == 0x00) continue;
      if (byte == 0xd9 || byte == 0xda) {  // end of image or start of scan before any frame
        done_ = true;
        return;
      }
      if (byte == 0x01 || byte == 0xd8 || (byte >= 0xd0 && byte <= 0xd7)) {  // no length follows
        part.clear();
        continue;
      }
      part.push_back(byte);
      continue;
    }
    part.push_back(byte);
    if (part.size() < 4) continue;
    const std::uint32_t length = be16(part, 2);
    if (length < 2) {
      done_ = true;
      return;
    }
    if (!is_frame_header(part[1])) {
      jpeg_skip_ = length - 2;
      part.clear();
      continue;
    }
    // Frame header: precision, then the number of lines and samples per line.
    if (length < 7) {
      done_ = true;
      return;
    }
    if (part.size() < 9) continue;
    const Measured measured = known(be16(part, 7), be16(part, 5));
    if (measured.step == Step::Known) size_ = measured.size;
    done_ = true;
  }
}

HeaderScanner measure(std::span<const unsigned char> bytes) {
  HeaderScanner scanner;
  scanner.feed(bytes);
  scanner.finish();
  return scanner;
}

}  // namespace gd::probe
