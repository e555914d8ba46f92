// GIF through giflib: only the first frame is read, one line at a time, each line placed on
// the logical screen as it arrives (interlaced lines too), so no full frame is ever held.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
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
bool read_lines(GifFileType* gif, const std::function<void(int y)>& take, std::vector<GifPixelType>& line) {
  const GifImageDesc& desc = gif->Image;
  const auto next = [&](int y) {
    if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) return false;
    take(y);
    return true;
  };
  if (!desc.Interlace) {
    for (int y = 0; y < desc.Height; ++y) {
      if (!next(y)) return false;
    }
    return true;
  }
  constexpr std::array<int, 4> kStart{0, 4, 2, 1};
  constexpr std::array<int, 4> kStep{8, 8, 4, 2};
  for (std::size_t pass = 0; pass < kStart.size(); ++pass) {
    for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) {
      if (!next(y)) return false;
    }
  }
  return true;
}

std::optional<Thumbnail> first_frame(GifFileType* gif, MemoryBudget& budget,
                                     std::optional<MemoryBudget::Reservation>& reservation) {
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

  const auto frame_width = static_cast<std::uint32_t>(desc.Width);
  // One line of indices and one of luma, the reducer, and giflib's decoder state.
  reservation = budget.reserve(2 * std::uint64_t{frame_width} + Reducer::memory(screen_width, screen_height) +
                               (64 << 10));
  if (!reservation) return std::nullopt;

  // A transparent index keeps its palette colour: luma never looks at alpha.
  std::array<std::uint8_t, 256> palette{};
  for (int i = 0; i < std::min(colors->ColorCount, 256); ++i) {
    const GifColorType& c = colors->Colors[i];
    palette[static_cast<std::size_t>(i)] = luma(c.Red, c.Green, c.Blue);
  }

  // Screen pixels that the frame does not cover stay transparent black, which adds nothing
  // to the reduction; so does the part of a frame that lies off the screen.
  Reducer reducer(screen_width, screen_height);
  std::vector<GifPixelType> line(frame_width);
  std::vector<std::uint8_t> row(frame_width);
  const auto left = static_cast<std::uint32_t>(std::max(desc.Left, 0));
  const auto top = static_cast<std::uint32_t>(std::max(desc.Top, 0));
  const auto take = [&](int y) {
    for (std::size_t x = 0; x < line.size(); ++x) row[x] = palette[line[x]];
    reducer.add_row(top + static_cast<std::uint32_t>(y), row, left);
  };
  if (!read_lines(gif, take, line)) return std::nullopt;
  return reducer.finish();
}

}  // namespace

std::optional<Thumbnail> gif_thumbnail(Bytes bytes, MemoryBudget& budget) {
  Source source{bytes};
  std::optional<MemoryBudget::Reservation> reservation;  // outlives giflib's memory
  int error = 0;
  GifFile gif(DGifOpen(&source, read_from_memory, &error));
  if (!gif) return std::nullopt;
  return first_frame(gif.get(), budget, reservation);
}

}  // namespace gd::dedupe::detail
