// The emulated PC: one virtual clock, the devices on it, and the BIOS and DOS
// services the program calls. Deterministic: the same calls and the same
// keyboard input at the same virtual times give the same pictures and logs.
//
// Two sides use it:
//  - the program, through src/platform/emu: port access, memory, the interrupt
//    flag and the service calls. Port accesses cost kPortAccessCost of virtual
//    time; a read that repeats the previous operation's port and value is busy
//    polling, and the clock jumps to the next moment anything can change instead
//    of spinning. Pending interrupts are delivered between operations.
//  - the host front-end: keyboard input at virtual times, a callback at the
//    start of every display frame (the moment its picture is fixed), pictures,
//    the console output of DOS and the I/O log.
//
// Interrupt vectors live in RAM at 0000:0000 as on a PC. The BIOS's own handlers
// sit at fixed addresses in segment 0xF000; a handler of the program is given an
// address in kNativeSegment when it is registered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "io_log.h"
#include "keyboard.h"
#include "memory.h"
#include "opl_ports.h"
#include "pic.h"
#include "pit.h"
#include "vga.h"

namespace drift::machine {

// DOS function 4Ch ends the program: the machine unwinds out of it with this.
struct ProgramExit {
  std::uint8_t code;
};

struct FarPointer {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(const FarPointer&, const FarPointer&) = default;
};

// Result of interrupt 16h function 01h.
struct KeyCheck {
  bool available = false;  // a keystroke waits (zero flag clear)
  std::uint16_t key = 0;   // scan code << 8 | character, 0 when none waits
};

class Machine {
 public:
  using NativeHandler = void (*)();
  static constexpr std::uint16_t kBiosSegment = 0xF000;
  static constexpr std::uint16_t kNativeSegment = 0x1000;

  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // ---- time ---------------------------------------------------------------
  Nanos now() const { return now_; }
  // The display frame in progress; frame f begins at frameStartTime(f).
  std::uint64_t frame() const { return Vga::frameAt(now_); }
  static Nanos frameStartTime(std::uint64_t frame) { return Vga::frameTime(frame); }
  // Let time pass with the processor idle (host use, e.g. after termination).
  void advanceTo(Nanos t);
  // The processor halts (HLT): it returns once it has served the interrupts
  // due at the first moment one can be taken, or at time `until` if none
  // comes before. Each interrupt is served at the exact time its device
  // raises it; with the interrupt flag clear only `until` ends the halt.
  void halt(Nanos until);

  // ---- program side (src/platform/emu) --------------------------------------
  std::uint8_t in(std::uint16_t port);
  void out(std::uint16_t port, std::uint8_t value);
  Memory& memory() { return memory_; }
  const Memory& memory() const { return memory_; }
  void setInterruptFlag(bool enabled);
  bool interruptFlag() const { return interruptFlag_; }

  void biosSetVideoMode(std::uint8_t mode);  // int 10h, AH = 00h
  KeyCheck biosCheckKeystroke();             // int 16h, AH = 01h
  // int 21h, AH = 09h: writes the bytes before '$' (at most 65,535 are looked at).
  void dosPrintString(const std::uint8_t* text);
  [[noreturn]] void dosTerminate(std::uint8_t code);  // int 21h, AH = 4Ch
  FarPointer dosGetVector(std::uint8_t vector);       // int 21h, AH = 35h
  void dosSetVector(std::uint8_t vector, FarPointer handler);  // int 21h, AH = 25h
  // The address at which `handler` can be installed as an interrupt handler.
  FarPointer registerNativeHandler(NativeHandler handler);

  // ---- host side -------------------------------------------------------------
  // Queue bytes from the keyboard, sent from time `at` (not before now) on.
  void keyboardSend(const std::vector<std::uint8_t>& bytes, Nanos at);
  // Called at the start of every display frame with its number, when the
  // picture of that frame is fixed: render() then gives exactly that picture.
  void onFrameStart(std::function<void(std::uint64_t)> callback) { frameStart_ = std::move(callback); }
  // DOS console output (function 09h).
  void onConsoleOutput(std::function<void(std::string_view)> callback) { console_ = std::move(callback); }
  // The I/O log's records (io_log.h), polls grouped; an empty callback ends it.
  void onIoRecord(IoLogger::Sink callback) { ioLog_.setSink(std::move(callback)); }
  // Every byte the program (or the BIOS) writes to video memory, as it is
  // written: in order with the I/O records, for tests that check what is drawn
  // when. Memory accesses take no time and are not I/O records.
  void onVideoWrite(Memory::VideoWatcher callback) { memory_.watchVideoWrites(std::move(callback)); }
  // Picture of the display as it stands now: Vga::kWidth x Vga::kHeight 0x00RRGGBB.
  void render(std::uint32_t* pixels) const { vga_.render(pixels, frame()); }
  std::vector<std::uint32_t> picture() const;
  // Changes whenever something the picture is drawn from changes (video
  // memory, VGA registers) or the blink phase moves on while something on the
  // screen blinks (Vga::blinkPhase): while it stands still, render() gives the
  // same picture. The change counts go in the high half, so that the phase
  // dropping to 0 as the last blinking cell goes cannot cancel them out.
  std::uint64_t pictureVersion() const {
    return (memory_.videoChanges() + vga_.registerChanges()) << 32 | (vga_.blinkPhase(frame()) & 0xFFFFFFFFu);
  }
  // Give the I/O log the read it is holding back (see io_log.h); the host calls
  // this when a run ends.
  void flushIoLog() { ioLog_.flush(); }

