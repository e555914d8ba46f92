// WebP through libwebp, shrunk by the decoder's own scaler so that a large picture is never
// held at full size in our buffers. Of an animation only the first frame is decoded, placed
// on its canvas, which itself is never allocated. Lossless pictures are still decoded whole
// inside libwebp, which the memory reservation accounts for.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "dedupe/decoders.h"

namespace gd::dedupe::detail {
namespace {

struct DecBuffer {
  WebPDecoderConfig config{};

  DecBuffer() = default;
  DecBuffer(const DecBuffer&) = delete;
  DecBuffer& operator=(const DecBuffer&) = delete;
  ~DecBuffer() { WebPFreeDecBuffer(&config.output); }
};

struct DemuxDeleter {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
using Demuxer = std::unique_ptr<WebPDemuxer, DemuxDeleter>;

struct IteratorReleaser {
  void operator()(WebPIterator* iterator) const { WebPDemuxReleaseIterator(iterator); }
};

// Where a still bitstream (a whole file, or one frame) lands: its size after shrinking and
// its place on the picture being reduced.
struct Placement {
  int width;
  int height;
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
};

// The factor that still leaves kPrescaleMargin times the thumbnail; 1 when shrinking would
// gain little.
double shrink_factor(std::uint32_t width, std::uint32_t height) {
  const double shrink = std::max(double{kThumbWidth * kPrescaleMargin} / width,
                                 double{kThumbHeight * kPrescaleMargin} / height);
  return shrink < 0.5 ? shrink : 1.0;
}

int scaled(int size, double factor) { return std::max(1, static_cast<int>(std::ceil(size * factor))); }

// What libwebp holds while decoding: a lossless bitstream is expanded whole as 32-bit pixels
// (its alpha too, inside a lossy picture) while lossy data is decoded by rows of macroblocks;
// then the shrunk output and our reducer.
std::uint64_t working_memory(const WebPBitstreamFeatures& features, const Placement& placement,
                             std::uint32_t reduced_width, std::uint32_t reduced_height) {
  const auto width = static_cast<std::uint64_t>(features.width);
  const std::uint64_t pixels = width * static_cast<std::uint64_t>(features.height);
  std::uint64_t need = 2 << 20;
  if (features.format == 1) {
    need += width * 256 + (features.has_alpha ? pixels * 5 : 0);
  } else {
    need += pixels * 4 + width * 64;
  }
  need += static_cast<std::uint64_t>(placement.width) * static_cast<std::uint64_t>(placement.height) * 3;
  return need + Reducer::memory(reduced_width, reduced_height);
}

// Decodes one still bitstream at the placement's size and adds its luma to the reducer.
bool decode_into(Bytes bytes, const WebPBitstreamFeatures& features, const Placement& placement,
                 Reducer& reducer) {
  DecBuffer buffer;
  if (!WebPInitDecoderConfig(&buffer.config)) return false;
  buffer.config.output.colorspace = MODE_RGB;
  if (placement.width != features.width || placement.height != features.height) {
    buffer.config.options.use_scaling = 1;
    buffer.config.options.scaled_width = placement.width;
    buffer.config.options.scaled_height = placement.height;
  }
  if (WebPDecode(bytes.data(), bytes.size(), &buffer.config) != VP8_STATUS_OK) return false;
  const WebPRGBABuffer& rgb = buffer.config.output.u.RGBA;
  const auto width = static_cast<std::uint32_t>(buffer.config.output.width);
  const auto height = static_cast<std::uint32_t>(buffer.config.output.height);
  std::vector<std::uint8_t> row(width);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* p = rgb.rgba + static_cast<std::ptrdiff_t>(rgb.stride) * y;
    for (std::uint8_t& l : row) {
      l = luma(p[0], p[1], p[2]);
      p += 3;
    }
    reducer.add_row(placement.y0 + y, row, placement.x0);
  }
  return true;
}

std::optional<Thumbnail> reduce(Bytes bytes, const WebPBitstreamFeatures& features,
                                const Placement& placement, std::uint32_t reduced_width,
                                std::uint32_t reduced_height, MemoryBudget& budget) {
  const auto reservation = budget.reserve(working_memory(features, placement, reduced_width, reduced_height));
  if (!reservation) return std::nullopt;
  Reducer reducer(reduced_width, reduced_height);
  if (!decode_into(bytes, features, placement, reducer)) return std::nullopt;
  return reducer.finish();
}

// The first frame at its offset on the canvas; canvas pixels it does not cover stay
// transparent black, which adds nothing to the reduction.
std::optional<Thumbnail> first_frame(Bytes bytes, MemoryBudget& budget) {
  const WebPData data{bytes.data(), bytes.size()};
  Demuxer demux(WebPDemux(&data));
  if (!demux) return std::nullopt;
  const std::uint32_t canvas_width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t canvas_height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  if (canvas_width == 0 || canvas_height == 0) return std::nullopt;
  // A general decoder composes frames on an RGBA canvas.
  if (std::uint64_t{canvas_width} * canvas_height * 4 > kDecodeLimit) return std::nullopt;

  WebPIterator iterator{};
  if (!WebPDemuxGetFrame(demux.get(), 1, &iterator)) return std::nullopt;
  const std::unique_ptr<WebPIterator, IteratorReleaser> release(&iterator);
  const Bytes frame(iterator.fragment.bytes, iterator.fragment.size);
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(frame.data(), frame.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.width != iterator.width || features.height != iterator.height) return std::nullopt;

  const double factor = shrink_factor(canvas_width, canvas_height);
  const Placement placement{scaled(features.width, factor), scaled(features.height, factor),
                            static_cast<std::uint32_t>(iterator.x_offset * factor),
                            static_cast<std::uint32_t>(iterator.y_offset * factor)};
  return reduce(frame, features, placement,
                static_cast<std::uint32_t>(scaled(static_cast<int>(canvas_width), factor)),
                static_cast<std::uint32_t>(scaled(static_cast<int>(canvas_height), factor)), budget);
}

}  // namespace

std::optional<Thumbnail> webp_thumbnail(Bytes bytes, MemoryBudget& budget) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.width <= 0 || features.height <= 0) return std::nullopt;
  const std::uint64_t channels = features.has_alpha ? 4 : 3;
  if (std::uint64_t(features.width) * std::uint64_t(features.height) * channels > kDecodeLimit)
    return std::nullopt;
  if (features.has_animation) return first_frame(bytes, budget);

  const double factor =
      shrink_factor(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height));
  const Placement placement{scaled(features.width, factor), scaled(features.height, factor)};
  return reduce(bytes, features, placement, static_cast<std::uint32_t>(placement.width),
                static_cast<std::uint32_t>(placement.height), budget);
}

}  // namespace gd::dedupe::detail
