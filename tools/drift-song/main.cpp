// drift-song: the song tool. Compiles song sources to images and back, checks
// and describes images, and hands out the built-in one. See README.md.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "built_in_song.h"
#include "capture_reader.h"
#include "channels.h"
#include "command_line.h"
#include "cp437.h"
#include "utf8.h"
#include "files.h"
#include "output_sink.h"
#include "play_session.h"
#include "png_writer.h"
#include "roll.h"
#include "song_stream.h"
#include "songcheck.h"
#include "songlib.h"
#include "songrun.h"
#include "sound_file.h"
#include "stop_signal.h"
#include "vgm.h"
#ifdef DRIFT_HAVE_SDL
#include "play.h"
#endif

namespace {

namespace song = drift::song;
namespace files = drift::files;
namespace fs = std::filesystem;

enum Exit { kOk = 0, kInvalid = 1, kUsage = 2, kIo = 3 };

using song::kMaxImageFileBytes;
constexpr std::size_t kMaxSourceBytes = song::kMaxSourceFileBytes;
// A capture's file may hold as much as its contents may inflate to.
constexpr std::size_t kMaxCaptureBytes = drift::capture::CaptureLimits{}.maxInflated;
constexpr const char* kBuiltInName = "(built-in)";
constexpr const char* kImageHelp = "The image or its source (.dsong) (default: the built-in song; - for standard input)";
// A song that has not come back to a row it played by then is recorded this
// far, without a loop.
constexpr std::uint64_t kLoopSearchLimit = 3600 * drift::songrun::kSecond;
constexpr unsigned kMaxLoops = 1000;
// Of song in one VGM, render or roll (a render's fade aside).
constexpr double kMaxSeconds = 3600;

// A command's exit statuses, as its help gives them: 0 with `ok`, 1 with
// `invalid` (out of memory is 1 for every command), 2 with the command's own
// usage faults after the shared ones, 3 with `files`.
std::string statuses(const std::string& ok, const std::string& invalid, const std::string& usage,
                     const std::string& files) {
  // Each status on lines of at most 80 columns, its text indented under itself.
  const auto status = [](int code, const std::string& text) {
    std::string out = "  " + std::to_string(code) + "  ";
    std::size_t column = out.size();
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find(' ', at);
      if (end == std::string::npos) end = text.size();
      const std::string word = text.substr(at, end - at);
      if (column > 5 && column + 1 + word.size() > 80) {
        out += "\n     ";
        column = 5;
      } else if (column > 5) {
        out += ' ';
        ++column;
      }
      out += word;
      column += word.size();
      at = end + 1;
    }
    return out + "\n";
  };
  return "Exit status:\n" + status(0, ok) + status(1, invalid.empty() ? "out of memory" : invalid + "; out of memory") +
         status(2, "a wrong command line: an unknown option, a missing or out-of-range value" + usage) +
         status(3, files + " (standard input and output among them)") +
         "Stopped by SIGINT, SIGTERM or SIGHUP, a command leaves no file and ends by that\n"
         "signal (128 + its number in a shell).";
}

// An image to work on: the bytes and the name used in messages.
struct Image {
  std::string name;
  // The image; from a source (isSongSource), the compiled image or nothing.
  // An image file's bytes stay as read, cut at kMaxImageFileBytes.
  std::vector<std::uint8_t> bytes;
  bool source = false;
  // Every broken rule of the image or its source, as song::takeSongFile
  // says it: "NAME:LINE:COLUMN: message" or "NAME:0xOFFSET: message".
  std::vector<std::string> problems;
};

// The bytes read (`longer`: the file goes on) taken as a song.
void takeSong(Image& image, bool longer) {
  song::SongFile file = song::takeSongFile(image.name, image.bytes, longer);
  image.source = file.source;
  image.problems = std::move(file.problems);
  if (image.source) image.bytes = std::move(file.image);
  else if (image.bytes.size() > kMaxImageFileBytes) image.bytes.resize(kMaxImageFileBytes);
}

// The subcommands, to name an unknown one.
constexpr std::string_view kSubcommands[] = {"compile", "decompile", "check", "info", "extract",
                                             "vgm",     "render",    "play",  "roll"};

// A usage error: status 2, with the flag named.
struct UsageError {
  std::string message;
};

// Where a command writes a file of one format (`what`: "WAV", "PNG"): not
// to standard output on a terminal, and not under a name that says another
// format (`extensions`; none for song images, which have no name of their
// own). `writes` says what the command writes, for the message.
void checkOutput(const std::string& path, const char* what, std::initializer_list<std::string_view> extensions,
                 const char* writes) {
  if (path == files::kStandardStream) {
    if (const std::string why = drift::cli::binaryOnTerminal(what); !why.empty()) throw UsageError{"-o -: " + why};
    return;
  }
  if (extensions.size() == 0) return;
  if (const std::string why = files::wrongExtension(path, extensions); !why.empty()) {
    throw UsageError{"-o " + path + ": " + why + "; " + writes};
  }
}

// The files of this run: "-" is standard input or output, and no output may
// overwrite an input.
files::CommandFiles io;