  bool terminated() const { return terminated_; }
  std::uint8_t exitCode() const { return exitCode_; }

  // The FM chip at 0x388/0x389 is fitted from power-on. Without it (set before
  // the run) its ports read 0xFF and writes go nowhere, as on a PC without an
  // FM card (FmChip::setFitted).
  void setFmChipFitted(bool fitted) { fm_.setFitted(fitted); }
  bool fmChipFitted() const { return fm_.fitted(); }
  // The chip, for its register writes (onRegisterWrite) and inspection.
  FmChip& fmChip() { return fm_; }
  const FmChip& fmChip() const { return fm_; }
  // The chip's sound, for those who listen: set before the run (before the
  // chip's first register write; std::logic_error after it). Off, nothing is
  // synthesized and the run costs what it did without sound.
  void enableFmSound();
  bool fmSoundEnabled() const { return fmSound_; }
  // Appends the chip's output since the last take, up to the present: mono
  // signed 16-bit samples at FmChip::kSampleRate (49,716 Hz), from power-on,
  // each write having taken effect at the sample its virtual time falls in.
  // Without the chip fitted: silence of the same length. Nothing when sound
  // is off.
  void takeFmSamples(std::vector<std::int16_t>& out);

  // Devices, for inspection by tests and tools.
  const Vga& vga() const { return vga_; }
  const Pic& pic() const { return pic_; }
  const Pit& pit() const { return pit_; }

 private:
  enum Event : std::uint8_t { kFrameStart, kTimer, kKeyboard, kEventCount };

  void schedule(Event event, Nanos when) {
    events_[event] = when;
    nextEvent_ = kNever;
    for (const Nanos t : events_) nextEvent_ = t < nextEvent_ ? t : nextEvent_;
  }
  Event earliest() const;
  void dispatch(Event event);
  // Most steps (a port access) end before the next event: then only the clock moves.
  void passTime(Nanos duration) {
    if (now_ + duration < nextEvent_) {
      now_ += duration;
    } else {
      advanceTo(now_ + duration);
    }
  }
  // Cheap when nothing can be delivered: it runs before every operation.
  void deliverInterrupts() {
    if (interruptFlag_ && pic_.anyUnmaskedRequest()) serveInterrupts();
  }
  void serveInterrupts();
  void logInterrupt(int line, std::uint8_t vector);
  void callVector(std::uint8_t vector);
  void beginOperation() { deliverInterrupts(); }

  // One device on the I/O bus: the ports it answers and what an access to one
  // of them does. The devices are the rows of one table (deviceAt, in
  // machine.cpp); a device joins the bus as one more row.
  struct PortDevice {
    std::uint16_t first;  // the ports first..last (inclusive) are this device's
    std::uint16_t last;
    // An access at the current time; null: reads float high (0xFF), writes vanish.
    std::uint8_t (*read)(Machine&, std::uint16_t port);
    void (*write)(Machine&, std::uint16_t port, std::uint8_t value);
    // Whether a read repeating the previous read's port and value is busy
    // polling. Then `peek` gives what a read would return now, without side
    // effects, and the value may change only at an event of the queue or at
    // the time `nextChange` gives (null: only at events).
    bool poll;
    std::uint8_t (*peek)(const Machine&, std::uint16_t port);
    Nanos (*nextChange)(const Machine&, std::uint16_t port);
  };
  // The device that answers `port`, or null when none does.
  static const PortDevice* deviceAt(std::uint16_t port);
  void logService(std::uint8_t interrupt, std::string detail);
  [[gnu::noinline]] std::uint8_t inSlow(const PortDevice* device, std::uint16_t port);

  // BIOS (bios.cpp)
  void biosPowerOn();
  void biosTimerTick();      // interrupt 8
  void biosKeyboardIrq();    // interrupt 9
  std::uint8_t readKeyboardData();  // port 0x60, the controller's line freed
  void biosStoreKey(std::uint16_t key);
  void biosSetMode(std::uint8_t mode);
  void biosTeletype(std::uint8_t ch);
  bool runBiosHandler(std::uint16_t offset);

  Nanos now_ = 0;
  Nanos events_[kEventCount];
  Nanos nextEvent_ = kNever;  // the earliest of events_
  bool interruptFlag_ = true;

  Memory memory_;
  Vga vga_{memory_};
  Pic pic_;
  Pit pit_;
  Keyboard keyboard_;
  FmChip fm_;
  bool fmSound_ = false;
  std::uint64_t silenceTaken_ = 0;  // samples of silence handed out without a chip
  std::vector<NativeHandler> nativeHandlers_;

  // The last program operation, for poll detection.
  bool lastWasRead_ = false;
  std::uint16_t lastReadPort_ = 0;
  std::uint8_t lastReadValue_ = 0;

  bool terminated_ = false;
  std::uint8_t exitCode_ = 0;

  std::function<void(std::uint64_t)> frameStart_;
  std::function<void(std::string_view)> console_;
  IoLogger ioLog_;
};

}  // namespace drift::machine
