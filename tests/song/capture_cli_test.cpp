// drift-song render, info and play of captures (VGM, VGZ, DRO) as a user runs
// them: our own VGM renders as the song's writes at the VGM's times do, hand-
// made files give the writes and times they encode, loops repeat, tags reach
// the sound file, and broken files get their reader's error and no file.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "built_in_song.h"
#include "capture_reader.h"
#include "capture_fixtures.h"
#include "chip_clock.h"
#include "cli_rig.h"
#include "song_stream.h"
#include "songrun.h"
#include "sound_rig.h"
#include "timed_opl2.h"

namespace {

namespace fs = std::filesystem;
using namespace drift::testing;
namespace capture = drift::capture;
constexpr std::uint64_t kMs = 1'000'000;

// A one-operator-pair voice on channel 0 (F-number 0x198, block 4): the
// registers before its key-on.
const std::vector<std::pair<std::uint8_t, std::uint8_t>> kVoice = {
    {0x20, 0x01}, {0x40, 0x10}, {0x60, 0xF4}, {0x80, 0x55}, {0x23, 0x01},
    {0x43, 0x00}, {0x63, 0xF4}, {0x83, 0x55}, {0xA0, 0x98}, {0xC0, 0x00}};

// A VGM 1.51 made by hand: a header of 0x100 bytes with `clock` at `clockAt`
// (0x50: YM3812), the commands, a loop offset onto command byte `loopAt`,
// the total and loop sample counts, and a GD3 tag with a title and author.
Bytes handVgm(const Bytes& commands, std::optional<std::size_t> loopAt, std::uint32_t total,
              std::uint32_t loopSamples, std::size_t clockAt = 0x50, std::uint32_t clock = 3'579'545) {
  HandVgm vgm;
  vgm.version = 0x151;
  vgm.clocks = {{clockAt, clock}};
  vgm.commands = commands;
  vgm.loopAt = loopAt;
  vgm.gd3 = {u"Hand Tune", u"", u"", u"", u"", u"", u"A. Hand"};
  Bytes b = vgm.build();
  put32(b, 0x18, total);
  if (loopAt) put32(b, 0x20, loopSamples);
  return b;
}

// The chip's samples for these writes up to `end`, which a render at 49,716
// Hz passes through unconverted.
std::vector<short> chipSamples(const std::vector<capture::ChipWrite>& writes, std::uint64_t end) {
  const auto s = drift::opl2::renderWrites(writes, end);
  return {s.begin(), s.end()};
}

// The first n samples of a sound (all when it has fewer).
std::vector<short> head(const Sound& s, std::size_t n) {
  return {s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(std::min(n, s.samples.size()))};
}

class CaptureCli : public CliTest {
 protected:
  Bytes slurpBytes(const std::string& name) const {
    const std::string text = slurp(path(name));
    return {text.begin(), text.end()};
  }
  void save(const std::string& name, const Bytes& bytes) {
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
  }

  // drift-song with nothing on its standard input; `env` goes in front (VAR=value ...).
  Outcome song(const std::vector<std::string>& args, const std::string& env = "") {
    return run(DRIFT_SONG_PATH, args, "/dev/null", env);
  }
};

// Memory running out (here a capture of 8 Mi writes, one a sample, under a
// 100 MB address space: its write list alone takes 128 MB) is said in one
// line with status 1, as a library's error is, and leaves no file.
TEST_F(CaptureCli, MemoryRunningOutIsSaid) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the test's ulimit -v allows";
#endif
  HandVgm vgm;
  vgm.version = 0x151;
  vgm.clocks = {{0x50, 3'579'545}};
  const std::size_t writes = std::size_t{8} << 20;
  vgm.commands.reserve(writes * 4 + 1);
  for (std::size_t i = 0; i < writes; ++i) append(vgm.commands, {0x5A, 0xB0, 0x20, 0x70});
  append(vgm.commands, {0x66});
  save("many.vgz", gzip(vgm.build()));
  const Outcome r = song({"render", at("many.vgz"), "--seconds", "1", "-o", at("out.wav")}, "ulimit -v 100000;");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "drift-song: out of memory\n");
  EXPECT_FALSE(fs::exists(path("out.wav")));
}

