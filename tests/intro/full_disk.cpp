// A full disk for the tests, without a disk: loaded with LD_PRELOAD, it makes
// every fwrite() to a file under the folder DRIFT_TEST_FULL_DISK names fail
// with ENOSPC, as a full filesystem does. Other files are written as usual.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool onFullDisk(std::FILE* file) {
  // Standard error and output stay as they are: the messages must be seen.
  if (::fileno(file) <= STDERR_FILENO) return false;
  const char* folder = std::getenv("DRIFT_TEST_FULL_DISK");
  if (!folder || !*folder) return false;
  char link[64];
  char target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", ::fileno(file));
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n < 0) return false;
  target[n] = '\0';
  const std::size_t length = std::strlen(folder);
  return std::strncmp(target, folder, length) == 0 && target[length] == '/';
}

}  // namespace

extern "C" std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* file) {
  using Write = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
  static const Write real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "fwrite"));
  if (size != 0 && count != 0 && onFullDisk(file)) {
    errno = ENOSPC;
    return 0;
  }
  return real(data, size, count, file);
}
