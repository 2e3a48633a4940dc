#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace drift::files {

std::string fault(std::string_view name, std::string_view place, std::string_view rule) {
  std::string out(name);
  if (!place.empty()) out.append(":").append(place);
  return out.append(": error: ").append(rule);
}

std::string fault(const FileError& e) { return fault(e.path(), "", e.reason()); }

namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

FileId idOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// `path` with the symbolic links of its last part followed to where they
// lead (which need not exist yet: writing through a dangling link creates its
// target, as a shell redirection does). A link that ends at a device, a FIFO
// or a pipe stays as it is: it is opened through the link, as a shell would
// (/dev/stdout names a pipe by a link that reads "pipe:[...]", no path). 0, or
// the errno that stopped it.
int followLinks(const std::string& path, std::string& target) {
  if (struct stat info; ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    target = path;
    return 0;
  }
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      target = std::move(at);
      return 0;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t length = ::readlink(at.c_str(), link.data(), link.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) == link.size()) return ENAMETOOLONG;
    link.resize(static_cast<std::size_t>(length));
    if (link.empty()) return ENOENT;
    if (link.front() == '/') {
      at = std::move(link);
    } else {
      std::string next = folderOf(at);
      next += '/';
      next += link;
      at = std::move(next);
    }
  }
  return ELOOP;
}

std::vector<std::uint8_t> readStream(std::FILE* f, const std::string& name, std::size_t limit,
                                     bool& longer) {
  std::vector<std::uint8_t> data;
  longer = false;
  std::uint8_t buffer[65536];
  errno = 0;
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, f);
    const std::size_t keep = std::min(got, limit - data.size());
    data.insert(data.end(), buffer, buffer + keep);
    if (keep < got) {
      longer = true;
      break;
    }
    if (got < sizeof buffer) break;
  }
  if (std::ferror(f)) throw FileError(name, std::string("cannot read: ") + std::strerror(errno));
  return data;
}

// Takes room on the disk for `size` bytes of the file `fd` without changing
// its size or its bytes: 0, or the errno (ENOSPC: the disk is full;
// EOPNOTSUPP: the filesystem cannot take room ahead).
int reserve(int fd, off_t size) {
  if (size <= 0) return 0;
  while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
    if (errno != EINTR) return errno == ENOSYS ? EOPNOTSUPP : errno;
  }
  return 0;
}

// Copies the whole of `from` over the file at `path`, keeping its identity.
// The room for the new bytes is taken first, so that a full disk leaves the
// file as it was. 0, or the errno that stopped it.
int copyOver(int from, const std::string& path) {
  const off_t size = ::lseek(from, 0, SEEK_END);
  if (size < 0 || ::lseek(from, 0, SEEK_SET) != 0) return errno;
  const int to = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (to < 0) return errno;
  if (const int error = reserve(to, size); error != 0) {
    ::close(to);
    return error;
  }
  char buffer[65536];
  int error = 0;
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    for (ssize_t done = 0; done < got && error == 0;) {
      const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) error = errno;
      else done += put;
    }
    if (error != 0) break;
  }
  if (error == 0 && ::ftruncate(to, size) != 0) error = errno;
  if (error == 0 && ::fsync(to) != 0) error = errno;
  if (::close(to) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

std::vector<std::uint8_t> readFile(const std::string& path, std::size_t limit, bool& longer, FileId* id) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw FileError(path, std::string("cannot open: ") + std::strerror(errno));
  struct stat info;
  if (id && ::fstat(::fileno(f), &info) == 0) *id = idOf(info);
  try {
    std::vector<std::uint8_t> data = readStream(f, path, limit, longer);
    std::fclose(f);
    return data;
  } catch (...) {
    std::fclose(f);
    throw;
  }
}

std::string extensionOf(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};  // ".wav" is a hidden file's whole name
  std::string extension;
  for (const char c : name.substr(dot + 1)) extension.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  return extension;
}

std::string wrongExtension(const std::string& path, std::initializer_list<std::string_view> accepted) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) return {};
  const std::string extension = extensionOf(path);
  std::string list;
  std::size_t i = 0;
  for (const std::string_view want : accepted) {
    if (extension == want) return {};
    list += i == 0 ? "." : i + 1 == accepted.size() ? " or ." : ", .";
    list += want;
    ++i;
  }
  return "the file name must end in " + list + " (in any case)";
}

std::string checkWritable(const std::string& path) {
  if (path.empty()) return "empty path";
  if (path.back() == '/') return "names a folder";
  std::string target;
  if (const int error = followLinks(path, target); error != 0) return std::strerror(error);
  struct stat info;
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return "names a folder";
    if (::access(target.c_str(), W_OK) != 0) return std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return {};  // a device or FIFO: written straight through
  }
  // A regular file is written beside itself and renamed into place.
  const std::string folder = folderOf(target);
  if (::stat(folder.c_str(), &info) != 0) return "folder " + folder + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return "folder " + folder + ": " + std::strerror(errno);
  return {};
}

