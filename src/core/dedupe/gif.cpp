// GIF through giflib: only the first frame is read, and only its colour indices are kept
// until it is placed on the logical screen.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "dedupe/decoders.h"

namespace gd::dedupe::detail {
namespace {

struct Source {
  Bytes bytes;
  std::size_t offset = 0;
};

int read_from_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<Source*>(gif->UserData);
  const std::size_t count =
      std::min(static_cast<std::size_t>(std::max(length, 0)), source->bytes.size() - source->offset);
  std::memcpy(out, source->bytes.data() + source->offset, count);
  source->offset += count;
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

bool skip_extension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

// Interlaced frames store rows in four passes: every 8th from 0, every 8th from 4, every
// 4th from 2, every 2nd from 1.
bool read_indices(GifFileType* gif, std::vector<GifPixelType>& indices) {
  const GifImageDesc& desc = gif->Image;
  const auto width = static_cast<std::size_t>(desc.Width);
  const auto line = [&](int y) {
    return DGifGetLine(gif, indices.data() + width * static_cast<std::size_t>(y), desc.Width) == GIF_OK;
  };
  if (!desc.Interlace) {
    for (int y = 0; y < desc.Height; ++y) {
      if (!line(y)) return false;
    }
    return true;
  }
  constexpr std::array<int, 4> kStart{0, 4, 2, 1};
  constexpr std::array<int, 4> kStep{8, 8, 4, 2};
  for (std::size_t pass = 0; pass < kStart.size(); ++pass) {
    for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) {
      if (!line(y)) return false;
    }
  }
  return true;
}

std::optional<Thumbnail> first_frame(GifFileType* gif) {
  const auto screen_width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const auto screen_height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  if (screen_width == 0 || screen_height == 0) return std::nullopt;
  // A general decoder composes frames on an RGBA screen.
  if (std::uint64_t{screen_width} * screen_height * 4 > kDecodeLimit) return std::nullopt;

  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return std::nullopt;
    if (type == EXTENSION_RECORD_TYPE) {
      if (!skip_extension(gif)) return std::nullopt;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return std::nullopt;
    if (DGifGetImageDesc(gif) != GIF_OK) return std::nullopt;
    break;
  }

  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* colors = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (colors == nullptr || desc.Width <= 0 || desc.Height <= 0) return std::nullopt;
  if (std::uint64_t(desc.Width) * std::uint64_t(desc.Height) * 4 > kDecodeLimit) return std::nullopt;

  std::vector<GifPixelType> indices(static_cast<std::size_t>(desc.Width) *
                                    static_cast<std::size_t>(desc.Height));
  if (!read_indices(gif, indices)) return std::nullopt;

  // A transparent index keeps its palette colour: luma never looks at alpha.
  std::array<std::uint8_t, 256> palette{};
  for (int i = 0; i < std::min(colors->ColorCount, 256); ++i) {
    const GifColorType& c = colors->Colors[i];
    palette[static_cast<std::size_t>(i)] = luma(c.Red, c.Green, c.Blue);
  }

  // Screen pixels that the frame does not cover stay transparent black.
  Reducer reducer(screen_width, screen_height);
  std::vector<std::uint8_t> row(screen_width);
  const std::int64_t left = desc.Left;
  const std::int64_t top = desc.Top;
  for (std::int64_t y = 0; y < screen_height; ++y) {
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    const std::int64_t frame_y = y - top;
    if (frame_y >= 0 && frame_y < desc.Height) {
      const GifPixelType* src =
          indices.data() + static_cast<std::size_t>(frame_y) * static_cast<std::size_t>(desc.Width);
      const std::int64_t from = std::max<std::int64_t>(left, 0);
      const std::int64_t to = std::min<std::int64_t>(left + desc.Width, screen_width);
      for (std::int64_t x = from; x < to; ++x) row[static_cast<std::size_t>(x)] = palette[src[x - left]];
    }
    reducer.add_row(row);
  }
  return reducer.finish();
}

}  // namespace

std::optional<Thumbnail> gif_thumbnail(Bytes bytes) {
  Source source{bytes};
  int error = 0;
  GifFile gif(DGifOpen(&source, read_from_memory, &error));
  if (!gif) return std::nullopt;
  return first_frame(gif.get());
}

}  // namespace gd::dedupe::detail
