// PNG through libpng, one row at a time: the picture never exists whole in memory, not even
// when interlaced, whose seven passes go to the reducer as the sparse rows they are.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "dedupe/decoders.h"

namespace gd::dedupe::detail {
namespace {

struct Source {
  Bytes bytes;
  std::size_t offset = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (source->bytes.size() - source->offset < length) png_error(png, "truncated");
  std::memcpy(out, source->bytes.data() + source->offset, length);
  source->offset += length;
}

// libpng prints to stderr by default; the back end stays quiet about bad images.
[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignore_warning(png_structp, png_const_charp) {}

struct ReadStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Released only after the destructor has handed libpng's memory back.
  std::optional<MemoryBudget::Reservation> reservation;

  ReadStruct() = default;
  ReadStruct(const ReadStruct&) = delete;
  ReadStruct& operator=(const ReadStruct&) = delete;
  ~ReadStruct() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

struct Buffers {
  std::optional<Reducer> reducer;
  std::vector<png_byte> pixels;  // one row
  std::vector<std::uint8_t> luma;
};

// Bytes of the picture as a general decoder would hold it: palette expanded to RGB, a tRNS
// chunk adding alpha, 16-bit samples kept.
std::uint64_t decoded_size(png_uint_32 width, png_uint_32 height, int bit_depth, int color_type,
                           bool has_trns) {
  std::uint64_t channels = 1;
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      channels = 2;
      break;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_PALETTE:
      channels = 3;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      channels = 4;
      break;
    default:
      break;
  }
  if (has_trns && (color_type & PNG_COLOR_MASK_ALPHA) == 0) ++channels;
  const std::uint64_t sample_bytes = bit_depth == 16 ? 2 : 1;
  return std::uint64_t{width} * height * channels * sample_bytes;
}

// Raw pointers and no helper calls: this runs for every pixel, also in unoptimised builds.
void to_luma(const png_byte* row, int channels, bool wide, std::span<std::uint8_t> out) {
  std::uint8_t* l = out.data();
  const std::size_t count = out.size();
  if (!wide) {
    for (std::size_t i = 0; i < count; ++i, row += channels) {
      l[i] = channels == 1 ? row[0] : luma(row[0], row[1], row[2]);
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i, row += 2 * channels) {
    const std::uint32_t first = std::uint32_t{row[0]} << 8 | row[1];
    if (channels == 1) {
      l[i] = luma16(first, first, first);
    } else {
      l[i] = luma16(first, std::uint32_t{row[2]} << 8 | row[3], std::uint32_t{row[4]} << 8 | row[5]);
    }
  }
}

bool decode(ReadStruct& s, Source& source, MemoryBudget& budget, Buffers& buffers) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_read_fn(s.png, &source, read_from_memory);
  png_read_info(s.png, s.info);

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int color_type = 0;
  int interlace = 0;
  png_get_IHDR(s.png, s.info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
  const bool has_trns = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
  if (decoded_size(width, height, bit_depth, color_type, has_trns) > kDecodeLimit) return false;

  // Luma ignores alpha, so it is dropped here; the picture reaches us as gray or RGB, 8 or 16
  // bits. Interlace handling stays off: libpng would otherwise need the whole picture.
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if ((color_type & PNG_COLOR_MASK_ALPHA) != 0) png_set_strip_alpha(s.png);
  png_read_update_info(s.png, s.info);

  const int channels = png_get_channels(s.png, s.info);
  const bool wide = png_get_bit_depth(s.png, s.info) == 16;
  const std::size_t row_bytes = png_get_rowbytes(s.png, s.info);

  // libpng keeps the current and the previous row, before and after its transformations; zlib
  // and libpng's own structures take well under a megabyte.
  const std::uint64_t need =
      4 * std::uint64_t{row_bytes} + width + Reducer::memory(width, height) + (1 << 20);
  s.reservation = budget.reserve(need);
  if (!s.reservation) return false;

  buffers.reducer.emplace(width, height);
  buffers.luma.resize(width);
  buffers.pixels.resize(row_bytes);
  const int passes = interlace == PNG_INTERLACE_ADAM7 ? PNG_INTERLACE_ADAM7_PASSES : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const bool whole = passes == 1;
    const png_uint_32 columns = whole ? width : PNG_PASS_COLS(width, pass);
    const png_uint_32 rows = whole ? height : PNG_PASS_ROWS(height, pass);
    if (columns == 0 || rows == 0) continue;  // libpng skips empty passes too
    const png_uint_32 x0 = whole ? 0 : PNG_PASS_START_COL(pass);
    const png_uint_32 step = whole ? 1 : PNG_PASS_COL_OFFSET(pass);
    const std::span<std::uint8_t> luma(buffers.luma.data(), columns);
    for (png_uint_32 r = 0; r < rows; ++r) {
      png_read_row(s.png, buffers.pixels.data(), nullptr);
      to_luma(buffers.pixels.data(), channels, wide, luma);
      buffers.reducer->add_row(whole ? r : PNG_ROW_FROM_PASS_ROW(r, pass), luma, x0, step);
    }
  }
  return true;
}

}  // namespace

std::optional<Thumbnail> png_thumbnail(Bytes bytes, MemoryBudget& budget) {
  ReadStruct s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, ignore_warning);
  if (s.png == nullptr) return std::nullopt;
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) return std::nullopt;
  Source source{bytes};
  Buffers buffers;
  if (!decode(s, source, budget, buffers)) return std::nullopt;
  return buffers.reducer->finish();
}

}  // namespace gd::dedupe::detail
