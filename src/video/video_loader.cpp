/*
 * Finds and loads the FFmpeg backend library at run time and forwards every VideoWriter member to
 * its table. backendPlaces lists where to look, and loadBackend tries those places in order with
 * dlopen and checks the table's abi. backend caches that one result for the run, so each later
 * call reuses the loaded table or rethrows the same fault.
 */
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
  // readlink neither terminates the text nor reports truncation, so a length filling the whole
  // buffer may be a cut-off path; that case, like a failure, gives "".
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  std::string text(path.data(), static_cast<std::size_t>(length));
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

}  // namespace

std::vector<std::string> backendPlaces() {
  std::vector<std::string> places;
  if (const std::string folder = programFolder(); !folder.empty()) {
    places.push_back(folder + "/" + kBackendFolder + "/" + kBackendLibrary);
  }
  places.emplace_back(kBackendLibrary);
  return places;
}

const Backend* loadBackend(const std::vector<std::string>& places, std::string& fault) {
  std::string tried;
  for (const std::string& place : places) {
    const bool path = place.find('/') != std::string::npos;
    // A path that does not exist is noted and skipped; one that exists but fails to load ends the
    // search with dlerror's reason rather than falling back to a later place.
    if (path && access(place.c_str(), F_OK) != 0) {
      tried += (tried.empty() ? "" : ", ") + place;
      continue;
    }
    void* library = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = dlerror();
      // A bare name dlopen cannot find is only noted, with its reason, and the search goes on.
      if (!path) {
        tried += (tried.empty() ? "" : ", ") + place + " on the library path (" + (why ? why : "not found") + ")";
        continue;
      }
      fault = "drift's video library " + place + " cannot be loaded: " + (why ? why : "no reason given");
      return nullptr;
    }
    using Entry = const Backend* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(library, "drift_video_backend"));
    const Backend* table = entry ? entry() : nullptr;
    // A library without the entry, or whose table has another kBackendAbi, is closed before any of
    // its operations is called.
    if (!table || table->abi != kBackendAbi) {
      dlclose(library);
      fault = place + " is not drift's video library, or one of another build of drift";
      return nullptr;
    }
    return table;  // kept loaded for the rest of the run
  }
  fault = std::string("drift's video library ") + kBackendLibrary + " (FFmpeg's encoders for --video) is not installed: " +
          "looked for " + tried;
  return nullptr;
}

const Backend& backend() {
  static std::once_flag once;
  static const Backend* table = nullptr;
  static std::string fault;
  // call_once makes concurrent first calls wait for one load; a failed load is never retried, and
  // every later call throws the same fault.
  std::call_once(once, [] { table = loadBackend(backendPlaces(), fault); });
  if (!table) throw VideoError(fault);
  return *table;
}
std::string missingCodecs(Format format) {
  try {
    return backend().missingCodecs(format);
  } catch (const VideoError& e) {
    // Without the library, the load fault itself is why the format cannot be written.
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
