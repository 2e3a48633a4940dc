// FM chip access and voice output: the register write and its spacing, the
// detection with and without a chip, pitches, levels and the note start.
#include <gtest/gtest.h>

#include <cstring>

#include "player_rig.h"

namespace drift::player_test {
namespace {

using machine::Nanos;
using machine::kPortAccessCost;

// One pattern that plays nothing: enough song to install.
Bytes silentSong() { return compileSong(std::string(kHeader) + "order 0\npattern 0\n"); }

TEST(FmWrite, SpacesAddressAndDataByTheDelayReads) {
  Rig rig;
  rig.install(silentSong());
  const Nanos start = rig.m.now();
  player::fmWrite(0x20, 0x01);
  player::fmWrite(0x21, 0x02);
  ASSERT_EQ(rig.writes.size(), 2u);
  // Address, 6 reads, data, 22 reads: 30 bus cycles each.
  EXPECT_EQ(rig.writes[0].time, start + 7 * kPortAccessCost);
  EXPECT_EQ(rig.writes[1].time, start + 37 * kPortAccessCost);
  EXPECT_EQ(rig.m.now(), start + 60 * kPortAccessCost);
  EXPECT_EQ(rig.m.fmChip().reg(0x20), 0x01);
  EXPECT_EQ(rig.m.fmChip().reg(0x21), 0x02);
}

TEST(FmDetect, ResetsEveryRegisterWhenTheChipAnswers) {
  Rig rig;
  rig.logIo();
  player::fmDetectAndReset();
  EXPECT_EQ(player::playerGlobals.chipPresent, 1);
  // The test: register 2 := 1 back to back, one status read with bit 6 clear
  // (an OPL2 reads 0x06 there: no flag, bits 2..1 set).
  ASSERT_GE(rig.log.size(), 3u);
  EXPECT_EQ(rig.traffic(true)[0], "out 388 02");
  EXPECT_EQ(rig.traffic(true)[1], "out 389 01");
  EXPECT_EQ(rig.traffic(true)[2], "in  388 06");
  ASSERT_EQ(rig.writes.size(), 1u + 256u);
  EXPECT_EQ(rig.writes[1].reg, 0x01);
  EXPECT_EQ(rig.writes[255].reg, 0xFF);
  EXPECT_EQ(rig.writes.back().reg, 0x01);
  for (int r = 0; r < 256; ++r) {
    const int expected = r == 1 ? 0x20 : (r >= 0x40 && r <= 0x5F) ? 0x3F : 0;
    EXPECT_EQ(rig.m.fmChip().reg(static_cast<std::uint8_t>(r)), expected) << "register " << r;
  }
  EXPECT_EQ(rig.valuesOf(0x00), std::vector<int>{}) << "register 0 is not written";
}

TEST(FmDetect, WithoutAChipTwoWritesOneReadAndTheTickDoesNothing) {
  Rig rig(false);
  rig.logIo();
  rig.image = silentSong();
  player::playerInstall(rig.song(), rig.work, player::kPolledMode);
  EXPECT_EQ(rig.traffic(true), (std::vector<std::string>{"out 388 02", "out 389 01", "in  388 ff"}));
  EXPECT_EQ(player::playerGlobals.chipPresent, 0);

  const player::PlayerWorkArea before = rig.work;
  rig.clear();
  rig.tick(500);
  EXPECT_TRUE(rig.log.empty());
  EXPECT_EQ(std::memcmp(&before, &rig.work, sizeof before), 0) << "a tick without a chip changes nothing";
}

TEST(PitchOf, LinearPitchOfNoteAndOctave) {
  struct Case {
    int note, octave, pitch;
  };
  const Case cases[] = {
      {1, 0, 1}, {12, 7, 2713}, {10, 4, 1611}, {1, 9, 345},  // octave 9 counts as 1
      // Outside the F-number table: 13..15 fold into the next octave, never
      // past note 12 of octave 7; note 0 counts as note 1.
      {13, 3, 3 * 344 + 344 + 1}, {15, 7, 2713}, {0, 2, 2 * 344 + 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(player::pitchOf(static_cast<std::uint8_t>(c.note), static_cast<std::uint8_t>(c.octave)), c.pitch)
        << c.note << "/" << c.octave;
  }
}

TEST(WritePitch, ClampsBelowZeroAndAbove2713) {
  struct Case {
    int pitch, a0, b0;
  };
  const Case cases[] = {
      {-5, 0x56, 0x21},      // block 0, F-number 342, key on
      {-32768, 0x56, 0x21},
      {0, 0x56, 0x21},
      {344, 0x56, 0x25},     // block 1, F-number 342
      {1611, 0x41, 0x32},    // note 10 of octave 4: F-number 577
      {2713, 0x87, 0x3E},    // block 7, F-number 647
      {2714, 0x87, 0x3E},
      {32767, 0x87, 0x3E},
  };
  Rig rig;
  rig.install(silentSong());
  for (const Case& c : cases) {
    rig.clear();
    player::playerGlobals.pitchRefresh[5] = 1;
    player::writePitch(static_cast<std::int16_t>(c.pitch), 5);
    EXPECT_EQ(rig.registerWrites(), (std::vector<std::pair<int, int>>{{0xA5, c.a0}, {0xB5, c.b0}})) << c.pitch;
    EXPECT_EQ(player::playerGlobals.pitchRefresh[5], 0);
  }
}

// Plays a note through noteOn on `channel` the way the row pass leaves the
// event and the channel record.
void startNote(Rig& rig, int channel, int instrument, int note, int octave, int effect = 0, int parameter = 0) {
  rig.channel(channel).instrument = static_cast<std::uint8_t>(instrument);
  rig.channel(channel).volume = 63;
  rig.work.event = {static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(octave),
                    static_cast<std::uint8_t>(instrument), static_cast<std::uint8_t>(effect),
                    static_cast<std::uint8_t>(parameter)};
  player::noteOn(static_cast<std::uint8_t>(channel));
}

TEST(NoteOn, SixteenWritesInTheirOrder) {
  Rig rig;
  rig.install(silentSong());
  player::playerGlobals.pitchRefresh[4] = 1;
  startNote(rig, 4, 3, 1, 3);
  // Instrument 3: register bytes 0x11..0x1A, 0xC0 byte 0x1B. Levels: volume
  // 63 adds nothing; the additive bit (0x1B bit 0) lets it act on both.
  const std::vector<std::pair<int, int>> expected = {
      {0x29, 0x11}, {0x2C, 0x16}, {0x49, 0x12}, {0x4C, 0x17}, {0x69, 0x13}, {0x6C, 0x18},
      {0x89, 0x14}, {0x8C, 0x19}, {0xE9, 0x15}, {0xEC, 0x1A}, {0x4C, 0x17}, {0x49, 0x12},
      {0xC4, 0x1B}, {0xA4, 0x57}, {0xB4, 0x01}, {0xB4, 0x2D},  // note 1, octave 3: F 343, block 3
  };
  EXPECT_EQ(rig.registerWrites(), expected);
  EXPECT_EQ(player::playerGlobals.pitchRefresh[4], 0);
  EXPECT_EQ(rig.work.carrierLevel[4], 0x17);
  EXPECT_EQ(rig.work.modulatorLevel[4], 0x12);
}

TEST(NoteOn, NoInstrumentOrOneBeyondTheRecordsWritesNothing) {
  Rig rig;
  rig.install(silentSong());
  for (const int instrument : {0, 27, 31}) {
    rig.clear();
    startNote(rig, 0, instrument, 1, 3);
    player::writeVolume(0);
    EXPECT_TRUE(rig.writes.empty()) << instrument;
  }
}

TEST(NoteOn, NotesBeyondTheTableFoldIntoTheNextOctave) {
  Rig rig;
  rig.install(silentSong());
  startNote(rig, 0, 1, 14, 2);  // note 2 of octave 3
  EXPECT_EQ(rig.pitches(0), std::vector<int>{player::pitchOf(2, 3)});
  rig.clear();
  startNote(rig, 0, 1, 15, 7);  // at most note 12 of octave 7
  EXPECT_EQ(rig.pitches(0), std::vector<int>{2713});
}

TEST(NoteOn, OperatorLevelsReplaceTheBaseLevelsByDigit) {
  struct Case {
    int parameter, carrier, modulator;
  };
  // Instrument 1: carrier level 0, modulator level 10.
  const Case cases[] = {
      {52, 28, 49}, {50, 28, 10}, {7, 0, 14}, {0, 0, 10}, {99, 0, 0},
      {120, 107, 10},  // tens digit 12: 7 x 12 XOR 63; only the low six bits sound
  };
  Rig rig;
  rig.install(silentSong());
  for (const Case& c : cases) {
    startNote(rig, 2, 1, 5, 4, player::OperatorLevels, c.parameter);
    EXPECT_EQ(rig.work.carrierLevel[2], c.carrier) << c.parameter;
    EXPECT_EQ(rig.work.modulatorLevel[2], c.modulator) << c.parameter;
  }
  // The levels of the last case as written: carrier 107 AND 63 = 43.
  EXPECT_EQ(rig.m.fmChip().reg(0x45), 0x40 | 43);
  // Any other effect keeps the instrument's levels.
  startNote(rig, 2, 1, 5, 4, player::SetVolume, 52);
  EXPECT_EQ(rig.work.carrierLevel[2], 0);
  EXPECT_EQ(rig.work.modulatorLevel[2], 10);
}

TEST(WriteVolume, CurveLevelsAndConnection) {
  struct Case {
    int instrument, volume, carrierLevel, modulatorLevel, carrierOut, modulatorOut;
  };
  const Case cases[] = {
      // FM connection (instrument 1: key-scale 0x40 carrier, 0x80 modulator):
      // the volume acts on the carrier only.
      {1, 63, 10, 10, 0x40 | 10, 0x80 | 10},
      {1, 0, 10, 10, 0x40 | 63, 0x80 | 10},   // attenuation 63 kept with the key-scale bits
      {1, 32, 0, 5, 0x40 | 17, 0x80 | 5},     // curve 46 adds 17
      {1, 48, 40, 0, 0x40 | 47, 0x80},        // curve 56 adds 7
      {1, 100, 10, 10, 0x40 | 10, 0x80 | 10}, // above 63 sounds as 63
      // Additive (instrument 2): both operators, each limited to 63.
      {2, 32, 50, 50, 63, 63},
      {2, 32, 20, 1, 37, 18},
      {2, 1, 0, 0, 60, 60},                   // curve 3 adds 60
  };
  Rig rig;
  rig.install(silentSong());
  for (const Case& c : cases) {
    rig.clear();
    auto& ch = rig.channel(7);
    ch.instrument = static_cast<std::uint8_t>(c.instrument);
    ch.volume = static_cast<std::uint8_t>(c.volume);
    rig.work.carrierLevel[7] = static_cast<std::uint8_t>(c.carrierLevel);
    rig.work.modulatorLevel[7] = static_cast<std::uint8_t>(c.modulatorLevel);
    player::writeVolume(7);
    // Channel 7: modulator 0x51, carrier 0x54; the carrier first.
    EXPECT_EQ(rig.registerWrites(),
              (std::vector<std::pair<int, int>>{{0x54, c.carrierOut}, {0x51, c.modulatorOut}}))
        << c.instrument << " volume " << c.volume;
  }
}

}  // namespace
}  // namespace drift::player_test
