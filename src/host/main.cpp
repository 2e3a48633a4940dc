// drift on Linux: the program on the emulated PC, in a window or headless.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "cli.h"
#include "stop_signal.h"

namespace {

// Standard output, written straight through (it carries little: --help,
// --version, the program's exit message) and remembering the first error, so
// that a full disk or a closed stream is reported as coreutils' programs do.
class StandardOutput final : public std::streambuf {
 public:
  int error() const { return error_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    std::streamsize done = 0;
    while (done < size && error_ == 0) {
      const ssize_t put = ::write(STDOUT_FILENO, data + done, static_cast<std::size_t>(size - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) error_ = errno;
      else done += put;
    }
    return done;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  int error_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // A closed standard output or error would be the number the next file
  // opened gets, and the console output would land in it: hold the number
  // with a stream that takes no writes (they fail with EBADF, as on a
  // closed one).
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (held >= 0 && held != fd) {
        ::dup2(held, fd);
        ::close(held);
      }
    }
  }
  StandardOutput buffer;
  std::ostream out(&buffer);
#ifdef DRIFT_HAVE_SDL
  constexpr drift::host::WindowRunner window = drift::host::runWindow;
#else
  constexpr drift::host::WindowRunner window = nullptr;
#endif
  int status = drift::host::hostMain(argc, argv, out, std::cerr, window);
  if (buffer.error() != 0) {
    std::cerr << "drift: write error: " << std::strerror(buffer.error()) << '\n';
    status = 1;
  }
  // Stopped by SIGINT, SIGTERM or SIGHUP: its files are gone; end by the signal.
  drift::stop::endBySignal();
  return status;
}
