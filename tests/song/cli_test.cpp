// drift-song and songc as a user runs them: exit codes, where the output
// goes, and that nothing is written when something is wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "built_in_song.h"
#include "capture_reader.h"
#include "cli_rig.h"
#include "songrun.h"

namespace {

namespace fs = std::filesystem;
using namespace drift::testing;
using Bytes = std::vector<std::uint8_t>;

// A song source with one row: the header line, an order of pattern 0, and row 00 playing C-4 on
// instrument 01 with SetSpeed:6. Its header line "drift-song 1\n" is 13 characters, which the
// lead-in test cuts off with substr(13).
const std::string kValidSource = "drift-song 1\norder 0\npattern 0\n00 | C-4 01 SetSpeed:6\n";

// The fixture for drift-song and songc. Each test gets a fresh scratch directory from CliTest, so
// a listing of it can show exactly what a command left behind.
class SongCli : public CliTest {
 protected:
  // Runs the drift-song program with no environment prefix. With an empty `input` the command
  // inherits the test's standard input.
  Outcome song(const std::vector<std::string>& args, const std::string& input = "") {
    return run(DRIFT_SONG_PATH, args, input);
  }

  // The names in the directory, to see that nothing else (a temporary file) is left.
  std::vector<std::string> files() const {
    // run removes its own stdout and stderr capture files before returning, so they never appear
    // here.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // The directory iterator gives no fixed order, so the names are sorted before tests compare
    // them with alphabetical lists.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Every wrong usage: status 2, the first line of the message exactly (the
// second points to the command's help), and nothing written.
TEST_F(SongCli, UsageErrorsExitWithTwoSayingTheRule) {
  // An absolute path in the scratch directory. Error messages that quote an output name are built
  // from it, and any file a case wrongly wrote would show up in files().
  const std::string a = at("a");
  // Each case pairs an argument list with the exact first line of standard error.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{}, "drift-song: a command is required: compile, decompile, check, extract, info, vgm, render, play, roll, "
           "new, instruments, audition or import"},
      {{"bogus", "x.img"}, "drift-song: unknown command 'bogus'; the commands are compile, decompile, check, "
                           "extract, info, vgm, render, play, roll, new, instruments, audition and import"},
      {{"--frobnicate"}, "drift-song: unknown option '--frobnicate'"},
      {{"compile"}, "drift-song: SRC is required"},
      {{"compile", a + ".dsong"}, "drift-song: -o/--output is required"},
      {{"compile", "-o", a + ".img"}, "drift-song: SRC is required"},
      {{"check", "--frobnicate"}, "drift-song: unknown option '--frobnicate'"},
      {{"render", "--frobnicate"}, "drift-song: unknown option '--frobnicate'"},
      {{"extract"}, "drift-song: -o/--output is required"},
      {{"info", "a.img", "b.img"}, "drift-song: unexpected argument 'b.img'"},
      {{"vgm"}, "drift-song: -o/--output is required"},
      {{"vgm", "-o", a + ".vgm", "--loops", "0"}, "drift-song: --loops: must be a whole number from 1 to 1000"},
      {{"vgm", "-o", a + ".vgm", "--loops", "many"}, "drift-song: --loops: must be a whole number from 1 to 1000"},
      {{"vgm", "-o", a + ".vgm", "--loops"}, "drift-song: --loops needs a value (N)"},
      {{"vgm", "-o", a + ".vgm", "-o", a + ".vgm"}, "drift-song: -o/--output may be given once"},
      {{"render", "-o", a + ".wav", "--seconds", "-1"}, "drift-song: --seconds: must be a number from 0.001 to 3600"},
      {{"render", "-o", a + ".wav", "--rate", "50.5"},
       "drift-song: --rate: must be a whole number from 8000 to 192000"},
      {{"roll", "-o", a + ".png", "--pps", "0"}, "drift-song: --pps: must be a number from 1 to 1000"},
      // A name that says another format than the file's.
      {{"render", "-o", a + ".mp3"}, "drift-song: -o " + a + ".mp3: the file name must end in .wav or .flac (in any "
                                     "case); render writes WAV or FLAC as the name says, and WAV to - (standard "
                                     "output)"},
      {{"render", "-o", a}, "drift-song: -o " + a + ": the file name must end in .wav or .flac (in any case); render "
                            "writes WAV or FLAC as the name says, and WAV to - (standard output)"},
      {{"roll", "-o", a + ".jpg"},
       "drift-song: -o " + a + ".jpg: the file name must end in .png (in any case); roll draws a PNG picture"},
      {{"vgm", "-o", a + ".vgz"},
       "drift-song: -o " + a + ".vgz: the file name must end in .vgm (in any case); vgm writes a VGM file, "
       "uncompressed"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Joins the arguments, each with a trailing space, only to name the failing case in the trace.
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    const Outcome r = song(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    // When standard error has no newline, find gives npos and substr keeps the whole text. Either
    // way only the first line is compared, so the help hint on the second line can change freely.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
  }
  // Every case failed before writing anything, so not even a partial output file exists.
  EXPECT_TRUE(files().empty());
  // Any case of the right extension is the format's name; so is a device,
  // which has no name to say otherwise.
  EXPECT_EQ(song({"vgm", "-o", a + ".VGM"}).status, 0);
  // A mixed-case .Png also counts as PNG. The second of song is kept on the command line here too.
  EXPECT_EQ(song({"roll", "--seconds", "1", "-o", a + ".Png"}).status, 0);
  // /dev/null has no .wav ending but is accepted because it is a device. It lies outside the
  // scratch directory, so files() does not list it.
  EXPECT_EQ(song({"render", "--seconds", "0.1", "--rate", "8000", "-o", "/dev/null"}).status, 0);
  // Only the two accepted outputs were written; the /dev/null run left nothing here.
  EXPECT_EQ(files(), (std::vector<std::string>{"a.Png", "a.VGM"}));
}

// A terminal shows bytes, it does not keep them: a command writing a binary
// file does not write it to standard output there (as gzip refuses); text
// goes.
TEST_F(SongCli, BinaryOutputIsNotWrittenToATerminal) {
  // The shared middle of each refusal. Each case appends the name of the format it would have
  // shown.
  const std::string refusal = ": standard output is a terminal, which would show the ";
  const struct {
    // The arguments are one string because runOnTerminal hands the whole command to sh.
    const char* args;
    int status;
    std::string error;
  } cases[] = {
      {"render --seconds 0.1 --rate 8000 -o -", 2, "drift-song: -o -" + refusal + "WAV file's bytes"},
      {"roll --seconds 1 -o -", 2, "drift-song: -o -" + refusal + "PNG file's bytes"},
      {"vgm -o -", 2, "drift-song: -o -" + refusal + "VGM file's bytes"},
      {"extract -o -", 2, "drift-song: -o -" + refusal + "song image file's bytes"},
      {"decompile -o -", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Standard input comes from /dev/null, so no command can read from or wait on the test's own
    // input.
    const Outcome r = runOnTerminal(quote(DRIFT_SONG_PATH) + " " + c.args + " </dev/null", path("err"));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, c.error.size()), c.error);
    if (c.status == 0) {
      EXPECT_NE(r.out.find("drift-song 1"), std::string::npos) << "the source on the terminal";
    } else {
      // A refused binary output puts nothing at all on the terminal.
      EXPECT_EQ(r.out, "");
    }
  }
}

// The top-level help, each command's help with its exit statuses, play's keys, and the version
// text.
TEST_F(SongCli, HelpNamesTheProgramItsValuesAndEachCommandsStatuses) {
  Outcome r = song({"--help"});
  EXPECT_EQ(r.status, 0);
  // The leading newline makes "Usage:" start a line of its own, after the description.
  EXPECT_NE(r.out.find("\nUsage: drift-song [OPTIONS] COMMAND\n"), std::string::npos) << r.out;
  for (const char* part : {"compile", "check", "info", "vgm", "render", "play", "roll", "captures"}) {
    // Only the text before "Usage:" is searched. If "Usage:" were missing, find gives npos and the
    // whole output is searched.
    EXPECT_NE(r.out.substr(0, r.out.find("Usage:")).find(part), std::string::npos) << "description: " << part;
  }
  // Each command's statuses (src/cli/exit_status.h), and only those: 1 for
  // an output that fails as it is written, 2 for a wrong command line or input.
  const struct {
    // The subcommand whose --help is run.
    const char* command;
    // Its usage line, expected exactly, between newlines.
    const char* usage;
    // Fragments that must appear in the text after "Exit status:". Some are whole entries like "0
    // compiled", others just words of a longer entry.
    std::vector<std::string> statuses;
  } commands[] = {
      {"compile", "drift-song compile -o IMAGE SRC",
       {"0  compiled", "1  writing an output failed", "2  a wrong", "errors (each said as"}},
      {"decompile", "drift-song decompile [OPTIONS] [IMAGE]", {"0  decompiled", "1  writing an output", "is not valid"}},
      {"check", "drift-song check [IMAGE]", {"0  the image is valid", "1  writing an output", "is not valid"}},
      {"extract", "drift-song extract -o IMAGE", {"0  written", "memory", "2  a wrong"}},
      {"info", "drift-song info [FILE]",
       {"0  described", "1  writing an output", "the image is not valid, its source does not"}},
      {"vgm", "drift-song vgm -o OUT.vgm [OPTIONS] [IMAGE]", {"0  written", "1  writing an output", "is not valid"}},
      {"render", "drift-song render [OPTIONS] [FILE]",
       {"0  rendered", "1  writing an output", "error of the encoder", "is not a valid image"}},
      {"play", "drift-song play [OPTIONS] [FILE...]", {"0  played", "audio device", "2  a wrong"}},
      {"roll", "drift-song roll -o OUT.png [OPTIONS] [FILE]", {"0  drawn", "1  writing an output", "is not a valid image"}},
      {"new", "drift-song new -o OUT.dsong", {"0  written", "1  writing an output", "exists already"}},
      {"instruments", "drift-song instruments", {"0  listed", "1  writing an output", "2  a wrong"}},
      {"audition", "drift-song audition [OPTIONS] NAME", {"0  heard or written", "audio device", "the bank has not"}},
      {"import", "drift-song import -o OUT.dsong [OPTIONS] FILE", {"0  imported", "1  writing an output", "0xOFFSET"}},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.command);
    r = song({c.command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(std::string("\nUsage: ") + c.usage + "\n"), std::string::npos) << r.out;
    // Type and constraint tags from an argument parser's default help must not show. The leading
    // space in " INT" keeps it from matching inside a longer word.
    for (const char* tag : {"TEXT", " INT", "UINT", "FLOAT", "REQUIRED", " in [", "check:"}) {
      EXPECT_EQ(r.out.find(tag), std::string::npos) << tag;
    }
    // If "Exit status:" is missing, find gives npos and substr throws std::out_of_range, which
    // fails the test as an exception.
    const std::string statuses = r.out.substr(r.out.find("Exit status:\n"));
    for (const std::string& status : c.statuses) EXPECT_NE(statuses.find(status), std::string::npos) << status;
    // No command lists a status 3; the two-space layout matches entries such as "0  compiled".
    EXPECT_EQ(statuses.find("  3  "), std::string::npos);
  }
  // play is used by its keys: its help names them.
  r = song({"play", "--help"});
  // Fragments of play's help about pausing, skipping, the > and < keys, and quitting.
  for (const char* key : {"space pauses", "n or right arrow", "> and <", "q, Esc or Ctrl-C quits"}) {
    EXPECT_NE(r.out.find(key), std::string::npos) << key;
  }
  r = song({"--version"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 matches only at the very start, so the version text must begin with
  // "drift-song ".
  EXPECT_EQ(r.out.rfind("drift-song ", 0), 0u) << r.out;
  // The license line must be a whole line of the version output.
  EXPECT_NE(r.out.find("\nMIT License; the VGA glyph table comes from Px IBM VGA8 by VileR, CC BY-SA 4.0\n"),
            std::string::npos) << r.out;
}

// A write error on standard output (/dev/full) is a failure of the work (1),
// said the same way whatever wrote there: help, a report, a command's output.
// An output file on a full device fails the same way.
TEST_F(SongCli, WriteErrorsOnStandardOutputAreReported) {
  // Help, reports, and the binary output of render all go to standard output here. The last one
  // writes to stdout through -o -.
  const char* const cases[] = {
      "--help", "--version", "check --help", "check", "info", "decompile", "decompile -o -",
      "render --seconds 0.5 -o -",
  };
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    // The redirection to /dev/full is done by an inner sh. That redirect replaces the capture file
    // run gives that sh, and run quotes the -c string into a single word.
    const Outcome r = run("/bin/sh", {"-c", quote(DRIFT_SONG_PATH) + " " + args + " >/dev/full"});
    EXPECT_EQ(r.status, 1);
    // The exact same message for every case, naming standard output rather than the device.
    EXPECT_EQ(r.err, "(standard output): error: cannot write: No space left on device\n");
  }
  // An output file named with -o that sits on a full device fails with status 1. This time the
  // error names the path.
  const Outcome r = song({"extract", "-o", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  // This time the path comes first, where standard output was named "(standard output)" above.
  EXPECT_EQ(r.err, "/dev/full: error: cannot write: No space left on device\n");
}

// A successful command ends cleanly: nothing on standard error, status 0,
// however the C++ library flushes its streams after main (under
// AddressSanitizer a buffer gone before that flush crashes every command).
TEST_F(SongCli, SuccessfulCommandsEndCleanly) {
  // Commands that succeed without writing any file.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"}, {"--help"}, {"check"}, {"info", "--help"}}) {
    SCOPED_TRACE(args.front());
    const Outcome r = song(args);
    EXPECT_EQ(r.status, 0);
    // Any text from a crash or sanitizer report at exit would land here and fail the test.
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.out.empty());
  }
}

// An input that cannot be read and an output that cannot be made where it is
// named are both refused before any work: status 2, the file named first.
TEST_F(SongCli, FilesThatCannotBeReadOrMadeExitWithTwo) {
  // A valid source, so the case compiling it to noDir fails only because of its output.
  spit(path("ok.dsong"), kValidSource);
  const std::string missing = path("missing").string();
  // A path whose parent directories do not exist, so no output can be created there.
  const std::string noDir = path("no/such/dir/out").string();
  const std::vector<std::vector<std::string>> cases = {
      {"compile", missing, "-o", path("out.img").string()},
      {"compile", path("ok.dsong").string(), "-o", noDir},
      {"decompile", missing},
      {"check", missing},
      {"info", missing},
      {"check", dir_.string()},  // a directory
      {"extract", "-o", noDir},
      {"vgm", "-o", noDir + ".vgm"},
      {"render", "--seconds", "1", "-o", noDir + ".wav"},
      {"roll", "--seconds", "1", "-o", noDir + ".png"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const Outcome r = song(args);
    EXPECT_EQ(r.status, 2) << r.err;
    // Every failing path in the cases lies under dir_, so standard error starting with dir_ shows
    // the file is named first.
    EXPECT_EQ(r.err.rfind(dir_.string(), 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": error: cannot"), std::string::npos) << r.err;
  }
  // No output was made, so only the prepared source is left.
  EXPECT_EQ(files(), std::vector<std::string>{"ok.dsong"});
}

TEST_F(SongCli, CompileErrorsWriteNothing) {
  spit(path("bad.dsong"), "drift-song 1\norder 0\npattern 0\n00 | C-8 01\n01 | X-4 01\n");
  spit(path("kept.img"), "old");
  const Outcome r = song({"compile", path("bad.dsong").string(), "-o", path("kept.img").string()});
  EXPECT_EQ(r.status, 2);
  // As a compiler says them, at the start of the line.
  EXPECT_EQ(r.err.rfind(path("bad.dsong").string() + ":4:6: error: octave 8", 0), 0u) << r.err;
  EXPECT_TRUE(startsALine(r.err, path("bad.dsong").string() + ":5:6: error: note 'X-4'")) << r.err;
  // A failed compile leaves an existing output untouched.
  EXPECT_EQ(slurp(path("kept.img")), "old");
  // It does not create a new output either.
  EXPECT_EQ(song({"compile", path("bad.dsong").string(), "-o", path("new.img").string()}).status, 2);
  // Neither run left a new or temporary file.
  EXPECT_EQ(files(), (std::vector<std::string>{"bad.dsong", "kept.img"}));
}

TEST_F(SongCli, CompileDecompileCheckInfo) {
  spit(path("a.dsong"), kValidSource);
  ASSERT_EQ(song({"compile", path("a.dsong").string(), "-o", path("a.img").string()}).status, 0);
  Outcome r = song({"check", path("a.img").string()});
  EXPECT_EQ(r.status, 0);
  // The report line carries the image's size as the file system gives it.
  EXPECT_EQ(r.out, path("a.img").string() + ": valid song image, " +
                       std::to_string(fs::file_size(path("a.img"))) + " bytes\n");
  r = song({"decompile", path("a.img").string()});  // to standard output
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("00 | C-4 01 SetSpeed:6"), std::string::npos) << r.out;
  ASSERT_EQ(song({"decompile", path("a.img").string(), "-o", path("b.dsong").string()}).status, 0);
  // Writing to a file and to standard output give the same bytes.
  EXPECT_EQ(slurp(path("b.dsong")), r.out);
  ASSERT_EQ(song({"compile", path("b.dsong").string(), "-o", path("b.img").string()}).status, 0);
  EXPECT_EQ(slurp(path("b.img")), slurp(path("a.img")));
  r = song({"info", path("a.img").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.out.empty());
}

TEST_F(SongCli, InvalidImagesAreReportedWithOffsets) {
  spit(path("a.dsong"), kValidSource);
  ASSERT_EQ(song({"compile", path("a.dsong").string(), "-o", path("a.img").string()}).status, 0);
  const std::string valid = slurp(path("a.img"));
  // The fixed seed 7 gives the same noise on every run.
  std::mt19937 rng(7);
  std::string noise(5000, '\0');
  // The cast keeps only the low byte of each 32-bit draw.
  for (char& c : noise) c = static_cast<char>(rng());
  // Cases: no bytes, half an image, an image one byte short, one extra byte, and random noise.
  const std::pair<const char*, std::string> images[] = {
      {"empty.img", ""},
      {"truncated.img", valid.substr(0, valid.size() / 2)},
      {"cut-in-track.img", valid.substr(0, valid.size() - 1)},
      {"left-over.img", valid + '\x80'},
      {"noise.img", noise},
  };
  for (const auto& [name, bytes] : images) {
    SCOPED_TRACE(name);
    const std::string file = path(name).string();
    spit(file, bytes);
    // check: the problems are its output.
    Outcome r = song({"check", file});
    // check exits with 2 for an invalid image. Its findings are its output, so standard error
    // stays empty.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.empty()) << r.err;
    ASSERT_FALSE(r.out.empty());
    std::size_t start = 0;
    while (start < r.out.size()) {
      const std::size_t end = r.out.find('\n', start);
      // Every finding ends with a newline; a missing final newline stops the test here.
      ASSERT_NE(end, std::string::npos);
      // Compares the file name plus the three characters ":0x", so each line starts with the
      // offset in hex.
      EXPECT_EQ(r.out.compare(start, file.size() + 3, file + ":0x"), 0) << r.out.substr(start, end - start);
      EXPECT_NE(r.out.substr(start, end - start).find(": error: "), std::string::npos) << r.out;
      start = end + 1;
    }
    // info and decompile: errors, and nothing written.
    r = song({"info", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(file + ":0x", 0), 0u) << r.err;
    // The output name is new each time, so any partial write would leave out.dsong behind.
    r = song({"decompile", file, "-o", path("out.dsong").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(file + ":0x", 0), 0u) << r.err;
    EXPECT_TRUE(startsALine(r.err, file + ": error: not a valid song image; nothing decompiled\n")) << r.err;
    EXPECT_FALSE(fs::exists(path("out.dsong")));
  }
}

// extract writes the built-in image to a file, and that image passes check.
TEST_F(SongCli, ExtractThenCheckPasses) {
  ASSERT_EQ(song({"extract", "-o", path("song.img").string()}).status, 0);
  Outcome r = song({"check", path("song.img").string()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("valid song image"), std::string::npos);
  // Without an image the commands take the built-in one.
  r = song({"check"});
  EXPECT_EQ(r.status, 0);
  // With no image named, the reports use "(built-in)" as the source name.
  EXPECT_EQ(r.out.rfind("(built-in): valid song image", 0), 0u) << r.out;
  const Outcome fromFile = song({"decompile", path("song.img").string()});
  const Outcome builtIn = song({"decompile"});
  EXPECT_EQ(fromFile.status, 0);
  EXPECT_EQ(builtIn.out, fromFile.out);
  // The same but for the title and author, which the built-in song's image
  // leaves to the program (its lead-in is blank).
  const auto body = [](const std::string& info) { return info.substr(info.find("\nfirst pass")); };
  EXPECT_EQ(body(song({"info"}).out), body(song({"info", path("song.img").string()}).out));
  // The built-in song's title and author come from the program itself.
  EXPECT_TRUE(song({"info"}).out.starts_with("title         Night Drive in A minor\nauthor        the drift project\n"));
  // Read from a file, the blank lead-in gives the title "song", like the file name song.img, and
  // the author "unknown".
  EXPECT_TRUE(song({"info", path("song.img").string()}).out.starts_with("title         song\nauthor        unknown\n"));
}

// An output goes where its path leads, as a shell redirection would send it:
// through links to their target, into devices and FIFOs as a stream, into a
// file with several names in place; a replaced file keeps its permissions.
TEST_F(SongCli, OutputGoesWhereThePathLeads) {
  ASSERT_EQ(song({"extract", "-o", path("song.img").string()}).status, 0);
  // The bytes every target below must end up holding.
  const std::string image = slurp(path("song.img"));

  spit(path("target.img"), "old");
  // A relative link, resolved inside the scratch directory, to a file that already exists.
  fs::create_symlink("target.img", path("link.img"));
  // A link to a file that does not exist yet, so writing through it must create new.img.
  fs::create_symlink("new.img", path("dangling.img"));
  spit(path("one.img"), "old");
  fs::create_hard_link(path("one.img"), path("two.img"));
  spit(path("private.img"), "old");
  // Mode 0600; replacing the file must keep it.
  fs::permissions(path("private.img"), fs::perms::owner_read | fs::perms::owner_write);
  for (const char* name : {"link.img", "dangling.img", "one.img", "private.img"}) {
    SCOPED_TRACE(name);
    const Outcome r = song({"extract", "-o", path(name).string()});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // The link itself is kept, and its target gets the image.
  EXPECT_TRUE(fs::is_symlink(path("link.img")));
  EXPECT_EQ(slurp(path("target.img")), image);
  EXPECT_TRUE(fs::is_symlink(path("dangling.img")));
  EXPECT_EQ(slurp(path("new.img")), image);
  // The two names still point to one file, so it was written in place.
  EXPECT_TRUE(fs::equivalent(path("one.img"), path("two.img")));
  EXPECT_EQ(slurp(path("two.img")), image);
  EXPECT_EQ(fs::status(path("private.img")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(slurp(path("private.img")), image);

  // A FIFO is fed, not replaced (its buffer holds the whole image).
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // O_NONBLOCK lets the open succeed with no writer yet. Holding the read end open lets the
  // program open the FIFO for writing.
  const int reader = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(song({"extract", "-o", path("fifo").string()}).status, 0);
  // One byte more than the image, so a read of exactly image.size() shows nothing extra was fed.
  std::string fed(image.size() + 1, '\0');
  EXPECT_EQ(read(reader, fed.data(), fed.size()), static_cast<ssize_t>(image.size()));
  close(reader);
  EXPECT_TRUE(fs::is_fifo(path("fifo")));

  // A device stays a device.
  if (access("/dev/null", W_OK) == 0) {
    EXPECT_EQ(song({"extract", "-o", "/dev/null"}).status, 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
  }
  // Nothing else was made: no temporary file is left.
  EXPECT_EQ(files(), (std::vector<std::string>{"dangling.img", "fifo", "link.img", "new.img", "one.img",
                                               "private.img", "song.img", "target.img", "two.img"}));
}

// An output never overwrites an input of the same command, whatever name
// either goes by.
TEST_F(SongCli, AnInputIsNeverOverwritten) {
  spit(path("a.dsong"), kValidSource);
  // hard.dsong and soft.dsong name the same input by a hard link and a symbolic link.
  fs::create_hard_link(path("a.dsong"), path("hard.dsong"));
  fs::create_symlink("a.dsong", path("soft.dsong"));
  ASSERT_EQ(song({"compile", path("a.dsong").string(), "-o", path("a.img").string()}).status, 0);
  const std::string image = slurp(path("a.img"));
  struct Case {
    std::vector<std::string> args;
    std::string input;  // standard input
  };
  // In each case the output is the input under the same name, under another name for the same
  // file, or reached from standard input.
  const Case cases[] = {
      {{"compile", path("a.dsong").string(), "-o", path("a.dsong").string()}, ""},
      {{"compile", path("hard.dsong").string(), "-o", path("a.dsong").string()}, ""},
      {{"compile", path("soft.dsong").string(), "-o", path("a.dsong").string()}, ""},
      {{"compile", path("a.dsong").string(), "-o", path("soft.dsong").string()}, ""},
      {{"compile", "-", "-o", path("hard.dsong").string()}, path("a.dsong").string()},
      {{"decompile", path("a.img").string(), "-o", path("a.img").string()}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " -o " + c.args[3]);
    const Outcome r = song(c.args, c.input);
    EXPECT_EQ(r.status, 2) << r.err;
    // The refusal mentions the input.
    EXPECT_NE(r.err.find("input"), std::string::npos) << r.err;
  }
  // songc keeps the same rule.
  EXPECT_EQ(run(SONGC_PATH, {path("a.dsong").string(), path("hard.dsong").string()}).status, 1);
  // Every refused run left the source, the image and the symbolic link as they were.
  EXPECT_EQ(slurp(path("a.dsong")), kValidSource);
  EXPECT_EQ(slurp(path("a.img")), image);
  EXPECT_TRUE(fs::is_symlink(path("soft.dsong")));
  EXPECT_EQ(files(), (std::vector<std::string>{"a.dsong", "a.img", "hard.dsong", "soft.dsong"}));
}

// "-" is standard input or output wherever a file is named.
TEST_F(SongCli, DashIsStandardInputOrOutput) {
  spit(path("a.dsong"), kValidSource);
  ASSERT_EQ(song({"compile", path("a.dsong").string(), "-o", path("a.img").string()}).status, 0);
  const std::string image = slurp(path("a.img"));
  // Source read from standard input and the image written to standard output.
  Outcome r = song({"compile", "-", "-o", "-"}, path("a.dsong").string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == image);
  r = song({"check", "-"}, path("a.img").string());
  // Standard input is named "(standard input)" in reports.
  EXPECT_EQ(r.out, "(standard input): valid song image, " + std::to_string(image.size()) + " bytes\n");
  r = song({"decompile", "-", "-o", "-"}, path("a.img").string());
  EXPECT_EQ(r.out, song({"decompile", path("a.img").string()}).out);
  ASSERT_EQ(song({"extract", "-o", path("song.img").string()}).status, 0);
  r = song({"extract", "-o", "-"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == slurp(path("song.img")));
  spit(path("bad.dsong"), "drift-song 1\ntempo 6\n");
  r = song({"compile", "-", "-o", path("bad.img").string()}, path("bad.dsong").string());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("(standard input):2:1: error: unknown keyword", 0), 0u) << r.err;
  // songc reads the source from standard input and writes the C++ to standard output.
  r = run(SONGC_PATH, {"-", "-"}, path("a.dsong").string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("const uint16_t builtInSongSize = " + std::to_string(image.size())), std::string::npos);
  // "-" was never taken as a file name.
  EXPECT_FALSE(fs::exists(path("-")));
}

TEST_F(SongCli, SongcWritesTheImageAsCppOrNothing) {
  spit(path("a.dsong"), kValidSource);
  spit(path("bad.dsong"), "drift-song 1\norder 0 1\npattern 0\n");
  spit(path("kept.cpp"), "old");
  Outcome r = run(SONGC_PATH, {path("bad.dsong").string(), path("kept.cpp").string()});
  // songc reports a compile error with status 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(path("bad.dsong").string() + ":2:9: error: position 1 names pattern 1"), std::string::npos)
      << r.err;
  // The C++ file is left as it was.
  EXPECT_EQ(slurp(path("kept.cpp")), "old");
  // Only one argument given: status 2.
  EXPECT_EQ(run(SONGC_PATH, {path("a.dsong").string()}).status, 2);
  // A source that cannot be read: status 1.
  EXPECT_EQ(run(SONGC_PATH, {path("missing.dsong").string(), path("x.cpp").string()}).status, 1);

  r = run(SONGC_PATH, {path("a.dsong").string(), path("kept.cpp").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string cpp = slurp(path("kept.cpp"));
  EXPECT_NE(cpp.find("#include <stdint.h>"), std::string::npos);
  // The image is written as a 2-aligned byte array with its size beside it.
  EXPECT_NE(cpp.find("alignas(2) const uint8_t builtInSong["), std::string::npos);
  EXPECT_NE(cpp.find("const uint16_t builtInSongSize = "), std::string::npos);
  EXPECT_EQ(files(), (std::vector<std::string>{"a.dsong", "bad.dsong", "kept.cpp"}));
}

// The VGM of the built-in song: what a reader finds in it is what the player
// wrote, sample for sample, with the loop at the return to position 7.
TEST_F(SongCli, VgmOfTheBuiltInSong) {
  using drift::capture::vgmRoundTrip;
  using drift::capture::vgmSampleAt;
  drift::songrun::RunOptions options;
  // With two returns, runSong records three arrivals at the loop target: the first plus the two
  // returns.
  options.returns = 2;
  // The reference run of the built-in image. Its writes and timings are what the VGM must match.
  const auto run = drift::songrun::runSong({player::builtInSong, player::builtInSongSize}, options);
  ASSERT_EQ(run.targetPlays.size(), 3u);

  // One loop goes to a file with the default count, two go to standard output with --loops 2.
  for (const unsigned loops : {1u, 2u}) {
    SCOPED_TRACE(loops);
    Outcome r;
    std::string bytes;
    if (loops == 1) {
      r = song({"vgm", "-o", path("song.vgm").string()});
      bytes = slurp(path("song.vgm"));
    } else {
      r = song({"vgm", "--loops", "2", "-o", "-"});
      bytes = r.out;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    std::string error;
    const auto file = drift::capture::readVgm(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, error);
    ASSERT_TRUE(file) << error;
    EXPECT_TRUE(file->warnings.empty());
    EXPECT_EQ(file->version, 0x151u);
    EXPECT_EQ(file->clock, 3'579'545u);
    EXPECT_EQ(file->capture.tags.title, "Night Drive in A minor");
    EXPECT_EQ(file->capture.tags.author, "the drift project");

    // The song ends at the loops-th return to the target. For loops 1 that is targetPlays[1], the
    // first return.
    const auto end = run.targetPlays[loops].time;
    // The file's length is the end time expressed in VGM samples.
    EXPECT_EQ(file->sourceLength, vgmSampleAt(end));
    ASSERT_TRUE(file->loop);
    // The loop starts at the first arrival at the target, rounded through VGM sample resolution.
    EXPECT_EQ(file->loop->time, vgmRoundTrip(run.targetPlays[0].time));
    // About 166.7 s a loop pass.
    EXPECT_NEAR((file->capture.length - file->loop->time) / 1e9, loops * 166.729, 0.01);

    std::vector<drift::capture::ChipWrite> expected;
    // Keeps only writes before the end, with their times rounded the same way the file stores
    // them.
    for (const auto& w : run.writes) {
      if (w.time < end) expected.push_back({vgmRoundTrip(w.time), w.reg, w.value});
    }
    EXPECT_TRUE(file->capture.writes == expected)
        << file->capture.writes.size() << " writes, expected " << expected.size();
  }
}

// --loops counts up to an hour of song, checked from the measured loop
// before any pass is recorded.
TEST_F(SongCli, VgmOfMoreThanAnHourIsRefused) {
  // 1000 is within the 1 to 1000 that --loops accepts, but the length check still refuses it.
  const Outcome r = song({"vgm", "--loops", "1000", "-o", path("long.vgm").string()});
  EXPECT_EQ(r.status, 2);
  // 1000 loops at about 166.77 s each make 166771.5 s, far more than 3600.
  EXPECT_EQ(r.err, "drift-song: --loops 1000 makes 166771.5 s of song, more than the 3600 s one file holds; "
                   "ask for fewer loops\n");
  // The refusal came before any output was made.
  EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(SongCli, VgmOfAnImageChecksItFirst) {
  // substr(13) drops the header line "drift-song 1\n", so the lead-in line comes right after a new
  // header.
  spit(path("tune.dsong"), "drift-song 1\nleadin \"Small Tune\"\n" + kValidSource.substr(13));
  spit(path("plain.dsong"), kValidSource);
  ASSERT_EQ(song({"compile", path("tune.dsong").string(), "-o", path("tune.img").string()}).status, 0);
  ASSERT_EQ(song({"compile", path("plain.dsong").string(), "-o", path("plain.img").string()}).status, 0);
  // Each case gives extra options, the image, and the title and author the VGM must carry.
  const struct {
    std::vector<std::string> extra;
    std::string image, title, author;
  } cases[] = {
      {{}, "tune.img", "Small Tune", "unknown"},  // the lead-in's text
      {{}, "plain.img", "plain", "unknown"},      // the file's name
      {{"--title", "T", "--author", "A"}, "plain.img", "T", "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    std::vector<std::string> args = {"vgm", path(c.image).string(), "-o", path("out.vgm").string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome r = song(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The output is read back from the file and parsed like any VGM reader would.
    const std::string bytes = slurp(path("out.vgm"));
    std::string error;
    const auto file = drift::capture::readVgm(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, error);
    ASSERT_TRUE(file) << error;
    EXPECT_TRUE(file->warnings.empty());
    EXPECT_EQ(file->capture.tags.title, c.title);
    EXPECT_EQ(file->capture.tags.author, c.author);
    // One pattern played again and again: the loop is position 0, row 0, from
    // the sixth tick on, 64 rows of 6 ticks at 50 a second.
    ASSERT_TRUE(file->loop);
    // 64 rows × 6 ticks at 50 ticks a second is 7.68 s per loop pass.
    EXPECT_NEAR((file->capture.length - file->loop->time) / 1e9, 64 * 6 / 50.0, 0.001);
  }

  // A broken image: the validator's errors, status 2, and no file.
  const std::string valid = slurp(path("plain.img"));
  // Cutting the image's last byte makes it invalid.
  spit(path("broken.img"), valid.substr(0, valid.size() - 1));
  spit(path("kept.vgm"), "old");
  // Both a new target and an existing one are tried.
  for (const char* target : {"new.vgm", "kept.vgm"}) {
    const Outcome r = song({"vgm", path("broken.img").string(), "-o", path(target).string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(path("broken.img").string() + ":0x"), std::string::npos) << r.err;
    // The error ends by saying that no VGM was written.
    EXPECT_NE(r.err.find("no VGM written"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // The new target was never created.
  EXPECT_FALSE(fs::exists(path("new.vgm")));
  // The existing target keeps its old bytes.
  EXPECT_EQ(slurp(path("kept.vgm")), "old");
}

}  // namespace
