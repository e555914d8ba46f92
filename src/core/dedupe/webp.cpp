// WebP through libwebp: still pictures use the decoder's own scaler, so a large one is never
// held at full size; animations are composed by the demuxer and give their first frame.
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

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};
using AnimDecoder = std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter>;

Thumbnail reduce_rgb(const std::uint8_t* pixels, int stride, int channels, std::uint32_t width,
                     std::uint32_t height) {
  Reducer reducer(width, height);
  std::vector<std::uint8_t> row(width);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* p = pixels + static_cast<std::ptrdiff_t>(stride) * y;
    for (std::uint8_t& l : row) {
      l = luma(p[0], p[1], p[2]);
      p += channels;
    }
    reducer.add_row(row);
  }
  return reducer.finish();
}

std::optional<Thumbnail> first_frame(Bytes bytes) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  AnimDecoder decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return std::nullopt;
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return std::nullopt;
  if (std::uint64_t{info.canvas_width} * info.canvas_height * 4 > kDecodeLimit) return std::nullopt;
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) return std::nullopt;
  return reduce_rgb(canvas, static_cast<int>(info.canvas_width * 4), 4, info.canvas_width,
                    info.canvas_height);
}

}  // namespace

std::optional<Thumbnail> webp_thumbnail(Bytes bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.width <= 0 || features.height <= 0) return std::nullopt;
  const std::uint64_t channels = features.has_alpha ? 4 : 3;
  if (std::uint64_t(features.width) * std::uint64_t(features.height) * channels > kDecodeLimit)
    return std::nullopt;
  if (features.has_animation) return first_frame(bytes);

  DecBuffer buffer;
  if (!WebPInitDecoderConfig(&buffer.config)) return std::nullopt;
  buffer.config.output.colorspace = MODE_RGB;
  const double shrink = std::max(double{kThumbWidth * kPrescaleMargin} / features.width,
                                 double{kThumbHeight * kPrescaleMargin} / features.height);
  if (shrink < 0.5) {
    buffer.config.options.use_scaling = 1;
    buffer.config.options.scaled_width = static_cast<int>(std::ceil(features.width * shrink));
    buffer.config.options.scaled_height = static_cast<int>(std::ceil(features.height * shrink));
  }
  if (WebPDecode(bytes.data(), bytes.size(), &buffer.config) != VP8_STATUS_OK) return std::nullopt;
  const WebPRGBABuffer& rgb = buffer.config.output.u.RGBA;
  return reduce_rgb(rgb.rgba, rgb.stride, 3, static_cast<std::uint32_t>(buffer.config.output.width),
                    static_cast<std::uint32_t>(buffer.config.output.height));
}

}  // namespace gd::dedupe::detail
