// --video: the run as a video file (src/video), its pictures and its sound.
// Output frame k shows the display frame current at time k / fps, so the
// video keeps the run's pace at any rate; the file lasts as long as the run
// (its sound is --wav's samples, the same stream and rate).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "frame_times.h"
#include "recorders.h"
#include "video_format.h"
#include "video_writer.h"

namespace drift::host {

struct VideoOptions {
  std::string path;
  video::Format format = video::Format::kMp4;
  video::Rate rate{};  // output frames a second
  int scale = 1;       // as the window's --scale
  bool aspect = false;  // the 4:3 box, linear filtering, as the window's --aspect
  // A progress line on the diagnostics stream, rewritten in place (a terminal).
  bool progress = false;
};

// The emulated display's frame rate, exactly: 28,322,000 dots a second over
// 900 x 449 dots a frame.
video::Rate displayRate();

// What drift --help says of --video and --fps.
std::string videoHelp();

class VideoRecorder final : public Recorder {
 public:
  // `sampleRate`: of the samples add() gets (the run's sound path), 0 for a
  // format without sound. `frameLimit`: the run's, for the progress line.
  VideoRecorder(VideoOptions options, int sampleRate, std::optional<std::uint64_t> frameLimit,
                std::ostream& diagnostics);
  ~VideoRecorder() override;
  void start(machine::Machine& machine) override;
  std::string frame(machine::Machine& machine, std::uint64_t frame) override;
  // The samples played since the last call.
  void add(std::span<const std::int16_t> samples);
  void commit(machine::Machine& machine, bool stopped, std::ostream& diagnostics) override;
  void abandon(machine::Machine& machine) override;

 private:
  // Output frames up to `count`, each showing the held picture.
  void writeFramesUpTo(std::uint64_t count);
  void showProgress(bool now);
  void clearProgress();
  template <typename Work>
  void guarded(Work work);

  VideoOptions options_;
  int sampleRate_;
  std::optional<std::uint64_t> frameLimit_;
  std::ostream& diagnostics_;
  video::FrameTimes times_;
  std::unique_ptr<files::OutputFile> file_;
  std::unique_ptr<video::VideoWriter> writer_;
  std::vector<std::uint32_t> held_;  // the picture of the last display frame shown
  bool heldNew_ = false;             // not given to the writer yet
  std::uint64_t written_ = 0;
  std::uint64_t displayFrame_ = 0;
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point shown_{};
  bool progressShown_ = false;
};

}  // namespace drift::host