// The image at `path`, or the built-in one when no path is given.
Image loadImage(const std::optional<std::string>& path) {
  Image image;
  bool longer = false;
  if (path) {
    image.name = files::CommandFiles::inputName(*path);
    image.bytes = io.read(*path, kMaxSourceBytes, longer);
  } else {
    image.name = kBuiltInName;
    image.bytes.assign(player::builtInSong, player::builtInSong + player::builtInSongSize);
  }
  takeSong(image, longer);
  return image;
}

// Every message on standard error begins with the program's name.
std::ostream& say() { return std::cerr << "drift-song: "; }

// A song image, checked: false (with the problems said) when it is not one
// the player can play (the validator refuses what lies beyond its reach).
bool playable(const Image& image, const char* nothing) {
  const auto& found = image.problems;
  if (!found.empty()) {
    for (const auto& p : found) say() << p << "\n";
    say() << image.name << (image.source ? ": the song source does not compile; " : ": not a valid song image; ")
              << nothing << "\n";
    return false;
  }
  return true;
}

// A command stopped by SIGINT, SIGTERM or SIGHUP (drift::stop): thrown where
// the command looks at the note, so that on the way out its temporary output
// file is removed and the terminal restored; main then ends by the signal.
struct Stopped {};

void checkStop() {
  if (drift::stop::stopSignal() != 0) throw Stopped{};
}

// A signal while the output is written leaves no file: it is looked at
// before the file is put in place.
void writeOutput(const std::string& path, std::span<const std::uint8_t> bytes) {
  const drift::stop::StopSignals signals;
  files::OutputFile file(path, io);
  file.write(bytes.data(), bytes.size());
  checkStop();
  file.commit();
}

void writeStdout(std::string_view text) { io.write(std::string(files::kStandardStream), text); }

std::span<const std::uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

int runCompile(const std::string& sourcePath, const std::string& outputPath) {
  checkOutput(outputPath, "song image", {}, "");
  const std::string sourceName = files::CommandFiles::inputName(sourcePath);
  bool longer = false;
  const auto text = io.read(sourcePath, kMaxSourceBytes, longer);
  if (longer) {
    say() << sourceName << ":1:1: larger than " << kMaxSourceBytes
              << " bytes; not a song source\n";
    return kInvalid;
  }
  const song::CompileResult result =
      song::compileSource({reinterpret_cast<const char*>(text.data()), text.size()});
  for (const auto& d : result.errors) say() << song::formatDiagnostic(sourceName, d) << "\n";
  if (!result.ok()) return kInvalid;
  writeOutput(outputPath, result.image);
  return kOk;
}

int runDecompile(const std::optional<std::string>& imagePath, const std::optional<std::string>& outputPath) {
  const Image image = loadImage(imagePath);
  const auto& found = image.problems;
  if (!found.empty()) {
    for (const auto& p : found) say() << p << "\n";
    say() << image.name << (image.source ? ": the song source does not compile" : ": not a valid song image")
              << "; nothing decompiled\n";
    return kInvalid;
  }
  const song::DecompileResult result = song::decompile(image.bytes);
  if (outputPath) writeOutput(*outputPath, asBytes(result.source));
  else writeStdout(result.source);
  return kOk;
}

int runCheck(const std::optional<std::string>& imagePath) {
  const Image image = loadImage(imagePath);
  const auto& found = image.problems;
  std::string report;
  for (const auto& p : found) report += p + "\n";
  if (found.empty()) {
    report = image.name + (image.source ? ": valid song source, an image of " : ": valid song image, ") +
             std::to_string(image.bytes.size()) + " bytes\n";
  }
  writeStdout(report);
  return found.empty() ? kOk : kInvalid;
}

// "12672 ticks, 166.729 s (2:46.729)"
std::string ticksAndTime(const drift::songrun::Mark& m) {
  return std::to_string(m.tick) + " ticks, " + drift::capture::formatSeconds(m.time);
}

std::string rowName(const drift::songrun::SongRun& run) {
  return "position " + std::to_string(run.loopPosition) + ", row " + std::to_string(run.loopRow);
}

drift::songrun::Nanos toNanos(double seconds) {
  return static_cast<drift::songrun::Nanos>(std::llround(seconds * 1e9));
}

// The song run to its loop target's first return, which is all that is ever
// gathered to measure it (or kLoopSearchLimit without a return).
drift::songrun::SongRun measureSong(const Image& image) {
  drift::songrun::RunOptions options;
  options.maxTime = kLoopSearchLimit;
  return drift::songrun::runSong(image.bytes, options);
}

// Where the loop target's `loops`-th return comes, from the measured first
// pass and loop: once returned to, the song repeats row for row. Refused
// (a usage error) beyond kMaxSeconds, before any of that is played.
drift::songrun::Nanos loopsEnd(const drift::songrun::SongRun& run, unsigned loops, bool secondsFlag = true) {
  const drift::songrun::Nanos end = run.firstPass().time + (loops - 1) * run.loop().time;
  if (end > toNanos(kMaxSeconds)) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "--loops %u makes %.1f s of song, more than the %.0f s one file holds; "
                  "ask for fewer loops%s", loops, static_cast<double>(end) / 1e9, kMaxSeconds,
                  secondsFlag ? " or give --seconds" : "");
    throw UsageError{buf};
  }
  return end;
}

