#include "web_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "files.h"
#include "stop_signal.h"

#ifndef DRIFT_WEB_PAGE_DIR
#error "DRIFT_WEB_PAGE_DIR must be defined by the build"
#endif

namespace drift::pack {

namespace {

namespace fs = std::filesystem;

// A page file is far smaller (drift.wasm is about 150 KB).
constexpr std::size_t kMaxPageFileBytes = 64u << 20;

bool holdsPage(const fs::path& folder) {
  std::error_code error;
  for (const char* name : kPageFiles) {
    if (!fs::is_regular_file(folder / name, error)) return false;
  }
  return true;
}

// The folder without a trailing '/', so that its parent and name are its own.
fs::path plain(const std::string& folder) {
  std::string text = folder;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

// The temporary folder beside the target: removed with what it holds unless
// it was put in place.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const fs::path& target) {
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string name = target.filename().string();
    name.insert(0, 1, '.');
    name.append(".XXXXXX");
    std::string pattern = (parent / name).string();
    if (!::mkdtemp(pattern.data())) {
      throw files::FileError(target.string(), std::string("cannot write: ") + std::strerror(errno));
    }
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const fs::path& path() const { return path_; }

  // Puts the folder at `target`: renamed there when nothing is, else
  // exchanged with the folder there in one step, which is then removed.
  void commit(const fs::path& target) {
    std::error_code error;
    const bool replace = fs::exists(target, error);
    const int flags = replace ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), static_cast<unsigned>(flags)) != 0) {
      throw files::FileError(target.string(), std::string("cannot write: ") + std::strerror(errno));
    }
    // Now the old folder (or nothing) is at path_, and the destructor removes it.
    if (!replace) path_.clear();
  }

 private:
  fs::path path_;
};

}  // namespace

std::string findPage(const std::string& given) {
  if (!given.empty()) return given;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error && holdsPage(self.parent_path() / "page")) return (self.parent_path() / "page").string();
  if (holdsPage(DRIFT_WEB_PAGE_DIR)) return DRIFT_WEB_PAGE_DIR;
  return {};
}

std::string checkFolder(const std::string& folder, const std::string& page) {
  const fs::path target = plain(folder);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(target, error);
  if (status.type() == fs::file_type::not_found) {
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!fs::is_directory(parent, error)) return "its folder " + parent.string() + " does not exist";
    if (::access(parent.c_str(), W_OK | X_OK) != 0) return "its folder " + parent.string() + " is not writable";
    return {};
  }
  if (status.type() != fs::file_type::directory) return "exists and is not a folder";
  if (!page.empty() && fs::equivalent(target, plain(page), error)) {
    return "is the page folder read (--page); give another folder";
  }
  std::set<std::string> packed(std::begin(kPageFiles), std::end(kPageFiles));
  packed.insert(kDocumentFile);
  packed.insert(kSongFile);
  packed.insert(kIntroFile);
  for (const auto& entry : fs::directory_iterator(target, error)) {
    if (!entry.is_regular_file(error) || !packed.contains(entry.path().filename().string())) {
      return "holds other files than a packed page's (" + entry.path().filename().string() +
             "); give a new folder, an empty one or one drift-pack --web wrote";
    }
  }
  if (error) return std::string("cannot read: ") + error.message();
  return {};
}

bool writeWebFolder(const std::string& folder, const std::string& page, const intro::IntroData& data) {
  // Every page file is read before anything is written.
  std::vector<std::vector<std::uint8_t>> pageBytes;
  for (const char* name : kPageFiles) {
    const std::string path = (fs::path(page) / name).string();
    bool longer = false;
    pageBytes.push_back(files::readFile(path, kMaxPageFileBytes, longer));
    if (longer) throw files::FileError(path, "larger than any page file (64 MiB)");
  }
  const fs::path target = plain(folder);
  TemporaryFolder temporary(target);
  for (std::size_t i = 0; i < pageBytes.size(); ++i) {
    files::writeFileAtomically((temporary.path() / kPageFiles[i]).string(), pageBytes[i]);
  }
  files::writeFileAtomically((temporary.path() / kDocumentFile).string(), data.documentBlock);
  files::writeFileAtomically((temporary.path() / kSongFile).string(), data.song);
  const std::string intro = std::string("{\"document\": \"") + kDocumentFile + "\", \"song\": \"" + kSongFile + "\"}\n";
  files::writeFileAtomically((temporary.path() / kIntroFile).string(), std::string_view(intro));
  ::chmod(temporary.path().c_str(), 0755);  // mkdtemp makes it the owner's alone
  // A signal before the folder is in place leaves none.
  if (stop::stopSignal() != 0) return false;
  temporary.commit(target);
  return true;
}

}  // namespace drift::pack
