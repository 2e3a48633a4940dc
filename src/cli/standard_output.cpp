/*
 * Sends std::cout through its own buffer to descriptor 1 while the object lives, keeping the first
 * write error; finish() flushes it and C's stdout and turns an unseen failure into a reported one.
 */
#include "standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "exit_status.h"
#include "files.h"

namespace drift::cli {

StandardOutput::StandardOutput() : previous_(std::cout.rdbuf(&buffer_)) {}

StandardOutput::~StandardOutput() {
  std::cout.flush();
  std::cout.rdbuf(previous_);
}

StandardOutput::Buffer::int_type StandardOutput::Buffer::overflow(int_type c) {
  if (!flush()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int StandardOutput::Buffer::sync() { return flush() ? 0 : -1; }

bool StandardOutput::Buffer::flush() {
  // The constructor sets no put area, so it is set here on first use, when overflow finds none
  // yet.
  if (!pbase()) setp(bytes_, bytes_ + sizeof bytes_);
  // After the first error this loop writes nothing and the bytes are dropped, so that error is the
  // one reported.
  for (const char* at = pbase(); at < pptr() && error_ == 0;) {
    const ssize_t put = ::write(STDOUT_FILENO, at, static_cast<std::size_t>(pptr() - at));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) error_ = errno;
    else at += put;
  }
  setp(bytes_, bytes_ + sizeof bytes_);
  return error_ == 0;
}

int StandardOutput::finish(int status) {
  std::cout.flush();
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  int error = errno;
  if (buffer_.error() != 0) error = buffer_.error();
  // A command that already failed keeps its own status.
  if ((!failed && buffer_.error() == 0) || status != kSuccess) return status;
  std::cerr << files::fault(files::kStandardOutputName, "",
                            std::string("cannot write") + (error != 0 ? std::string(": ") + std::strerror(error) : ""))
            << '\n';
  return kFailure;
}

}  // namespace drift::cli
