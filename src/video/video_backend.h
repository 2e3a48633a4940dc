// The FFmpeg side of src/video lives in a library of its own,
// libdrift-video.so (video_writer.cpp and FFmpeg's libraries behind it),
// which drift loads only when a run asks for --video: a run without it never
// maps FFmpeg and its codecs' hundred-odd libraries. The library hands over
// one table of operations; VideoWriter and missingCodecs (video_loader.cpp)
// go through it. Private to src/video.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "files.h"
#include "video_format.h"
#include "video_writer.h"

namespace drift::video {

// Raised whenever the table changes, so that a library of another build is
// refused rather than called.
inline constexpr int kBackendAbi = 1;

struct Backend {
  int abi;
  std::string (*missingCodecs)(Format format);
  // Throw VideoError or files::FileError as VideoWriter's members say.
  VideoWriter::Impl* (*open)(files::OutputFile& file, const VideoSettings& settings, int sourceWidth,
                             int sourceHeight);
  void (*close)(VideoWriter::Impl* writer);
  void (*addFrame)(VideoWriter::Impl& writer, const std::uint32_t* pixels);
  void (*repeatFrame)(VideoWriter::Impl& writer);
  void (*addSound)(VideoWriter::Impl& writer, std::span<const std::int16_t> samples);
  void (*finish)(VideoWriter::Impl& writer);
  std::uint64_t (*frames)(const VideoWriter::Impl& writer);
};

// The library's file name, and where an installed drift finds it: relative
// to the program's own folder (bin/../lib/drift).
inline constexpr const char* kBackendLibrary = "libdrift-video.so";
inline constexpr const char* kBackendFolder = "../lib/drift";

// The loaded library's table, loaded on the first call. Throws VideoError
// naming the library and why it cannot be used (not found, not loadable, of
// another build).
const Backend& backend();

}  // namespace drift::video

// The library's one entry.
extern "C" const drift::video::Backend* drift_video_backend();
