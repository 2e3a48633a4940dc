#include "song_stream.h"

#include <algorithm>
#include <stdexcept>

#include "chip_clock.h"

namespace drift::songsound {

namespace {

// Chip samples rendered per step: 20.6 ms.
constexpr std::uint64_t kNativeChunk = 1024;

}  // namespace

Nanos captureEnd(const capture::CaptureFile& file, unsigned loops) {
  if (!file.loop || loops <= 1) return file.capture.length;
  return capture::loopedTime(file, file.capture.length, loops - 1);
}

namespace {

// The output rate, checked first: kNativeFileRate stands for the chip's own.
double outputRate(int rate) {
  if (rate < kMinRate || rate > kMaxRate) throw std::invalid_argument("rate out of range");
  return rate == kNativeFileRate ? audio::kChipRate : rate;
}

}  // namespace

SongStream::SongStream(const StreamOptions& options)
    : rate_(options.rate),
      timed_([this](const std::int16_t* s, std::size_t n) { native_.insert(native_.end(), s, s + n); }),
      sound_(outputRate(options.rate)) {
  timed_.setHeard(options.heard);
}

SongStream::SongStream(const capture::CaptureFile& capture, const StreamOptions& options) : SongStream(options) {
  capture_ = &capture;
}

SongStream::SongStream(std::span<const std::uint8_t> image, const StreamOptions& options,
                       songrun::LiveSong::TickSink ticks)
    : SongStream(options) {
  song_ = std::make_unique<songrun::LiveSong>(
      image, [this](Nanos t, std::uint8_t reg, std::uint8_t value) { timed_.write(t, reg, value); },
      std::move(ticks));
}

SongStream::~SongStream() {
  song_.reset();  // before the chip and buffers its writes reach
}

// At the chip's own rate output sample k is chip sample k: its times are the
// chip clock's, so a span of time holds exactly the chip samples it spans.
std::uint64_t SongStream::outputSampleAt(Nanos t) const {
  if (rate_ == kNativeFileRate) return chipclock::chipSampleAt(t);
  return chipclock::scaleFloor(t, static_cast<std::uint64_t>(rate_), chipclock::kNanosPerSecond);
}

Nanos SongStream::outputSampleTime(std::uint64_t k) const {
  if (rate_ == kNativeFileRate) return chipclock::chipSampleStart(k);
  return chipclock::scaleFloor(k, chipclock::kNanosPerSecond, static_cast<std::uint64_t>(rate_));
}

void SongStream::runCaptureTo(Nanos t) {
  const capture::CaptureFile& file = *capture_;
  const auto& writes = file.capture.writes;
  for (;;) {
    if (nextWrite_ == writes.size()) {
      // The end of a pass: the loop again, unless there is none or it holds
      // no write (then the chip plays on as the last write left it).
      if (!file.loop || file.loop->write >= writes.size()) return;
      if (capture::loopedTime(file, file.capture.length, pass_) >= t) return;
      ++pass_;
      nextWrite_ = file.loop->write;
    }
    const capture::ChipWrite& w = writes[nextWrite_];
    const Nanos time = pass_ == 0 ? w.time : capture::loopedTime(file, w.time, pass_);
    if (time >= t) return;
    timed_.write(time, w.reg, w.value);
    ++nextWrite_;
  }
}

void SongStream::renderNative() {
  const std::uint64_t target = nativeDone_ + kNativeChunk;
  // Every tick (or capture write) that begins before the chunk's end runs;
  // its writes render the chip up to their samples, possibly past `target`
  // (they are in order).
  if (song_) song_->runTo(chipclock::chipSampleStart(target));
  else runCaptureTo(chipclock::chipSampleStart(target));
  timed_.renderToSample(target);
  const std::uint64_t first = nativeDone_;
  nativeDone_ = timed_.chip().sample();
  if (peaks_) {
    peaks_(outputSampleAt(chipclock::chipSampleStart(first)), outputSampleAt(chipclock::chipSampleStart(nativeDone_)),
           timed_.chip().takeChannelPeaks());
  }
  sound_.convert(native_);
  native_.clear();
}

void SongStream::render(std::size_t n, std::vector<std::int16_t>& out) {
  while (sound_.ready() < n) renderNative();
  sound_.take(n, out);
}

std::vector<std::uint8_t> encodeStream(SongStream& stream, Nanos body, Nanos fade, audio::SoundFormat format,
                                       const audio::SoundTags& tags, const std::function<void(double)>& progress,
                                       audio::SoundSink* sink) {
  const std::uint64_t fadeStart = stream.outputSampleAt(body);
  const std::uint64_t fadeLength = stream.outputSampleAt(fade);
  const std::uint64_t total = fadeStart + fadeLength;
  stream.setFade(fadeStart, fadeLength);
  audio::SoundFileEncoder encoder(format, stream.rate(), tags, sink);
  std::vector<std::int16_t> piece;
  const std::uint64_t step = static_cast<std::uint64_t>(stream.rate()) / 4;
  for (std::uint64_t done = 0; done < total;) {
    const std::uint64_t n = std::min(step, total - done);
    piece.clear();
    stream.render(static_cast<std::size_t>(n), piece);
    encoder.write(piece);
    done += n;
    if (progress) progress(static_cast<double>(done) / static_cast<double>(total));
  }
  return encoder.finish();
}

}  // namespace drift::songsound
