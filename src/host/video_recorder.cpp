#include "video_recorder.h"

#include <cstdio>
#include <stdexcept>

#include "window_layout.h"

namespace drift::host {

using machine::Machine;
using machine::Vga;

video::Rate displayRate() {
  return video::reduced({1'000'000'000ull * Vga::kLineDen, Vga::kLinesPerFrame * Vga::kLineNum});
}

std::string videoHelp() {
  return "Video (--headless only): --video PATH writes the run's pictures and sound as a\n"
         "video, its format told by the name: .mp4 (H.264 and AAC), .webm (VP9 and\n"
         "Opus), .mkv (lossless: FFV1 RGB frames and the --wav samples as 16-bit PCM at\n"
         "the --rate), .gif or .webp (animated, lossless WebP; no sound). Output frame k\n"
         "shows the display frame current at k / fps seconds: --fps N (1 to 70, GIF 50\n"
         "at most) picks frames by their time; by default the display's own 70.086\n"
         "frames a second, and 50 for GIF and WebP (GIF's delays are hundredths of a\n"
         "second, and players slow down shorter ones). --scale N (default 1) and\n"
         "--aspect size the picture as in the window: 720 x 400 times N, or the 4:3 box\n"
         "of 720 x 540 times N filtered linearly; every such size is even, as H.264 and\n"
         "VP9 need, and it may be 8192 x 4320 at most. The sound is --wav's samples,\n"
         "resampled for AAC (48,000 Hz, or 44,100 with --rate 44100) and Opus (48,000\n"
         "Hz). The video is written under a temporary name beside PATH and put in place\n"
         "when the run ends; a terminal shows its progress.\n";
}

VideoRecorder::VideoRecorder(VideoOptions options, int sampleRate, std::optional<std::uint64_t> frameLimit,
                             std::ostream& diagnostics)
    : options_(std::move(options)), sampleRate_(sampleRate), frameLimit_(frameLimit), diagnostics_(diagnostics),
      times_(displayRate(), options_.rate) {}

VideoRecorder::~VideoRecorder() { clearProgress(); }

template <typename Work>
void VideoRecorder::guarded(Work work) {
  try {
    work();
  } catch (const files::FileError&) {
    writer_.reset();
    file_.reset();
    throw;  // names the file
  } catch (const std::runtime_error& e) {
    writer_.reset();
    file_.reset();
    throw std::runtime_error("--video " + options_.path + ": " + e.what());
  }
}

void VideoRecorder::start(Machine&) {
  guarded([&] {
    file_ = std::make_unique<files::OutputFile>(options_.path, files::OutputFile::Access::Seek);
    const Size size = windowSize(options_.scale, options_.aspect);
    const video::VideoSettings settings{.format = options_.format,
                                        .width = size.width,
                                        .height = size.height,
                                        .smooth = options_.aspect,
                                        .frameRate = options_.rate,
                                        .sampleRate = video::hasSound(options_.format) ? sampleRate_ : 0};
    writer_ = std::make_unique<video::VideoWriter>(*file_, settings, Vga::kWidth, Vga::kHeight);
  });
  started_ = std::chrono::steady_clock::now();
  shown_ = started_;
}

void VideoRecorder::writeFramesUpTo(std::uint64_t count) {
  while (written_ < count) {
    if (heldNew_) {
      writer_->addFrame(held_.data());
      heldNew_ = false;
    } else {
      writer_->repeatFrame();
    }
    ++written_;
  }
}

std::string VideoRecorder::frame(Machine& machine, std::uint64_t frame) {
  if (!writer_) return {};
  guarded([&] {
    // The frames before this display frame show the last one; this one is
    // kept only when a frame's time falls within it.
    writeFramesUpTo(times_.framesBefore(frame));
    if (times_.framesBefore(frame + 1) > written_) {
      held_ = machine.picture();
      heldNew_ = true;
    }
  });
  displayFrame_ = frame;
  showProgress(false);
  return {};
}

void VideoRecorder::add(std::span<const std::int16_t> samples) {
  if (!writer_) return;
  guarded([&] { writer_->addSound(samples); });
}

void VideoRecorder::commit(Machine& machine, bool, std::ostream&) {
  if (!writer_) return;
  guarded([&] {
    // To the end of the run (the program's exit inside a frame, or the
    // start of the --frames one); a run stopped at frame 0 still shows it.
    std::uint64_t count = times_.framesBeforeTime(machine.now());
    if (count < written_) count = written_;
    if (count == 0 && !held_.empty()) count = 1;
    writeFramesUpTo(count);
    writer_->finish();
    writer_.reset();
    file_->commit();
    file_.reset();
  });
  clearProgress();
}

void VideoRecorder::abandon(Machine&) {
  writer_.reset();
  file_.reset();
  clearProgress();
}

void VideoRecorder::showProgress(bool now) {
  if (!options_.progress) return;
  const auto clock = std::chrono::steady_clock::now();
  if (!now && clock - shown_ < std::chrono::milliseconds(250)) return;
  shown_ = clock;
  const double seconds = static_cast<double>(written_) * static_cast<double>(options_.rate.den) /
                         static_cast<double>(options_.rate.num);
  const double elapsed = std::chrono::duration<double>(clock - started_).count();
  char line[160];
  if (frameLimit_ && *frameLimit_ > 0) {
    std::snprintf(line, sizeof line, "drift: --video: %.1f s written, display frame %llu of %llu (%.0f %%), %.2f x real time",
                  seconds, static_cast<unsigned long long>(displayFrame_), static_cast<unsigned long long>(*frameLimit_),
                  100.0 * static_cast<double>(displayFrame_) / static_cast<double>(*frameLimit_),
                  elapsed > 0 ? seconds / elapsed : 0.0);
  } else {
    std::snprintf(line, sizeof line, "drift: --video: %.1f s written, display frame %llu, %.2f x real time", seconds,
                  static_cast<unsigned long long>(displayFrame_), elapsed > 0 ? seconds / elapsed : 0.0);
  }
  diagnostics_ << '\r' << line << "\033[K" << std::flush;
  progressShown_ = true;
}

void VideoRecorder::clearProgress() {
  if (!progressShown_) return;
  diagnostics_ << "\r\033[K" << std::flush;
  progressShown_ = false;
}

}  // namespace drift::host
