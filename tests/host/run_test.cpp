// Whole runs of drift: headless runs through the library, the command line's
// checks, and the built binary itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "built_in_song.h"
#include "capture_reader.h"
#include "chip_clock.h"
#include "chip_sound.h"
#include "cli.h"
#include "cli_rig.h"
#include "document_block.h"
#include "run.h"
#include "keyscript.h"
#include "licence.h"
#include "machine.h"
#include "platform_emu.h"
#include "png_writer.h"
#include "recorders.h"
#include "sound_file.h"
#include "stepped_run.h"
#include "vgm.h"
#include "viewer.h"

namespace drift::host {

using keys::parseKeyScript;
namespace {

namespace fs = std::filesystem;

// What DOS function 09h prints: the document block's exit message, up to '$'.
std::string exitMessage() {
  std::string message;
  for (const std::uint8_t* p = viewer::documentBlock; *p != '$'; ++p) message += static_cast<char>(*p);
  return message;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class HostRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "drift-host-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    return names;
  }

  struct Result {
    int status;
    std::string out;
    std::string err;
  };
  Result run(const RunOptions& options) {
    std::ostringstream out, err;
    const int status = runHeadless(options, out, err);
    return {status, out.str(), err.str()};
  }
  Result cli(std::vector<const char*> args) {
    args.insert(args.begin(), "drift");
    std::ostringstream out, err;
    const int status = hostMain(static_cast<int>(args.size()), args.data(), out, err, nullptr);
    return {status, out.str(), err.str()};
  }

  fs::path dir_;
};

TEST_F(HostRun, EscEndsTheRunWithTheExitMessageOnlyAndStatus0) {
  const Result r = run({.keys = parseKeyScript("5:esc+")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, exitMessage());
  EXPECT_EQ(r.err, "");
}

// A coloured document's format goes with its block into the run: the
// screenshot is what a stepped run given the same block and format shows.
TEST_F(HostRun, AColouredDocumentShowsAsTheSteppedRunShowsIt) {
  intro::IntroData data;
  data.documentBlock.assign(viewer::documentBlock, viewer::documentBlock + viewer::kMessageRegionSize);
  for (int cell = 0; cell < 80 * 30 + 160; ++cell) {
    data.documentBlock.push_back(cell < 2400 ? static_cast<std::uint8_t>(0xB0 + cell % 3) : ' ');
    data.documentBlock.push_back(cell < 2400 ? static_cast<std::uint8_t>(cell * 7) : viewer::kColourBlankAttribute);
  }
  data.song.assign(player::builtInSong, player::builtInSong + player::builtInSongSize);
  data.documentFormat = {viewer::kColourDocument, viewer::kIceColours};
  const Result r = run({.frameLimit = 20, .screenshots = {{10, path("colour.png")}}, .data = data});
  EXPECT_EQ(r.status, kFrameLimitStatus) << r.err;

  runcore::SteppedRun same({.frameLimit = 10,
                            .keepPicture = true,
                            .documentBlock = data.documentBlock,
                            .song = data.song,
                            .documentFormat = data.documentFormat});
  while (same.step()) {
  }
  std::ifstream in(path("colour.png"), std::ios::binary);
  const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(written, image::encodePng(same.picture().data(), runcore::SteppedRun::kWidth, runcore::SteppedRun::kHeight));
}

TEST_F(HostRun, FrameLimitStopsARunThatHasNotEndedWith124) {
  const Result r = run({.frameLimit = 30, .screenshots = {{30, path("last.png")}, {31, path("late.png")}}});
  EXPECT_EQ(r.status, kFrameLimitStatus);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("stopped at frame 30"), std::string::npos) << r.err;
  // The limit frame's picture is fixed before the run stops; the next is never shown.
  EXPECT_TRUE(fs::exists(path("last.png")));
  EXPECT_FALSE(fs::exists(path("late.png")));
  EXPECT_NE(r.err.find("no screenshot " + path("late.png")), std::string::npos) << r.err;
}

TEST_F(HostRun, ScreenshotsAndTheIoLogAreWrittenAsFiles) {
  // Page Down held from frame 10 to 60: the picture at frame 50 is mid-glide.
  const KeyScript keys = parseKeyScript("10:pgdn+ 60:pgdn- 90:esc");
  const Result a = run({.keys = keys,
                        .screenshots = {{50, path("a-50.png")}, {5, path("a-5.png")}},
                        .ioLogPath = path("a.log")});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, exitMessage());

  const std::string png = readFile(path("a-50.png"));
  EXPECT_NE(png, readFile(path("a-5.png"))) << "the glide did not move the picture";
  // 720 x 400, 8-bit RGB, and no time stamp that would differ between runs.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(12, 13), std::string("IHDR\0\0\x02\xd0\0\0\x01\x90\x08\x02", 14).substr(0, 13));
  EXPECT_EQ(png[25], 2) << "colour type RGB";
  EXPECT_EQ(png.find("tIME"), std::string::npos);

