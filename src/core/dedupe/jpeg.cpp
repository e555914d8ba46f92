// JPEG through libjpeg-turbo, shrunk in the DCT domain: a large photograph is decoded at
// 1/2, 1/4 or 1/8 of its size, which skips most of the inverse DCT and all full-size buffers.
// Progressive and multi-scan files still need whole-picture coefficient buffers, reserved
// from the budget; their scan count and every decode's time are limited.
// jpeglib.h needs <cstdio> before it, and jerror.h needs jpeglib.h.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

#include <algorithm>
#include <chrono>

#include "dedupe/decoders.h"

namespace gd::dedupe::detail {
namespace {

// libjpeg reports fatal errors through a callback that must not return: it jumps back to
// the setjmp in decode(), whose frame holds no object with a destructor.
struct ErrorManager {
  jpeg_error_mgr mgr;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// A missing end of data is only a warning to libjpeg, which then paints the rest grey; a
// truncated picture must give no fingerprint instead.
void on_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) on_error(info);
}

// Called by libjpeg once per row of blocks of every scan, and per output row: the place to
// give up on a file that takes too many scans or too long.
struct Progress {
  jpeg_progress_mgr mgr;  // first member: libjpeg hands back a pointer to it
  int max_scans;
  std::chrono::steady_clock::time_point deadline;
};

void on_progress(j_common_ptr info) {
  const auto* progress = reinterpret_cast<const Progress*>(info->progress);
  const auto* decompress = reinterpret_cast<const jpeg_decompress_struct*>(info);
  if (decompress->input_scan_number > progress->max_scans ||
      std::chrono::steady_clock::now() >= progress->deadline) {
    on_error(info);
  }
}

struct Decompressor {
  jpeg_decompress_struct info{};
  ErrorManager error{};
  Progress progress{};
  bool created = false;
  // Released only after the destructor has handed libjpeg's memory back.
  std::optional<MemoryBudget::Reservation> reservation;

  Decompressor() = default;
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

struct Buffers {
  std::optional<Reducer> reducer;
  std::vector<unsigned char> samples;
  std::vector<std::uint8_t> luma;
};

// The largest DCT shrink (denominator of 8) that still leaves kPrescaleMargin times the thumbnail.
unsigned int scale_denominator(JDIMENSION width, JDIMENSION height) {
  for (unsigned int denominator : {8u, 4u, 2u}) {
    const JDIMENSION w = (width + denominator - 1) / denominator;
    const JDIMENSION h = (height + denominator - 1) / denominator;
    if (w >= kThumbWidth * kPrescaleMargin && h >= kThumbHeight * kPrescaleMargin) return denominator;
  }
  return 1;
}

void to_luma(const jpeg_decompress_struct& info, const std::vector<unsigned char>& samples,
             std::vector<std::uint8_t>& out) {
  const unsigned char* p = samples.data();
  switch (info.out_color_space) {
    case JCS_GRAYSCALE:
      std::copy(p, p + out.size(), out.begin());
      break;
    case JCS_CMYK:
      // Adobe writes CMYK inverted, which is what libjpeg hands back unchanged.
      for (std::uint8_t& l : out) {
        const std::uint32_t k = p[3];
        l = luma(p[0] * k / 255, p[1] * k / 255, p[2] * k / 255);
        p += 4;
      }
      break;
    default:
      for (std::uint8_t& l : out) {
        l = luma(p[0], p[1], p[2]);
        p += 3;
      }
      break;
  }
}

// Whole-picture coefficient buffers (progressive or multi-scan files), libjpeg's row
// buffers at the shrunk size with room to spare, and our own row and reducer.
std::uint64_t working_memory(const jpeg_decompress_struct& info) {
  std::uint64_t need = 4 << 20;
  if (info.progressive_mode || info.comps_in_scan < info.num_components) {
    for (int c = 0; c < info.num_components; ++c) {
      const jpeg_component_info& component = info.comp_info[c];
      need +=
          (std::uint64_t{component.width_in_blocks} + static_cast<std::uint64_t>(component.h_samp_factor)) *
          (std::uint64_t{component.height_in_blocks} + static_cast<std::uint64_t>(component.v_samp_factor)) *
          DCTSIZE2 * sizeof(JCOEF);
    }
  }
  const auto components = static_cast<std::uint64_t>(std::max(info.num_components, 3));
  need += std::uint64_t{info.output_width} * components * 64;
  return need + Reducer::memory(info.output_width, info.output_height);
}

bool decode(Decompressor& d, Bytes bytes, MemoryBudget& budget, Buffers& buffers) {
  if (setjmp(d.error.jump)) return false;
  jpeg_create_decompress(&d.info);
  d.created = true;
  d.info.progress = &d.progress.mgr;
  jpeg_mem_src(&d.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return false;

  const std::uint64_t channels = d.info.num_components == 1 ? 1 : 3;
  if (std::uint64_t{d.info.image_width} * d.info.image_height * channels > kDecodeLimit) return false;

  switch (d.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      d.info.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      d.info.out_color_space = JCS_CMYK;
      break;
    default:
      d.info.out_color_space = JCS_RGB;
      break;
  }
  d.info.scale_num = 1;
  d.info.scale_denom = scale_denominator(d.info.image_width, d.info.image_height);
  jpeg_calc_output_dimensions(&d.info);

  const std::uint64_t need = working_memory(d.info);
  d.reservation = budget.reserve(need);
  if (!d.reservation) return false;
  // There is no backing store, so this cap turns anything past the reservation into an error
  // rather than an allocation.
  d.info.mem->max_memory_to_use = static_cast<long>(need);
  jpeg_start_decompress(&d.info);

  buffers.reducer.emplace(d.info.output_width, d.info.output_height);
  buffers.samples.resize(std::size_t{d.info.output_width} *
                         static_cast<std::size_t>(d.info.output_components));
  buffers.luma.resize(d.info.output_width);
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW row = buffers.samples.data();
    if (jpeg_read_scanlines(&d.info, &row, 1) != 1) return false;
    const JDIMENSION y = d.info.output_scanline - 1;
    to_luma(d.info, buffers.samples, buffers.luma);
    buffers.reducer->add_row(y, buffers.luma);
  }
  return true;
}

}  // namespace

std::optional<Thumbnail> jpeg_thumbnail(Bytes bytes, MemoryBudget& budget, const JpegLimits& limits) {
  Decompressor decompressor;
  decompressor.info.err = jpeg_std_error(&decompressor.error.mgr);
  decompressor.error.mgr.error_exit = on_error;
  decompressor.error.mgr.emit_message = on_message;
  decompressor.progress.mgr.progress_monitor = on_progress;
  decompressor.progress.max_scans = limits.max_scans;
  decompressor.progress.deadline = std::chrono::steady_clock::now() + limits.time;
  Buffers buffers;
  if (!decode(decompressor, bytes, budget, buffers)) return std::nullopt;
  return buffers.reducer->finish();
}

}  // namespace gd::dedupe::detail
