// The keyboard and the keyboard controller's data side (ports 0x60 and 0x64).
//
// The keyboard sends scan code set 1 bytes: a make code when a key goes down,
// the same code | 0x80 when it goes up, and 0xE0 ahead of both for the grey
// keys. Bytes travel over the serial line one at a time, kByteGap apart; the
// controller holds one byte in its output buffer and raises interrupt line 1
// when it arrives. While that byte is unread the controller inhibits the
// line (it holds the clock low) and the keyboard keeps what it has to send
// in its own buffer: the next byte starts over the line when port 0x60 is
// read, and so arrives kByteGap after the read at the earliest. Port 0x60
// returns the last byte received for as long as no new one comes, also
// after it has been read (reading only clears the "output buffer full"
// status bit). A key held down repeats its make code (typematic): first after
// kRepeatDelay, then every kRepeatPeriod.
//
//   port 0x64 read: bit 0 output buffer full, bit 2 system flag, bit 4 not inhibited
//   writes to 0x60 and 0x64 (commands) are accepted and ignored
#pragma once

#include <cstdint>
#include <deque>

#include "clock.h"

namespace drift::machine {

class Keyboard {
 public:
  static constexpr Nanos kByteGap = 1'000'000;         // ~1 ms per byte on the wire
  static constexpr Nanos kRepeatDelay = 500'000'000;   // typematic delay 500 ms
  static constexpr Nanos kRepeatPeriod = 91'743'119;   // 10.9 repeats per second

  void reset();

  // Queue bytes that the keyboard sends from time `at` on, in order.
  void send(const std::uint8_t* bytes, std::size_t count, Nanos at);

  // When the next byte reaches the controller, or kNever (also while the
  // output buffer is full: the line is inhibited until it is read).
  Nanos nextArrival() const;
  // Called at that time. Returns true when a byte was placed in the output
  // buffer (interrupt line 1 goes active); false when none is due.
  bool arrive(Nanos now);

  std::uint8_t readData(Nanos now);         // port 0x60: frees the line
  std::uint8_t peekData() const { return data_; }
  std::uint8_t readStatus() const;          // port 0x64

 private:
  struct Pending {
    Nanos time;
    std::uint8_t byte;
  };
  void trackTypematic(std::uint8_t byte, Nanos now);

  std::deque<Pending> queue_;
  Nanos lastScheduled_ = 0;
  bool anyScheduled_ = false;
  std::uint8_t data_ = 0;
  bool outputFull_ = false;
  Nanos lineFreeAt_ = 0;  // the earliest arrival after the last read

  // Typematic state: the key last pressed and not released.
  bool prefix_ = false;          // the previous byte received was 0xE0
  bool repeatPrefix_ = false;    // ...sent by the typematic repeat, not the queue
  bool held_ = false;
  bool heldExtended_ = false;
  std::uint8_t heldCode_ = 0;
  Nanos nextRepeat_ = kNever;
};

}  // namespace drift::machine
