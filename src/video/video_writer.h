// A video file made as a run goes: its pictures and its sound, encoded and
// muxed with FFmpeg's libraries into an output file (files::OutputFile,
// opened for Access::Seek: a regular file's temporary file, put in place by
// its owner once finish() has run).
//
//   files::OutputFile file(path, files::OutputFile::Access::Seek);
//   VideoWriter writer(file, settings, 720, 400);
//   writer.addFrame(pixels);  writer.repeatFrame();  writer.addSound(samples);
//   writer.finish();
//   file.commit();
//
// Pictures come as 0x00RRGGBB pixels of the source size, one call per output
// frame, scaled to the video's size (nearest sampling, or linear filtering
// for `smooth`) and converted to the encoder's pixels: yuv420p (BT.709,
// limited range) for H.264 and VP9, RGB for FFV1 and WebP (lossless), a
// palette for GIF (palette_map.h). Sound comes as mono 16-bit samples at
// `sampleRate`, converted by libswresample to the encoder's rate and sample
// format (AAC at 48,000 Hz, or 44,100 Hz when that is the source's; Opus at
// 48,000 Hz; PCM at the source's rate, the samples untouched).
//
// The same pictures and samples give the same bytes with the same FFmpeg:
// the muxer and the encoders are asked for bit-exact output (no time stamps,
// no random track identifiers), and the encoders run 4 threads on any machine.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>

#include "files.h"
#include "frame_times.h"
#include "video_format.h"

namespace drift::video {

struct VideoSettings {
  Format format = Format::kMp4;
  int width = 0;   // the video's pictures (sizeFault says which are taken)
  int height = 0;
  bool smooth = false;  // scale with linear filtering, else nearest sampling
  Rate frameRate{};     // output frames a second
  int sampleRate = 0;   // of the samples given to addSound; 0: no sound track
};

// A fault of the encoders or the muxer, named: "libx264: cannot open: ...".
class VideoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VideoWriter {
 public:
  // Opens the encoders and writes the file's header. Throws VideoError, or
  // files::FileError from the file.
  VideoWriter(files::OutputFile& file, const VideoSettings& settings, int sourceWidth, int sourceHeight);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // The next frame: `pixels` (sourceWidth x sourceHeight, 0x00RRGGBB).
  void addFrame(const std::uint32_t* pixels);
  // The next frame shows the last one's picture again (after an addFrame).
  void repeatFrame();
  // Samples that follow the ones before; nothing without a sound track.
  void addSound(std::span<const std::int16_t> samples);
  // The rest of the sound, the encoders' last packets, the file's trailer.
  void finish();

  std::uint64_t frames() const;

  // The encoders' state, in drift's video library (video_backend.h).
  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace drift::video
