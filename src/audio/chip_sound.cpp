#include "chip_sound.h"

#include <algorithm>

namespace drift::audio {

void applyVolume(std::span<std::int16_t> samples, int percent) {
  if (percent == 100) return;
  for (std::int16_t& s : samples) {
    const std::int32_t scaled = s * percent;
    std::int32_t v = (scaled + (scaled < 0 ? -50 : 50)) / 100;
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    s = static_cast<std::int16_t>(v);
  }
}

std::uint64_t convertedLength(std::uint64_t chipSamples, int outputRate) {
  // round(n x rate x 72 / 3,579,545) = floor((2 x n x rate x 72 + 3,579,545) / (2 x 3,579,545)).
  constexpr std::uint64_t kMaster = chipclock::kMasterClock;
  const unsigned __int128 twice = static_cast<unsigned __int128>(chipSamples) *
                                  static_cast<std::uint64_t>(outputRate) * 2 * chipclock::kClocksPerSample;
  return static_cast<std::uint64_t>((twice + kMaster) / (2 * kMaster));
}

ChipSound::ChipSound(double outputRate, int volumePercent)
    : resampler_(kChipRate, outputRate), volume_(volumePercent) {}

void ChipSound::convert(std::span<const std::int16_t> chip) {
  if (readyFrom_ > 0 && readyFrom_ == ready_.size()) {
    ready_.clear();
    readyFrom_ = 0;
  }
  resampler_.process(chip, ready_);
}

void ChipSound::finish() { resampler_.finish(ready_); }

void ChipSound::take(std::size_t n, std::vector<std::int16_t>& out) {
  n = std::min(n, ready());
  const std::size_t first = out.size();
  const auto from = ready_.begin() + static_cast<std::ptrdiff_t>(readyFrom_);
  out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(n));
  readyFrom_ += n;
  // Taken samples are dropped from the front now and then, not on every take.
  if (readyFrom_ > (1u << 16) && readyFrom_ * 2 > ready_.size()) {
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(readyFrom_));
    readyFrom_ = 0;
  }
  applyGain(out, first);
}

void ChipSound::process(std::span<const std::int16_t> chip, std::vector<std::int16_t>& out) {
  if (ready() > 0) {
    convert(chip);
    take(ready(), out);
    return;
  }
  // Nothing waiting: straight into `out`.
  const std::size_t first = out.size();
  resampler_.process(chip, out);
  applyGain(out, first);
}

void ChipSound::finish(std::vector<std::int16_t>& out) {
  finish();
  take(ready(), out);
}

void ChipSound::setFade(std::uint64_t start, std::uint64_t length) {
  fadeStart_ = start;
  fadeLength_ = length;
}

void ChipSound::applyGain(std::vector<std::int16_t>& out, std::size_t first) {
  applyVolume(std::span(out).subspan(first), volume_);
  const std::uint64_t begin = taken_;
  taken_ += out.size() - first;
  if (taken_ <= fadeStart_) return;
  const std::uint64_t end = fadeStart_ + fadeLength_;
  for (std::uint64_t i = std::max(begin, fadeStart_); i < taken_; ++i) {
    std::int16_t& s = out[first + (i - begin)];
    if (i >= end) {
      s = 0;
      continue;
    }
    const auto remaining = static_cast<__int128>(end - i);
    const auto length = static_cast<__int128>(fadeLength_);
    s = static_cast<std::int16_t>(s * remaining * remaining / (length * length));
  }
}

}  // namespace drift::audio
