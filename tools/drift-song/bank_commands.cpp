// new, instruments and audition: a first song to edit, and the instrument
// bank (src/songlib/instrument_bank.h) listed and heard.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "instrument_bank.h"
#include "new_song.h"
#include "tool.h"

namespace drift::songtool {

namespace {

namespace fs = std::filesystem;

// How long audition holds its note, and how long it sounds in all: the
// release after SetVolume:0 is cut by the volume, so the rest is the tail
// a struck sound still has.
constexpr int kAuditionHoldRows = 20;  // at 6 ticks a row, 50 ticks a second: 2.4 s
// The 0.6 s left after the 2.4 s hold is the tail; renderSong and playSong take this as the whole
// length, so anything still sounding after 3 s is cut.
constexpr double kAuditionSeconds = 3.0;

// Filled by the options of all three subcommands through one shared object: new uses only output,
// and audition uses the rest.
struct BankRequest {
  std::string output;
  std::string name;
  // Empty when --note is not given; runAudition then takes the instrument's own note.
  std::optional<std::string> note;
  // Set means a file is written; unset means the speakers, whether or not --play was given.
  std::optional<std::string> auditionOutput;
  bool play = false;
};

// "A-4", "C#3": a note of the song format, octaves 0..7.
bool isNote(const std::string& note) {
  // Naturals are written with '-' and sharps with '#', and there are no flats, so "Db4" is not a
  // note.
  static constexpr std::array<std::string_view, 12> kNames = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                             "F#", "G-", "G#", "A-", "A#", "B-"};
  // "C#3" passes: three characters, octave '3' within 0..7, and "C#" is in the table. "C-8" fails
  // on the octave, and "C4" fails on the length.
  return note.size() == 3 && note[2] >= '0' && note[2] <= '7' &&
         std::find(kNames.begin(), kNames.end(), note.substr(0, 2)) != kNames.end();
}

int runNew(const std::string& output) {
  checkOutput(output, "song source", {"dsong"}, "new writes a song source");
  // Standard output is no file that could be overwritten, so "-" skips the existence check.
  if (output != files::kStandardStream) {
    std::error_code ec;
    // symlink_status also counts a dangling symbolic link as existing, so new never writes through
    // one.
    if (fs::exists(fs::symlink_status(output, ec))) {
      throw UsageError{"-o " + output + ": the file exists; new never overwrites a file: name another"};
    }
  }
  writeOutput(output, asBytes(kNewSongSource));
  return cli::kSuccess;
}

int runInstruments() {
  std::string out;
  std::string_view family;
  // A family's header is written each time the family changes, so the bank must list a family's
  // instruments together or its header repeats.
  for (const song::BankInstrument& b : song::instrumentBank()) {
    if (b.family != family) {
      family = b.family;
      // A blank line goes before every header but the first.
      out.append(out.empty() ? "" : "\n").append(family).append(":\n");
    }
    char line[200];
    // The %.*s conversions take string_views, which need not end in a null; a line longer than 199
    // characters is cut by snprintf.
    std::snprintf(line, sizeof line, "  %-15.*s %-16.*s %.*s  %.*s\n", static_cast<int>(b.key.size()), b.key.data(),
                  static_cast<int>(b.name.size()), b.name.data(), static_cast<int>(b.note.size()), b.note.data(),
                  static_cast<int>(b.about.size()), b.about.data());
    out += line;
  }
  out += "\nIn a song source: 'instrument 1' then '  bank warm-bass' on the next line.\n"
         "Hear one: drift-song audition NAME [--note C-3] [-o NAME.wav].\n";
  writeStdout(out);
  return cli::kSuccess;
}

// The song audition plays: instrument 1 from the bank, one note held, then silence.
std::string auditionSource(const song::BankInstrument& b, const std::string& note) {
  // Row 00 strikes the note with instrument 01, and row kAuditionHoldRows rests ('---') with
  // SetVolume:0, which ends the hold.
  return "drift-song 1\ntitle \"" + std::string(b.name) + "\"\nauthor \"drift's instrument bank\"\n"
         "instrument 1\n  bank " + std::string(b.key) + "\norder 0\npattern 0\n00 | " + note + " 01\n" +
         std::to_string(kAuditionHoldRows) + " | --- .. SetVolume:0\n";
}

int runAudition(const BankRequest& request) {
  const song::BankInstrument* b = song::findBankInstrument(request.name);
  // The name is cut to 40 characters so that a long argument cannot flood the message.
  if (!b) throw UsageError{"the bank has no instrument '" + request.name.substr(0, 40) + "'; 'drift-song instruments' lists them"};
  const std::string note = request.note.value_or(std::string(b->note));
  // The note is checked before it goes into the source text, so that a bad one is a usage error
  // (status 2) and not a compile failure (status 1).
  if (!isNote(note)) throw UsageError{"--note " + note.substr(0, 40) + ": a note is C-4, C#4 ... B-4, octave 0 to 7"};
  if (request.play && request.auditionOutput) throw UsageError{"--play and -o: give one (the speakers, or a file)"};
  const song::CompileResult compiled = song::compileSource(auditionSource(*b, note));
  // The source is built from the bank alone once the note is checked, so a failure here is the
  // tool's, not the user's; only the first error is said.
  if (!compiled.ok()) {
    say() << "the audition of " << b->key << " does not compile: " << compiled.errors.front().message << "\n";
    return cli::kFailure;
  }
  const std::string title = std::string(b->name) + " (" + note + ")";
  if (request.auditionOutput) {
    return renderSong(compiled.image, kAuditionSeconds, *request.auditionOutput, title, "drift's instrument bank");
  }
  return playSong(compiled.image, kAuditionSeconds, title, "drift's instrument bank");
}

}  // namespace

void addBankCommands(CLI::App& app, Commands& commands) {
  // Each subcommand's lambda keeps the shared request alive until after parsing, when the chosen
  // command runs.
  const auto request = std::make_shared<BankRequest>();

  auto* make = app.add_subcommand("new", "Write a first song source to edit: bank instruments, bass, lead, drums");
  make->add_option("-o,--output", request->output, "The song source to write (.dsong; never over a file)")
      ->required()
      ->type_name("OUT.dsong");
  make->footer(statuses("written", ", a file of that name exists already, a name not ending in .dsong",
                        "the source cannot be made where it is named"));
  commands.push_back({make, [request] { return runNew(request->output); }});

  auto* list = app.add_subcommand("instruments", "List the instrument bank: the names a song's 'bank' line takes");
  list->footer(statuses("listed", "", "none"));
  commands.push_back({list, [] { return runInstruments(); }});

  auto* audition = app.add_subcommand("audition", "Hear an instrument of the bank: one note held, 3 seconds");
  audition->add_option("NAME", request->name, "The instrument, as 'drift-song instruments' lists it")->required();
  audition->add_option("--note", request->note, "The note, C-0 to B-7 (default: the instrument's own, like C-4)")
      ->type_name("NOTE");
  audition->add_flag("--play", request->play, "Through the speakers (the default without -o)");
  audition->add_option("-o,--output", request->auditionOutput, "A WAV or FLAC file instead (- for WAV on standard output)")
      ->type_name("OUT");
  audition->footer(statuses("heard or written",
                            ", an instrument the bank has not, a note that is none, --play with -o, a name not "
                            "ending in .wav or .flac",
                            "the output cannot be made where it is named", "no audio device can be opened"));
  // The lambda reads the request only when it runs, after CLI11 has filled it.
  commands.push_back({audition, [request] { return runAudition(*request); }});
}

}  // namespace drift::songtool