  const std::string log = readFile(path("a.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  EXPECT_NE(log.find(" int 21 ax=4c00"), std::string::npos) << "the termination is the last record";
}

TEST_F(HostRun, ScreenshotAfterTheProgramEndedIsReportedAndTheStatusKept) {
  const Result r = run({.keys = parseKeyScript("5:esc+"), .screenshots = {{1000, path("never.png")}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("no screenshot " + path("never.png") + ": the program ended"), std::string::npos)
      << r.err;
  EXPECT_TRUE(files().empty());
}

struct BadCommandLine {
  std::vector<std::string> args;  // "DIR/" is replaced by the test's folder
  std::string message;            // part of the error
};

// Every wrong usage: status 2, the first line of the message exactly ("DIR/"
// in it stands for the test's folder too), nothing written.
TEST_F(HostRun, BadCommandLinesFailWith2NamingThePlaceAndWriteNothing) {
  {
    std::ofstream script(path("script.keys"));
    script << "# a script\n10:pgdn+\n  20:pgdown-\n";
  }
  const BadCommandLine cases[] = {
      {{"--bogus"}, "drift: unknown option '--bogus'"},
      {{"--headless", "extra"}, "extra: error: cannot open: No such file or directory"},
      {{"--headless", "DIR/script.keys", "extra"}, "drift: unexpected argument 'extra'"},
      {{"--scale", "0"}, "drift: --scale: must be a whole number from 1 to 16"},
      {{"--scale", "two"}, "drift: --scale: must be a whole number from 1 to 16"},
      {{"--headless", "--scale", "2"}, "drift: --scale applies to the window: drop it or --headless"},
      {{"--headless", "--fullscreen"}, "drift: --fullscreen applies to the window: drop it or --headless"},
      {{"--headless", "--frames", "ten"}, "drift: --frames ten: a frame number is decimal digits, found 'ten'"},
      {{"--headless", "--frames"}, "drift: --frames needs a value (N)"},
      {{"--headless", "--keys", "5:esc+ 10:nokey"}, "drift: --keys:1:11: unknown key 'nokey' (drift --help lists the key names)"},
      {{"--headless", "--keys", "@DIR/script.keys"}, "DIR/script.keys:3:6: error: unknown key 'pgdown' (drift --help lists the key names)"},
      {{"--headless", "--keys", "@DIR/missing.keys"},
       "drift: --keys @DIR/missing.keys: cannot read: No such file or directory"},
      {{"--headless", "--keys", "@"}, "drift: --keys @: missing file name after '@'"},
      {{"--headless", "--keys", "@/dev/zero"}, "drift: --keys @/dev/zero: a key script may be at most 1 MiB"},
      {{"--headless", "--screenshot", "10"}, "drift: --screenshot 10: expected FRAME:PATH.png"},
      {{"--headless", "--screenshot", "10:DIR/shot.bmp"},
       "drift: --screenshot 10:DIR/shot.bmp: the file name must end in .png (in any case)"},
      {{"--headless", "--screenshot", "x:DIR/shot.png"}, "drift: --screenshot x: a frame number is decimal digits, found 'x'"},
      {{"--headless", "--screenshot", "10:DIR/no/such/shot.png"},
       "drift: --screenshot DIR/no/such/shot.png: cannot write: folder DIR/no/such: No such file or directory"},
      {{"--headless", "--io-log", "DIR/"}, "drift: --io-log DIR/: cannot write: names a folder"},
      {{"--headless", "--screenshot", "1:DIR/a.png", "--io-log", "DIR/a.png"},
       "drift: --io-log DIR/a.png: the same file as --screenshot DIR/a.png; give each output a file of its own"},
      {{"--headless", "--vgm", "DIR/"}, "drift: --vgm DIR/: cannot write: names a folder"},
      {{"--headless", "--vgm", "DIR/no/such.vgm"},
       "drift: --vgm DIR/no/such.vgm: cannot write: folder DIR/no: No such file or directory"},
      {{"--headless", "--vgm", "DIR/a.vgm", "--io-log", "DIR/a.vgm"},
       "drift: --vgm DIR/a.vgm: the same file as --io-log DIR/a.vgm; give each output a file of its own"},
      {{"--headless", "--no-fm", "--vgm", "DIR/a.vgm"},
       "drift: --vgm DIR/a.vgm: --no-fm takes the FM chip away, so the run has no register writes to record"},
      {{"--headless", "--wav", "DIR/"}, "drift: --wav DIR/: cannot write: names a folder"},
      {{"--headless", "--wav", "DIR/no/such.wav"},
       "drift: --wav DIR/no/such.wav: cannot write: folder DIR/no: No such file or directory"},
      {{"--headless", "--wav", "DIR/a.wav", "--io-log", "DIR/a.wav"},
       "drift: --wav DIR/a.wav: the same file as --io-log DIR/a.wav; give each output a file of its own"},
      {{"--headless", "--volume", "201"}, "drift: --volume: must be a whole number from 0 to 200"},
      {{"--headless", "--volume", "-1"}, "drift: --volume: must be a whole number from 0 to 200"},
      {{"--headless", "--volume", "50.5"}, "drift: --volume: must be a whole number from 0 to 200"},
      {{"--headless", "--volume", "loud"}, "drift: --volume: must be a whole number from 0 to 200"},
      {{"--headless", "--volume"}, "drift: --volume needs a value (PERCENT)"},
      {{"--headless", "--mute"}, "drift: --mute applies to the window: drop it or --headless"},
      {{"--headless", "--key-log", "DIR/keys.txt"}, "drift: --key-log applies to the window: drop it or --headless"},
      {{"--key-log", "DIR/keys.txt", "--io-log", "DIR/keys.txt"},
       "drift: --key-log DIR/keys.txt: the same file as --io-log DIR/keys.txt; give each output a file of its own"},
      // A name that says another format than the file's.
      {{"--headless", "--wav", "DIR/out.mp3"}, "drift: --wav DIR/out.mp3: the file name must end in .wav (in any case)"},
      {{"--headless", "--vgm", "DIR/out.vgz"}, "drift: --vgm DIR/out.vgz: the file name must end in .vgm (in any case)"},
      {{"--headless", "--screenshot", "1:DIR/a.jpg"},
       "drift: --screenshot 1:DIR/a.jpg: the file name must end in .png (in any case)"},
      // Standard output holds one file.
      {{"--headless", "--wav", "-", "--vgm", "-"},
       "drift: --wav -: the same file as --vgm -; give each output a file of its own"},
      {{"--headless", "--rate", "48000"},
       "drift: --rate sets the rate of the --wav recording (and --video's sound): give --wav or --video too"},
      {{"--headless", "--wav", "DIR/a.wav", "--rate", "7999"}, "drift: --rate: must be a whole number from 8000 to 192000"},
      {{"--wav", "DIR/a.wav", "--rate", "49716"}, "drift: --rate applies to headless runs: the window records at its device's rate"},
  };
  const auto inFolder = [&](std::string text) {
    for (auto at = text.find("DIR/"); at != std::string::npos; at = text.find("DIR/", at)) {
      text.replace(at, 4, dir_.string() + "/");
    }
    return text;
  };
  for (const BadCommandLine& c : cases) {
    // Every case also asks for outputs that a good run would write.
    std::vector<std::string> args{"--screenshot", "0:" + path("run.png")};
    bool ioLog = false;
    std::string shown;
    for (const std::string& given : c.args) {
      const std::string arg = inFolder(given);
      ioLog = ioLog || arg == "--io-log";
      args.push_back(arg);
      shown += arg + " ";
    }
    if (!ioLog) args.insert(args.begin(), {"--io-log", path("run.log")});
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    SCOPED_TRACE(shown);
    const Result r = cli(argv);
    EXPECT_EQ(r.status, kUsageStatus);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), inFolder(c.message)) << r.err;
    EXPECT_FALSE(fs::exists(path("run.log")));
    EXPECT_FALSE(fs::exists(path("run.png")));
  }
  EXPECT_EQ(files(), std::vector<std::string>{"script.keys"}) << "stray temporary files";
}

// Two outputs that lead to one file, by whatever names: refused before the
// run, naming both flags, and the file that is there is left as it was.
TEST_F(HostRun, TwoOutputsThatAreOneFileAreRefused) {
  std::ofstream(path("old.vgm")) << "kept";
  fs::create_symlink("old.vgm", path("link.vgm"));
  fs::create_hard_link(path("old.vgm"), path("hard.vgm"));
  fs::create_symlink(dir_, path("folder"));
  fs::create_symlink("new-target.vgm", path("dangling.vgm"));
  struct Case {
    std::string ioLog, vgm;  // relative to the test's folder
    bool same;
  };
  const Case cases[] = {
      {"old.vgm", "old.vgm", true},
      {"old.vgm", "./old.vgm", true},
      {"old.vgm", "link.vgm", true},
      {"old.vgm", "hard.vgm", true},
      {"new.vgm", "new.vgm", true},
      {"new.vgm", "./new.vgm", true},
      {"new.vgm", "folder/new.vgm", true},
      {"new.vgm", "folder/../" + dir_.filename().string() + "/new.vgm", true},
      {"new-target.vgm", "dangling.vgm", true},
      {"new.vgm", "other.vgm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ioLog + " " + c.vgm);
    const std::string log = path(c.ioLog), vgm = path(c.vgm);
    const Result r = cli({"--headless", "--keys", "5:esc+", "--io-log", log.c_str(), "--vgm", vgm.c_str()});
    if (c.same) {
      EXPECT_EQ(r.status, kUsageStatus);
      EXPECT_NE(r.err.find("--vgm " + vgm + ": the same file as --io-log " + log), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(path("new.vgm")));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      fs::remove(log);
      fs::remove(vgm);
    }
    EXPECT_EQ(readFile(path("old.vgm")), "kept");
  }
  // A character device takes any number of outputs.
  const Result devices = cli({"--headless", "--keys", "5:esc+", "--io-log", "/dev/null", "--vgm", "/dev/null",
                              "--wav", "/dev/null"});
  EXPECT_EQ(devices.status, 0) << devices.err;
  // Nor may an output be the file the key script comes from.
  std::ofstream(path("keys.txt")) << "5:esc+\n";
  const std::string keys = path("keys.txt"), keyLink = path("keys-link.txt");
  fs::create_symlink("keys.txt", keyLink);
  const Result overKeys = cli({"--headless", "--keys", ("@" + keys).c_str(), "--io-log", keyLink.c_str()});
  EXPECT_EQ(overKeys.status, kUsageStatus);
  EXPECT_NE(overKeys.err.find("--io-log " + keyLink + ": the same file as --keys @" + keys), std::string::npos)
      << overKeys.err;
  EXPECT_EQ(readFile(keys), "5:esc+\n");
}

// The options a command line stands for, in words a table can hold.
std::string describe(const Command& c) {
  const RunOptions& r = c.run;
  std::string text = c.headless ? "headless" : "window";
  if (!c.headless) {
    text += c.window.scale ? " scale=" + std::to_string(*c.window.scale) : "";
    text += c.window.aspect ? " aspect" : "";
    text += c.window.fullscreen ? " fullscreen" : "";
    text += c.window.mute ? " mute" : "";
  }
  text += " keys=" + std::to_string(r.keys.size());
  if (r.keyScriptPath) text += "@" + *r.keyScriptPath;
  if (r.frameLimit) text += " frames=" + std::to_string(*r.frameLimit);
  for (const Screenshot& shot : r.screenshots) text += " shot=" + std::to_string(shot.frame) + ":" + shot.path;
  if (r.ioLogPath) text += " log=" + *r.ioLogPath;
  if (r.vgmPath) text += " vgm=" + *r.vgmPath;
  if (r.wavPath) text += " wav=" + *r.wavPath + "@" + std::to_string(r.wavRate);
  if (r.volume != kDefaultVolume) text += " volume=" + std::to_string(r.volume);
  if (!r.fmChip) text += " no-fm";
  if (r.data) text += " own-data" + std::string(r.ownSong ? "+song" : "");
  if (r.data && !r.data->title.empty()) text += " title=" + r.data->title;
  if (r.text.encoding) text += " encoding=" + *r.text.encoding;
  if (r.text.wrap) text += " wrap";
  return text;
}

// The parsing alone, in-process: an argument list gives its options, or its
// faults and status with nothing to run; it writes nothing itself.
TEST_F(HostRun, CommandLinesParseToTheirOptionsOrTheirFaults) {
  std::ofstream(path("keys.txt")) << "5:esc\n";
  std::ofstream(path("credits.txt")) << "One\nTwo\nThree\n@end\n";
  std::string sauce = "SAUCE00Dark Side" + std::string(26, ' ') + "Artist";
  sauce.resize(128, '\0');
  std::ofstream(path("art.nfo")) << "\xDB\xDB\r\n\x1A" << sauce;
  std::ofstream(path("wide.txt")) << "ok\n" << std::string(81, '=') << "\n";
  std::ofstream(path("empty.txt"));
  struct Case {
    std::vector<std::string> args;  // "DIR/" stands for the test's folder
    std::string options;            // describe()'s words; empty: refused
    int status = 0;
    std::string err;                // the first line: when refused, or a note
  };
  const Case cases[] = {
      {{}, "window keys=0", 0, ""},
      {{"--headless", "--frames", "30"}, "headless keys=0 frames=30", 0, ""},
      {{"--scale", "2", "--aspect", "--fullscreen", "--mute"}, "window scale=2 aspect fullscreen mute keys=0", 0, ""},
      {{"--headless", "--keys", "10:pgdn+ 20:pgdn- 30:esc"}, "headless keys=4", 0, ""},
      {{"--headless", "--keys", "@DIR/keys.txt"}, "headless keys=2@DIR/keys.txt", 0, ""},
      {{"--headless", "--screenshot", "5:DIR/a.png", "--screenshot", "7:DIR/B.PNG", "--io-log", "DIR/run.log"},
       "headless keys=0 shot=5:DIR/a.png shot=7:DIR/B.PNG log=DIR/run.log", 0, ""},
      {{"--headless", "--vgm", "DIR/a.vgm", "--wav", "DIR/a.wav", "--rate", "49716", "--volume", "0"},
       "headless keys=0 vgm=DIR/a.vgm wav=DIR/a.wav@49716 volume=0", 0, ""},
      {{"--wav", "DIR/a.wav", "--no-fm"}, "window keys=0 wav=DIR/a.wav@48000 no-fm", 0, ""},
      {{"--headless", "--credits", "DIR/credits.txt"}, "headless keys=0 own-data", 0, ""},
      {{"--headless", "--frames", "-1"}, "", kUsageStatus, "drift: --frames -1: a frame number is decimal digits, found '-1'"},
      {{"--headless", "--mute"}, "", kUsageStatus, "drift: --mute applies to the window: drop it or --headless"},
      {{"--headless", "--io-log", "DIR/keys.txt", "--keys", "@DIR/keys.txt"}, "", kUsageStatus,
       "drift: --io-log DIR/keys.txt: the same file as --keys @DIR/keys.txt; give each output a file of its own"},
      {{"--version"}, "", 0, ""},
      // A file given alone is the document: any text.
      {{"DIR/art.nfo"}, "window keys=0 own-data title=Dark Side by Artist", 0, ""},
      {{"--headless", "DIR/wide.txt"}, "headless keys=0 own-data", 0,
       "DIR/wide.txt: note: 1 line(s) wider than 80 columns are cut, the first line 2 (--wrap wraps them at 80 instead)"},
      {{"--headless", "--wrap", "--encoding", "latin-1", "DIR/wide.txt"},
       "headless keys=0 own-data encoding=latin-1 wrap", 0, ""},
      // Kept for the texts dropped on the window.
      {{"--wrap", "--encoding", "cp437"}, "window keys=0 encoding=cp437 wrap", 0, ""},
      {{"DIR/empty.txt"}, "", kUsageStatus, "DIR/empty.txt: error: the file is empty"},
      {{"DIR/art.nfo", "--document", "DIR/wide.txt"}, "", kUsageStatus,
       "drift: both DIR/art.nfo and --document DIR/wide.txt name a document: give one"},
      {{"--encoding", "ebcdic", "DIR/art.nfo"}, "", kUsageStatus,
       "drift: --encoding: ebcdic not in {cp437,utf-8,utf-16,latin-1}"},
  };
  const auto inFolder = [&](std::string text) {
    for (auto at = text.find("DIR/"); at != std::string::npos; at = text.find("DIR/", at)) {
      text.replace(at, 4, dir_.string() + "/");
    }
    return text;
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"drift"};
    for (const std::string& arg : c.args) args.push_back(inFolder(arg));
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    SCOPED_TRACE(inFolder(c.options.empty() ? c.err : c.options));
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (!c.options.empty()) {
      ASSERT_TRUE(line.command) << line.err;
      EXPECT_EQ(describe(*line.command), inFolder(c.options));
      EXPECT_EQ(line.out, "");
      EXPECT_EQ(line.err.substr(0, line.err.find('\n')), inFolder(c.err));
    } else {
      EXPECT_FALSE(line.command);
      EXPECT_EQ(line.status, c.status);
      EXPECT_EQ(line.err.substr(0, line.err.find('\n')), inFolder(c.err));
    }
  }
  EXPECT_EQ(files().size(), 5u) << "the parsing wrote a file";
}

TEST_F(HostRun, HelpAndVersionSucceed) {
  const Result help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--keys"), std::string::npos);
  EXPECT_NE(help.out.find("pgdn"), std::string::npos) << "key names listed";
  const Result version = cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "drift " DRIFT_VERSION "\n" + std::string(drift::cli::kLicenceLine) + "\n");
}

TEST_F(HostRun, AHeadlessRunEndsByAFrameLimitOrByEscInItsScript) {
  struct Case {
    const char* keys;
    bool frameLimit;
    bool canEnd;
  };
  const Case cases[] = {
      {"", false, false},
      {"", true, true},
      {"10:pgdn+ 20:pgdn-", false, false},
      {"10:esc", false, true},
      {"10:a 30:esc+", false, true},
      {"10:0x01", false, true},
      {"10:0xe0 10:0x01", false, false},  // a prefixed 0x01 is no key of its own
      {"10:esc-", false, false},
      // The program reads a frame's last byte: an Esc followed in its frame
      // by another key is never seen.
      {"20:esc+ 20:a", false, false},
      {"20:a 20:esc+", false, true},
      {"20:esc+ 20:a 40:esc", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + (c.frameLimit ? " --frames" : ""));
    RunOptions options{.keys = parseKeyScript(c.keys)};
    if (c.frameLimit) options.frameLimit = 10;
    EXPECT_EQ(runCanEnd(options), c.canEnd);
  }
  // An Esc hidden by a later key of its frame is named.
  const Result hidden = cli({"--headless", "--keys", "20:esc+ 20:a", "--frames", "30"});
  EXPECT_EQ(hidden.err.find("note"), std::string::npos) << "a frame limit ends it";
  EXPECT_EQ(hiddenEscFrames(parseKeyScript("5:esc+ 5:a 9:esc 12:0x01 12:0x81")), (std::vector<std::uint64_t>{5, 12}));
  // No note for runs that end.
  EXPECT_EQ(cli({"--headless", "--keys", "5:esc"}).err, "");
  EXPECT_EQ(cli({"--headless", "--frames", "3"}).err.find("note"), std::string::npos);
}

// ---- the music player's traffic ---------------------------------------------------

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

struct LogLine {
  std::uint64_t time;  // ns
  std::string text;    // the record without its time
};

std::vector<LogLine> readLog(const fs::path& path) {
  std::vector<LogLine> lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) {
    const auto dot = line.find('.');
    const auto space = line.find(' ');
    lines.push_back({std::stoull(line.substr(0, dot)) * kNanosPerSecond + std::stoull(line.substr(dot + 1, 9)),
                     line.substr(space + 1)});
  }
  return lines;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The records of the program itself: everything between an "irq" and its
// "iret" (a handler's work) left out.
std::vector<std::string> foreground(const std::vector<LogLine>& log) {
  std::vector<std::string> lines;
  bool inHandler = false;
  for (const LogLine& line : log) {
    if (startsWith(line.text, "irq ")) inHandler = true;
    if (!inHandler) lines.push_back(line.text);
    if (startsWith(line.text, "iret ")) inHandler = false;
  }
  return lines;
}

bool isChipTraffic(const std::string& text) {
  return startsWith(text, "out 388 ") || startsWith(text, "out 389 ") || startsWith(text, "in  388 ");
}

// The exit sequence after a long run (3000 frames, 43 seconds): the interrupt
// mask opened, the timer given back to the handler the player found there
// (divisor 65,535, no control byte), the chip cleared, mode 3, the message;
// with and without the chip. Every timer interrupt the player takes ends with
// its end of interrupt after the tick's chip writes, and none nests.
TEST_F(HostRun, TheLogShowsTheExitSequenceAndEveryTickEndingItsInterrupt) {
  struct Case {
    bool fm;
    const char* name;
  };
  for (const Case c : {Case{true, "fm.log"}, Case{false, "nofm.log"}}) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> args{"--headless", "--keys", "3000:esc+", "--io-log"};
    const std::string logPath = path(c.name);
    args.push_back(logPath.c_str());
    if (!c.fm) args.push_back("--no-fm");
    const Result r = cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, exitMessage());
    const std::vector<LogLine> log = readLog(logPath);
    const std::vector<std::string> program = foreground(log);

