// JPEG through libjpeg-turbo, shrunk in the DCT domain: a large photograph is decoded at
// 1/2, 1/4 or 1/8 of its size, which skips most of the inverse DCT and all full-size buffers.
// jpeglib.h needs <cstdio> before it, and jerror.h needs jpeglib.h.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

#include <algorithm>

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

struct Decompressor {
  jpeg_decompress_struct info{};
  ErrorManager error{};
  bool created = false;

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

bool decode(Decompressor& d, Bytes bytes, Buffers& buffers) {
  if (setjmp(d.error.jump)) return false;
  jpeg_create_decompress(&d.info);
  d.created = true;
  // Progressive files keep whole-image coefficient buffers; there is no backing store, so
  // this cap turns an oversized one into an error rather than an allocation.
  d.info.mem->max_memory_to_use = static_cast<long>(kDecodeLimit);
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
  jpeg_start_decompress(&d.info);

  buffers.reducer.emplace(d.info.output_width, d.info.output_height);
  buffers.samples.resize(std::size_t{d.info.output_width} *
                         static_cast<std::size_t>(d.info.output_components));
  buffers.luma.resize(d.info.output_width);
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW row = buffers.samples.data();
    if (jpeg_read_scanlines(&d.info, &row, 1) != 1) return false;
    to_luma(d.info, buffers.samples, buffers.luma);
    buffers.reducer->add_row(buffers.luma);
  }
  return true;
}

}  // namespace

std::optional<Thumbnail> jpeg_thumbnail(Bytes bytes) {
  Decompressor decompressor;
  decompressor.info.err = jpeg_std_error(&decompressor.error.mgr);
  decompressor.error.mgr.error_exit = on_error;
  decompressor.error.mgr.emit_message = on_message;
  Buffers buffers;
  if (!decode(decompressor, bytes, buffers)) return std::nullopt;
  return buffers.reducer->finish();
}

}  // namespace gd::dedupe::detail
