// Standard output, checked as coreutils check it: a write error there (a full
// disk, /dev/full, a closed pipe's reader gone) is a failure of the command,
// said and given its status, never lost.
#pragma once

#include <streambuf>

namespace drift::cli {

// While it lives, std::cout (help, version, reports) goes to file descriptor 1
// through a buffer of its own that keeps the first write error. finish()
// flushes std::cout and C's stdout and says whether either failed.
//
// The buffer gives std::cout back its own before it dies: the C++ library
// flushes std::cout once more after main has returned and every object of
// the program is gone, and must not find a dead buffer there (whatever the
// order of the static objects, or a call of exit()).
class StandardOutput {
 public:
  StandardOutput();
  ~StandardOutput();
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  // `status` when standard output took everything; else, when `status` was
  // success, the write error is said on standard error ("(standard output):
  // error: cannot write: REASON", files::fault) and the status is kFailure.
  // A command that failed has said why already.
  int finish(int status);

 private:
  class Buffer : public std::streambuf {
   public:
    int error() const { return error_; }

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    bool flush();
    char bytes_[4096];
    int error_ = 0;
  };

  Buffer buffer_;
  std::streambuf* previous_;
};

}  // namespace drift::cli
