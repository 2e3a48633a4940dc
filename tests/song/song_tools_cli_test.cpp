// drift-song's tools for making songs, as a user runs them: new, then check
// and render; the instrument bank listed and auditioned; title, author and
// comment in every output; MIDI files imported (made here: a scale, chords
// of twelve voices, drums, a tempo change, loop markers), and broken ones
// refused with nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "capture_reader.h"
#include "vgm.h"
#include "cli_rig.h"
#include "instrument_bank.h"
#include "midi_writer.h"
#include "songlib.h"
#include "text.h"
#include "sound_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace drift::testing;

class SongTools : public CliTest {
 protected:
  Outcome song(const std::vector<std::string>& args) { return run(DRIFT_SONG_PATH, args); }
  void write(const std::string& name, const Bytes& bytes) { spit(path(name), std::string(bytes.begin(), bytes.end())); }
};

// The cells of a source's pattern grids: row (counted through the order) and channel -> text.
std::map<std::pair<int, int>, std::string> cellsOf(const std::string& source) {
  const drift::song::ParseResult parsed = drift::song::parse(source);
  EXPECT_TRUE(parsed.errors.empty());
  std::map<std::pair<int, int>, std::string> cells;
  int base = 0;
  for (std::uint8_t p : parsed.song.order) {
    const auto& grid = parsed.song.grids.at(p);
    int rows = 64;
    for (const auto& row : grid.rows) {
      for (int c = 0; c < 9; ++c) {
        if (!row.cells[c]) continue;
        const auto& e = row.cells[c]->event;
        std::string text = e.note ? std::string(drift::song::text::kNoteNames[e.note - 1]) + std::to_string(e.octave) : "---";
        if (e.effect || e.parameter) {
          text.append(" ").append(std::to_string(e.effect)).append(":").append(std::to_string(e.parameter));
        }
        cells[{base + row.row, c}] = text;
        if (e.effect == 6 || e.effect == 5) rows = row.row + 1;
      }
    }
    base += rows;
  }
  return cells;
}

std::string cellAt(std::map<std::pair<int, int>, std::string>& cells, int row, int channel) {
  return cells[{row, channel}];
}

// The pitch of samples [from, to) seconds, by rising zero crossings.
double pitchOf(const Sound& s, double from, double to) {
  std::vector<double> crossings;
  for (auto i = static_cast<std::size_t>(from * s.rate); i < static_cast<std::size_t>(to * s.rate); ++i) {
    if (s.samples[i - 1] < 0 && s.samples[i] >= 0) {
      crossings.push_back(double(i - 1) + double(-s.samples[i - 1]) / (s.samples[i] - s.samples[i - 1]));
    }
  }
  return crossings.size() < 2 ? 0 : (crossings.size() - 1) * s.rate / (crossings.back() - crossings.front());
}

