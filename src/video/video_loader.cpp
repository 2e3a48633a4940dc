#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "video_backend.h"

namespace drift::video {

namespace {

// The folder of the running program, from /proc/self/exe; "" when unknown.
std::string programFolder() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  std::string text(path.data(), static_cast<std::size_t>(length));
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

// The places to look, in order: beside an installed program, then the build
// that made this program (DRIFT_VIDEO_BUILD_LIBRARY, for runs and tests in
// the build tree).
std::vector<std::string> candidates() {
  std::vector<std::string> paths;
  if (const std::string folder = programFolder(); !folder.empty()) {
    paths.push_back(folder + "/" + kBackendFolder + "/" + kBackendLibrary);
  }
#ifdef DRIFT_VIDEO_BUILD_LIBRARY
  paths.push_back(DRIFT_VIDEO_BUILD_LIBRARY);
#endif
  return paths;
}

struct Loaded {
  const Backend* table = nullptr;
  std::string fault;
};

Loaded load() {
  std::string tried;
  for (const std::string& path : candidates()) {
    if (access(path.c_str(), F_OK) != 0) {
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = dlerror();
      return {nullptr, "drift's video library " + path + " cannot be loaded: " + (why ? why : "unknown error")};
    }
    using Entry = const Backend* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(library, "drift_video_backend"));
    const Backend* table = entry ? entry() : nullptr;
    if (!table || table->abi != kBackendAbi) {
      return {nullptr, "drift's video library " + path + " belongs to another build of drift"};
    }
    return {table, {}};  // kept loaded for the rest of the run
  }
  return {nullptr, std::string("drift's video library ") + kBackendLibrary + " (FFmpeg's encoders for --video) is " +
                       "not installed; looked for " + (tried.empty() ? std::string("it nowhere") : tried)};
}

}  // namespace

const Backend& backend() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = load(); });
  if (!loaded.table) throw VideoError(loaded.fault);
  return *loaded.table;
}

std::string missingCodecs(Format format) {
  try {
    return backend().missingCodecs(format);
  } catch (const VideoError& e) {
    return e.what();
  }
}

VideoWriter::VideoWriter(files::OutputFile& file, const VideoSettings& settings, int sourceWidth, int sourceHeight)
    : impl_(backend().open(file, settings, sourceWidth, sourceHeight)) {}

VideoWriter::~VideoWriter() { backend().close(impl_); }

void VideoWriter::addFrame(const std::uint32_t* pixels) { backend().addFrame(*impl_, pixels); }
void VideoWriter::repeatFrame() { backend().repeatFrame(*impl_); }
void VideoWriter::addSound(std::span<const std::int16_t> samples) { backend().addSound(*impl_, samples); }
void VideoWriter::finish() { backend().finish(*impl_); }
std::uint64_t VideoWriter::frames() const { return backend().frames(*impl_); }

}  // namespace drift::video
