// The video files drift writes, told by the file name's extension:
//
//   .mp4   H.264 (libx264) and AAC, yuv420p: for players and web pages
//   .webm  VP9 (libvpx) and Opus, yuv420p: for web pages
//   .mkv   FFV1 (lossless RGB) and 16-bit PCM at the recording's own rate:
//          the exact frames and samples, for tests and further editing
//   .gif   animated GIF, no sound
//   .webp  animated WebP (lossless), no sound
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "frame_times.h"

namespace drift::video {

enum class Format { kMp4, kWebm, kMkv, kGif, kWebp };

// The format a file name's extension (in any case) names.
std::optional<Format> formatOf(std::string_view path);
// "mp4", "webm", "mkv", "gif", "webp".
std::string_view extensionOf(Format format);
// "the file name must end in .mp4, .webm, .mkv, .gif or .webp (in any case)".
std::string extensionRule();

// Whether the format has a sound track.
bool hasSound(Format format);

// The picture rate unless asked for another: the display's own for the
// videos; 50 for the animated pictures (GIF's delays are whole hundredths of
// a second, and players show delays under 2/100 s slower than asked).
Rate defaultRate(Format format, Rate display);
// The highest whole rate --fps may ask of the format.
int maxFps(Format format);
inline constexpr int kMaxFps = 70;  // the display's rate, 70.086, rounded down
inline constexpr int kMaxGifFps = 50;

// The largest pictures, in pixels: 8192 x 4320, what H.264's and VP9's
// players take (H.264 level 6.2).
inline constexpr int kMaxWidth = 8192;
inline constexpr int kMaxHeight = 4320;

// Why the format cannot have pictures of width x height (too large; odd,
// for a format with half-size colour planes), or "" when it can.
std::string sizeFault(Format format, int width, int height);

// Why this FFmpeg cannot write the format: the encoders or the muxer it
// lacks, by name; "" when it has them all.
std::string missingCodecs(Format format);

// What the format holds, for messages: "H.264 and AAC in MP4".
std::string_view describe(Format format);

}  // namespace drift::video
