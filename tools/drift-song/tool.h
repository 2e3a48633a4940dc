// What drift-song's commands share: the files of the run, the song or
// capture a command takes, how it speaks, and how a command is added to the
// program (main.cpp dispatches; one file per command or group of commands).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture_reader.h"
#include "exit_status.h"
#include "files.h"
#include "songlib.h"
#include "songrun.h"

namespace drift::songtool {

namespace cli = drift::cli;

// ---- commands ----------------------------------------------------------------

// A command of drift-song: its subcommand, whose options are bound to the
// command's own request, and what runs it once the command line is read.
struct Command {
  CLI::App* app;
  std::function<int()> run;
};
using Commands = std::vector<Command>;

// Each adds its commands to `app`, in the order help lists them.
void addSourceCommands(CLI::App& app, Commands& commands);  // compile, decompile, check, extract
void addInfoCommand(CLI::App& app, Commands& commands);     // info
void addVgmCommand(CLI::App& app, Commands& commands);      // vgm
void addSoundCommands(CLI::App& app, Commands& commands);   // render, play, roll
void addBankCommands(CLI::App& app, Commands& commands);    // new, instruments, audition
void addImportCommand(CLI::App& app, Commands& commands);   // import

// A command's "Exit status:" help (src/cli/exit_status.h): 0 with `ok`; 1
// with `failed` after the write errors every command may meet; 2 with the
// command's own `usage` faults after the shared ones (", more than an hour
// of song"), then the faults of its `input` ("the image cannot be read or is
// not valid").
std::string statuses(const std::string& ok, const std::string& usage, const std::string& input,
                     const std::string& failed = "");

// ---- faults --------------------------------------------------------------------

// A usage error, thrown: status 2, said after the program's name.
struct UsageError {
  std::string message;
};

// A command stopped by SIGINT, SIGTERM or SIGHUP (drift::stop): thrown where
// the command looks at the note, so that on the way out its temporary output
// file is removed and the terminal restored; main then ends by the signal.
struct Stopped {};
void checkStop();

// A message where no file is involved: "drift-song: ...".
std::ostream& say();
// A message about a file's content, as compilers write it, at the start of
// the line: "NAME: error: ...", "NAME: warning: ...", "NAME: note: ...".
std::ostream& fault(const std::string& name);
std::ostream& warning(const std::string& name);
std::ostream& note(const std::string& name);

// ---- files -------------------------------------------------------------------

// The files of this run: "-" is standard input or output, and no output may
// overwrite an input.
files::CommandFiles& io();

// Where a command writes a file of one format (`what`: "WAV", "PNG"): not
// to standard output on a terminal, and not under a name that says another
// format (`extensions`; none for song images, which have no name of their
// own). `writes` says what the command writes, for the message.
void checkOutput(const std::string& path, const char* what, std::initializer_list<std::string_view> extensions,
                 const char* writes);
// The output written whole; a signal while it is written leaves no file.
void writeOutput(const std::string& path, std::span<const std::uint8_t> bytes);
void writeStdout(std::string_view text);
std::span<const std::uint8_t> asBytes(std::string_view s);

// ---- songs and captures ---------------------------------------------------------

inline constexpr std::size_t kMaxSourceBytes = song::kMaxSourceFileBytes;
// A capture's file may hold as much as its contents may inflate to.
inline constexpr std::size_t kMaxCaptureBytes = capture::CaptureLimits{}.maxInflated;
inline constexpr const char* kImageHelp =
    "The image or its source (.dsong) (default: the built-in song; - for standard input)";
// A song that has not come back to a row it played by then is recorded this
// far, without a loop.
inline constexpr std::uint64_t kLoopSearchLimit = 3600 * songrun::kSecond;
inline constexpr unsigned kMaxLoops = 1000;
// Of song in one VGM, render or roll (a render's fade aside).
inline constexpr double kMaxSeconds = 3600;

// An image to work on: the bytes and the name used in messages.
struct Image {
  std::string name;
  // The image; from a source (isSongSource), the compiled image or nothing.
  // An image file's bytes stay as read, cut at kMaxImageFileBytes.
  std::vector<std::uint8_t> bytes;
  bool source = false;
  // Title, author and comment: a source's own, an image's from its lead-in.
  song::SongTags tags;
  // Every broken rule of the image or its source, as song::takeSongFile
  // says it: "NAME:LINE:COLUMN: error: message" or "NAME:0xOFFSET: error: message".
  std::vector<std::string> problems;
};

// The image at `path`, or the built-in one when no path is given.
Image loadImage(const std::optional<std::string>& path);

// A song image, checked: false (with the problems said) when it is not one
// the player can play; `nothing` ("no VGM written") ends the verdict line.
bool playable(const Image& image, const char* nothing);

// A file for info, render or play: a song image, or a capture read by
// src/capture (then `image` holds only the name).
struct SoundInput {
  Image image;
  std::optional<capture::CaptureFile> capture;
};

// The built-in song without a path. A file that begins as a capture does is
// read as one, up to kMaxCaptureBytes; anything else is a song image or
// source, capped as everywhere. nullopt when a capture cannot be read, with
// the reader's error after the file's name and `nothing` ("nothing
// rendered"). With `notes`, what the reader left out is said on standard
// error, once each.
std::optional<SoundInput> loadSoundInput(const std::optional<std::string>& path, const char* nothing, bool notes);

// What render and play take: a playable song image or a capture; nullopt
// when there is neither, with the reason said.
std::optional<SoundInput> playableInput(const std::optional<std::string>& path, const char* nothing);

// ---- a song made here, heard (sound_commands.cpp) ------------------------------

// `seconds` of a valid image into the WAV or FLAC file `output` (by its
// name; WAV for -), or through the speakers: the exit status.
int renderSong(const std::vector<std::uint8_t>& image, double seconds, const std::string& output,
               const std::string& title, const std::string& author);
int playSong(const std::vector<std::uint8_t>& image, double seconds, const std::string& title,
             const std::string& author);

// ---- a song's time ---------------------------------------------------------------

// "12672 ticks, 166.729 s (2:46.729)"
std::string ticksAndTime(const songrun::Mark& m);
// "position 2, row 16": where the loop goes back to.
std::string rowName(const songrun::SongRun& run);
songrun::Nanos toNanos(double seconds);

// The song run to its loop target's first return, which is all that is ever
// gathered to measure it (or kLoopSearchLimit without a return).
songrun::SongRun measureSong(const Image& image);

// Where the loop target's `loops`-th return comes, from the measured first
// pass and loop: once returned to, the song repeats row for row. Refused
// (a usage error) beyond kMaxSeconds, before any of that is played.
songrun::Nanos loopsEnd(const songrun::SongRun& run, unsigned loops, bool secondsFlag = true);

// The song's own title: the built-in song's, else its source's or its
// image's lead-in's (song::tagsOfImage), else the file's name ("untitled"
// for standard input). The author: the built-in song's, else the song's own,
// else "unknown".
std::string songTitle(const std::optional<std::string>& path, const Image& image);
std::string songAuthor(const std::optional<std::string>& path, const Image& image);

}  // namespace drift::songtool
