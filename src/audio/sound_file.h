// Sound files: mono 16-bit samples as a WAV or FLAC file, made with
// libsndfile in memory or, as the samples come, into a SoundSink (a
// temporary file that the caller puts in place whole or not at all,
// src/files). The same samples and tags always give the same bytes: no time
// stamps, and libsndfile's and libFLAC's own fields are fixed by their
// versions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drift::audio {

// The most 16-bit mono samples a WAV file's 32-bit sizes can count, its
// 44-byte header included (12.4 hours at 48 kHz).
inline constexpr std::uint64_t kWavMaxSamples = (0xFFFFFFFFull - 36) / 2;

enum class SoundFormat {
  Wav,   // RIFF WAVE, 16-bit PCM
  Flac,  // FLAC, 16 bits
};

// The format a file name asks for by its extension (.wav, .flac, any case);
// false when it names neither.
bool soundFormatFor(std::string_view path, SoundFormat& format);

// Whether a file of `format` can be written at `rate` samples a second. A
// FLAC frame header names a rate above 65,535 Hz only in tens of Hz, so
// libFLAC refuses the others; WAV takes any.
bool formatTakesRate(SoundFormat format, int rate);

// Text fields of the file: WAV keeps them in its LIST INFO chunk, FLAC in its
// Vorbis comment. Empty fields are left out.
struct SoundTags {
  std::string title;
  std::string artist;
  std::string comment;
  std::string software;
};

// Where a file goes as it is made: libsndfile writes it, and seeks back
// and reads to complete its header (a WAV's sizes). Errors are exceptions;
// the encoder hands them on once libsndfile has returned.
class SoundSink {
 public:
  virtual ~SoundSink() = default;
  virtual std::uint64_t length() = 0;
  virtual std::uint64_t tell() = 0;
  virtual void seek(std::uint64_t at) = 0;
  virtual std::size_t read(void* data, std::size_t size) = 0;
  virtual void write(const void* data, std::size_t size) = 0;
};

class SoundFileEncoder {
 public:
  // Into memory (finish() hands over the bytes), or into `sink` (finish()
  // completes it there and hands over nothing). Throws std::runtime_error
  // when libsndfile refuses the format or rate, or what the sink throws.
  SoundFileEncoder(SoundFormat format, int rate, const SoundTags& tags, SoundSink* sink = nullptr);
  ~SoundFileEncoder();
  SoundFileEncoder(const SoundFileEncoder&) = delete;
  SoundFileEncoder& operator=(const SoundFileEncoder&) = delete;

  // Appends samples. Throws std::runtime_error.
  void write(std::span<const std::int16_t> samples);
  // Completes the file (headers, lengths, checksums) and hands over its bytes
  // (none with a sink).
  std::vector<std::uint8_t> finish();

  struct Memory;  // the file in memory, a SoundSink
  struct Io;      // the sink as libsndfile's virtual I/O sees it, with the first error

 private:
  void rethrow();

  std::unique_ptr<Memory> memory_;
  std::unique_ptr<Io> io_;
  void* file_ = nullptr;  // SNDFILE*
};

// A whole file of `samples` at once.
std::vector<std::uint8_t> encodeSound(std::span<const std::int16_t> samples, SoundFormat format, int rate,
                                      const SoundTags& tags);

}  // namespace drift::audio
