/*
 * Shared helpers for drift-song's commands: reading a song from a file, standard input or the
 * embedded built-in song, checking it can be played, reading a capture in its place for the sound
 * commands, writing outputs, and printing messages on standard error. Every read and write goes
 * through the single CommandFiles object that io() returns. A song is read first and then passed
 * to takeSong, which sets its bytes, tags and problems. playable comes next when the song must
 * play. writeOutput holds the stop signals for the whole write and checks for a stop before the
 * file is committed.
 */
#include "tool.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "built_in_song.h"
#include "command_line.h"
#include "stop_signal.h"

namespace drift::songtool {

namespace {

namespace fs = std::filesystem;

constexpr const char* kBuiltInName = "(built-in)";

// The bytes read (`longer`: the file goes on) taken as a song.
void takeSong(Image& image, bool longer) {
  song::SongFile file = song::takeSongFile(image.name, image.bytes, longer);
  image.source = file.source;
  image.problems = std::move(file.problems);
  image.tags = std::move(file.tags);
  // A source's bytes become its compiled image; an image file's bytes are cut to the image cap so
  // later work never sees more.
  if (image.source) image.bytes = std::move(file.image);
  else if (image.bytes.size() > song::kMaxImageFileBytes) image.bytes.resize(song::kMaxImageFileBytes);
}

}  // namespace

// `usage` is appended with no separator, so it brings its own leading ", "; `failed` gets "; "
// only when non-empty. With usage "" the status-2 line reads "a wrong command line: an unknown
// option, a missing or out-of-range value; " followed by `input`.
std::string statuses(const std::string& ok, const std::string& usage, const std::string& input,
                     const std::string& failed) {
  return cli::exitStatusHelp({
             {cli::kSuccess, ok},
             {cli::kFailure, "writing an output failed (a full disk; standard output among them)" +
                                 (failed.empty() ? std::string() : "; " + failed) + "; out of memory"},
             {cli::kBadInput,
              "a wrong command line: an unknown option, a missing or out-of-range value" + usage + "; " + input},
         }) +
         "\nStopped by SIGINT, SIGTERM or SIGHUP, a command leaves no file and ends by that\n"
         "signal (128 + its number in a shell).";
}

void checkStop() {
  if (stop::stopSignal() != 0) throw Stopped{};
}

std::ostream& say() { return std::cerr << "drift-song: "; }
std::ostream& fault(const std::string& name) { return std::cerr << name << ": error: "; }
std::ostream& warning(const std::string& name) { return std::cerr << name << ": warning: "; }
std::ostream& note(const std::string& name) { return std::cerr << name << ": note: "; }

// A function-local static, built on first use, so every command in the run shares one object for
// its reads and writes.
files::CommandFiles& io() {
  static files::CommandFiles files;
  return files;
}

void checkOutput(const std::string& path, const char* what, std::initializer_list<std::string_view> extensions,
                 const char* writes) {
  // Only "-" is checked against a terminal; a named file needs no such check.
  if (path == files::kStandardStream) {
    if (const std::string why = cli::binaryOnTerminal(what); !why.empty()) throw UsageError{"-o -: " + why};
    return;
  }
  // An empty list, as for song images, skips the name check.
  if (extensions.size() == 0) return;
  if (const std::string why = files::wrongExtension(path, extensions); !why.empty()) {
    throw UsageError{"-o " + path + ": " + why + "; " + writes};
  }
}

void writeOutput(const std::string& path, std::span<const std::uint8_t> bytes) {
  const stop::StopSignals signals;
  files::OutputFile file(path, io());
  file.write(bytes.data(), bytes.size());
  // Checked after the bytes are written and before commit, so a signal during the write throws
  // Stopped and commit is never reached.
  checkStop();
  file.commit();
}

void writeStdout(std::string_view text) { io().write(std::string(files::kStandardStream), text); }

// Only a view of the same memory, so the string must outlive the span.
std::span<const std::uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Image loadImage(const std::optional<std::string>& path) {
  Image image;
  bool longer = false;
  if (path) {
    image.name = files::CommandFiles::inputName(*path);
    // `longer` stays false for the built-in song, whose bytes are copied whole.
    image.bytes = io().read(*path, kMaxSourceBytes, longer);
  } else {
    image.name = kBuiltInName;
    image.bytes.assign(player::builtInSong, player::builtInSong + player::builtInSongSize);
  }
  takeSong(image, longer);
  return image;
}

bool playable(const Image& image, const char* nothing) {
  if (image.problems.empty()) return true;
  for (const auto& p : image.problems) std::cerr << p << "\n";
  fault(image.name) << (image.source ? "the song source does not compile; " : "not a valid song image; ") << nothing
                    << "\n";
  return false;
}

std::optional<SoundInput> loadSoundInput(const std::optional<std::string>& path, const char* nothing, bool notes) {
  SoundInput in;
  if (!path) {
    in.image = loadImage(path);
    return in;
  }
  in.image.name = files::CommandFiles::inputName(*path);
  bool longer = false;
  // Read up to the capture cap first, because the kind of file is only known from its bytes.
  in.image.bytes = io().read(*path, kMaxCaptureBytes, longer);
  if (capture::sniffCapture(in.image.bytes) == capture::CaptureKind::None) {
    // A non-capture read with the capture cap may go past the source cap, so that too counts as
    // the file going on.
    takeSong(in.image, longer || in.image.bytes.size() > kMaxSourceBytes);
    return in;
  }
  const std::string& name = in.image.name;
  if (longer) {
    // Shifting by 20 divides by 1048576, rounding down to whole MiB.
    fault(name) << "the file goes on past " << kMaxCaptureBytes << " bytes (" << (kMaxCaptureBytes >> 20)
                << " MiB), more than a capture may hold; " << nothing << "\n";
    return std::nullopt;
  }
  std::string error;
  auto file = capture::readCapture(in.image.bytes, error);
  if (!file) {
    // The reader's "offset 0x1C: ..." is the place in the file.
    std::string place;
    // For "offset 0x1C: bad header", the colon is at 11 and the substring from 7 gives "0x1C" as
    // the place, leaving "bad header"; with no ": " the error stays whole and the place empty.
    if (constexpr std::string_view kOffset = "offset 0x"; error.starts_with(kOffset)) {
      const std::size_t colon = error.find(": ");
      if (colon != std::string::npos) {
        place = error.substr(kOffset.size() - 2, colon - (kOffset.size() - 2));
        error.erase(0, colon + 2);
      }
    }
    std::cerr << files::fault(name, place, error) << "; " << nothing << "\n";
    return std::nullopt;
  }
  if (notes) {
    for (const std::string& w : file->warnings) note(name) << w << "\n";
  }
  in.capture = std::move(file);
  // The capture now holds the contents, so the raw bytes are released and `image` keeps only the
  // name.
  in.image.bytes.clear();
  in.image.bytes.shrink_to_fit();
  return in;
}

std::optional<SoundInput> playableInput(const std::optional<std::string>& path, const char* nothing) {
  auto input = loadSoundInput(path, nothing, true);
  if (!input) return std::nullopt;
  // Only song images face the playable check; a capture that was read is taken as it is.
  if (!input->capture && !playable(input->image, nothing)) return std::nullopt;
  return input;
}

std::string ticksAndTime(const songrun::Mark& m) {
  return std::to_string(m.tick) + " ticks, " + capture::formatSeconds(m.time);
}

std::string rowName(const songrun::SongRun& run) {
  return "position " + std::to_string(run.loopPosition) + ", row " + std::to_string(run.loopRow);
}

// Rounds to the nearest nanosecond: 1.5 gives 1500000000.
songrun::Nanos toNanos(double seconds) { return static_cast<songrun::Nanos>(std::llround(seconds * 1e9)); }

songrun::SongRun measureSong(const Image& image) {
  songrun::RunOptions options;
  options.maxTime = kLoopSearchLimit;
  // Stops at kLoopSearchLimit if no loop is found.
  return songrun::runSong(image.bytes, options);
}

songrun::Nanos loopsEnd(const songrun::SongRun& run, unsigned loops, bool secondsFlag) {
  // With a 100 s first pass, a 60 s loop and 3 loops, the end is 100 + 2 × 60 = 220 s; with 1 loop
  // it is the first pass alone.
  const songrun::Nanos end = run.firstPass().time + (loops - 1) * run.loop().time;
  if (end > toNanos(kMaxSeconds)) {
    char buf[160];
    // snprintf cuts the message to fit the buffer rather than overrunning it.
    std::snprintf(buf, sizeof buf,
                  "--loops %u makes %.1f s of song, more than the %.0f s one file holds; "
                  "ask for fewer loops%s",
                  loops, static_cast<double>(end) / 1e9, kMaxSeconds, secondsFlag ? " or give --seconds" : "");
    throw UsageError{buf};
  }
  return end;
}

std::string songTitle(const std::optional<std::string>& path, const Image& image) {
  if (!path) return player::builtInSongTitle;
  if (!image.tags.title.empty()) return image.tags.title;
  // A named file gives its stem: "songs/theme.dsong" gives "theme".
  return *path == "-" ? "untitled" : fs::path(*path).stem().string();
}

std::string songAuthor(const std::optional<std::string>& path, const Image& image) {
  // Only the built-in song ignores its tags; any file falls back to "unknown".
  if (!path) return player::builtInSongAuthor;
  return image.tags.author.empty() ? "unknown" : image.tags.author;
}

}  // namespace drift::songtool
