// A song as sound, as it plays: register writes from a source, rendered
// sample-exact by the synthesizer (TimedOpl2) at the chip's own 49,715.9 Hz,
// then through audio::ChipSound (converted to the output rate, with an
// optional fade-out), the pipeline the drift window plays through too.
// drift-song render writes it to a file, play sends it to the speakers; both
// get the same samples.
//
// Two sources of writes, one pipeline behind them:
//   - a song image: the player live on the emulated PC (LiveSong);
//   - a capture (a VGM or DRO read by src/capture): its writes at their
//     times, and after its end the loop again and again, each pass at the
//     times loopedTime gives (exact in the file's own units), so that the
//     stream goes on as long as it is asked, as a song's does. A capture
//     without a loop falls silent after its last write.
//
// Time and samples: output sample k stands for virtual time k / rate after
// the player's installation or the capture's start (the chip's power-on). The rates a file can hold
// are whole numbers; kNativeFileRate (49,716) stands for the chip's own rate
// and passes its samples through unconverted (the file's header says 49,716,
// 2 ppm fast), output sample k being chip sample k: a span of time holds the
// chip samples it spans (chipclock::chipSampleAt of its end).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "capture_reader.h"
#include "chip_sound.h"
#include "live_song.h"
#include "sound_file.h"
#include "timed_opl2.h"

namespace drift::songsound {

using songrun::Nanos;

inline constexpr int kNativeFileRate = 49'716;
inline constexpr int kMinRate = 8'000;
inline constexpr int kMaxRate = 192'000;

struct StreamOptions {
  int rate = 48'000;                          // output samples a second
  std::uint16_t heard = opl2::kAllChannels;   // channels in the mix (bit c: channel c)
};

// Where a capture's play ends for `loops` as render and play count them for
// songs: at the loop's `loops`-th return, i.e. the capture once through
// (loops 1), then loops - 1 more loop passes; a capture without a loop ends
// at its length whatever `loops` says.
Nanos captureEnd(const capture::CaptureFile& file, unsigned loops);

class SongStream {
 public:
  // Starts the song (the player's installation). `ticks` sees every tick.
  // Throws std::invalid_argument for an image the player cannot reach whole.
  SongStream(std::span<const std::uint8_t> image, const StreamOptions& options, songrun::LiveSong::TickSink ticks = {});
  // Plays a capture's writes (see above), read where they are: `capture`
  // must outlive the stream.
  SongStream(const capture::CaptureFile& capture, const StreamOptions& options);
  SongStream(capture::CaptureFile&&, const StreamOptions&) = delete;
  ~SongStream();
  SongStream(const SongStream&) = delete;
  SongStream& operator=(const SongStream&) = delete;

  // Appends the next n output samples to `out`.
  void render(std::size_t n, std::vector<std::int16_t>& out);

  // From output sample `start` on, the fade-out over `length` samples
  // (audio::ChipSound::setFade). Samples already rendered keep their gain.
  void setFade(std::uint64_t start, std::uint64_t length) { sound_.setFade(start, length); }

  int rate() const { return rate_; }
  std::uint64_t produced() const { return sound_.taken(); }
  // The output sample at virtual time t (rounded down).
  std::uint64_t outputSampleAt(Nanos t) const;
  // The time output sample k stands for: floor(k * 10^9 / rate) ns; at
  // kNativeFileRate chip sample k's, chipclock::chipSampleStart(k).
  Nanos outputSampleTime(std::uint64_t k) const;

  // The song, for a stream of a song image (not of a capture).
  bool hasSong() const { return song_ != nullptr; }
  songrun::LiveSong& song() { return *song_; }
  const songrun::LiveSong& song() const { return *song_; }
  // The chip's per-channel peaks (Opl2::takeChannelPeaks) over each chunk
  // of chip samples as it is rendered, with the output samples the chunk
  // stands for, [first, end): for level meters. The chunks follow one
  // another without gap, so every output sample rendered lies in one.
  using PeakSink = std::function<void(std::uint64_t first, std::uint64_t end,
                                      const std::array<std::uint16_t, opl2::kChannels>& peaks)>;
  void onPeaks(PeakSink sink) {
    peaks_ = std::move(sink);
    timed_.chip().trackPeaks(peaks_ != nullptr);
  }

 private:
  explicit SongStream(const StreamOptions& options);
  void renderNative();  // one more chunk of chip samples into sound_
  void runCaptureTo(Nanos t);  // every write of the capture before t into the chip

  int rate_;
  opl2::TimedOpl2 timed_;
  std::unique_ptr<songrun::LiveSong> song_;
  // The capture source: the file, the next write and the loop pass it is in.
  const capture::CaptureFile* capture_ = nullptr;
  std::size_t nextWrite_ = 0;
  std::uint64_t pass_ = 0;
  audio::ChipSound sound_;
  std::vector<std::int16_t> native_;  // chip samples rendered, not yet converted
  std::uint64_t nativeDone_ = 0;      // chip samples rendered so far
  PeakSink peaks_;
};

// The stream from where it stands as a whole sound file: `body` of virtual
// time, then a fade-out of `fade` while the song plays on, rendered a quarter
// second at a time. `progress` (if given) hears the share done after each
// piece (and may stop the work by throwing). With a `sink` the file goes
// there as it is made and nothing comes back.
std::vector<std::uint8_t> encodeStream(SongStream& stream, Nanos body, Nanos fade, audio::SoundFormat format,
                                       const audio::SoundTags& tags,
                                       const std::function<void(double)>& progress = {},
                                       audio::SoundSink* sink = nullptr);

}  // namespace drift::songsound
