// The program's entry: start-up, the frame loop, and the exit sequence.
#include "music_hooks.h"
#include "platform.h"
#include "program_data.h"
#include "viewer.h"

namespace viewer {

namespace {

constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kKeyBufferHead = 0x001A;
constexpr uint16_t kKeyBufferTail = 0x001C;
constexpr uint16_t kKeyboardData = 0x60;
constexpr uint16_t kInterruptMask = 0x21;
constexpr uint8_t kKeyEsc = 0x01;

}  // namespace

// The parts are inlined into programEntry, so that DOS, which calls only
// that, pays no calls for them; the linker drops the unused out-of-line copies.
namespace {

[[gnu::always_inline]] inline void startUp() {
  // Every static record of the program starts afresh here: a run may follow
  // another one (ended anywhere) in the same process.
  scrollState = kInitialScrollState;
  programData = programDataOfBuild();

  startBackgroundMusic();
  setupScreen();
  scrollState.bottomLimit = computeBottomLimit();
  // The preset row scan holds 0 from the mode set; the first step writes it.
  renderWindow(0);
}

[[gnu::always_inline]] inline bool oneFrame() {
  scrollStep();
  // Empty the BIOS keyboard buffer: keys typed while the document is shown
  // never pile up for DOS. The whole tail word goes into the head, so the
  // buffer empties wherever the BIOS keeps it.
  platform::pokeWord(kBiosDataSegment, kKeyBufferHead, platform::peekWord(kBiosDataSegment, kKeyBufferTail));
  // The keyboard controller's last byte: a make code while a key is held,
  // its break code once it is released. It acts in the next frame's step.
  const uint8_t scanCode = platform::inByte(kKeyboardData);
  if (scanCode == kKeyEsc) return false;
  applyKey(scanCode);
  return true;
}

[[noreturn, gnu::always_inline]] inline void exitSequence() {
  platform::outByte(kInterruptMask, 0x00);  // all interrupt lines enabled
  stopBackgroundMusic();
  platform::biosSetVideoMode(3);
  platform::dosPrintString(programData.document.bytes);
  // The exit code is the character of a keystroke still waiting, 0 when none is.
  const platform::KeyCheck waiting = platform::biosCheckKeystroke();
  platform::dosTerminate(waiting.available ? static_cast<uint8_t>(waiting.key) : 0);
}

}  // namespace

void programStart() { startUp(); }
bool programFrame() { return oneFrame(); }
void programEnd() { exitSequence(); }

void programEntry() {
  startUp();
  while (oneFrame()) {
  }
  exitSequence();
}

}  // namespace viewer