TEST_F(SongTools, NewThenCheckThenRenderBesideIt) {
  Outcome r = song({"new", "-o", at("tune.dsong")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string source = slurp(path("tune.dsong"));
  EXPECT_NE(source.find("bank warm-bass"), std::string::npos);
  r = song({"check", at("tune.dsong")});
  EXPECT_EQ(r.status, 0) << r.out;
  r = song({"render", "--seconds", "2", at("tune.dsong")});
  ASSERT_EQ(r.status, 0) << r.err;
  Sound sound;
  ASSERT_TRUE(readSound(path("tune.wav"), sound));
  EXPECT_EQ(sound.frames, 2 * 48000);
  EXPECT_EQ(sound.title, "My First Tune");
  EXPECT_GT(*std::max_element(sound.samples.begin(), sound.samples.end()), 1000) << "silent";

  // Nothing is written over: new never, render only with --force.
  spit(path("tune.dsong"), "mine");
  r = song({"new", "-o", at("tune.dsong")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the file exists; new never overwrites a file"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(path("tune.dsong")), "mine");
  spit(path("tune.dsong"), source);
  const std::string wav = slurp(path("tune.wav"));
  r = song({"render", "--seconds", "1", at("tune.dsong")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("exists; give --force"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(path("tune.wav")), wav);
  EXPECT_EQ(song({"render", "--seconds", "1", "--force", at("tune.dsong")}).status, 0);
  EXPECT_NE(slurp(path("tune.wav")), wav);
  r = song({"render"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("-o/--output is required when the song is the built-in one"), std::string::npos) << r.err;
}

TEST_F(SongTools, InstrumentsAndAudition) {
  Outcome r = song({"instruments"});
  ASSERT_EQ(r.status, 0);
  for (const auto& b : drift::song::instrumentBank()) {
    EXPECT_NE(r.out.find("  " + std::string(b.key) + " "), std::string::npos) << b.key;
  }
  r = song({"audition", "tube-bell", "--note", "A-4", "-o", at("bell.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  Sound sound;
  ASSERT_TRUE(readSound(path("bell.wav"), sound));
  EXPECT_EQ(sound.frames, 3 * 48000);
  EXPECT_EQ(sound.title, "Tube Bell (A-4)");

  const struct {
    std::vector<std::string> args;
    std::string says;
  } refused[] = {
      {{"audition", "tuba"}, "the bank has no instrument 'tuba'"},
      {{"audition", "flute", "--note", "H-4", "-o", at("x.wav")}, "--note H-4: a note is"},
      {{"audition", "flute", "--note", "C-8", "-o", at("x.wav")}, "--note C-8"},
      {{"audition", "flute", "--play", "-o", at("x.wav")}, "--play and -o: give one"},
      {{"audition", "flute", "-o", at("x.mp3")}, "must end in .wav or .flac"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.says);
    r = song(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(path("x.wav")));
}

// Title, author and comment of a source, in each output that carries them.
TEST_F(SongTools, TitleAndAuthorReachEveryOutput) {
  spit(path("t.dsong"), "drift-song 1\ntitle \"Tagged Tune\"\nauthor \"Ann Author\"\ncomment \"A note here\"\n"
                        "instrument 1\n  bank flute\norder 0\npattern 0\n00 | C-5 01\n");
  ASSERT_EQ(song({"compile", at("t.dsong"), "-o", at("t.img")}).status, 0);
  const struct {
    std::string output;
    std::string input;
    bool comment;  // the image carries title and author only
  } cases[] = {{"vgm", "t.dsong", true},  {"vgm", "t.img", false}, {"wav", "t.dsong", true},
               {"flac", "t.dsong", true}, {"wav", "t.img", false}, {"info", "t.dsong", true},
               {"info", "t.img", false},  {"decompile", "t.img", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output + " of " + c.input);
    if (c.output == "vgm") {
      ASSERT_EQ(song({"vgm", at(c.input), "-o", at("o.vgm")}).status, 0);
      const std::string bytes = slurp(path("o.vgm"));
      std::string error;
      const auto file = drift::capture::readVgm({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, error);
      ASSERT_TRUE(file) << error;
      EXPECT_EQ(file->capture.tags.title, "Tagged Tune");
      EXPECT_EQ(file->capture.tags.author, "Ann Author");
      EXPECT_EQ(file->capture.tags.notes.starts_with("A note here"), c.comment) << file->capture.tags.notes;
    } else if (c.output == "wav" || c.output == "flac") {
      const std::string out = "o." + c.output;
      fs::remove(path(out));
      ASSERT_EQ(song({"render", "--seconds", "1", at(c.input), "-o", at(out)}).status, 0);
      Sound sound;
      ASSERT_TRUE(readSound(path(out), sound));
      EXPECT_EQ(sound.title, "Tagged Tune");
      EXPECT_EQ(sound.artist, "Ann Author");
    } else if (c.output == "info") {
      const Outcome r = song({"info", at(c.input)});
      ASSERT_EQ(r.status, 0);
      EXPECT_TRUE(r.out.starts_with("title         Tagged Tune\nauthor        Ann Author\n")) << r.out;
      EXPECT_EQ(r.out.find("comment       A note here\n") != std::string::npos, c.comment) << r.out;
      EXPECT_NE(r.out.find("\nfirst pass    "), std::string::npos);
    } else {
      const Outcome r = song({"decompile", at(c.input)});
      EXPECT_NE(r.out.find("title \"Tagged Tune\"\nauthor \"Ann Author\"\n"), std::string::npos) << r.out;
    }
  }
}

// roll draws a capture as it draws the song the capture was made of.
TEST_F(SongTools, RollDrawsCaptures) {
  ASSERT_EQ(song({"new", "-o", at("tune.dsong")}).status, 0);
  ASSERT_EQ(song({"vgm", at("tune.dsong"), "-o", at("tune.vgm")}).status, 0);
  for (const char* input : {"tune.dsong", "tune.vgm"}) {
    SCOPED_TRACE(input);
    const Outcome r = song({"roll", at(input), "--title", "T", "--seconds", "20", "-o", at(std::string(input) + ".png")});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The notes are the same; only the position marks of the song differ.
  EXPECT_GT(slurp(path("tune.vgm.png")).size(), 1000u);

  // A loop that holds no write (a second of silence after the last one)
  // repeats nothing, and the roll still ends at its seconds.
  drift::capture::Capture silentLoop;
  silentLoop.writes = {{0, 0xA0, 0x44}, {1'000'000, 0xB0, 0x32}};
  silentLoop.length = 2'000'000'000;
  silentLoop.loop = 1'000'000'000;
  write("silent-loop.vgm", drift::capture::writeVgm(silentLoop));
  const Outcome r = song({"roll", at("silent-loop.vgm"), "--seconds", "20", "-o", at("silent-loop.png")});
  ASSERT_EQ(r.status, 0) << r.err;
}

// ---- import ----

TEST_F(SongTools, ImportPutsAScaleAtItsRowsAndPitches) {
  // in eighths at 120 beats a minute, program 73 (a flute).
  // The track's name with control characters, which a title leaves out.
  std::vector<MidiEvent> events{tempo(0, 500000), meta(0, 3, "Sc\x01" "ale\x7F"), program(0, 0, 73)};
  const int keys[] = {69, 71, 72, 74, 76, 77, 79, 81};
  for (int i = 0; i < 8; ++i) {
    events.push_back(noteOn(i * 48, 0, keys[i], i == 0 ? 127 : 64));
    events.push_back(noteOff(i * 48 + 40, 0, keys[i]));
  }
  write("scale.mid", midiFile(0, 96, {trackChunk(events)}));
  Outcome r = song({"import", at("scale.mid"), "-o", at("scale.dsong"), "--rows-per-beat", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("8 of 8 notes kept"), std::string::npos) << r.err;
  const std::string source = slurp(path("scale.dsong"));
  EXPECT_NE(source.find("title \"Scale\""), std::string::npos);
  EXPECT_NE(source.find("bank flute"), std::string::npos) << source;
  auto cells = cellsOf(source);
  const char* names[] = {"A-4", "B-4", "C-5", "D-5", "E-5", "F-5", "G-5", "A-5"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(cellAt(cells, 2 * i, 0).substr(0, 3), names[i]) << "row " << 2 * i;
    // Velocity 64 as volume 32; 127 as the instrument's own 63.
    if (i > 0) {
      EXPECT_EQ(cellAt(cells, 2 * i, 0), std::string(names[i]) + " 4:32") << source;
    }
  }
  EXPECT_EQ(cellAt(cells, 0, 0), "A-4");
  // 120 beats a minute, 4 rows a beat: a row of 0.125 s as 6 ticks at 48 a second.
  EXPECT_NE(source.find("SetSpeed:6"), std::string::npos);
  EXPECT_NE(source.find("SetSpeed:48"), std::string::npos);

  r = song({"render", "--seconds", "1", at("scale.dsong"), "-o", at("scale.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  Sound sound;
  ASSERT_TRUE(readSound(path("scale.wav"), sound));
  // The first note from 0.12 s (the first row's tick) for 0.25 s. The
  // player's own A-4 is F-number 577 in block 4, 437.7 Hz: 0.52 % under 440.
  const double a4 = pitchOf(sound, 0.15, 0.35);
  EXPECT_NEAR(a4, 440, 440 * 0.006);
  EXPECT_NEAR(a4, 437.7, 437.7 * 0.001);
  EXPECT_NEAR(pitchOf(sound, 0.40, 0.60), 437.7 * std::pow(2, 2 / 12.0), 5) << "B-4";
}

TEST_F(SongTools, ImportKeepsTheBusiestPartsDrumsTempoAndLoop) {
  // Twelve voices of chords, a melody, drums; a tempo change at beat 4;
  // loop markers at beats 2 and 8.
  std::vector<MidiEvent> conductor{tempo(0, 500000), tempo(4 * 96, 375000), meta(2 * 96, 6, "loopStart"),
                                   meta(8 * 96, 6, "loopEnd")};
  std::vector<MidiEvent> chords, melody, drums;
  for (int k = 0; k < 12; ++k) {
    chords.push_back(noteOn(0, 1, 48 + 2 * k, 90));
    chords.push_back(noteOff(4 * 96, 1, 48 + 2 * k));
  }
  for (int i = 0; i < 16; ++i) {
    melody.push_back(noteOn(i * 48, 0, 72 + i % 5));
    melody.push_back(noteOff(i * 48 + 47, 0, 72 + i % 5));
  }
  for (int b = 0; b < 8; ++b) {
    drums.push_back(noteOn(b * 96, 9, b % 2 ? 38 : 36));
    drums.push_back(noteOn(b * 96, 9, 42, 80));
    drums.push_back(noteOn(b * 96, 9, 46, 80));  // meets the closed hi-hat: merged
  }
  write("song.mid", midiFile(1, 96, {trackChunk(conductor), trackChunk(chords), trackChunk(melody), trackChunk(drums)}));
  Outcome r = song({"import", at("song.mid"), "-o", at("song.dsong"), "--rows-per-beat", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Melody (16 notes) and drums (24) first, then six chord notes on the five channels left... of six.
  EXPECT_NE(r.err.find("MIDI channel 10 (drums): 24 notes, 16 kept"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("MIDI channel 1 (program 0): 16 notes, 16 kept"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("MIDI channel 2 (program 0): 12 notes, 5 kept"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("7 notes dropped: no channel free"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("8 drums merged"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("looping between the markers"), std::string::npos) << r.err;
  const std::string source = slurp(path("song.dsong"));
  auto cells = cellsOf(source);
  EXPECT_EQ(cellAt(cells, 0, 6).substr(0, 3), "C-2") << "kick on channel 6";
  EXPECT_EQ(cellAt(cells, 2, 7).substr(0, 3), "C-4") << "snare on channel 7";
  EXPECT_EQ(cellAt(cells, 0, 8).substr(0, 3), "C-7") << "the open hi-hat outranks the closed one";
  // 120 beats a minute at 2 rows a beat: 8 ticks a row at 32 a second
  // (0.25 s); the tempo change at beat 4 (row 8) to 160: 0.1875 s a row, the
  // same 8 ticks at 43 a second (0.186 s).
  EXPECT_NE(r.err.find("8 ticks a row at 32 ticks a second"), std::string::npos) << r.err;
  bool tempoAt8 = false;
  for (int c = 0; c < 9; ++c) tempoAt8 = tempoAt8 || cellAt(cells, 8, c).find("7:43") != std::string::npos;
  EXPECT_TRUE(tempoAt8) << source;
  // The loop: rows 0..3 as one short pattern, then the loop from row 4 to 15
  // ending in a jump back to position 1.
  EXPECT_NE(source.find("order 0 1"), std::string::npos) << source;
  EXPECT_NE(source.find("PositionJump:1"), std::string::npos) << source;
  EXPECT_NE(source.find("PatternBreak:0"), std::string::npos) << source;
  EXPECT_EQ(song({"check", at("song.dsong")}).status, 0);
  r = song({"info", at("song.dsong")});
  EXPECT_NE(r.out.find("from position 1, row 0"), std::string::npos) << r.out;
}

// A bend held at a whole semitone becomes a portamento to that note; one
// that stops between semitones is counted.
TEST_F(SongTools, ImportTurnsHeldBendsIntoPortamento) {
  write("bend.mid", midiFile(0, 96, {trackChunk({noteOn(0, 0, 60), {96, {0xE0, 0x00, 0x50}}, {144, {0xE0, 0x00, 0x60}},
                                                  noteOff(384, 0, 60), noteOn(384, 0, 64), {480, {0xE0, 0x00, 0x50}},
                                                  noteOff(768, 0, 64)})}));
  const Outcome r = song({"import", at("bend.mid"), "-o", at("bend.dsong"), "--rows-per-beat", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("1 pitch bends as TonePortamento, 1 not imported"), std::string::npos) << r.err;
  auto cells = cellsOf(slurp(path("bend.dsong")));
  EXPECT_EQ(cellAt(cells, 4, 0).substr(0, 6), "C#4 8:") << "a whole semitone up from C-4 at row 4";
}

TEST_F(SongTools, ImportRefusesBrokenFilesWritingNothing) {
  const Bytes good = midiFile(0, 96, {trackChunk({noteOn(0, 0, 60), noteOff(96, 0, 60)})});
  Bytes cut(good.begin(), good.end() - 3);
  Bytes silent = midiFile(0, 96, {trackChunk({tempo(0, 500000)})});
  const struct {
    std::string name;
    Bytes bytes;
    std::string says;
  } cases[] = {
      {"cut.mid", cut, ":0x0012: error: the chunk claims 12 bytes; the file ends after 9; nothing written"},
      {"text.mid", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!'},
       ":0x0000: error: not a Standard MIDI File"},
      {"silent.mid", silent, ": error: the file holds no note; nothing written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name, c.bytes);
    const Outcome r = song({"import", at(c.name), "-o", at("out.dsong")});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(startsALine(r.err, at(c.name) + c.says)) << r.err;
    EXPECT_FALSE(fs::exists(path("out.dsong")));
  }
  const Outcome r = song({"import", at("cut.mid"), "-o", at("out.dsong"), "--rows-per-beat", "17"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--rows-per-beat: must be a whole number from 1 to 16"), std::string::npos) << r.err;
}

}  // namespace