std::optional<OutputTarget> outputTarget(const std::string& path) {
  std::string target;
  if (followLinks(path, target) != 0) return std::nullopt;
  struct stat info;
  if (::stat(target.c_str(), &info) == 0) return OutputTarget{idOf(info), {}, S_ISCHR(info.st_mode)};
  if (::stat(folderOf(target).c_str(), &info) != 0) return std::nullopt;
  return OutputTarget{idOf(info), nameOf(target), false};
}

OutputFile::OutputFile(std::string path, Access access) : path_(std::move(path)) {
  try {
    open(nullptr, access);
    opened_ = true;
  } catch (...) {
    discard();
    throw;
  }
}

OutputFile::OutputFile(std::string path, const CommandFiles& command, Access access)
    : path_(std::move(path)) {
  try {
    open(&command, access);
    opened_ = true;
  } catch (...) {
    discard();
    throw;
  }
}

void OutputFile::open(const CommandFiles* command, Access access) {
  // A file the command reads may not be its output; a character device (a
  // terminal, /dev/null) may be both.
  auto refuseInput = [&](const struct stat& info) {
    if (!command || S_ISCHR(info.st_mode)) return;
    if (const std::string* input = command->inputWith(idOf(info))) {
      fail(*input == path_ ? "it is an input of this command; write the output elsewhere"
                           : "it is the same file as the input " + *input +
                                 " of this command; write the output elsewhere");
    }
  };

  if (command && path_ == kStandardStream) {
    path_ = kStandardOutputName;
    mode_ = Mode::StandardOutput;
    struct stat info;
    if (::fstat(STDOUT_FILENO, &info) == 0) refuseInput(info);
    file_ = stdout;
    // Standard output is written in order even where it is a file: the
    // descriptor is the caller's, and its position may be shared.
    held_ = access == Access::Seek;
    return;
  }
  if (const std::string why = checkWritable(path_); !why.empty()) fail(why);
  if (const int error = followLinks(path_, target_); error != 0) fail(std::strerror(error));
  struct stat info;
  const bool exists = ::stat(target_.c_str(), &info) == 0;
  if (exists) refuseInput(info);

  if (exists && !S_ISREG(info.st_mode)) {
    // A device or a FIFO: there is nothing to replace, only a stream to feed.
    mode_ = Mode::Direct;
    const int fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail(std::strerror(errno));
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      const int error = errno;
      ::close(fd);
      fail(std::strerror(error));
    }
    // A device that seeks (/dev/null, a disk) can go back; a pipe, a FIFO or
    // a terminal cannot.
    seekable_ = ::lseek(fd, 0, SEEK_CUR) >= 0;
    held_ = access == Access::Seek && !seekable_;
    return;
  }

  // Replacing a file with several hard links by a new one would leave the
  // other names on the old bytes: such a file is rewritten in place, from a
  // complete temporary copy, at commit, after taking the room for it on the
  // disk (a full disk leaves it as it was). Only a failing device can cut it
  // half-way, which is the price of keeping the links; a filesystem that
  // cannot take room ahead is refused. Every other regular file is renamed
  // into place.
  mode_ = exists && info.st_nlink > 1 ? Mode::InPlace : Mode::Replace;
  if (mode_ == Mode::InPlace) {
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) fail(std::strerror(errno));
    // Room for the bytes it has: no change, but the filesystem tells whether
    // it can take room ahead.
    const int error = reserve(fd, std::max<off_t>(info.st_size, 1));
    ::close(fd);
    if (error == EOPNOTSUPP) {
      fail("it has " + std::to_string(info.st_nlink) +
           " hard links, and its filesystem cannot reserve the room to rewrite it in place without risk; "
           "remove the other links or write elsewhere");
    }
  }
  temp_ = folderOf(target_) + "/." + nameOf(target_) + ".XXXXXX";
  const int fd = ::mkstemp(temp_.data());
  if (fd < 0) {
    const int error = errno;
    temp_.clear();
    fail(std::strerror(error));
  }
  file_ = ::fdopen(fd, "w+b");
  if (!file_) {
    const int error = errno;
    ::close(fd);
    fail(std::strerror(error));
  }
  seekable_ = true;
  if (mode_ == Mode::Replace) {
    mode_t permissions;
    if (exists) {
      // The new file takes the old one's owner (when allowed) and permissions.
      if (::fchown(fd, info.st_uid, info.st_gid) != 0) {
        // Only the owner can give a file away; the file stays ours.
      }
      permissions = info.st_mode & 07777;
    } else {
      // mkstemp makes the file private; give it the permissions of a new file.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      permissions = 0666 & ~mask;
    }
    if (::fchmod(fd, permissions) != 0) fail(std::strerror(errno));
  }
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (file_ && mode_ != Mode::StandardOutput) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

