// The FFmpeg names behind each video format (video_format.h): encoders and
// muxer. Private to src/video.
#pragma once

#include "video_format.h"

namespace drift::video {

struct CodecNames {
  const char* video;
  const char* audio;  // nullptr: no sound track
  const char* muxer;
};

inline CodecNames codecNames(Format format) {
  switch (format) {
    case Format::kMp4: return {"libx264", "aac", "mp4"};
    case Format::kWebm: return {"libvpx-vp9", "libopus", "webm"};
    case Format::kMkv: return {"ffv1", "pcm_s16le", "matroska"};
    case Format::kGif: return {"gif", nullptr, "gif"};
    case Format::kWebp: return {"libwebp_anim", nullptr, "webp"};
  }
  return {"", nullptr, ""};
}

}  // namespace drift::video