    // The handler the player found at installation is the one it restores.
    const auto saved = std::find_if(program.begin(), program.end(),
                                    [](const std::string& t) { return startsWith(t, "int 21 ax=3508 -> "); });
    ASSERT_NE(saved, program.end());
    const std::string es = saved->substr(18, 7), bx = saved->substr(26, 7);  // "es=f000", "bx=fea5"
    ASSERT_EQ(*saved, "int 21 ax=3508 -> es=f000 bx=fea5") << "the BIOS's handler";

    const auto mask = std::find(program.begin(), program.end(), "out 021 00");
    ASSERT_NE(mask, program.end());
    const std::vector<std::string> exit(mask, program.end());
    ASSERT_GE(exit.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(exit.begin(), exit.begin() + 4),
              (std::vector<std::string>{"out 021 00", "out 040 ff", "out 040 ff",
                                        "int 21 ax=2508 ds=" + es.substr(3) + " dx=" + bx.substr(3)}));
    const auto mode3 = std::find(exit.begin() + 4, exit.end(), "int 10 ax=0003");
    ASSERT_NE(mode3, exit.end());
    const std::vector<std::string> reset(exit.begin() + 4, mode3);
    EXPECT_TRUE(std::all_of(reset.begin(), reset.end(), isChipTraffic)) << "only the chip between vector and mode";
    const auto dataWrites = std::count_if(reset.begin(), reset.end(),
                                          [](const std::string& t) { return startsWith(t, "out 389 "); });
    if (c.fm) {
      EXPECT_GT(dataWrites, 200) << "every register cleared";
    } else {
      EXPECT_EQ(reset, (std::vector<std::string>{"out 388 02", "out 389 01", "in  388 ff"})) << "detection only";
    }
    ASSERT_EQ(exit.end() - mode3, 4);
    EXPECT_TRUE(startsWith(mode3[1], "int 21 ax=0900 \"Program:")) << mode3[1];
    EXPECT_EQ(mode3[3], "int 21 ax=4c00");

