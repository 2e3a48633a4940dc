// What the program did to the machine, one record per port write, per port read
// that is not busy polling, per service call, and per hardware interrupt taken
// and its handler's return. The machine tells an IoLogger what happens; the
// logger groups the polls and hands the records to its sink; the host writes
// them as text.
//
// Text format, one record per line (time in seconds since power-on, 9 decimals;
// numbers in lower-case hexadecimal without prefix):
//   0.000012000 out 3d4 0a            port write: port, byte
//   0.014279000 in  3da 08            port read: port, byte returned
//   0.014341000 in  3da 00  ; 75 reads   the read that ended a poll, and its length
//   0.000000000 int 10 ax=0002        service call: interrupt, registers given
//   0.000031000 int 16 ax=0100 -> zf=0 ax=1c0d   ...and what it returned
//   0.000040000 int 21 ax=0900 "text\r\n"        DOS print: the string up to '$'
//   0.020000000 irq 0 -> int 08 1000:0100        interrupt line 0 taken: its vector
//                                                and the handler the vector held
//   0.020371000 iret 08                          that handler returned
// Consecutive reads of one port with nothing in between are a poll: its first
// read is logged, then only the last one (the value the program went on with),
// with the number of reads the poll took. An interrupt taken in the middle of
// a poll ends the poll's record there; the reads after it are a poll of their
// own. Everything between an "irq" and its "iret" happened inside the handler
// (interrupts stay disabled there, so they never nest in this program; the
// BIOS's own work, such as its end of interrupt, is not logged). The records
// of a run stopped inside a handler end without the "iret".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "clock.h"

namespace drift::machine {

struct IoRecord {
  enum class Kind : std::uint8_t { PortWrite, PortRead, Service, Interrupt, InterruptReturn };
  Kind kind;
  Nanos time;
  std::uint16_t port = 0;     // PortWrite, PortRead
  std::uint8_t value = 0;     // PortWrite, PortRead
  std::uint8_t interrupt = 0; // Service, Interrupt, InterruptReturn: the vector
  std::string detail;         // Service: registers in and out, as text;
                              // PortRead: the length of the poll it ended;
                              // Interrupt: the handler's address, "ssss:oooo"
  std::uint8_t line = 0;      // Interrupt: the controller's line (0 timer, 1 keyboard)
};

// Turns the machine's operations into records, grouping each poll as above:
// the first read of a poll goes to the sink at once, the later ones are held
// back and only the last of them is handed on, with the poll's length, when
// the program does something else (or flush() is called). Inactive (no sink)
// it keeps no state, and the machine need not tell it anything.
class IoLogger {
 public:
  using Sink = std::function<void(const IoRecord&)>;

  // Hands the read held back to the old sink, then sends everything to
  // `sink` (an empty one: nothing is logged) from a fresh start.
  void setSink(Sink sink);
  bool active() const { return static_cast<bool>(sink_); }

  void read(Nanos time, std::uint16_t port, std::uint8_t value);
  void write(Nanos time, std::uint16_t port, std::uint8_t value);
  void service(Nanos time, std::uint8_t interrupt, std::string detail);
  // Interrupt line `line` taken through `vector`, to the handler at
  // `handler` ("ssss:oooo"); and that handler's return. Either ends a poll.
  void interrupt(Nanos time, int line, std::uint8_t vector, std::string handler);
  void interruptReturn(Nanos time, std::uint8_t vector);
  // The program stopped without a record of its own (a halt): a poll ends.
  void endPoll() {
    flush();
    polling_ = false;
  }
  // Hands on the read held back, if any (the end of a run).
  void flush() {
    if (heldRepeats_ > 0) flushHeld();
  }

 private:
  void flushHeld();
  void emit(const IoRecord& record);

  Sink sink_;
  bool polling_ = false;  // the last record was a read of pollPort_, nothing since
  std::uint16_t pollPort_ = 0;
  IoRecord held_{IoRecord::Kind::PortRead, 0, 0, 0, 0, {}};  // the latest read of the poll, not yet handed on
  std::uint64_t heldRepeats_ = 0;               // reads held back in this poll
};

// One line of the text format above, without the line end.
std::string formatIoRecord(const IoRecord& record);

// Seconds with nine decimals: 1234567 ns -> "0.001234567".
std::string formatTime(Nanos time);

}  // namespace drift::machine
