// drift-song render, roll and play as a user runs them: files that libsndfile
// and sox read back, the same bytes from the same call, the validator's errors
// and no file for a broken image, bad flags.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "built_in_song.h"
#include "cli_rig.h"
#include "songrun.h"
#include "sound_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace drift::testing;

class SoundCli : public CliTest {
 protected:
  // drift-song with nothing on its standard input; `env` goes in front (VAR=value ...).
  Outcome song(const std::vector<std::string>& args, const std::string& env = "") {
    return run(DRIFT_SONG_PATH, args, "/dev/null", env);
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  void compile(const std::string& source, const std::string& image) {
    std::ofstream(path("src.dsong")) << source;
    ASSERT_EQ(song({"compile", at("src.dsong"), "-o", at(image)}).status, 0);
    fs::remove(path("src.dsong"));
  }

};

const char* kTune =
    "drift-song 1\ninstrument 1\n  regs 01 8A F0 F4 00 01 40 F0 F4 00 00\norder 0\npattern 0\n"
    "00 | C-4 01 SetSpeed:6 | --- ..\n16 | ... | E-4 01\n";

// The built-in song, one loop and an 8 s fade: the first pass up to the first
// return to position 7 (which holds the loop once), then 8 s of the song
// going on, fading. Twice the same bytes; sox reads it.
TEST_F(SoundCli, RenderOfTheBuiltInSong) {
  const auto run = drift::songrun::runSong({player::builtInSong, player::builtInSongSize});
  ASSERT_TRUE(run.returned());
  const sf_count_t expected =
      static_cast<sf_count_t>(static_cast<unsigned __int128>(run.targetPlays[1].time) * 48'000 / 1'000'000'000) +
      8 * 48'000;

  ASSERT_EQ(song({"render", "--loops", "1", "--fade", "8", "-o", at("a.wav")}).status, 0);
  const Outcome again = song({"render", "--loops", "1", "--fade", "8", "-o", at("b.wav")});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");  // no progress bar off a terminal
  EXPECT_TRUE(slurp(path("a.wav")) == slurp(path("b.wav")));

  Sound sound;
  ASSERT_TRUE(readSound(path("a.wav"), sound));
  EXPECT_EQ(sound.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(sound.rate, 48'000);
  EXPECT_EQ(sound.channels, 1);
  EXPECT_EQ(sound.frames, expected);
  EXPECT_NEAR(static_cast<double>(sound.frames) / 48'000, 209.261 + 8, 0.001);
  // The song sounds, and the fade ends in silence.
  const auto loudest = [&](sf_count_t from, sf_count_t to) {
    int peak = 0;
    for (sf_count_t i = from; i < to; ++i) peak = std::max(peak, std::abs(static_cast<int>(sound.samples[i])));
    return peak;
  };
  EXPECT_GT(loudest(0, sound.frames / 2), 8'000);
  EXPECT_GT(loudest(expected - 8 * 48'000, expected - 7 * 48'000), 4'000);
  EXPECT_LT(loudest(expected - 4'800, expected), 100);

  if (std::system("command -v soxi >/dev/null 2>&1") == 0) {
    const std::string cmd = "soxi -s " + quote(at("a.wav")) + " >" + quote(at("soxi.txt"));
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(std::stoll(slurp(path("soxi.txt"))), expected);
  } else {
    ADD_FAILURE() << "soxi (Debian package sox) is not installed: the WAV is not checked with sox";
  }
}

TEST_F(SoundCli, RenderFormatsRatesTagsAndStandardOutput) {
  compile(kTune, "tune.img");
  ASSERT_EQ(song({"render", "--seconds", "2", "--rate", "44100", "-o", at("x.FLAC")}).status, 0);
  ASSERT_EQ(song({"render", at("tune.img"), "--seconds", "1", "--rate", "22050", "--title", "T", "-o",
                  at("y.flac")}).status, 0);
  const Outcome piped = song({"render", at("tune.img"), "--seconds", "1", "--rate", "49716", "-o", "-"});
  ASSERT_EQ(piped.status, 0);
  std::ofstream(path("z.wav"), std::ios::binary) << piped.out;

  const struct {
    const char* file;
    int format, rate;
    sf_count_t frames;
    const char *title, *artist;
  } cases[] = {
      {"x.FLAC", SF_FORMAT_FLAC, 44'100, 88'200, "Night Drive in A minor", "the drift project"},
      {"y.flac", SF_FORMAT_FLAC, 22'050, 22'050, "T", "unknown"},
      {"z.wav", SF_FORMAT_WAV, 49'716, 49'715, "tune", "unknown"},  // the chip's samples in 1 s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Sound sound;
    ASSERT_TRUE(readSound(path(c.file), sound));
    EXPECT_EQ(sound.format, c.format | SF_FORMAT_PCM_16);
    EXPECT_EQ(sound.rate, c.rate);
    EXPECT_EQ(sound.frames, c.frames);
    EXPECT_EQ(sound.title, c.title);
    EXPECT_EQ(sound.artist, c.artist);
  }
}

// --mute and --solo change the mix only: channel 1 alone plus the rest
// muted is the whole song, to the rounding of the two conversions.
TEST_F(SoundCli, MuteAndSoloChangeOnlyTheMix) {
  for (const auto& [name, flag, list] : {std::tuple{"all.wav", "--mute", ""}, std::tuple{"solo.wav", "--solo", "1"},
                                         std::tuple{"rest.wav", "--mute", "1"},
                                         std::tuple{"none.wav", "--solo", "0-8"}}) {
    std::vector<std::string> args = {"render", "--seconds", "12", "-o", at(name)};
    if (*list) args.insert(args.end(), {flag, list});
    ASSERT_EQ(song(args).status, 0) << name;
  }
  Sound all, solo, rest, none;
  ASSERT_TRUE(readSound(path("all.wav"), all) && readSound(path("solo.wav"), solo) &&
              readSound(path("rest.wav"), rest) && readSound(path("none.wav"), none));
  EXPECT_TRUE(none.samples == all.samples);
  ASSERT_EQ(solo.samples.size(), all.samples.size());
  int worst = 0, soloPeak = 0;
  for (std::size_t i = 0; i < all.samples.size(); ++i) {
    worst = std::max(worst, std::abs(solo.samples[i] + rest.samples[i] - all.samples[i]));
    soloPeak = std::max(soloPeak, std::abs(static_cast<int>(solo.samples[i])));
  }
  EXPECT_LE(worst, 1);
  EXPECT_GT(soloPeak, 1'000);  // channel 1 plays in the opening
}

TEST_F(SoundCli, BrokenImagesAndBadFlagsWriteNothing) {
  compile(kTune, "tune.img");
  const std::string valid = slurp(path("tune.img"));
  std::ofstream(path("broken.img"), std::ios::binary) << valid.substr(0, valid.size() - 1);
  std::ofstream(path("kept.wav")) << "old";

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"render", at("broken.img"), "-o", at("new.wav")},
           {"render", at("broken.img"), "-o", at("kept.wav")},
           {"roll", at("broken.img"), "-o", at("new.png")},
           {"play", at("broken.img")}}) {
    SCOPED_TRACE(args[0]);
    const Outcome r = song(args, "SDL_AUDIODRIVER=dummy");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(at("broken.img") + ":0x", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("not a valid song image"), std::string::npos) << r.err;
  }

  const std::vector<std::vector<std::string>> usage = {
      {"render"},                                           // no output
      {"render", "-o", at("a.mp3")},                        // no such format
      {"render", "-o", at("a")},
      {"render", "-o", at("a.wav"), "--rate", "7999"},
      {"render", "-o", at("a.wav"), "--rate", "192001"},
      {"render", "-o", at("a.wav"), "--loops", "0"},
      {"render", "-o", at("a.wav"), "--loops", "30"},       // more than an hour of song
      {"render", "-o", at("a.wav"), "--seconds", "0"},
      {"render", "-o", at("a.wav"), "--seconds", "3601"},
      {"render", "-o", at("a.wav"), "--fade", "-1"},
      {"render", "-o", at("a.wav"), "--fade", "61"},
      {"render", "-o", at("a.wav"), "--mute", "9"},
      {"render", "-o", at("a.wav"), "--solo", "3-1"},
      {"render", "-o", at("a.wav"), "--solo", ""},
      {"roll", "-o", at("a.png"), "--pps", "0"},
      {"roll"},
      {"play", "--mute", "x"},
  };
  for (const auto& args : usage) {
    SCOPED_TRACE(args.back());
    const Outcome r = song(args, "SDL_AUDIODRIVER=dummy");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"broken.img", "kept.wav", "tune.img"}));
  EXPECT_EQ(slurp(path("kept.wav")), "old");

  // An output that cannot be made where it is named: status 2 before any work.
  const Outcome r = song({"render", "--seconds", "1", "-o", at("missing/a.wav")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind(at("missing/a.wav") + ": error: cannot write: ", 0), 0u) << r.err;
}

// Every number is read the same way: nan, infinities, hex floats and
// numbers out of range are refused (status 2, the flag named) before any work.
TEST_F(SoundCli, NumbersThatAreNotFiniteDecimalsAreRefused) {
  const std::vector<std::vector<std::string>> commands = {
      {"render", "-o", at("a.wav"), "--seconds"}, {"render", "-o", at("a.wav"), "--fade"},
      {"render", "-o", at("a.wav"), "--rate"},    {"render", "-o", at("a.wav"), "--loops"},
      {"roll", "-o", at("a.png"), "--seconds"},   {"roll", "-o", at("a.png"), "--pps"},
      {"play", "--seconds"},                      {"play", "--fade"},
      {"vgm", "-o", at("a.vgm"), "--loops"},
  };
  for (const auto& command : commands) {
    for (const char* value : {"nan", "NaN", "inf", "-inf", "infinity", "1e999", "0x1p3", "4x", ""}) {
      std::vector<std::string> args = command;
      args.emplace_back(value);
      SCOPED_TRACE(args.front() + " " + args.back() + " " + value);
      const Outcome r = song(args, "SDL_AUDIODRIVER=dummy");
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_EQ(r.err.rfind("drift-song: " + command.back() + ": must be ", 0), 0u) << r.err;
    }
  }
  EXPECT_EQ(files(), std::vector<std::string>{});

  // A whole-number flag reads every decimal spelling of its number alike
  // (CLI11 alone would refuse some with its own words), and refuses the
  // rest in the tool's words.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* error;
  } wholes[] = {
      {{"render", "--seconds", "0.1", "--rate", "8e3", "-o", at("a.wav")}, 0, ""},
      {{"render", "--seconds", "0.1", "--rate", "08000", "-o", at("b.wav")}, 0, ""},
      {{"render", "--seconds", "0.1", "--rate", "8000.0", "-o", at("c.wav")}, 0, ""},
      {{"render", "--rate", "8000.5", "-o", at("d.wav")}, 2,
       "drift-song: --rate: must be a whole number from 8000 to 192000\n"},
      {{"render", "--rate", "+8000", "-o", at("d.wav")}, 2,
       "drift-song: --rate: must be a whole number from 8000 to 192000\n"},
      {{"vgm", "--loops", "1e3", "-o", at("d.vgm")}, 2,
       "drift-song: --loops 1000 makes 166771.5 s of song, more than the 3600 s one file holds; "
       "ask for fewer loops\n"},
      {{"roll", "--loops", "1.5", "-o", at("d.png")}, 2,
       "drift-song: --loops: must be a whole number from 1 to 1000\n"},
  };
  for (const auto& c : wholes) {
    SCOPED_TRACE(c.args[3] + " " + c.args[4]);
    const Outcome r = song(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, r.err.find("Run '")), c.error);
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    Sound sound;
    ASSERT_TRUE(readSound(path(name), sound));
    EXPECT_EQ(sound.rate, 8'000) << name;
  }
}

// More loops than an hour of song: refused from the measured loop before
// any pass is played, no file.
TEST_F(SoundCli, LoopsBeyondAnHourAreRefusedBeforeTheWork) {
  for (const auto& [command, output] : {std::pair{"render", "long.wav"}, {"roll", "long.png"}}) {
    SCOPED_TRACE(command);
    const Outcome r = song({command, "--loops", "1000", "-o", at(output)});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "drift-song: --loops 1000 makes 166771.5 s of song, more than the 3600 s one file holds; "
                     "ask for fewer loops or give --seconds\n");
  }
  EXPECT_EQ(files(), std::vector<std::string>{});
}

// A FLAC frame header names a rate above 65,535 Hz only in tens of Hz: the
// others are refused as a bad flag before any work, with the rule, and no
// file; WAV takes them all, and FLAC the rates on the rule's edges.
TEST_F(SoundCli, FlacRatesItsHeaderCannotNameAreRefused) {
  for (const char* rate : {"65536", "65537", "96001", "191999"}) {
    SCOPED_TRACE(rate);
    const Outcome r = song({"render", "--seconds", "0.1", "--rate", rate, "-o", at("odd.flac")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("drift-song: --rate ") + rate +
                         ": a FLAC file takes rates up to 65,535 Hz, or multiples of 10 up to 192,000 Hz; "
                         "give another rate or write .wav\n");
  }
  EXPECT_EQ(files(), std::vector<std::string>{});
  for (const auto& [rate, name] : {std::pair{"65535", "a.flac"}, {"65540", "b.flac"}, {"192000", "c.flac"},
                                   {"96001", "d.wav"}}) {
    SCOPED_TRACE(name);
    const Outcome r = song({"render", "--seconds", "0.1", "--rate", rate, "-o", at(name)});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"a.flac", "b.flac", "c.flac", "d.wav"}));
}

TEST_F(SoundCli, RollWritesAPng) {
  compile(kTune, "tune.img");
  ASSERT_EQ(song({"roll", at("tune.img"), "--loops", "2", "--pps", "50", "-o", at("tune.png")}).status, 0);
  const Outcome piped = song({"roll", at("tune.img"), "--loops", "2", "--pps", "50", "-o", "-"});
  ASSERT_EQ(piped.status, 0);
  const std::string png = slurp(path("tune.png"));
  EXPECT_EQ(piped.out, png);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // Two passes of 64 rows of 6 ticks at 50 a second (15.36 s) and the first
  // row's wait, at 50 pixels a second, in the margins.
  const auto be32 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24 |
           static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16 |
           static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8 |
           static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
  };
  EXPECT_NEAR(be32(16), 32 + 15.46 * 50 + 16, 8);
}

// A song source stands wherever a song image does, told by its content
// whatever its name: compiled in memory, it is described, checked, rendered
// and played as its image is. One that does not compile gives the compiler's
// errors (FILE:LINE:COLUMN, not the validator's offsets), status 2 and no
// file; text that is no song at all gets one line, not one a line.
TEST_F(SoundCli, SongSourcesAreTakenWhereImagesAre) {
  compile(kTune, "tune.img");
  std::ofstream(path("tune.txt")) << kTune;
  std::ofstream(path("bad.dsong")) << "drift-song 1\norder 0\npattern 0\n00 | C-8 01\n01 | X-4 01\n";
  std::ofstream(path("prose.dsong")) << "A tune for the night,\nwith two notes.\n";
  const std::string imageSize = std::to_string(fs::file_size(path("tune.img")));
  const Outcome imageInfo = song({"info", at("tune.img")});
  ASSERT_EQ(imageInfo.status, 0);
  ASSERT_EQ(song({"render", at("tune.img"), "-o", at("image.wav"), "--seconds", "1"}).status, 0);

  const struct {
    const char* file;
    int status;
    std::vector<std::string> said;  // lines said, on standard error (check: output) before the command's own
  } sources[] = {
      {"tune.txt", 0, {}},
      {"bad.dsong", 2, {at("bad.dsong") + ":4:6: error: octave 8", at("bad.dsong") + ":5:6: error: note 'X-4'"}},
      {"prose.dsong", 2, {at("prose.dsong") + ":1:1: error: the first line must be 'drift-song 1'"}},
  };
  for (const auto& c : sources) {
    for (const std::string command : {"info", "check", "render", "play"}) {
      SCOPED_TRACE(command + " " + c.file);
      std::vector<std::string> args = {command, at(c.file)};
      if (command == "render") args.insert(args.end(), {"-o", at("out.wav"), "--seconds", "1"});
      if (command == "play") args.insert(args.end(), {"--seconds", "0.1"});
      const Outcome r = song(args, "SDL_AUDIODRIVER=dummy");
      EXPECT_EQ(r.status, c.status) << r.err;
      const std::string& said = command == "check" ? r.out : r.err;
      EXPECT_EQ(said.find(":0x"), std::string::npos) << said;  // no image errors
      for (std::size_t i = 0; i < c.said.size(); ++i) {
        std::size_t start = 0;
        for (std::size_t line = 0; line < i; ++line) start = said.find('\n', start) + 1;
        // Each line begins with the file's name, as a compiler's does.
        const std::string& line = c.said[i];
        EXPECT_EQ(said.compare(start, line.size(), line), 0) << said;
      }
      if (c.status != 0) {
        EXPECT_LE(std::count(said.begin(), said.end(), '\n'), static_cast<long>(c.said.size() + 1)) << said;
        EXPECT_FALSE(fs::exists(path("out.wav")));
        continue;
      }
      if (command == "info") {
        EXPECT_EQ(r.out, imageInfo.out);
      }
      if (command == "check") {
        EXPECT_EQ(r.out, at(c.file) + ": valid song source, an image of " + imageSize + " bytes\n");
      }
      if (command == "render") {
        EXPECT_TRUE(slurp(path("out.wav")) == slurp(path("image.wav")));
        fs::remove(path("out.wav"));
      }
    }
  }

  // From standard input alike.
  const Outcome piped = run(DRIFT_SONG_PATH, {"check", "-"}, at("tune.txt"));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "(standard input): valid song source, an image of " + imageSize + " bytes\n");
}

TEST_F(SoundCli, PlayNeedsAnAudioDevice) {
  const Outcome none = song({"play", "--seconds", "0.2"}, "SDL_AUDIODRIVER=no-such-driver");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("cannot open an audio device"), std::string::npos) << none.err;

  // The dummy device takes the samples in real time: 0.2 s of song and a
  // fade of 0.1 s, then the play ends by itself.
  const Outcome played = song({"play", "--seconds", "0.2", "--fade", "0.1"}, "SDL_AUDIODRIVER=dummy");
  EXPECT_EQ(played.status, 0) << played.err;
  EXPECT_EQ(played.out, "");  // no status lines off a terminal
}

}  // namespace
