/*
 * Maps each format to its extension and description through the one table kFormats, and answers
 * the per-format questions the rest of src/video asks: which format a path names, whether it has
 * sound, its default and highest rates, and whether a picture size fits it.
 */
#include "video_format.h"

#include <array>
#include <cctype>


namespace drift::video {

namespace {

struct FormatRow {
  Format format;
  std::string_view extension;
  std::string_view description;
};

constexpr std::array<FormatRow, 5> kFormats{{
    {Format::kMp4, "mp4", "H.264 and AAC in MP4"},
    {Format::kWebm, "webm", "VP9 and Opus in WebM"},
    {Format::kMkv, "mkv", "FFV1 and 16-bit PCM in Matroska"},
    {Format::kGif, "gif", "an animated GIF"},
    {Format::kWebp, "webp", "an animated WebP"},
}};

const FormatRow& rowOf(Format format) {
  for (const FormatRow& row : kFormats) {
    if (row.format == format) return row;
  }
  // Reached only for a value outside the enum; it falls back to the MP4 row.
  return kFormats[0];
}

}  // namespace

std::optional<Format> formatOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The extension is taken from the last path component only, so a dot in a folder name does not
  // count; a leading dot (".gif") makes a hidden file name, not an extension, and names no format.
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension;
  // Lower-cased byte by byte, so "Clip.MP4" names MP4.
  for (const char c : name.substr(dot + 1)) extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const FormatRow& row : kFormats) {
    if (row.extension == extension) return row.format;
  }
  return std::nullopt;
}

std::string_view extensionOf(Format format) { return rowOf(format).extension; }

std::string_view describe(Format format) { return rowOf(format).description; }

std::string extensionRule() {
  std::string rule = "the file name must end in ";
  for (std::size_t i = 0; i < kFormats.size(); ++i) {
    // Separators: ", " between entries and " or " before the last, giving ".mp4, .webm, .mkv, .gif
    // or .webp".
    if (i > 0) rule += i + 1 == kFormats.size() ? " or " : ", ";
    rule += ".";
    rule += kFormats[i].extension;
  }
  return rule + " (in any case), which names the video's format";
}

bool hasSound(Format format) { return format == Format::kMp4 || format == Format::kWebm || format == Format::kMkv; }

Rate defaultRate(Format format, Rate display) {
  if (format == Format::kGif || format == Format::kWebp) return {kMaxGifFps, 1};
  return reduced(display);
}

int maxFps(Format format) { return format == Format::kGif ? kMaxGifFps : kMaxFps; }

std::string sizeFault(Format format, int width, int height) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  // Zero or negative sizes get the same message as oversize ones.
  if (width < 1 || height < 1 || width > kMaxWidth || height > kMaxHeight) {
    return "a picture of " + size + " is larger than a video may be (" + std::to_string(kMaxWidth) + " x " +
           std::to_string(kMaxHeight) + " at most)";
  }
  // Only MP4 and WebM are held to even sizes, as their yuv420p pictures halve the colour planes;
  // MKV, GIF and WebP take odd sizes.
  if ((format == Format::kMp4 || format == Format::kWebm) && (width % 2 != 0 || height % 2 != 0)) {
    return std::string(describe(format)) + " needs an even width and height, not " + size;
  }
  return {};
}

}  // namespace drift::video
