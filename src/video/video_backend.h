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
#include <vector>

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
// to the program's own folder (bin/../lib/drift). No path of the build
// machine is kept in a program: in the build tree the library is found on the
// program's build-time run path (CMake's BUILD_RPATH of drift and the video
// tests), which an install takes away.
inline constexpr const char* kBackendLibrary = "libdrift-video.so";
inline constexpr const char* kBackendFolder = "../lib/drift";

// Where backend() looks, in order: the installed place beside the program,
// then the bare name on the library path (the program's run path first).
std::vector<std::string> backendPlaces();
// The first of `places` that exists (a path) or loads (a bare name): its
// table, or nullptr and in `fault` why it cannot be used (none found, not
// loadable, not drift's or of another build).
const Backend* loadBackend(const std::vector<std::string>& places, std::string& fault);

// The table of backendPlaces()' library, loaded on the first call. Throws
// VideoError with loadBackend's fault.
const Backend& backend();

}  // namespace drift::video

// The library's one entry.
extern "C" const drift::video::Backend* drift_video_backend();
