#include "sound_file.h"

#include <sndfile.h>

#include "files.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>
#include <stdexcept>

namespace drift::audio {

// A growable byte buffer with a position, read and written the way libsndfile
// uses a file (it seeks back to complete the header).
struct SoundFileEncoder::Memory : SoundSink {
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;

  std::uint64_t length() override { return bytes.size(); }
  std::uint64_t tell() override { return position; }
  void seek(std::uint64_t at) override { position = static_cast<std::size_t>(at); }
  std::size_t read(void* data, std::size_t size) override {
    if (position >= bytes.size()) return 0;
    const std::size_t n = std::min(size, bytes.size() - position);
    std::memcpy(data, bytes.data() + position, n);
    position += n;
    return n;
  }
  void write(const void* data, std::size_t size) override {
    if (position + size > bytes.size()) bytes.resize(position + size);
    std::memcpy(bytes.data() + position, data, size);
    position += size;
  }
};

// The sink behind libsndfile's callbacks, which must not throw: the first
// exception is kept, and the callback says it failed.
struct SoundFileEncoder::Io {
  SoundSink* sink = nullptr;
  std::exception_ptr error;

  template <typename F>
  sf_count_t guard(F f) {
    if (error) return -1;
    try {
      return f();
    } catch (...) {
      error = std::current_exception();
      return -1;
    }
  }
};

namespace {

using Io = SoundFileEncoder::Io;

Io& ioOf(void* user) { return *static_cast<Io*>(user); }

sf_count_t fileLength(void* user) {
  Io& io = ioOf(user);
  return io.guard([&] { return static_cast<sf_count_t>(io.sink->length()); });
}

sf_count_t seekTo(sf_count_t offset, int whence, void* user) {
  Io& io = ioOf(user);
  return io.guard([&]() -> sf_count_t {
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<sf_count_t>(io.sink->tell());
    if (whence == SEEK_END) base = static_cast<sf_count_t>(io.sink->length());
    const sf_count_t target = base + offset;
    if (target < 0) return -1;
    io.sink->seek(static_cast<std::uint64_t>(target));
    return target;
  });
}

sf_count_t readFrom(void* data, sf_count_t count, void* user) {
  Io& io = ioOf(user);
  if (count <= 0) return 0;
  return io.guard([&] { return static_cast<sf_count_t>(io.sink->read(data, static_cast<std::size_t>(count))); });
}

sf_count_t writeTo(const void* data, sf_count_t count, void* user) {
  Io& io = ioOf(user);
  if (count <= 0) return 0;
  return io.guard([&] {
    io.sink->write(data, static_cast<std::size_t>(count));
    return count;
  });
}

sf_count_t tellAt(void* user) {
  Io& io = ioOf(user);
  return io.guard([&] { return static_cast<sf_count_t>(io.sink->tell()); });
}

SF_VIRTUAL_IO kSinkIo = {fileLength, seekTo, readFrom, writeTo, tellAt};

std::string sndfileError(const char* what, SNDFILE* file) {
  std::string message = what;
  message.append(": ").append(sf_strerror(file));
  return message;
}

}  // namespace

bool soundFormatFor(std::string_view path, SoundFormat& format) {
  const std::string extension = files::extensionOf(path);
  if (extension == "wav") format = SoundFormat::Wav;
  else if (extension == "flac") format = SoundFormat::Flac;
  else return false;
  return true;
}

bool formatTakesRate(SoundFormat format, int rate) {
  return format != SoundFormat::Flac || rate <= 65'535 || rate % 10 == 0;
}

SoundFileEncoder::SoundFileEncoder(SoundFormat format, int rate, const SoundTags& tags, SoundSink* sink)
    : io_(std::make_unique<Io>()) {
  if (!formatTakesRate(format, rate)) {
    throw std::runtime_error("a FLAC file takes rates up to 65535 Hz, or multiples of 10 above; not " +
                             std::to_string(rate) + " Hz");
  }
  if (!sink) {
    memory_ = std::make_unique<Memory>();
    sink = memory_.get();
  }
  io_->sink = sink;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = (format == SoundFormat::Wav ? SF_FORMAT_WAV : SF_FORMAT_FLAC) | SF_FORMAT_PCM_16;
  if (!sf_format_check(&info)) throw std::runtime_error("libsndfile cannot write this format at this rate");
  SNDFILE* file = sf_open_virtual(&kSinkIo, SFM_WRITE, &info, io_.get());
  if (!file) {
    rethrow();
    throw std::runtime_error(sndfileError("cannot start the sound file", nullptr));
  }
  file_ = file;
  // Set before the first sample, so that WAV puts them in its header.
  const std::pair<int, const std::string*> fields[] = {
      {SF_STR_TITLE, &tags.title}, {SF_STR_ARTIST, &tags.artist},
      {SF_STR_COMMENT, &tags.comment}, {SF_STR_SOFTWARE, &tags.software}};
  for (const auto& [id, text] : fields) {
    if (!text->empty() && sf_set_string(file, id, text->c_str()) != 0) {
      sf_close(file);
      file_ = nullptr;
      rethrow();
      throw std::runtime_error(sndfileError("cannot tag the sound file", nullptr));
    }
  }
}

SoundFileEncoder::~SoundFileEncoder() {
  if (file_) sf_close(static_cast<SNDFILE*>(file_));
}

void SoundFileEncoder::write(std::span<const std::int16_t> samples) {
  if (!file_) throw std::logic_error("SoundFileEncoder: the file is finished");
  if (samples.empty()) return;
  auto* file = static_cast<SNDFILE*>(file_);
  const sf_count_t n = static_cast<sf_count_t>(samples.size());
  const bool written = sf_writef_short(file, samples.data(), n) == n;
  rethrow();
  if (!written) throw std::runtime_error(sndfileError("cannot encode", file));
}

void SoundFileEncoder::rethrow() {
  if (io_->error) std::rethrow_exception(std::exchange(io_->error, nullptr));
}

std::vector<std::uint8_t> SoundFileEncoder::finish() {
  if (!file_) throw std::logic_error("SoundFileEncoder: the file is finished");
  auto* file = static_cast<SNDFILE*>(file_);
  file_ = nullptr;
  const bool closed = sf_close(file) == 0;
  rethrow();
  if (!closed) throw std::runtime_error("cannot complete the sound file");
  return memory_ ? std::move(memory_->bytes) : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> encodeSound(std::span<const std::int16_t> samples, SoundFormat format, int rate,
                                      const SoundTags& tags) {
  SoundFileEncoder encoder(format, rate, tags);
  encoder.write(samples);
  return encoder.finish();
}

}  // namespace drift::audio
