// Files read and written by the host program and the tools.
//
// Input is read with a cap, so that a device or a runaway file cannot fill
// memory. Output goes where the path leads, as a shell redirection would
// send it, but never half-way into a regular file:
//
// - a regular file (or a new one) is written under a temporary name in its
//   folder, synced and renamed into place when complete: readers see the old
//   bytes or the new ones, and on any error the old ones stay. The file keeps
//   its permissions (and, where allowed, its owner);
// - a regular file with several hard links is rewritten in place once the
//   data is complete, so that every name still shows the same file;
// - a symbolic link is followed: its target is written, the link stays;
// - a device or a FIFO (/dev/null, a terminal, a pipe) is written straight
//   through; an output that must go back (Access::Seek) and cannot (a pipe,
//   a terminal) gets its bytes whole at the end.
//
// CommandFiles adds the rules of a command-line tool: "-" names standard
// input or output, and an output never overwrites a file the same command
// reads (compared by device and inode, so that another name counts too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace drift::files {

// A file that cannot be read or written. what() is "PATH: REASON", e.g.
// "out.png: cannot write: No space left on device".
class FileError : public std::runtime_error {
 public:
  // When the fault came: before the work, at a file as it was named (an input
  // that cannot be read, an output that cannot be made there), or while an
  // output opened for it was written (a full disk, a device's error). A
  // command's exit status tells them apart (src/cli/exit_status.h).
  enum class When { kNamed, kWriting };

  FileError(std::string path, std::string reason, When when = When::kNamed)
      : std::runtime_error(path + ": " + reason), path_(std::move(path)), reason_(std::move(reason)), when_(when) {}
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }
  bool whileWriting() const { return when_ == When::kWriting; }

 private:
  std::string path_;
  std::string reason_;
  When when_;
};

// A fault in a file or of a file, as compilers write one so that an editor
// jumps to it: "NAME:PLACE: error: RULE", or "NAME: error: RULE" without a
// place. PLACE is LINE:COLUMN in a text, 0xOFFSET in a binary file. drift,
// drift-song and drift-pack say every fault about a file this way, at the
// start of the line, without the program's name (which begins the messages
// where no file is involved).
std::string fault(std::string_view name, std::string_view place, std::string_view rule);
// A FileError so: "PATH: error: cannot open: No such file or directory".
std::string fault(const FileError& e);

// The name that stands for standard input or output in a tool's arguments,
// and the names messages give those streams.
inline constexpr std::string_view kStandardStream = "-";
inline constexpr const char* kStandardInputName = "(standard input)";
inline constexpr const char* kStandardOutputName = "(standard output)";

// The identity of a file: the same for every name it has.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The whole file, but no more than `limit` bytes; `longer` tells whether it
// holds more. `id`, when given, receives the file's identity. Throws
// FileError ("cannot open: ...", "cannot read: ..."). "-" is a file named so.
std::vector<std::uint8_t> readFile(const std::string& path, std::size_t limit, bool& longer,
                                   FileId* id = nullptr);

// Why `path` cannot be written as an output file (its folder is missing or not
// writable, it names a folder, the file itself is not writable), or an empty
// string when it can.
std::string checkWritable(const std::string& path);

// The extension of a file name, in lower case and without its dot ("WAV"
// in "dir.x/Out.WAV" gives "wav"); empty when the last name has none.
std::string extensionOf(std::string_view path);

// Why `path` cannot name an output of a format whose files end in one of
// `accepted` (lower case, without the dot): "the file name must end in .wav
// or .flac (in any case)", or an empty string when it does. A device or a
// FIFO that exists (/dev/null, a pipe) carries no name to lie about and is
// taken as it is.
std::string wrongExtension(const std::string& path, std::initializer_list<std::string_view> accepted);

// Where an output path leads, so that two outputs of one command can be told
// to be one file: an existing file by its identity (its links followed), a
// file yet to be made by its folder's identity and its name. "a", "./a",
// "dir/../a", a symbolic link to a and a hard link to it are all one.
struct OutputTarget {
  FileId id;               // the file's, or its folder's while it does not exist
  std::string name;        // empty for an existing file, else its name in the folder
  bool characterDevice = false;  // /dev/null, a terminal: outputs may share one
  bool operator==(const OutputTarget& other) const { return id == other.id && name == other.name; }
};