// The playing time as the player plays it: the first pass and the loop.
song::ReportLines playingTime(const Image& image) {
  if (image.bytes.size() > drift::song::kMaxImageBytes) {
    return {{"playing", "not measured: " + drift::song::imageSizeMessage(image.bytes.size())}};
  }
  const drift::songrun::SongRun run = measureSong(image);
  if (!run.returned()) {
    return {{"playing", "no row is played twice within " + std::to_string(kLoopSearchLimit / 60'000'000'000) +
                            " minutes (" + ticksAndTime({run.ticks, run.end}) + "): no loop found"}};
  }
  song::ReportLines lines;
  lines.emplace_back("first pass", ticksAndTime(run.firstPass()) + ", up to the first return to " + rowName(run));
  lines.emplace_back("loop", ticksAndTime(run.loop()) + ", from " + rowName(run));
  return lines;
}

// ---- captures: VGM, VGZ and DRO files, told from song images by content ----

// A file for info, render or play: a song image, or a capture read by
// src/capture (then `image` holds only the name).
struct SoundInput {
  Image image;
  std::optional<drift::capture::CaptureFile> capture;
};

// The built-in song without a path. A file that begins as a capture does is
// read as one, up to kMaxCaptureBytes; anything else is a song image or source, capped
// as everywhere. nullopt when a capture cannot be read, with the reader's
// error after the file's name and `nothing` ("nothing rendered"). With
// `notes`, what the reader left out is said on standard error, once each.
std::optional<SoundInput> loadSoundInput(const std::optional<std::string>& path, const char* nothing, bool notes) {
  SoundInput in;
  if (!path) {
    in.image = loadImage(path);
    return in;
  }
  in.image.name = files::CommandFiles::inputName(*path);
  bool longer = false;
  in.image.bytes = io.read(*path, kMaxCaptureBytes, longer);
  if (drift::capture::sniffCapture(in.image.bytes) == drift::capture::CaptureKind::None) {
    takeSong(in.image, longer || in.image.bytes.size() > kMaxSourceBytes);
    return in;
  }
  const std::string& name = in.image.name;
  if (longer) {
    say() << name << ": the file goes on past " << kMaxCaptureBytes
              << " bytes (" << (kMaxCaptureBytes >> 20) << " MiB), more than a capture may hold; " << nothing << "\n";
    return std::nullopt;
  }
  std::string error;
  auto file = drift::capture::readCapture(in.image.bytes, error);
  if (!file) {
    say() << name << ": " << error << "; " << nothing << "\n";
    return std::nullopt;
  }
  if (notes) {
    for (const std::string& w : file->warnings) say() << name << ": note: " << w << "\n";
  }
  in.capture = std::move(file);
  in.image.bytes.clear();
  in.image.bytes.shrink_to_fit();
  return in;
}

int runInfo(const std::optional<std::string>& imagePath) {
  const auto input = loadSoundInput(imagePath, "nothing described", false);
  if (!input) return kInvalid;
  if (input->capture) {
    writeStdout(drift::capture::formatReport(drift::capture::describeCapture(*input->capture)));
    return kOk;
  }
  const Image& image = input->image;
  const auto& found = image.problems;
  if (!found.empty()) {
    for (const auto& p : found) say() << p << "\n";
    return kInvalid;
  }
  writeStdout(song::describe(image.bytes, playingTime(image)));
  return kOk;
}

// The title an image carries in its lead-in, when that holds text: code page
// 437 glyphs, with 0x00 and 0xFF as blanks; empty otherwise.
std::string leadInTitle(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < player::kLeadInSize) return {};
  std::string text;
  for (std::size_t i = 0; i < player::kLeadInSize; ++i) {
    const std::uint8_t b = bytes[i];
    if (b != 0 && b != 0xFF && b < 0x20) return {};  // not text: control glyphs
    const char32_t cp = b == 0 || b == 0xFF ? U' ' : drift::cp437::kToUnicode[b];
    drift::utf8::append(text, cp);
  }
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The song's own title: the built-in song's, else the text of the image's
// lead-in, else the file's name ("untitled" for standard input).
std::string songTitle(const std::optional<std::string>& path, const Image& image) {
  if (!path) return player::builtInSongTitle;
  std::string title = leadInTitle(image.bytes);
  if (title.empty()) title = *path == "-" ? "untitled" : fs::path(*path).stem().string();
  return title;
}

std::string songAuthor(const std::optional<std::string>& path) {
  return path ? "unknown" : player::builtInSongAuthor;
}

struct VgmRequest {
  std::optional<std::string> image;
  std::string output;
  unsigned loops = 1;
  std::optional<std::string> title;
  std::optional<std::string> author;
};

int runVgm(const VgmRequest& request) {
  checkOutput(request.output, "VGM", {"vgm"}, "vgm writes a VGM file, uncompressed");
  const Image image = loadImage(request.image);
  if (!playable(image, "no VGM written")) return kInvalid;

  // Measured first, so that a file longer than kMaxSeconds is refused before
  // its writes are gathered.
  if (const auto measured = measureSong(image); measured.returned()) loopsEnd(measured, request.loops, false);
  drift::songrun::RunOptions options;
  options.returns = request.loops;
  options.maxTime = kLoopSearchLimit;
  const drift::songrun::SongRun run = drift::songrun::runSong(image.bytes, options);

  drift::capture::Capture capture;
  capture.writes = run.writes;
  capture.length = run.end;
  drift::capture::Tags& tags = capture.tags;
  tags.title = request.title.value_or(songTitle(request.image, image));
  tags.author = request.author.value_or(songAuthor(request.image));
  tags.game = "drift";
  tags.system = "IBM PC with an OPL2 (YM3812) FM card";
  tags.creator = std::string("drift-song ") + DRIFT_VERSION;
  if (run.returned()) {
    capture.loop = run.targetPlays.front().time;
    tags.notes = "First pass " + ticksAndTime(run.firstPass()) + "; loop from " + rowName(run) + ", " +
                 ticksAndTime(run.loop()) + "; the file holds " + std::to_string(request.loops) +
                 (request.loops == 1 ? " loop pass" : " loop passes") + ". Timer ticks as the player counts them.";
  } else {
    say() << image.name << ": no row is played twice within "
              << kLoopSearchLimit / 60'000'000'000 << " minutes; the file holds them without a loop\n";
    tags.notes = "No loop found within " + std::to_string(kLoopSearchLimit / 60'000'000'000) + " minutes.";
  }

  std::vector<std::uint8_t> file;
  try {
    file = drift::capture::writeVgm(capture);
  } catch (const std::invalid_argument& e) {
    say() << image.name << ": " << e.what() << "; no VGM written\n";
    return kInvalid;
  }
  writeOutput(request.output, file);
  return kOk;
}

// ---- render, roll, play: the song as sound and picture ---------------------

constexpr double kMaxFade = 60;

// What render, roll and play share.
struct SoundRequest {
  std::optional<std::string> image;
  std::string output;
  unsigned loops = 1;
  std::optional<double> seconds;
  double fade = 0;
  int rate = 48'000;
  std::optional<std::string> mute, solo;
  std::optional<std::string> title, author;
  double pixelsPerSecond = 20;
};

// The channels in the mix: --solo's (default all), less --mute's.
std::uint16_t heardChannels(const SoundRequest& request) {
  std::uint16_t heard = 0x1FF;
  std::string error;
  if (request.solo) {
    heard = drift::songsound::parseChannelList(*request.solo, error);
    if (!error.empty()) throw UsageError{"--solo " + *request.solo + ": " + error};
  }
  if (request.mute) {
    const std::uint16_t muted = drift::songsound::parseChannelList(*request.mute, error);
    if (!error.empty()) throw UsageError{"--mute " + *request.mute + ": " + error};
    heard = static_cast<std::uint16_t>(heard & ~muted);
  }
  return heard;
}

// What render and play take: a playable song image or a capture; nullopt
// when there is neither, with the reason said.
std::optional<SoundInput> playableInput(const std::optional<std::string>& path, const char* nothing) {
  auto input = loadSoundInput(path, nothing, true);
  if (!input) return std::nullopt;
  if (!input->capture && !playable(input->image, nothing)) return std::nullopt;
  return input;
}

// The tags of a capture's sound: the options', else the GD3 tag's, else the
// file's name and "unknown".
std::string captureTitle(const std::optional<std::string>& path, const drift::capture::CaptureFile& file) {
  if (!file.capture.tags.title.empty()) return file.capture.tags.title;
  return !path || *path == "-" ? "untitled" : fs::path(*path).stem().string();
}

std::string captureAuthor(const drift::capture::CaptureFile& file) {
  return file.capture.tags.author.empty() ? "unknown" : file.capture.tags.author;
}

// The image, checked: nullopt (with the problems said) when it is not one
// the player can play; a capture is named as such (roll draws songs only).
std::optional<Image> playableImage(const SoundRequest& request, const char* nothing) {
  Image image = loadImage(request.image);
  if (drift::capture::sniffCapture(image.bytes) != drift::capture::CaptureKind::None) {
    say() << image.name << ": a register capture (VGM, VGZ or DRO), not a song image; " << nothing
              << " (roll draws song images)\n";
    return std::nullopt;
  }
  if (!playable(image, nothing)) return std::nullopt;
  return image;
}

// How long the song plays before the fade: `loops` returns to the loop
// target, or --seconds. `run` receives the runner's view of the loop (its
// first return).
drift::songrun::Nanos songLength(const SoundRequest& request, const Image& image, drift::songrun::SongRun& run) {
  run = measureSong(image);
  if (request.seconds) return toNanos(*request.seconds);
  if (!run.returned()) {
    say() << image.name << ": no row is played twice within "
              << kLoopSearchLimit / 60'000'000'000 << " minutes; taking them without a loop\n";
    return run.end;
  }
  return loopsEnd(run, request.loops);
}

// How long a capture plays before the fade: to the loop's `loops`-th return
// (captureEnd), or --seconds.
drift::songrun::Nanos captureLength(const SoundRequest& request, const drift::capture::CaptureFile& file) {
  if (request.seconds) return toNanos(*request.seconds);
  const drift::songrun::Nanos end = drift::songsound::captureEnd(file, request.loops);
  if (end > toNanos(kMaxSeconds)) {
    char buf[200];
    if (file.loop) {
      std::snprintf(buf, sizeof buf, "--loops %u makes %.1f s of capture, more than the %.0f s one file holds; "
                    "ask for fewer loops or give --seconds", request.loops, static_cast<double>(end) / 1e9,
                    kMaxSeconds);
    } else {
      std::snprintf(buf, sizeof buf, "the capture plays %.1f s, more than the %.0f s one file holds; "
                    "give --seconds", static_cast<double>(end) / 1e9, kMaxSeconds);
    }
    throw UsageError{buf};
  }
  return end;
}

// A progress bar on standard error when it is a terminal, once the work has
// taken a second.
class Progress {
 public:
  explicit Progress(const char* what) : what_(what), shown_(isatty(STDERR_FILENO)) {}
  ~Progress() {
    if (drawn_) std::fputs("\r\x1b[K", stderr);
  }
  void update(double done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(std::clamp(done, 0.0, 1.0) * kWidth);
    std::string bar = "\r";
    bar.append(what_).append(" [");
    bar.append(static_cast<std::size_t>(filled), '#').append(static_cast<std::size_t>(kWidth - filled), '.');
    bar.append("] ").append(std::to_string(static_cast<int>(done * 100))).append("%");
    std::fputs(bar.c_str(), stderr);
    drawn_ = true;
  }

 private:
  const char* what_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

int runRender(const SoundRequest& request) {
  namespace audio = drift::audio;
  checkOutput(request.output, "WAV", {"wav", "flac"},
              "render writes WAV or FLAC as the name says, and WAV to - (standard output)");
  // A device (/dev/null) or standard output, whose name says nothing, gets WAV.
  audio::SoundFormat format = audio::SoundFormat::Wav;
  audio::soundFormatFor(request.output, format);
  if (!audio::formatTakesRate(format, request.rate)) {
    throw UsageError{"--rate " + std::to_string(request.rate) + ": a FLAC file takes rates up to 65,535 Hz, or "
                     "multiples of 10 up to 192,000 Hz; give another rate or write .wav"};
  }
  const std::uint16_t heard = heardChannels(request);
  const auto input = playableInput(request.image, "nothing rendered");
  if (!input) return kInvalid;
  if (request.output != files::kStandardStream) {
    const std::string why = files::checkWritable(request.output);
    if (!why.empty()) throw files::FileError(request.output, "cannot write: " + why);
  }

  drift::songsound::StreamOptions streamOptions;
  streamOptions.rate = request.rate;
  streamOptions.heard = heard;
  std::unique_ptr<drift::songsound::SongStream> stream;
  drift::songrun::Nanos body = 0;
  audio::SoundTags tags;
  if (input->capture) {
    const drift::capture::CaptureFile& file = *input->capture;
    body = captureLength(request, file);
    stream = std::make_unique<drift::songsound::SongStream>(file, streamOptions);
    tags.title = request.title.value_or(captureTitle(request.image, file));
    tags.artist = request.author.value_or(captureAuthor(file));
  } else {
    drift::songrun::SongRun run;
    body = songLength(request, input->image, run);
    stream = std::make_unique<drift::songsound::SongStream>(input->image.bytes, streamOptions);
    tags.title = request.title.value_or(songTitle(request.image, input->image));
    tags.artist = request.author.value_or(songAuthor(request.image));
  }
  tags.software = std::string("drift-song ") + DRIFT_VERSION;
  // A regular file is encoded straight into its temporary file as the
  // samples come; standard output, a pipe or a terminal gets the file whole
  // from memory at the end (libsndfile completes a WAV header by seeking).
  // Signals are caught before the temporary file exists, and until it is gone.
  const drift::stop::StopSignals signals;
  files::OutputFile out(request.output, io, files::OutputFile::Access::Seek);
  audio::OutputSink sink(out);
  Progress progress("rendering");
  drift::songsound::encodeStream(
      *stream, body, toNanos(request.fade), format, tags,
      [&](double share) {
        checkStop();
        progress.update(share);
      },
      &sink);
  checkStop();  // a signal since the last piece stops the file all the same
  out.commit();
  return kOk;
}

int runRoll(const SoundRequest& request) {
  checkOutput(request.output, "PNG", {"png"}, "roll draws a PNG picture");
  const auto image = playableImage(request, "no picture drawn");
  if (!image) return kInvalid;
  if (request.output != files::kStandardStream) {
    const std::string why = files::checkWritable(request.output);
    if (!why.empty()) throw files::FileError(request.output, "cannot write: " + why);
  }
  drift::songrun::SongRun run;
  const drift::songrun::Nanos end = songLength(request, *image, run);
  const drift::songsound::RollSong song = drift::songsound::playForRoll(image->bytes, end, run);
  drift::songsound::RollOptions options;
  options.pixelsPerSecond = request.pixelsPerSecond;
  options.title = request.title.value_or(songTitle(request.image, *image));
  const drift::songsound::RollPicture picture = drift::songsound::drawRoll(song, options);
  if (picture.layout.pixelsPerSecond < request.pixelsPerSecond) {
    say() << "the roll would be wider than " << options.maxWidth << " pixels; drawn at "
              << picture.layout.pixelsPerSecond << " pixels a second\n";
  }
  writeOutput(request.output, drift::image::encodePng(picture.pixels.data(), picture.width, picture.height));
  return kOk;
}

int runPlay(const SoundRequest& request, const std::vector<std::string>& paths, bool loopsGiven) {
  drift::songsound::PlayOptions options;
  options.stream.heard = heardChannels(request);
  options.loops = loopsGiven ? request.loops : 0;
  options.fade = toNanos(request.fade);
  if (request.seconds) options.seconds = toNanos(*request.seconds);

  // Each file is read when its turn comes and let go when it is done, so
  // that memory holds one file whatever the list; one that cannot be played
  // is said then and passed over, and the status says so at the end.
  // Standard input, which can be read once, is kept.
  std::vector<std::optional<std::string>> list(paths.begin(), paths.end());
  if (list.empty()) list.emplace_back();
  int failure = kOk;
  std::shared_ptr<const drift::songsound::PlayTrack> standardInput;
  auto load = [&](std::size_t index) -> std::shared_ptr<const drift::songsound::PlayTrack> {
    const std::optional<std::string>& path = list[index];
    const bool stdinPath = path && *path == files::kStandardStream;
    if (stdinPath && standardInput) return standardInput;
    std::optional<SoundInput> input;
    try {
      input = playableInput(path, "nothing played");
    } catch (const files::FileError& e) {
      say() << e.what() << "\n";
      failure = kIo;
      return nullptr;
    }
    if (!input) {
      if (failure == kOk) failure = kInvalid;
      return nullptr;
    }
    auto track = std::make_shared<drift::songsound::PlayTrack>();
    track->name = input->image.name;
    track->options = options;
    if (input->capture) {
      track->title = captureTitle(path, *input->capture);
      track->author = captureAuthor(*input->capture);
      track->capture = std::move(input->capture);
    } else {
      track->title = songTitle(path, input->image);
      track->author = songAuthor(path);
      const drift::songrun::SongRun run = measureSong(input->image);
      track->options.looping = run.returned();
      track->options.loopPosition = run.loopPosition;
      track->options.loopRow = run.loopRow;
      track->image = std::move(input->image.bytes);
    }
    if (stdinPath) standardInput = track;
    return track;
  };
#ifdef DRIFT_HAVE_SDL
  const drift::stop::StopSignals signals;
  const int status = drift::songtool::playOnSpeakers(list.size(), load, options.stream.rate);
  checkStop();  // the play has ended, the terminal restored
  return status != kOk ? status : failure;
#else
  (void)load;
  say() << "this build has no SDL2: play cannot reach the speakers; use render\n";
  return kInvalid;
#endif
}

int runExtract(const std::string& outputPath) {
  checkOutput(outputPath, "song image", {}, "");
  writeOutput(outputPath, {player::builtInSong, player::builtInSongSize});
  return kOk;
}

// std::cout (help, version, usage errors) written to file descriptor 1
// through a buffer of its own that keeps the first write error's errno.
class CoutBuffer : public std::streambuf {
 public:
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!flush()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  int sync() override { return flush() ? 0 : -1; }

 private:
  bool flush() {
    if (!pbase()) setp(buffer_, buffer_ + sizeof buffer_);
    for (const char* at = pbase(); at < pptr() && error_ == 0;) {
      const ssize_t put = ::write(STDOUT_FILENO, at, static_cast<std::size_t>(pptr() - at));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) error_ = errno;
      else at += put;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return error_ == 0;
  }
  char buffer_[4096];
  int error_ = 0;
};
CoutBuffer gCoutBuffer;

// Standard output, flushed and checked as the last thing, as coreutils do.
// A write error there (a full disk, /dev/full) is a file error, status 3,
// said as for a command's output through "-". A command that failed has
// said why (a failed write of its output included).
int flushStandardOutput(int status) {
  std::cout.flush();
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  int error = errno;
  if (gCoutBuffer.error() != 0) error = gCoutBuffer.error();
  if ((!failed && gCoutBuffer.error() == 0) || status != kOk) return status;
  say() << files::kStandardOutputName << ": cannot write"
            << (error != 0 ? std::string(": ") + std::strerror(error) : "") << "\n";
  return kIo;
}

int run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  const int status = flushStandardOutput(run(argc, argv));
  drift::stop::endBySignal();
  return status;
}

namespace {

int run(int argc, char** argv) {
  std::cout.rdbuf(&gCoutBuffer);
  CLI::App app{
      "drift-song: drift's song tool. It compiles song sources (.dsong) to song images and back,\n"
      "checks and describes images, and makes a song heard and seen: its chip's register writes\n"
      "as a VGM file (vgm), its sound as a WAV or FLAC file (render) or through the speakers\n"
      "(play), its notes as a piano roll picture (roll). info, render and play also take VGM,\n"
      "VGZ and DRO captures. Commands that take an IMAGE use the built-in song when none is\n"
      "given; wherever a file is named, - is standard input or output.",
      "drift-song"};
  drift::cli::setUp(app, "drift-song");
  app.set_version_flag("--version", std::string("drift-song ") + DRIFT_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Run drift-song COMMAND --help for a command's options and exit statuses: 0 for\n"
      "success, 1 for invalid input (a broken source, image or capture), 2 for a wrong\n"
      "command line, 3 for a file that cannot be read or written.");

  std::string source, output;
  std::optional<std::string> image, optionalOutput;

  auto* compile = app.add_subcommand("compile", "Compile a song source to a song image");
  compile->add_option("SRC", source, "The song source (.dsong; - for standard input)")->required();
  compile->add_option("-o,--output", output, "The image to write (- for standard output)")
      ->required()
      ->type_name("IMAGE");
  compile->footer(statuses("compiled", "the source has errors (each said as SRC:LINE:COLUMN: message)",
                           ", an image to standard output on a terminal",
                           "the source cannot be read or the image written, or they are one file"));

  auto* decompile = app.add_subcommand("decompile", "Write the source of a song image");
  decompile->add_option("IMAGE", image, kImageHelp);
  decompile->add_option("-o,--output", optionalOutput, "The source to write (default or -: standard output)")
      ->type_name("SRC");
  decompile->footer(statuses("decompiled", "the image is not valid (its broken rules said) or its source does not compile", "",
                             "the image cannot be read or the source written"));

  auto* check = app.add_subcommand(
      "check", "Check a song image: a 'valid' line, or every broken rule (on standard output)");
  check->add_option("IMAGE", image, kImageHelp);
  check->footer(statuses("the image is valid", "the image is not valid or its source does not compile", "", "the image cannot be read"));

  auto* extract = app.add_subcommand("extract", "Write the built-in song's image");
  extract->add_option("-o,--output", output, "The image to write (- for standard output)")
      ->required()
      ->type_name("IMAGE");
  extract->footer(statuses("written", "", ", an image to standard output on a terminal",
                           "the image cannot be written"));

  auto* info = app.add_subcommand(
      "info", "Describe an image (positions, patterns, tracks, events) or a capture (VGM, VGZ, DRO)");
  info->add_option("FILE", image, "The image, its source or a capture (default: the built-in song; - for standard input)");
  info->footer(statuses("described", "the image is not valid, its source does not compile, or the capture cannot be read as one", "",
                        "the file cannot be read"));

  VgmRequest vgmRequest;
  auto* vgm = app.add_subcommand(
      "vgm", "Record the chip's register writes as the player plays the song, as a VGM file");
  vgm->add_option("IMAGE", vgmRequest.image, kImageHelp);
  vgm->add_option("-o,--output", vgmRequest.output, "The VGM file to write (.vgm; - for standard output)")
      ->required()
      ->type_name("OUT.vgm");
  vgm->add_option("--loops", vgmRequest.loops, "Loop passes in the file, 1 to 1000, up to an hour of song (default 1)")
      ->type_name("N")
      ->transform(drift::cli::numberFrom(1, kMaxLoops, true));
  vgm->add_option("--title", vgmRequest.title, "The title in the tag (default: the song's own, else the file name)")
      ->type_name("TITLE");
  vgm->add_option("--author", vgmRequest.author, "The author in the tag (default: the song's own, else unknown)")
      ->type_name("NAME");
  vgm->footer(statuses("written", "the image is not valid or its source does not compile, or its run cannot be written as VGM", ", more than an hour of song, a name not ending in "
                       ".vgm, VGM to standard output on a terminal",
                       "the image cannot be read or the VGM file written"));

  SoundRequest sound;
  auto addImage = [&](CLI::App* sub) { sub->add_option("IMAGE", sound.image, kImageHelp); };
  auto addLength = [&](CLI::App* sub, const char* loopsHelp) {
    sub->add_option("--loops", sound.loops, loopsHelp)
        ->type_name("N")
        ->transform(drift::cli::numberFrom(1, kMaxLoops, true));
    sub->add_option("--seconds", sound.seconds, "A fixed length of song instead, up to 3600 (overrides --loops)")
        ->type_name("SECONDS")
        ->transform(drift::cli::numberFrom(0.001, kMaxSeconds));
  };
  auto addMix = [&](CLI::App* sub) {
    sub->add_option("--fade", sound.fade, "A fade-out of this many seconds after the end, up to 60 (default 0)")
        ->type_name("SECONDS")
        ->transform(drift::cli::numberFrom(0, kMaxFade));
    sub->add_option("--mute", sound.mute, "Channels left out of the mix, like 0,3-5 (channels 0 to 8)")
        ->type_name("CHANNELS");
    sub->add_option("--solo", sound.solo, "The only channels in the mix (less any --mute)")->type_name("CHANNELS");
  };

  auto* render = app.add_subcommand(
      "render", "Render a song or a capture (VGM, VGZ, DRO) as the chip sounds it, to a WAV or FLAC file");
  render->add_option("FILE", sound.image,
                     "The song image, its source or a capture (default: the built-in song; - for standard input)");
  render->add_option("-o,--output", sound.output, "OUT.wav or OUT.flac (by the extension; - for WAV on standard output)")
      ->required()
      ->type_name("OUT");
  addLength(render, "End at the loop target's N-th return, 1 to 1000, as vgm does: the first pass is loop 1 (default 1)");
  addMix(render);
  render->add_option("--rate", sound.rate, "Samples a second, 8000 to 192000 (default 48000; 49716: the chip's own)")
      ->type_name("HZ")
      ->transform(drift::cli::numberFrom(drift::songsound::kMinRate, drift::songsound::kMaxRate, true));
  render->add_option("--title", sound.title, "The title tag (default: the song's own, else the file name)")
      ->type_name("TITLE");
  render->add_option("--author", sound.author, "The artist tag (default: the song's own, else unknown)")
      ->type_name("NAME");
  render->footer(statuses("rendered", "the image is not valid, its source does not compile or the capture cannot be read; an error of the encoder",
                          ", more than an hour of sound, a name not ending in .wav or .flac, a rate FLAC cannot "
                          "hold, WAV to standard output on a terminal",
                          "the input cannot be read or the output written"));

  std::vector<std::string> playFiles;
  auto* play = app.add_subcommand(
      "play", "Play songs and captures through the speakers in turn, with keys and a level meter");
  play->add_option("FILE", playFiles,
                   "Song images, their sources or captures (VGM, VGZ, DRO) to play in turn (default: the built-in song; - for "
                   "standard input)");
  addLength(play, "End at the loop target's N-th return, 1 to 1000 (default: play on until q)");
  addMix(play);
  play->footer("Keys: space pauses and resumes; n or right arrow, p or left arrow: the next, the\n"
               "previous position (a capture: file); > and <: the next, the previous file;\n"
               "q, Esc or Ctrl-C quits.\n\n" +
               statuses("played", "a file is not a valid image, a source that compiles or a readable capture (the others are played); no "
                        "audio device can be opened; a build without sound",
                        "", "a file cannot be read (the others are played)"));

  auto* roll = app.add_subcommand("roll", "Draw the song's piano roll as a PNG picture");
  addImage(roll);
  roll->add_option("-o,--output", sound.output, "The PNG file to write (.png; - for standard output)")
      ->required()
      ->type_name("OUT.png");
  addLength(roll, "End at the loop target's N-th return, 1 to 1000, as vgm does (default 1)");
  roll->add_option("--pps", sound.pixelsPerSecond, "Pixels a second across, 1 to 1000 (default 20; wider than 20000 "
                   "pixels shrinks)")
      ->type_name("N")
      ->transform(drift::cli::numberFrom(1, 1000));
  roll->add_option("--title", sound.title, "The title at the top (default: the song's own, else the file name)")
      ->type_name("TITLE");
  roll->footer(statuses("drawn", "the image is not valid or its source does not compile, or it is a capture (roll draws songs)",
                        ", more than an hour of song, a name not ending in .png, PNG to standard output on a "
                        "terminal",
                        "the image cannot be read or the picture written"));

  for (auto* sub : {compile, decompile, check, extract, info, vgm, render, play, roll}) sub->group("Commands");

  // The first word that is not a flag names the command (the top-level
  // flags take no value); CLI11 alone would only say that one is missing.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() > 1 && arg.starts_with("-")) continue;
    if (std::find(std::begin(kSubcommands), std::end(kSubcommands), arg) == std::end(kSubcommands)) {
      say() << "unknown command '" << arg.substr(0, 40) << (arg.size() > 40 ? "..." : "")
                << "'; the commands are compile, decompile, check, info, extract, vgm, render, play and roll\n"
                   "Run 'drift-song --help' for help.\n";
      return kUsage;
    }
    break;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return e.get_exit_code() == 0 ? kOk : kUsage;
  }

  try {
    if (*compile) return runCompile(source, output);
    if (*decompile) return runDecompile(image, optionalOutput);
    if (*check) return runCheck(image);
    if (*extract) return runExtract(output);
    if (*info) return runInfo(image);
    if (*vgm) return runVgm(vgmRequest);
    if (*render) return runRender(sound);
    if (*roll) return runRoll(sound);
    if (*play) return runPlay(sound, playFiles, play->count("--loops") > 0);
  } catch (const UsageError& e) {
    say() << e.message << "\n";
    return kUsage;
  } catch (const Stopped&) {
    return 128 + drift::stop::stopSignal();
  } catch (const files::FileError& e) {
    say() << e.what() << "\n";
    return kIo;
  } catch (const std::bad_alloc&) {
    say() << "out of memory\n";
    return kInvalid;
  } catch (const std::exception& e) {
    // A library's error (libsndfile, libsoxr, libpng).
    say() << e.what() << "\n";
    return kInvalid;
  }
  return kUsage;
}

}  // namespace