void OutputFile::fail(const std::string& why) {
  throw FileError(path_, "cannot write: " + why, opened_ ? FileError::When::kWriting : FileError::When::kNamed);
}

void OutputFile::write(const void* data, std::size_t size) {
  if (!file_) fail("file already closed");
  if (held_) {
    if (position_ + size > bytes_.size()) bytes_.resize(static_cast<std::size_t>(position_ + size));
    if (size != 0) std::memcpy(bytes_.data() + position_, data, size);
  } else {
    if (reading_) seek(position_);
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) fail(std::strerror(errno));
  }
  position_ += size;
  end_ = std::max(end_, position_);
}

void OutputFile::mustGoBack() {
  if (!file_) fail("file already closed");
  if (!seekable_ && !held_) fail("cannot go back in a pipe or a terminal");
}

std::uint64_t OutputFile::length() {
  mustGoBack();
  return end_;
}

std::uint64_t OutputFile::tell() {
  mustGoBack();
  return position_;
}

void OutputFile::seek(std::uint64_t at) {
  mustGoBack();
  if (!held_ && ::fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0) fail(std::strerror(errno));
  position_ = at;
  reading_ = false;
}

std::size_t OutputFile::read(void* data, std::size_t size) {
  mustGoBack();
  std::size_t got = 0;
  if (held_) {
    if (position_ < bytes_.size()) {
      got = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size() - position_));
      std::memcpy(data, bytes_.data() + position_, got);
    }
  } else if (mode_ != Mode::Direct) {  // a device is opened to be written, not read
    if (!reading_) seek(position_);  // the switch from writing to reading goes through a seek
    reading_ = true;
    got = std::fread(data, 1, size, file_);
    if (got < size && std::ferror(file_)) fail(std::strerror(errno));
  }
  position_ += got;
  return got;
}

void OutputFile::commit() {
  if (!file_) fail("file already closed");
  if (held_) {
    // The output could not go back: the whole of it now.
    if (!bytes_.empty() && std::fwrite(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size()) {
      fail(std::strerror(errno));
    }
    held_ = false;
    std::vector<std::uint8_t>().swap(bytes_);
  }
  std::FILE* file = std::exchange(file_, nullptr);
  if (mode_ == Mode::StandardOutput) {
    if (std::fflush(file) != 0 || std::ferror(file)) fail(std::strerror(errno));
    return;
  }
  int error = 0;
  if (std::fflush(file) != 0) {
    error = errno;
  } else if (mode_ == Mode::Replace) {
    // The data reaches the disk before the name points at it, so that a
    // crash leaves the old file or the new one, never an empty one. The
    // folder is not synced: the rename may be lost, not the old data.
    if (::fsync(::fileno(file)) != 0 && errno != EINVAL && errno != ENOTSUP) error = errno;
  } else if (mode_ == Mode::InPlace) {
    error = copyOver(::fileno(file), target_);
  }
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (error != 0) fail(std::strerror(error));
  if (mode_ == Mode::Replace) {
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) fail(std::strerror(errno));
    temp_.clear();
  }
}

void writeFileAtomically(const std::string& path, const void* data, std::size_t size) {
  OutputFile file(path);
  file.write(data, size);
  file.commit();
}

std::vector<std::uint8_t> CommandFiles::read(const std::string& path, std::size_t limit, bool& longer) {
  if (path != kStandardStream) {
    FileId id;
    std::vector<std::uint8_t> data = readFile(path, limit, longer, &id);
    inputs_.push_back({id, path});
    return data;
  }
  if (readStandardInput_) {
    throw FileError(kStandardInputName, "cannot read: it is given as an input twice ('-')");
  }
  readStandardInput_ = true;
  struct stat info;
  if (::fstat(STDIN_FILENO, &info) == 0) inputs_.push_back({idOf(info), kStandardInputName});
  return readStream(stdin, kStandardInputName, limit, longer);
}

void CommandFiles::write(const std::string& path, const void* data, std::size_t size) {
  OutputFile file(path, *this);
  file.write(data, size);
  file.commit();
}

const std::string* CommandFiles::inputWith(FileId id) const {
  for (const Input& input : inputs_) {
    if (input.id == id) return &input.name;
  }
  return nullptr;
}

std::string CommandFiles::inputName(const std::string& path) {
  return path == kStandardStream ? kStandardInputName : path;
}

std::string CommandFiles::outputName(const std::string& path) {
  return path == kStandardStream ? kStandardOutputName : path;
}

}  // namespace drift::files