// Where `path` leads, or nothing when neither the file nor its folder exists
// (checkWritable says why).
std::optional<OutputTarget> outputTarget(const std::string& path);

class CommandFiles;

class OutputFile {
 public:
  // How the output is written.
  // - Stream: in order, straight through to a device or a FIFO as it comes
  //   (a log that a reader follows as it grows).
  // - Seek: it may also be read back and written anywhere before commit(),
  //   as an encoder completing a header does. An output that cannot go back
  //   (standard output, a pipe, a terminal, a FIFO) then holds its bytes in
  //   memory and gets them whole at commit(); a regular file never does.
  enum class Access { Stream, Seek };

  // Opens the output: the temporary file beside a regular file, or the
  // device or FIFO itself. Throws FileError ("cannot write: ...").
  explicit OutputFile(std::string path, Access access = Access::Stream);
  // The same under a command's rules: "-" is standard output, and a file the
  // command has read is refused.
  OutputFile(std::string path, const CommandFiles& command, Access access = Access::Stream);
  // Removes the temporary file unless commit() ran.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes at the position (the end, unless seek() moved it).
  void write(const void* data, std::size_t size);
  void write(std::string_view text) { write(text.data(), text.size()); }

  // True when the output itself can go back: a temporary file stands behind
  // it (a regular file's), or a device that seeks (/dev/null). False for
  // standard output, a pipe, a terminal or a FIFO.
  bool seekable() const { return seekable_; }
  // Where the output is seekable() or opened for Access::Seek: the bytes
  // written so far (the furthest reached), the position, a move and a read
  // there (fewer bytes at the end; none from a device, which is opened to be
  // written). Throw FileError.
  std::uint64_t length();
  std::uint64_t tell();
  void seek(std::uint64_t at);
  std::size_t read(void* data, std::size_t size);
  // Puts the data in place (rename, in-place copy, the held bytes, or the
  // last flush). Throws FileError.
  void commit();

  const std::string& path() const { return path_; }

 private:
  enum class Mode { Replace, InPlace, Direct, StandardOutput };

  void open(const CommandFiles* command, Access access);
  // Closes the stream and removes the temporary file, if any.
  void discard();
  [[noreturn]] void fail(const std::string& why);
  // Fails unless the output can go back (seekable, or held in memory).
  void mustGoBack();

  std::string path_;    // as given, for messages
  std::string target_;  // where the bytes go: the path with its links followed
  std::string temp_;
  Mode mode_ = Mode::Replace;
  std::FILE* file_ = nullptr;
  bool seekable_ = false;
  bool held_ = false;                // Access::Seek on an output that cannot go back
  std::vector<std::uint8_t> bytes_;  // the held bytes
  std::uint64_t position_ = 0;       // kept here: a device's own position says nothing
  std::uint64_t end_ = 0;
  bool reading_ = false;  // the last access was a read (a write must seek first)
  bool opened_ = false;   // open() succeeded: a fault now comes while writing
};

// Writes `path` whole or not at all, by the rules above. Throws FileError.
void writeFileAtomically(const std::string& path, const void* data, std::size_t size);
inline void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  writeFileAtomically(path, bytes.data(), bytes.size());
}
inline void writeFileAtomically(const std::string& path, std::string_view text) {
  writeFileAtomically(path, text.data(), text.size());
}

// The files of one tool command: what it reads and what it writes, named the
// Unix way ("-" is standard input or output).
class CommandFiles {
 public:
  // readFile, with "-" for standard input (which can be read once); the file
  // is remembered as an input of the command.
  std::vector<std::uint8_t> read(const std::string& path, std::size_t limit, bool& longer);

  // writeFileAtomically, with "-" for standard output; refuses to write over
  // an input of the command. Throws FileError.
  void write(const std::string& path, const void* data, std::size_t size);
  void write(const std::string& path, std::span<const std::uint8_t> bytes) {
    write(path, bytes.data(), bytes.size());
  }
  void write(const std::string& path, std::string_view text) { write(path, text.data(), text.size()); }

  // The name of the input with this identity, or nullptr when there is none.
  const std::string* inputWith(FileId id) const;

  // The name messages give a path: the stream's name for "-".
  static std::string inputName(const std::string& path);
  static std::string outputName(const std::string& path);

 private:
  struct Input {
    FileId id;
    std::string name;
  };
  std::vector<Input> inputs_;
  bool readStandardInput_ = false;
};

}  // namespace drift::files
