// Installation and removal, the timer interrupt handler and the timer rate.
#include "player.h"

namespace player {

PlayerGlobals playerGlobals;

namespace {

constexpr uint8_t kTimerVector = 8;  // interrupt line 0
// 8253/8254: control port 0x43, channel 0 data port 0x40 (low byte, high byte).
constexpr uint16_t kTimerControlPort = 0x43;
constexpr uint16_t kTimerDataPort = 0x40;
// Control bytes: bits 7-6 channel 0, bits 5-4 low then high byte, bits 3-1
// mode, bit 0 binary. 0x36: mode 3 (square wave); 0x34: mode 2 (rate
// generator), the one that stays.
constexpr uint8_t kSquareWave = 0x36;
constexpr uint8_t kRateGenerator = 0x34;
constexpr uint16_t kPicCommandPort = 0x20;
constexpr uint8_t kEndOfInterrupt = 0x20;  // non-specific

// One timer period has ended: its input clocks join the elapsed time, whole
// BIOS ticks carried out of the clocks, so neither overflows in a long run
// (2^32 ticks are 7 years). The divisor written meanwhile runs from now on.
void countTimerPeriod(PlayerGlobals& g) {
  const uint32_t period = g.runningDivisor ? g.runningDivisor : 0x10000UL;
  const uint32_t clocks = g.elapsedClocks + period;
  g.elapsedBiosTicks += clocks >> 16;
  g.elapsedClocks = static_cast<uint16_t>(clocks);
  g.runningDivisor = g.writtenDivisor;
}

}  // namespace

void resetPlayerGlobals() {
  PlayerGlobals& g = playerGlobals;
  g.chipPresent = 0;
  for (uint8_t c = 0; c < kChannelCount; ++c) g.pitchRefresh[c] = 0;
  g.pendingJump = 0;
  g.pendingRow = 0;
  g.pendingOrder = 0;
  g.regBDShadow = 0;
  g.mode = 0;
  g.savedTimerHandler = platform::FarAddress{0, 0};
  g.songImage = SongImage{nullptr, 0};
  g.workArea = nullptr;
  g.installed = 0;
  g.elapsedBiosTicks = 0;
  g.elapsedClocks = 0;
  g.runningDivisor = 0;
  g.writtenDivisor = 0;
}

void playerInstall(const SongImage& song, PlayerWorkArea& work, uint8_t mode) {
  PlayerGlobals& g = playerGlobals;
  if (g.installed) playerUninstall();
  // A new installation starts every global afresh, the chip's presence
  // included: it is what this installation's detection finds.
  resetPlayerGlobals();

  g.songImage = song;
  g.workArea = &work;
  fmDetectAndReset();
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&work);
  for (uint16_t i = 0; i < sizeof(PlayerWorkArea); ++i) bytes[i] = 0;
  buildTrackIndex(song, work);
  // The sixth tick from now plays position 0, row 0.
  work.tickCountdown = kFirstSpeed;
  work.speed = kFirstSpeed;
  g.mode = mode;
  g.installed = 1;
  if (mode == kPolledMode) return;

  // Everything a tick reads is in place before the handler can run.
  platform::disableInterrupts();
  g.savedTimerHandler = platform::dosGetInterruptVector(kTimerVector);
  platform::dosSetInterruptVector(kTimerVector, platform::interruptHandlerAddress(timerHandler));
  platform::outByte(kTimerControlPort, kSquareWave);
  platform::outByte(kTimerControlPort, kRateGenerator);
  writeTimerDivisor(kInstallDivisor);
  // After a control byte the count is loaded at once: the first period runs
  // with it. The time of day counts from here.
  g.runningDivisor = kInstallDivisor;
  g.elapsedBiosTicks = 0;
  g.elapsedClocks = 0;
  platform::enableInterrupts();
}

void playerUninstall() {
  PlayerGlobals& g = playerGlobals;
  // Only an installation gives back a timer: without one there is no saved
  // handler to restore.
  if (g.installed && g.mode != kPolledMode) {
    platform::disableInterrupts();
    // No control byte: the rate generator stays, with the longest period.
    writeTimerDivisor(kRemovalDivisor);
    platform::dosSetInterruptVector(kTimerVector, g.savedTimerHandler);
    // The BIOS's time of day stood still while the player owned the timer:
    // bring it forward by that time. The period running now is the player's
    // too (the removal divisor is loaded only at its end); counting it keeps
    // the count within one tick of what the BIOS would have counted, before
    // and after the interrupt that ends that period, which the BIOS's handler
    // counts as a whole tick.
    countTimerPeriod(g);
    advanceBiosClock(g.elapsedBiosTicks);
    platform::enableInterrupts();
  }
  g.installed = 0;
  // No tick can run any more: clear the chip, which keys every voice off.
  fmDetectAndReset();
}

// Entered with maskable interrupts disabled; they stay so until the return,
// so ticks never nest. The previous handler is not called.
void timerHandler() {
  PlayerGlobals& g = playerGlobals;
  countTimerPeriod(g);
  if (g.workArea) playerTick(g.songImage, *g.workArea);
  // After the tick: the controller holds the next timer interrupt back until now.
  platform::outByte(kPicCommandPort, kEndOfInterrupt);
}

// The divisor of rates below 19 would not fit 16 bits: they get the longest.
void setTickRate(uint16_t rate) {
  writeTimerDivisor(rate < 19 ? kRemovalDivisor : static_cast<uint16_t>(kTimerInputHz / rate));
}

void writeTimerDivisor(uint16_t divisor) {
  playerGlobals.writtenDivisor = divisor;
  platform::outByte(kTimerDataPort, static_cast<uint8_t>(divisor & 0xFF));
  platform::outByte(kTimerDataPort, static_cast<uint8_t>(divisor >> 8));
}

void advanceBiosClock(uint32_t ticks) {
  uint32_t count = platform::peekWord(kBiosDataSegment, kBiosTickCount) |
                   static_cast<uint32_t>(platform::peekWord(kBiosDataSegment, kBiosTickCount + 2)) << 16;
  uint8_t midnight = 0;
  // Whole days first, then the rest, so that no sum overflows 32 bits.
  while (ticks >= kBiosTicksPerDay) {
    ticks -= kBiosTicksPerDay;
    midnight = 1;
  }
  if (count >= kBiosTicksPerDay - ticks) {
    count -= kBiosTicksPerDay - ticks;
    midnight = 1;
  } else {
    count += ticks;
  }
  platform::pokeWord(kBiosDataSegment, kBiosTickCount, static_cast<uint16_t>(count));
  platform::pokeWord(kBiosDataSegment, kBiosTickCount + 2, static_cast<uint16_t>(count >> 16));
  if (midnight) platform::pokeByte(kBiosDataSegment, kBiosMidnightFlag, 1);
}

}  // namespace player