// The VGM of the built-in song from `drift-song vgm` against the song itself.
// A VGM counts 44,100 Hz samples, so each write moves to the start of its VGM
// sample (vgmRoundTrip(t)), up to two chip samples from where the song put
// it: the capture's render is exactly the song's writes at those
// times through the same stream, and close to the song's own render.
TEST_F(CaptureCli, VgmOfTheSongRendersAsTheSongsWritesAtTheVgmsTimes) {
  ASSERT_EQ(song({"vgm", "--loops", "2", "-o", at("song.vgm")}).status, 0);
  const std::span<const std::uint8_t> image{player::builtInSong, player::builtInSongSize};
  drift::songrun::RunOptions options;
  options.returns = 2;
  const drift::songrun::SongRun run = drift::songrun::runSong(image, options);
  std::vector<capture::ChipWrite> moved;
  for (const auto& w : run.writes) moved.push_back({capture::vgmRoundTrip(w.time), w.reg, w.value});

  // 49,716 Hz: the chip's own samples.
  const std::uint64_t end = 60'000 * kMs;
  ASSERT_EQ(song({"render", at("song.vgm"), "--seconds", "60", "--rate", "49716", "-o", at("native.wav")}).status, 0);
  Sound native;
  ASSERT_TRUE(readSound(path("native.wav"), native));
  EXPECT_EQ(native.samples.size(), drift::chipclock::chipSampleAt(end)) << "the chip samples of 60 s";
  const auto expected = chipSamples(moved, end);
  EXPECT_TRUE(head(native, expected.size()) == expected);

  // 48,000 Hz: the same writes through SongStream, sample for sample.
  ASSERT_EQ(song({"render", at("song.vgm"), "--seconds", "60", "-o", at("capture.wav")}).status, 0);
  ASSERT_EQ(song({"render", "--seconds", "60", "-o", at("song.wav")}).status, 0);
  Sound fromCapture, fromSong;
  ASSERT_TRUE(readSound(path("capture.wav"), fromCapture) && readSound(path("song.wav"), fromSong));
  capture::CaptureFile file;
  file.capture.writes = moved;
  file.capture.length = moved.back().time;
  drift::songsound::SongStream stream(file, {48'000, 0x1FF});
  std::vector<std::int16_t> samples;
  stream.render(60u * 48'000, samples);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), fromCapture.samples.begin(), fromCapture.samples.end()));

  // The song's own render: the same music. The moved writes shift the
  // operators' phases by up to two chip samples, so the waveforms differ by
  // about -13 dB RMS, but the loudness of every 50 ms that sounds agrees
  // within 0.6 dB (0.51 dB measured: a key-on seen a sample later can fall
  // behind a step of the envelope counter, so a slow attack starts its
  // steps a whole step period later in a few blocks).
  ASSERT_EQ(fromSong.samples.size(), fromCapture.samples.size());
  double signal = 0, difference = 0, worstDb = 0;
  constexpr std::size_t kBlock = 2'400;
  for (std::size_t b = 0; b + kBlock <= fromSong.samples.size(); b += kBlock) {
    double a = 0, c = 0;
    for (std::size_t i = b; i < b + kBlock; ++i) {
      a += std::pow(fromSong.samples[i], 2.0);
      c += std::pow(fromCapture.samples[i], 2.0);
      difference += std::pow(fromSong.samples[i] - fromCapture.samples[i], 2.0);
    }
    signal += a;
    if (a > 1e6 * kBlock) worstDb = std::max(worstDb, std::abs(10 * std::log10(c / a)));  // above -30 dBFS
  }
  EXPECT_LT(std::sqrt(difference / signal), 0.3) << "relative RMS difference of the waveforms";
  EXPECT_LT(worstDb, 0.6) << "loudness difference in a 50 ms block";
}

// A DRO 2 by hand: the voice, a key-on, 100 ms later a key-off, 50 ms of
// release. Its writes reach the chip at those milliseconds exactly.
TEST_F(CaptureCli, HandMadeDroGivesItsWritesAtItsTimes) {
  Bytes codemap;
  Bytes pairs;
  std::vector<capture::ChipWrite> writes;
  const auto index = [&](std::uint8_t reg) {
    const auto it = std::find(codemap.begin(), codemap.end(), reg);
    if (it != codemap.end()) return static_cast<int>(it - codemap.begin());
    codemap.push_back(reg);
    return static_cast<int>(codemap.size() - 1);
  };
  for (const auto& [reg, value] : kVoice) {
    append(pairs, {index(reg), value});
    writes.push_back({0, reg, value});
  }
  append(pairs, {index(0xB0), 0x31, 0x7E, 99});  // key on, then 100 ms
  writes.push_back({0, 0xB0, 0x31});
  append(pairs, {index(0xB0), 0x11, 0x7E, 49});  // key off, then 50 ms
  writes.push_back({100 * kMs, 0xB0, 0x11});

  Bytes dro = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 2, 0, 0, 0};
  dro.resize(0x1A, 0);
  put32(dro, 0x0C, static_cast<std::uint32_t>(pairs.size() / 2));
  put32(dro, 0x10, 150);
  dro[0x17] = 0x7E;
  dro[0x18] = 0x7F;
  dro[0x19] = static_cast<std::uint8_t>(codemap.size());
  dro.insert(dro.end(), codemap.begin(), codemap.end());
  dro.insert(dro.end(), pairs.begin(), pairs.end());
  save("tune.dro", dro);

  ASSERT_EQ(song({"render", at("tune.dro"), "--rate", "49716", "-o", at("tune.wav")}).status, 0);
  Sound sound;
  ASSERT_TRUE(readSound(path("tune.wav"), sound));
  EXPECT_EQ(sound.samples.size(), drift::chipclock::chipSampleAt(150 * kMs));
  const auto expected = chipSamples(writes, 150 * kMs);
  EXPECT_TRUE(head(sound, expected.size()) == expected);
  EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 1'000);  // it sounds
  EXPECT_EQ(sound.title, "tune");  // no tags in a DRO: the file's name
  EXPECT_EQ(sound.artist, "unknown");
}

// A VGM by hand with a loop: the voice, 0.1 s, then the loop (key-on, 0.05 s,
// key-off, 0.05 s). --loops 2 plays the loop once more at the VGM's sample
// times; the GD3 title and author reach the FLAC file; info describes it.
TEST_F(CaptureCli, HandMadeVgmWithALoopGivesItsWritesAtItsTimes) {
  Bytes commands;
  std::vector<capture::ChipWrite> once;
  for (const auto& [reg, value] : kVoice) {
    append(commands, {0x5A, reg, value});
    once.push_back({0, reg, value});
  }
  append(commands, {0x61, 4410 & 0xFF, 4410 >> 8});
  const std::size_t loopAt = commands.size();
  append(commands, {0x5A, 0xB0, 0x31, 0x61, 2205 & 0xFF, 2205 >> 8, 0x5A, 0xB0, 0x11, 0x61, 2205 & 0xFF, 2205 >> 8,
                    0x66});
  save("tune.vgm", handVgm(commands, loopAt, 8820, 4410));
  std::vector<capture::ChipWrite> twice = once;
  once.push_back({capture::vgmSampleTime(4410), 0xB0, 0x31});
  once.push_back({capture::vgmSampleTime(6615), 0xB0, 0x11});
  twice = once;
  twice.push_back({capture::vgmSampleTime(8820), 0xB0, 0x31});
  twice.push_back({capture::vgmSampleTime(11025), 0xB0, 0x11});

  for (const auto& [loops, writes, samples] :
       {std::tuple{"1", &once, 8820u}, std::tuple{"2", &twice, 13230u}}) {
    SCOPED_TRACE(loops);
    const std::string out = at(std::string("tune") + loops + ".wav");
    ASSERT_EQ(song({"render", at("tune.vgm"), "--loops", loops, "--rate", "49716", "-o", out}).status, 0);
    Sound sound;
    ASSERT_TRUE(readSound(out, sound));
    const std::uint64_t end = capture::vgmSampleTime(samples);
    EXPECT_EQ(sound.samples.size(), drift::chipclock::chipSampleOfVgm(samples)) << "the chip samples the capture spans";
    const auto expected = chipSamples(*writes, end);
    EXPECT_TRUE(head(sound, expected.size()) == expected);
  }

  ASSERT_EQ(song({"render", at("tune.vgm"), "-o", at("tune.flac")}).status, 0);
  Sound flac;
  ASSERT_TRUE(readSound(path("tune.flac"), flac));
  EXPECT_EQ(flac.title, "Hand Tune");
  EXPECT_EQ(flac.artist, "A. Hand");
  ASSERT_EQ(song({"render", at("tune.vgm"), "--title", "Other", "-o", at("other.wav")}).status, 0);
  Sound wav;
  ASSERT_TRUE(readSound(path("other.wav"), wav));
  EXPECT_EQ(wav.title, "Other");
  EXPECT_EQ(wav.artist, "A. Hand");

  const Outcome info = song({"info", at("tune.vgm")});
  EXPECT_EQ(info.status, 0) << info.err;
  for (const char* line : {"format        VGM 1.51, ", "chip          YM3812 (OPL2) at 3579545 Hz\n",
                           "length        0.200 s (0:00.200), 8820 samples at 44100 Hz\n",
                           "loop          from 0.100 s (0:00.100), write 10; 0.100 s (0:00.100) long\n",
                           "title         Hand Tune\n", "author        A. Hand\n", "writes        12\n"}) {
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\nin:\n" << info.out;
  }
}

// Files that cannot be played: the reader's error after the file's name and
// place, as a compiler says it, status 2, no output file, for render, info
// and play alike.
TEST_F(CaptureCli, BrokenCapturesWriteNothing) {
  Bytes commands = {0x5A, 0xB0, 0x31, 0x62, 0x66};
  const Bytes good = handVgm(commands, std::nullopt, 735, 0);
  save("truncated.vgm", Bytes(good.begin(), good.begin() + 0x90));
  save("sn76489.vgm", handVgm({0x50, 0x9F, 0x62, 0x66}, std::nullopt, 735, 0, 0x0C, 3'579'545));
  save("bomb.vgz", gzipZeros((std::size_t{64} << 20) + 1));
  {
    Bytes big = good;
    save("oversized.vgm", big);
    fs::resize_file(path("oversized.vgm"), (std::uintmax_t{64} << 20) + 1);
  }
  const struct {
    const char* file;
    const char* error;
  } cases[] = {
      {"truncated.vgm", ":0x4: error: the header gives the file "},
      {"sn76489.vgm", ": error: a VGM for SN76489"},
      {"bomb.vgz", "64 MiB"},
      {"oversized.vgm", ": error: the file goes on past 67108864 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Outcome rendered = song({"render", at(c.file), "-o", at("out.wav")});
    EXPECT_EQ(rendered.status, 2);
    EXPECT_EQ(rendered.err.rfind(at(c.file) + ":", 0), 0u) << rendered.err;
    EXPECT_NE(rendered.err.find(c.error), std::string::npos) << rendered.err;
    EXPECT_NE(rendered.err.find("; nothing rendered\n"), std::string::npos) << rendered.err;
    EXPECT_FALSE(fs::exists(path("out.wav")));
    EXPECT_EQ(song({"info", at(c.file)}).status, 2);
    EXPECT_EQ(song({"play", at(c.file)}, "SDL_AUDIODRIVER=dummy").status, 2);
  }
}

// What the reader leaves out is said once, as a note, and the rest plays:
// a dual-YM3812 VGM with writes to the second chip.
TEST_F(CaptureCli, WhatIsLeftOutIsSaidOnce) {
  save("dual.vgm", handVgm({0x5A, 0xB0, 0x31, 0xAA, 0xB0, 0x31, 0x62, 0xAA, 0xB0, 0x11, 0x62, 0x66}, std::nullopt,
                           1470, 0, 0x50, 3'579'545u | 0x4000'0000u));
  const Outcome r = song({"render", at("dual.vgm"), "-o", at("dual.wav")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string prefix = at("dual.vgm") + ": note: ";
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(fs::exists(path("dual.wav")));
}

// play takes several files, songs and captures, and plays them in turn,
// each read when its turn comes: one that cannot be played is said when
// reached and passed over, and the status says so at the end.
TEST_F(CaptureCli, PlayTakesAList) {
  ASSERT_EQ(song({"vgm", "-o", at("song.vgm")}).status, 0);
  ASSERT_EQ(song({"extract", "-o", at("song.img")}).status, 0);
  const Outcome played =
      song({"play", at("song.vgm"), at("song.img"), "--seconds", "0.1"}, "SDL_AUDIODRIVER=dummy");
  EXPECT_EQ(played.status, 0) << played.err;

  save("dense.vgm", denseLoopVgm(4'096, 1));
  const Outcome passed = song({"play", at("song.vgm"), at("dense.vgm"), at("song.img"), "--seconds", "0.1"},
                              "SDL_AUDIODRIVER=dummy");
  EXPECT_EQ(passed.status, 2);
  EXPECT_EQ(passed.err, at("dense.vgm") +
                            ": error: loop of 4096 writes in 1 sample at 44100 Hz: more writes a second than an OPL2 can "
                            "take (100000 at most); nothing played\n");
}

// The work a second of sound asks for is bounded: a loop with more writes a
// second than an OPL2 takes (100,000 at most: 999 writes in 441 samples, 10
// ms, is within) is refused with the loop named, before any work, no file.
TEST_F(CaptureCli, CapturesFasterThanTheChipAreRefused) {
  const struct {
    std::size_t writes;
    std::uint16_t samples;
    const char* error;  // empty: it plays
  } cases[] = {
      {999, 441, ""},
      {1'001, 441, "loop of 1001 writes in 441 samples at 44100 Hz: more writes a second than an OPL2 can take"},
      {65'536, 1, "loop of 65536 writes in 1 sample at 44100 Hz: more writes a second than an OPL2 can take"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writes);
    save("loop.vgm", denseLoopVgm(c.writes, c.samples));
    const Outcome r = song({"render", at("loop.vgm"), "--seconds", "1", "-o", at("out.wav")});
    if (*c.error == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      Sound sound;
      ASSERT_TRUE(readSound(path("out.wav"), sound));
      EXPECT_EQ(sound.frames, 48'000);
      EXPECT_EQ(song({"play", at("loop.vgm"), "--seconds", "0.1"}, "SDL_AUDIODRIVER=dummy").status, 0);
      fs::remove(path("out.wav"));
      continue;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, at("loop.vgm") + ": error: " + c.error + " (100000 at most); nothing rendered\n");
    EXPECT_FALSE(fs::exists(path("out.wav")));
  }
  // Writes bunched beyond the burst, without a loop: named by their time.
  save("bunched.vgm", denseLoopVgm(5'000, 1));
  Bytes bunched = slurpBytes("bunched.vgm");
  put32(bunched, 0x1C, 0);
  save("bunched.vgm", bunched);
  const Outcome r = song({"render", at("bunched.vgm"), "-o", at("out.wav")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the writes around 0.000 s (0:00.000) (write 4096) come faster than an OPL2 can take them"),
            std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(path("out.wav")));
}

// info shows the English names of a GD3 tag that has all eight, and none of
// the Japanese ones (those stand in only where the English one is missing).
TEST_F(CaptureCli, InfoShowsTheEnglishNames) {
  HandVgm vgm;
  vgm.version = 0x151;
  vgm.clocks = {{0x50, 3'579'545}};
  vgm.commands = {0x5A, 0xB0, 0x31, 0x62, 0x66};
  vgm.gd3 = kGd3EightNames;
  save("tagged.vgm", vgm.build());
  const Outcome info = song({"info", at("tagged.vgm")});
  ASSERT_EQ(info.status, 0) << info.err;
  for (const char* line : {"title         Night Road\n", "author        K. Tanaka\n", "game          Drift Racer\n",
                           "system        PC/AT\n"}) {
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\nin:\n" << info.out;
  }
  for (const char* japanese :
       {"\u591c\u9053", "\u30c9\u30ea\u30d5\u30c8", "\u30d1\u30bd\u30b3\u30f3", "\u7530\u4e2d"}) {
    EXPECT_EQ(info.out.find(japanese), std::string::npos) << japanese << "\nin:\n" << info.out;
  }
  // Without the English names the Japanese ones stand in.
  for (int english : {0, 2, 4, 6}) vgm.gd3[static_cast<std::size_t>(english)].clear();
  save("tagged.vgm", vgm.build());
  const Outcome japanese = song({"info", at("tagged.vgm")});
  for (const char* line : {"title         \u591c\u9053\n", "author        \u7530\u4e2d\n"}) {
    EXPECT_NE(japanese.out.find(line), std::string::npos) << line << "\nin:\n" << japanese.out;
  }
}

// drift-song started in the background with its standard input on `input`
// and its output thrown away, with SDL's silent sound driver. With `pending`,
// that signal waits for it from the start, blocked (the mask outlives exec).
pid_t startSong(const std::vector<std::string>& args, int input, int pending = 0) {
  std::vector<std::string> words{DRIFT_SONG_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child != 0) return child;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(input, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (pending != 0) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, pending);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    ::kill(::getpid(), pending);
  }
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Waits up to five seconds for `ready`; false when it never came.
template <typename Ready>
bool waitFor(Ready ready) {
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    ::usleep(10'000);
  }
  return false;
}

// SIGINT, SIGTERM or SIGHUP stops render and play on the spot: render's
// temporary file is removed, play's terminal (a pseudo-terminal here, which
// play puts in raw mode) comes back as it was, and drift-song ends by the
// signal, as a shell's child stopped by it does.
TEST_F(CaptureCli, ASignalEndsRenderAndPlayByItLeavingNoTrace) {
  ASSERT_EQ(song({"vgm", "-o", at("song.vgm")}).status, 0);
  const fs::path out = path("out");
  fs::create_directory(out);
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const int listener = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(listener, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(listener, &before), 0);
  const int null = ::open("/dev/null", O_RDONLY);

  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    // render: stopped once its temporary file has grown.
    const pid_t render =
        startSong({"render", at("song.vgm"), "--seconds", "3600", "-o", (out / "song.wav").string()}, null);
    ASSERT_GT(render, 0);
    EXPECT_TRUE(waitFor([&] {
      for (const auto& entry : fs::directory_iterator(out)) {
        if (entry.file_size() > 100'000) return true;
      }
      return false;
    })) << "no temporary file grew";
    ::kill(render, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(render, &status, 0), render);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "render: status " << status;
    EXPECT_TRUE(fs::is_empty(out)) << "left " << fs::directory_iterator(out)->path();

    // play: stopped once it has taken the terminal.
    const pid_t play = startSong({"play", at("song.vgm")}, listener);
    ASSERT_GT(play, 0);
    EXPECT_TRUE(waitFor([&] {
      termios now{};
      return ::tcgetattr(listener, &now) == 0 && (now.c_lflag & ICANON) == 0;
    })) << "play never put the terminal in raw mode";
    ::kill(play, signal);
    ASSERT_EQ(::waitpid(play, &status, 0), play);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "play: status " << status;
    termios after{};
    ASSERT_EQ(::tcgetattr(listener, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
  }
  ::close(null);
  ::close(listener);
  ::close(terminal);
}

// A signal while a command writes its output: the output is let go, so that
// the target stays as it was and no temporary file is left beside it, and
// drift-song ends by the signal. The signal is sent before drift-song starts,
// blocked: it comes through when the command starts writing.
TEST_F(CaptureCli, ASignalWhileACommandWritesLeavesTheTargetAsItWas) {
  ASSERT_EQ(song({"vgm", "-o", at("song.vgm")}).status, 0);
  ASSERT_EQ(song({"decompile", "-o", at("song.dsong")}).status, 0);
  const fs::path out = path("out");
  const struct {
    std::vector<std::string> args;
    const char* target;
  } commands[] = {
      {{"compile", at("song.dsong"), "-o"}, "song.bin"},
      {{"decompile", "-o"}, "song.dsong"},
      {{"extract", "-o"}, "song.bin"},
      {{"vgm", "-o"}, "song.vgm"},
      {{"roll", "-o"}, "roll.png"},
      {{"render", at("song.vgm"), "-o"}, "song.wav"},
  };
  const int null = ::open("/dev/null", O_RDONLY);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const auto& command : commands) {
      std::vector<std::string> args = command.args;
      args.push_back((out / command.target).string());
      SCOPED_TRACE(std::string(strsignal(signal)) + ": " + args[0]);
      fs::create_directory(out);
      std::ofstream(out / command.target) << "before";
      const pid_t child = startSong(args, null, signal);
      ASSERT_GT(child, 0);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
      EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
      EXPECT_EQ(slurp(out / command.target), "before");
      fs::remove_all(out);
    }
  }
  ::close(null);
}

}  // namespace