    // Without the chip the program touches its ports only to look for it.
    if (!c.fm) {
      EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const LogLine& l) { return isChipTraffic(l.text); }), 6);
    }

    // The timer interrupts: the player's handler from installation to removal,
    // about 50 a second whether or not a chip answers; each handler's last
    // record is its end of interrupt, after the tick's work.
    std::size_t ticks = 0, ticksWithChipWrites = 0;
    std::optional<std::size_t> open;
    for (std::size_t i = 0; i < log.size(); ++i) {
      const std::string& t = log[i].text;
      if (startsWith(t, "irq ")) {
        ASSERT_FALSE(open) << "an interrupt inside a handler at record " << i;
        open = i;
      } else if (startsWith(t, "iret ")) {
        ASSERT_TRUE(open);
        if (log[*open].text == "irq 0 -> int 08 1000:0100") {
          ++ticks;
          EXPECT_EQ(log[i - 1].text, "out 020 20") << "record " << i;
          EXPECT_EQ(std::count_if(log.begin() + *open, log.begin() + i - 1,
                                  [](const LogLine& l) { return l.text == "out 020 20"; }),
                    0);
          const bool chip = std::any_of(log.begin() + *open, log.begin() + i,
                                        [](const LogLine& l) { return isChipTraffic(l.text); });
          ticksWithChipWrites += chip;
        }
        open.reset();
      }
    }
    // 42.8 seconds: without the chip at the installation's 50 a second; with
    // it the song's own rates (up to 76 a second) take over.
    if (c.fm) {
      EXPECT_GT(ticks, 2'300u);
      EXPECT_GT(ticksWithChipWrites, 200u);
    } else {
      EXPECT_NEAR(static_cast<double>(ticks), 2'140, 1);
      EXPECT_EQ(ticksWithChipWrites, 0u);
    }
  }
}

