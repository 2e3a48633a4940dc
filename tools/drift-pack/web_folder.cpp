#include "web_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <span>
#include <system_error>

#include "files.h"
#include "stop_signal.h"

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
  // `name`: the folder as the user gave it, for messages.
  TemporaryFolder(const fs::path& target, const std::string& name) : name_(name) {
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string base = target.filename().string();
    base.insert(0, 1, '.');
    base.append(".XXXXXX");
    std::string pattern = (parent / base).string();
    if (!::mkdtemp(pattern.data())) {
      throw files::FileError(name_, std::string("cannot write: ") + std::strerror(errno));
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

  // Writes a file in the folder. A fault there (a full disk) is one of the
  // folder the user named, not of a temporary name.
  void write(const char* file, std::span<const std::uint8_t> bytes) {
    try {
      files::writeFileAtomically((path_ / file).string(), bytes);
    } catch (const files::FileError& e) {
      throw files::FileError(name_, e.reason(), files::FileError::When::kWriting);
    }
  }

  // Puts the folder at `target` with the permissions `mode`: renamed there
  // when nothing is, else exchanged with the folder there in one step, which
  // is then removed. Returns why the old folder could not be removed (it is
  // left where the temporary folder was), or an empty string.
  std::string commit(const fs::path& target, mode_t mode) {
    if (::chmod(path_.c_str(), mode) != 0) fail();
    std::error_code error;
    const bool replace = fs::exists(target, error);
    const int flags = replace ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), static_cast<unsigned>(flags)) != 0) fail();
    if (!replace) {
      path_.clear();
      return {};
    }
    // Now the old folder is at path_.
    fs::remove_all(path_, error);
    if (!error) {
      path_.clear();
      return {};
    }
    const std::string why = "the folder it replaced could not be removed, and is left as " + path_.string() + ": " +
                            error.message();
    path_.clear();
    return why;
  }

 private:
  [[noreturn]] void fail() {
    throw files::FileError(name_, std::string("cannot write: ") + std::strerror(errno),
                           files::FileError::When::kWriting);
  }

  std::string name_;
  fs::path path_;
};

// "755": a folder's permission bits as chmod takes them.
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;  // UTF-8 as it is
    }
  }
  return out + '"';
}

std::string introJson(const std::string& title, viewer::DocumentFormat format) {
  std::string json = std::string("{\"document\": \"") + kDocumentFile + "\", \"song\": \"" + kSongFile + '"';
  if (format.kind == viewer::kColourDocument) {
    json += std::string(", \"format\": \"colour\", \"ice\": ") +
            ((format.flags & viewer::kIceColours) != 0 ? "true" : "false");
  }
  if (!title.empty()) json += ", \"title\": " + jsonString(title);
  return json + "}\n";
}

PageSearch findPage() {
  PageSearch search;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    search.looked.push_back("the folder of drift-pack, which /proc/self/exe does not tell (" + error.message() + ")");
    return search;
  }
  const fs::path folder = self.parent_path();
  for (const fs::path& place : {folder / "page", (folder / ".." / "share" / "drift" / "page").lexically_normal()}) {
    search.looked.push_back(place.string());
    if (holdsPage(place)) {
      search.found = place.string();
      break;
    }
  }
  return search;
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
  // Its old files are removed once the new folder is in place, which takes
  // a folder writable by this user; one that is not is left as it is.
  if (::access(target.c_str(), W_OK | X_OK) != 0) {
    return "is not writable (mode " + octal(status.permissions() == fs::perms::unknown
                                                 ? 0
                                                 : static_cast<mode_t>(status.permissions())) +
           "), so its files cannot be replaced; make it writable (chmod u+w) or give another folder";
  }
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (::access(parent.c_str(), W_OK | X_OK) != 0) return "its folder " + parent.string() + " is not writable";
  return {};
}

bool writeWebFolder(const std::string& folder, const std::string& page, const intro::IntroData& data,
                    std::string& leftover) {
  // Every page file is read before anything is written.
  std::vector<std::vector<std::uint8_t>> pageBytes;
  for (const char* name : kPageFiles) {
    const std::string path = (fs::path(page) / name).string();
    bool longer = false;
    pageBytes.push_back(files::readFile(path, kMaxPageFileBytes, longer));
    if (longer) throw files::FileError(path, "larger than any page file (64 MiB)");
  }
  const fs::path target = plain(folder);
  // The folder replaced keeps its permissions; a new one has a new folder's.
  struct stat info;
  mode_t mode;
  if (::stat(target.c_str(), &info) == 0) {
    mode = info.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0777 & ~mask;
  }
  TemporaryFolder temporary(target, folder);
  for (std::size_t i = 0; i < pageBytes.size(); ++i) temporary.write(kPageFiles[i], pageBytes[i]);
  temporary.write(kDocumentFile, data.documentBlock);
  temporary.write(kSongFile, data.song);
  const std::string intro = introJson(data.title.empty() ? data.songTitle : data.title, data.documentFormat);
  temporary.write(kIntroFile, {reinterpret_cast<const std::uint8_t*>(intro.data()), intro.size()});
  // A signal before the folder is in place leaves none.
  if (stop::stopSignal() != 0) return false;
  leftover = temporary.commit(target, mode);
  return true;
}

}  // namespace drift::pack
