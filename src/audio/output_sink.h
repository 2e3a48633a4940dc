// A sound file made straight into an output file (src/files) as the samples
// come.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files.h"
#include "sound_file.h"

namespace drift::audio {

// A files::OutputFile opened for Access::Seek as a SoundFileEncoder's sink:
// libsndfile writes into a regular file's temporary file and seeks back there
// to complete the header, so that a long file is never held in memory;
// standard output, a pipe or a terminal holds the bytes and gets them whole at
// the file's commit(). The file is the caller's to commit once the encoder has
// finished. Throws files::FileError.
class OutputSink final : public SoundSink {
 public:
  explicit OutputSink(files::OutputFile& out) : out_(out) {}
  std::uint64_t length() override;
  std::uint64_t tell() override;
  void seek(std::uint64_t at) override;
  std::size_t read(void* data, std::size_t size) override;
  void write(const void* data, std::size_t size) override;

 private:
  files::OutputFile& out_;
};

}  // namespace drift::audio