// The BIOS's time of day at 0040:006C stands still while the player owns the
// timer, is brought forward by the run's length when it is given back, and
// moves on at 18.2 ticks a second: within one tick of what the BIOS would
// have counted had it kept the timer (one tick every 65,536 input clocks from
// power-on, when the count was 0).
std::uint32_t timeOfDay(const machine::Machine& m) {
  const machine::Memory& memory = m.memory();
  return memory.readWord(machine::Memory::linear(0x40, 0x6C)) |
         std::uint32_t{memory.readWord(machine::Memory::linear(0x40, 0x6E))} << 16;
}

double biosWouldCount(const machine::Machine& m) {
  return static_cast<double>(machine::Pit::tickAtOrAfter(m.now()) / 65'536);
}

TEST_F(HostRun, TheBiosTimeOfDayStandsStillWhileThePlayerOwnsTheTimerAndCatchesUpAtExit) {
  for (const bool fm : {true, false}) {
    SCOPED_TRACE(fm ? "with the chip" : "--no-fm");
    RunOptions options{.keys = parseKeyScript("500:esc+")};
    options.fmChip = fm;
    std::ostringstream out, err;
    host::Run run(options, out, err);
    machine::Machine& m = run.core().machine();
    std::vector<std::uint32_t> atFrames;
    run.core().onFrameStart([&](std::uint64_t) { atFrames.push_back(timeOfDay(m)); });
    while (run.step()) {
    }
    ASSERT_EQ(run.finish(), 0) << err.str();
    const std::uint32_t atEnd = timeOfDay(m);
    const double atEndExpected = biosWouldCount(m);
    const std::uint64_t until = m.now() + 2 * kNanosPerSecond;
    while (m.now() < until) m.in(0x60);  // idle, as DOS would
    ASSERT_GE(atFrames.size(), 500u);
    // 7 seconds: the BIOS would have counted 127 ticks. The last frame
    // begins during the exit sequence, after the removal.
    EXPECT_EQ(std::count(atFrames.begin(), atFrames.end() - 1, 0u), static_cast<std::ptrdiff_t>(atFrames.size() - 1));
    EXPECT_GT(atEndExpected, 126);
    EXPECT_NEAR(static_cast<double>(atEnd), atEndExpected, 1);
    // 1,193,180 / 65,535 = 18.207 a second.
    EXPECT_NEAR(static_cast<double>(timeOfDay(m)), biosWouldCount(m), 1);
  }
}

// --vgm: exactly the chip's register writes of the run (as the I/O log shows
// them on ports 0x388/0x389), at the samples of their virtual times, in a file
// the capture reader reads without a warning; written when the program ends
// and at --frames.
TEST_F(HostRun, TheVgmFileHoldsTheRunsChipWrites) {
  struct Case {
    std::vector<const char*> extra;
    int status;
  };
  const Case cases[] = {{{"--keys", "3000:esc+"}, 0}, {{"--frames", "200"}, kFrameLimitStatus}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.front());
    const std::string logPath = path("run.log"), vgmPath = path("run.vgm");
    std::vector<const char*> args{"--headless", "--io-log", logPath.c_str(), "--vgm", vgmPath.c_str()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = cli(args);
    ASSERT_EQ(r.status, c.status) << r.err;

    const std::string bytes = readFile(vgmPath);
    std::string error;
    const auto file = capture::readVgm(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), error);
    ASSERT_TRUE(file) << error;
    EXPECT_TRUE(file->warnings.empty());
    EXPECT_EQ(file->version, capture::kVgmVersion);
    EXPECT_EQ(file->clock, chipclock::kMasterClock);
    EXPECT_FALSE(file->loop);
    EXPECT_EQ(file->capture.tags.title, player::builtInSongTitle);
    EXPECT_EQ(file->capture.tags.author, player::builtInSongAuthor);

    std::vector<capture::ChipWrite> expected;
    std::uint8_t latch = 0;
    const std::vector<LogLine> log = readLog(logPath);
    for (const LogLine& line : log) {
      const auto value = [&] { return static_cast<std::uint8_t>(std::stoul(line.text.substr(8), nullptr, 16)); };
      if (startsWith(line.text, "out 388 ")) latch = value();
      if (startsWith(line.text, "out 389 ")) expected.push_back({capture::vgmRoundTrip(line.time), latch, value()});
    }
    EXPECT_GT(expected.size(), 500u);
    EXPECT_EQ(file->capture.writes, expected);
    // The file lasts as long as the run: to the program's end, or to the
    // start of the limit frame.
    const std::uint64_t end = c.status == 0 ? log.back().time : machine::Machine::frameStartTime(200);
    EXPECT_EQ(file->sourceLength, capture::vgmSampleAt(end));
    fs::remove(logPath);
    fs::remove(vgmPath);
  }
}

struct Wav {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0, bits = 0;
  std::vector<std::int16_t> samples;
};

// A 16-bit PCM WAV file as drift writes it (44-byte header).
std::optional<Wav> readWav(const std::string& bytes) {
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
                                      static_cast<std::uint8_t>(bytes[at + 2]) << 16 |
                                      static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24);
  };
  const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(u32(at) & 0xFFFF); };
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 ||
      bytes.compare(36, 4, "data") != 0 || u32(4) != bytes.size() - 8 || u32(40) != bytes.size() - 44 ||
      u16(20) != 1) {
    return std::nullopt;
  }
  Wav w;
  w.channels = u16(22);
  w.rate = u32(24);
  w.bits = u16(34);
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) w.samples.push_back(static_cast<std::int16_t>(u16(at)));
  return w;
}

double rmsDb(std::span<const std::int16_t> s) {
  double sum = 0;
  for (const std::int16_t v : s) sum += double(v) * v;
  return 10 * std::log10(sum / static_cast<double>(s.size()) / (32768.0 * 32768.0));
}

// --wav: the run's sound at 48,000 Hz, 16-bit mono, as long as the run; the
// same run gives the same samples; --volume scales them (50 %: each sample
// halved, rounded); without the chip, silence of the same length.
TEST_F(HostRun, TheWavFileHoldsTheRunsSound) {
  const auto record = [&](std::vector<const char*> extra, int expectedStatus = kFrameLimitStatus) {
    const std::string wavPath = path("run.wav");
    std::vector<const char*> args{"--headless", "--frames", "700", "--wav", wavPath.c_str()};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = cli(args);
    EXPECT_EQ(r.status, expectedStatus) << r.err;
    const std::string bytes = readFile(wavPath);
    fs::remove(wavPath);
    auto wav = readWav(bytes);
    EXPECT_TRUE(wav) << "not a WAV file drift writes";
    if (wav) {
      // Written as the run goes, header last: the bytes of the whole file made at once.
      const std::vector<std::uint8_t> whole =
          audio::encodeSound(wav->samples, audio::SoundFormat::Wav, static_cast<int>(wav->rate), audio::SoundTags{});
      EXPECT_TRUE(bytes == std::string(whole.begin(), whole.end()));
    }
    return wav.value_or(Wav{});
  };
  const Wav full = record({});
  EXPECT_EQ(full.rate, 48'000u);
  EXPECT_EQ(full.channels, 1);
  EXPECT_EQ(full.bits, 16);
  // As long as the 700 frames (the converter rounds its output's length).
  const auto samplesTo = [](std::uint64_t frame) {
    return static_cast<double>(machine::Machine::frameStartTime(frame)) * 48'000 / 1e9;
  };
  EXPECT_NEAR(static_cast<double>(full.samples.size()), samplesTo(700), 3);
  EXPECT_GT(rmsDb(std::span(full.samples).subspan(48'000 * 3)), -40) << "the song sounds";
  EXPECT_EQ(record({}).samples, full.samples) << "the same run, the same samples";

  const Wav half = record({"--volume", "50"});
  ASSERT_EQ(half.samples.size(), full.samples.size());
  for (std::size_t i = 0; i < full.samples.size(); ++i) {
    const int s = full.samples[i];
    ASSERT_EQ(half.samples[i], (s + (s < 0 ? -1 : 1)) / 2) << "sample " << i;
  }
  const Wav none = record({"--volume", "0"});
  EXPECT_EQ(none.samples, std::vector<std::int16_t>(full.samples.size(), 0));
  const Wav noChip = record({"--no-fm"});
  EXPECT_EQ(noChip.samples, std::vector<std::int16_t>(full.samples.size(), 0));

  // Ended by the program: the file ends with the run.
  const Wav ended = record({"--keys", "300:esc+"}, 0);
  EXPECT_GT(static_cast<double>(ended.samples.size()), samplesTo(301));
  EXPECT_LT(static_cast<double>(ended.samples.size()), samplesTo(310));
  EXPECT_TRUE(std::equal(ended.samples.begin(), ended.samples.begin() + 48'000 * 4, full.samples.begin()));

  // At the chip's own rate the file holds the chip's samples, unconverted:
  // those the machine gives for the same 700 frames.
  const Wav chipRate = record({"--rate", "49716"});
  EXPECT_EQ(chipRate.rate, 49'716u);
  auto pc = std::make_unique<machine::Machine>();
  pc->enableFmSound();
  struct Stop {};
  pc->onFrameStart([](std::uint64_t frame) {
    if (frame == 700) throw Stop{};
  });
  EXPECT_THROW(platform::emu::runProgram(*pc, viewer::programEntry), Stop);
  std::vector<std::int16_t> chip;
  pc->takeFmSamples(chip);
  EXPECT_EQ(chip.size(), chipclock::chipSampleAt(machine::Machine::frameStartTime(700)));
  EXPECT_TRUE(chipRate.samples == chip) << "the chip's samples, untouched";
}

// Without the chip the run writes its silence without converting it: the
// bytes are those of the converter's output for the run's chip samples, all
// zero, at any length (one frame; lengths whose output is a fraction above and
// below a half).
TEST_F(HostRun, ARecordingWithoutTheChipHasTheBytesOfItsSilenceConverted) {
  for (const std::uint64_t frames : {1, 701, 7001}) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    const std::string wavPath = path("silent.wav"), limit = std::to_string(frames);
    const Result r =
        cli({"--headless", "--no-fm", "--frames", limit.c_str(), "--volume", "37", "--wav", wavPath.c_str()});
    EXPECT_EQ(r.status, kFrameLimitStatus) << r.err;
    const std::vector<std::int16_t> silence(
        static_cast<std::size_t>(chipclock::chipSampleAt(machine::Machine::frameStartTime(frames))), 0);
    std::vector<std::int16_t> converted;
    audio::ChipSound sound(48'000, 37);
    sound.process(silence, converted);
    sound.finish(converted);
    const std::vector<std::uint8_t> expected =
        audio::encodeSound(converted, audio::SoundFormat::Wav, 48'000, audio::SoundTags{});
    EXPECT_TRUE(readFile(wavPath) == std::string(expected.begin(), expected.end()));
    fs::remove(wavPath);
  }
}

// A recording that reaches what its file's 32-bit sizes hold stops the run:
// the recorder says why and leaves nothing on disk. Here with small limits,
// as a run of 12 (WAV) or 27 (VGM) hours would.
TEST_F(HostRun, ARecordingAtItsSizeLimitStopsAndLeavesNothing) {
  machine::Machine m;
  const std::vector<std::int16_t> second(48'000, 100);
  WavRecorder wav(path("run.wav"), 48'000, 120'000);
  wav.start(m);
  wav.add(second);
  EXPECT_EQ(wav.frame(m, 70), "") << "more than a second to go";
  wav.add(second);
  const std::string why = wav.frame(m, 140);
  EXPECT_NE(why.find("--wav " + path("run.wav") + ": the run reached the longest sound"), std::string::npos) << why;
  EXPECT_TRUE(files().empty()) << files().front();
  std::ostringstream notes;
  wav.commit(m, true, notes);
  EXPECT_TRUE(files().empty()) << "committed after all";

  // 44,100 samples a second: frame 70 ends after 1.0 s.
  VgmRecorder vgm(path("run.vgm"), 44'100);
  vgm.start(m);
  m.out(0x388, 0x20);
  m.out(0x389, 0x01);
  EXPECT_EQ(vgm.frame(m, 68), "");
  EXPECT_NE(vgm.frame(m, 70).find("--vgm " + path("run.vgm") + ": the run reached the longest time"),
            std::string::npos);
  EXPECT_TRUE(files().empty());
  m.out(0x389, 0x02);  // the chip's writes go nowhere now
  vgm.commit(m, true, notes);
  EXPECT_TRUE(files().empty());
}

// ---- the built binary ---------------------------------------------------------

struct Process {
  int status;
  std::string out;
};

// Runs `command` through the shell, standard error discarded unless redirected.
Process shell(const std::string& command) {
  Process p{-1, {}};
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return p;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) p.out.append(buffer.data(), n);
  const int raw = ::pclose(pipe);
  p.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return p;
}

// A pipe cannot go back to the header: the recording waits in memory and
// goes through whole at the end, the same bytes a file gets; so does one on
// standard output ("-"), where the program's console output gives way to it
// (on standard error). Each file drift writes takes "-"; "./-" is a file.
TEST_F(HostRun, ARecordingToAPipeOrStandardOutputHasTheBytesOfAFile) {
  for (const char* flag : {"--wav", "--vgm", "--io-log"}) {
    SCOPED_TRACE(flag);
    const std::string file = path(std::string("run.") + (flag[2] == 'i' ? "log" : flag + 2));
    const std::string pipe = path("run.pipe");
    ASSERT_EQ(cli({"--headless", "--keys", "200:esc+", flag, file.c_str()}).status, 0);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string piped;
    std::thread reader([&] { piped = readFile(pipe); });
    const Result r = cli({"--headless", "--keys", "200:esc+", flag, pipe.c_str()});
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(piped == readFile(file)) << piped.size() << " bytes through the pipe";

    const Process dash = shell("cd " + dir_.string() + " && " DRIFT_BINARY " --headless --keys 200:esc+ " + flag +
                               " - 2>" + path("console"));
    EXPECT_EQ(dash.status, 0);
    EXPECT_TRUE(dash.out == readFile(file)) << dash.out.size() << " bytes on standard output";
    EXPECT_EQ(readFile(path("console")), exitMessage());
    fs::remove(file);
    fs::remove(pipe);
    fs::remove(path("console"));
  }
  const Process shot = shell("cd " + dir_.string() + " && " DRIFT_BINARY
                             " --headless --keys 5:esc+ --screenshot 1:- --io-log ./- 2>/dev/null");
  EXPECT_EQ(shot.status, 0);
  EXPECT_EQ(shot.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(readFile(path("-")).substr(0, 16), "0.000000000 out ") << "the I/O log in the file named -";
}

// Help as a person reads it: the program's name on the usage line (not the
// path it was run by), values by their names rather than CLI11's type tags
// and ranges, and the exit statuses the run can give.
TEST(HostBinary, HelpNamesTheProgramItsValuesAndItsStatuses) {
  const Process help = shell(DRIFT_BINARY " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("\nUsage: drift [OPTIONS] [FILE]\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("SAUCE"), std::string::npos) << "a plain text file's record is named";
  for (const char* tag : {"TEXT", " INT", "UINT", "FLOAT", "REQUIRED", " in [", "  -- "}) {
    EXPECT_EQ(help.out.find(tag), std::string::npos) << tag;
  }
  for (const char* value : {"--volume PERCENT ", "--scale N ", "--keys SCRIPT ", "--wav PATH.wav "}) {
    EXPECT_NE(help.out.find(value), std::string::npos) << value;
  }
  const std::string statuses = help.out.substr(help.out.find("Exit status: the program's own"));
  for (const char* status : {"\n  1    no window", "\n  2    a wrong command line",
                             "\n  124  --frames stopped"}) {
    EXPECT_NE(statuses.find(status), std::string::npos) << status;
  }
}

// A terminal shows bytes, it does not keep them: a binary file is not
// written to standard output there (as gzip refuses), a text one is.
TEST_F(HostRun, BinaryFilesAreNotWrittenToATerminal) {
  const struct {
    const char* args;
    int status;
    const char* error;
  } cases[] = {
      {"--wav -", kUsageStatus, "drift: --wav -: standard output is a terminal, which would show the WAV file's "
                                "bytes, not keep them; send it to a file (> FILE) or a pipe (| ...)\n"},
      {"--vgm -", kUsageStatus, "drift: --vgm -: standard output is a terminal, which would show the VGM file's "
                                "bytes, not keep them; send it to a file (> FILE) or a pipe (| ...)\n"},
      {"--screenshot 1:-", kUsageStatus, "drift: --screenshot -: standard output is a terminal, which would show "
                                         "the PNG file's bytes, not keep them; send it to a file (> FILE) or a pipe "
                                         "(| ...)\n"},
      {"--io-log -", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const testing::Outcome r =
        testing::runOnTerminal(DRIFT_BINARY " --headless --keys 1:esc+ " + std::string(c.args), path("err"));
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_NE(r.out.find("0.000000000 out "), std::string::npos) << "the log on the terminal";
      EXPECT_EQ(r.err, exitMessage()) << "the console output beside it, on standard error";
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.error);
    }
  }
}

TEST(HostBinary, WritesExactlyTheConsoleOutputAndTheStatus) {
  const std::string drift = DRIFT_BINARY;
  const Process ok = shell(drift + " --headless --keys 5:esc+ 2>/dev/null");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, exitMessage());

  const Process limit = shell(drift + " --headless --frames 3 2>&1");
  EXPECT_EQ(limit.status, kFrameLimitStatus);

  const Process bad = shell(drift + " --headless --keys 5:esc+ --frames 2>&1");
  EXPECT_EQ(bad.status, kUsageStatus);
  EXPECT_NE(bad.out.find("--frames"), std::string::npos) << bad.out;
}

TEST(HostBinary, AHeadlessRunThatCannotEndSaysSoOnce) {
  // Stopped from outside after a second: the note comes before the run.
  const Process p = shell("timeout 1 " DRIFT_BINARY " --headless --keys 5:down 2>&1 >/dev/null");
  EXPECT_EQ(p.status, 124) << "the run ended by itself";
  EXPECT_EQ(p.out, "drift: note: this run ends only with Esc in --keys or at --frames N, and it has neither\n");
}

// A full or closed standard output is an error, as for coreutils' programs:
// a message on standard error and status 1.
TEST(HostBinary, AWriteErrorOnStandardOutputExits1) {
  const struct {
    const char* args;
    const char* redirect;
    const char* error;
  } cases[] = {
      {"--headless --keys 5:esc+", ">/dev/full", "No space left on device"},
      {"--help", ">/dev/full", "No space left on device"},
      {"--version", ">/dev/full", "No space left on device"},
      {"--headless --keys 5:esc+", ">&-", "Bad file descriptor"},
  };
  for (const auto& c : cases) {
    const std::string command = std::string(DRIFT_BINARY " ") + c.args + " 2>&1 " + c.redirect;
    SCOPED_TRACE(command);
    const Process p = shell(command);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, std::string("drift: write error: ") + c.error + "\n");
  }
}

// Waits (up to 5 s) until a file in `dir`, an output's temporary file, has
// grown past its first buffers: the run writing it is well under way.
bool runIsUnderWay(const std::string& dir) {
  for (int i = 0; i < 500; ++i) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.file_size() > 100'000) return true;
    }
    ::usleep(10'000);
  }
  return false;
}

// SIGINT, SIGTERM or SIGHUP during a run: it stops at the next frame, removes
// the temporary files of its outputs, and drift ends by the signal.
TEST(HostBinary, ASignalStopsTheRunAndLeavesNoFile) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::string dir = (fs::path(::testing::TempDir()) / "drift-signal-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string log = dir + "/run.log", wav = dir + "/run.wav";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(signal, SIG_DFL);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl(DRIFT_BINARY, "drift", "--headless", "--keys", "1000000:esc+", "--io-log", log.c_str(), "--wav",
              wav.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    EXPECT_TRUE(runIsUnderWay(dir)) << "no temporary file grew";
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_TRUE(fs::is_empty(dir)) << fs::directory_iterator(dir)->path();
    fs::remove_all(dir);
  }
}

// Standard output is one file by whatever name: "-", /dev/stdout and
// /proc/self/fd/1 are one output (two of them refused before the run),
// except where it is a character device such as /dev/null, which any number
// of outputs may share; a log on it by another name than "-" has it to
// itself, the console output going to standard error.
TEST_F(HostRun, StandardOutputByAnyOfItsNamesIsOneOutput) {
  const struct {
    const char* args;
    const char* redirect;  // DIR/ stands for the test's folder
    int status;
    const char* error;     // standard error's first line
  } cases[] = {
      {"--wav - --io-log /dev/stdout", ">DIR/both.out", kUsageStatus,
       "drift: --wav -: the same file as --io-log /dev/stdout; give each output a file of its own"},
      {"--wav - --io-log /proc/self/fd/1", ">DIR/both.out", kUsageStatus,
       "drift: --wav -: the same file as --io-log /proc/self/fd/1; give each output a file of its own"},
      {"--vgm - --io-log /dev/stdout", ">DIR/both.out", kUsageStatus,
       "drift: --vgm -: the same file as --io-log /dev/stdout; give each output a file of its own"},
      {"--wav - --io-log /dev/stdout", ">/dev/null", 0, ""},
      {"--io-log /dev/stdout", ">DIR/both.out", 0, ""},
  };
  for (const auto& c : cases) {
    std::string redirect = c.redirect;
    if (const auto at = redirect.find("DIR/"); at != std::string::npos) redirect.replace(at, 4, dir_.string() + "/");
    const std::string command = std::string(DRIFT_BINARY " --headless --keys 200:esc ") + c.args + " 2>" +
                                path("err") + " " + redirect;
    SCOPED_TRACE(command);
    const Process p = shell(command);
    EXPECT_EQ(p.status, c.status);
    const std::string err = readFile(path("err"));
    if (c.status != 0) {
      EXPECT_EQ(err.substr(0, err.find('\n')), c.error);
      EXPECT_EQ(readFile(path("both.out")), "") << "written before the check";
    } else if (redirect != ">/dev/null") {
      EXPECT_EQ(err, exitMessage()) << "the console output gives way to the log";
      EXPECT_EQ(readFile(path("both.out")).substr(0, 16), "0.000000000 out ");
    }
    fs::remove(path("both.out"));
  }
}

// SIGTERM stops the run at the next frame: what was written before it (a
// screenshot taken) stays, and standard error names it and what is not written.
TEST(HostBinary, ASignalsMessageNamesWhatWasAndWasNotWritten) {
  std::string dir = (fs::path(::testing::TempDir()) / "drift-signal-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string log = dir + "/run.log", shot = dir + "/early.png", late = dir + "/late.png",
                    err = dir + "/err.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    const int errFile = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(errFile, STDERR_FILENO);
    ::execl(DRIFT_BINARY, "drift", "--headless", "--keys", "1000000:esc+", "--io-log", log.c_str(), "--screenshot",
            ("1:" + shot).c_str(), "--screenshot", ("999999:" + late).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  EXPECT_TRUE(runIsUnderWay(dir)) << "no temporary file grew";
  ::kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  EXPECT_EQ(readFile(err), "drift: stopped by SIGTERM; not written: --screenshot 999999:" + late + ", --io-log " +
                               log + "; written before the stop: --screenshot 1:" + shot + "\n");
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_FALSE(fs::exists(log));
  fs::remove_all(dir);
}

#ifdef DRIFT_HAVE_SDL
TEST(HostBinary, WithoutADisplayTheWindowPointsToHeadlessAndExits1) {
  const Process p = shell("env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u XDG_RUNTIME_DIR "
                          "-u SDL_VIDEODRIVER " DRIFT_BINARY " 2>&1 >/dev/null");
  EXPECT_EQ(p.status, 1);
  EXPECT_NE(p.out.find("--headless"), std::string::npos) << p.out;
  EXPECT_EQ(p.out.find('\n'), p.out.size() - 1) << "one line: " << p.out;
}

TEST(HostBinary, WindowRunPacedInRealTimeEndsByEscLikeHeadless) {
  // SDL's dummy video driver: the window path without a display.
  const Process p = shell("SDL_VIDEODRIVER=dummy " DRIFT_BINARY " --keys 5:esc+ 2>/dev/null");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, exitMessage());
}

// The window records exactly what headless gives for the same keys: played
// through SDL's dummy sound driver (paced by the device), muted (paced by the
// clock), and with no sound device to be had.
TEST(HostBinary, TheWindowsWavIsTheHeadlessOne) {
  std::string dir = (fs::path(::testing::TempDir()) / "drift-wav-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string drift = DRIFT_BINARY;
  const std::string keys = " --keys '20:pgdn+ 60:pgdn- 120:esc+' --volume 80 --wav ";
  ASSERT_EQ(shell(drift + " --headless" + keys + dir + "/headless.wav 2>&1").status, 0);
  const std::string headless = readFile(dir + "/headless.wav");
  ASSERT_GT(headless.size(), 44u);
  const struct {
    const char* name;
    const char* environment;
    const char* flags;
    const char* says;
  } cases[] = {{"dummy", "SDL_AUDIODRIVER=dummy", "", ""},
               {"muted", "", "--mute", ""},
               {"none", "SDL_AUDIODRIVER=no-such-driver", "", "drift: no sound ("}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = dir + "/" + c.name + ".wav";
    const Process p = shell(std::string("SDL_VIDEODRIVER=dummy ") + c.environment + " " + drift + " " + c.flags +
                            keys + wav + " 2>&1 >/dev/null");
    EXPECT_EQ(p.status, 0) << p.out;
    if (*c.says) {
      EXPECT_NE(p.out.find(c.says), std::string::npos) << p.out;
    }
    EXPECT_TRUE(readFile(wav) == headless) << "the window's recording differs from the headless one";
  }
  fs::remove_all(dir);
}
#endif

}  // namespace
}  // namespace drift::host
