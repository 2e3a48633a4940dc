#include "machine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <utility>

namespace drift::machine {

namespace {
// Virtual time a BIOS or DOS service call takes.
constexpr Nanos kServiceCost = 10'000;

// Runs `undo` when the scope is left, by return or by exception.
template <typename F>
class OnExit {
 public:
  explicit OnExit(F undo) : undo_(std::move(undo)) {}
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;
  ~OnExit() { undo_(); }

 private:
  F undo_;
};

std::string hex16(std::uint16_t v) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04x", v);
  return buffer;
}
}  // namespace

Machine::Machine() {
  std::fill(std::begin(events_), std::end(events_), kNever);
  biosPowerOn();
}

// ---- time and events ---------------------------------------------------------

Machine::Event Machine::earliest() const {
  Event best = kFrameStart;
  for (int e = 1; e < kEventCount; ++e) {
    if (events_[e] < events_[best]) best = static_cast<Event>(e);
  }
  return best;
}

void Machine::advanceTo(Nanos t) {
  // Most jumps (a poll's, to a status edge) end before the next event.
  if (t < nextEvent_) {
    now_ = std::max(now_, t);
    return;
  }
  for (;;) {
    const Event e = earliest();
    if (events_[e] > t) break;
    now_ = std::max(now_, events_[e]);
    dispatch(e);
  }
  now_ = std::max(now_, t);
}

void Machine::enableFmSound() {
  if (fm_.fitted()) fm_.enableSound();
  fmSound_ = true;
}

void Machine::takeFmSamples(std::vector<std::int16_t>& out) {
  if (!fmSound_) return;
  if (fm_.fitted()) {
    fm_.takeSamples(now_, out);
    return;
  }
  const std::uint64_t end = chipclock::chipSampleAt(now_);
  if (end > silenceTaken_) out.insert(out.end(), static_cast<std::size_t>(end - silenceTaken_), std::int16_t{0});
  silenceTaken_ = end;
}

void Machine::halt(Nanos until) {
  ioLog_.endPoll();
  lastWasRead_ = false;
  for (;;) {
    if (interruptFlag_ && pic_.pending()) {
      serveInterrupts();
      return;
    }
    const Event e = earliest();
    if (events_[e] > until) break;
    now_ = std::max(now_, events_[e]);
    dispatch(e);
  }
  now_ = std::max(now_, until);
}

void Machine::dispatch(Event event) {
  switch (event) {
    case kFrameStart: {
      const std::uint64_t f = Vga::frameAt(now_);
      schedule(kFrameStart, Vga::frameTime(f + 1));
      if (frameStart_) frameStart_(f);
      break;
    }
    case kTimer:
      pit_.periodEnded();
      schedule(kTimer, pit_.nextInterrupt());
      pic_.raise(0);
      break;
    case kKeyboard:
      if (keyboard_.arrive(now_)) pic_.raise(1);
      schedule(kKeyboard, keyboard_.nextArrival());
      break;
    case kEventCount:
      break;
  }
}

// ---- interrupts ---------------------------------------------------------------

void Machine::serveInterrupts() {
  while (interruptFlag_) {
    const auto line = pic_.pending();
    if (!line) return;
    const std::uint8_t vector = pic_.acknowledge(*line);
    logInterrupt(*line, vector);
    // A handler left by an exception (the run ends inside it) never ends its
    // interrupt: take the line out of service for it, so that the controller
    // does not go on blocking this and every lower line. A handler that
    // returns keeps its line in service until it ends the interrupt itself.
    const OnExit abandon([this, line = *line, exceptions = std::uncaught_exceptions()] {
      if (std::uncaught_exceptions() > exceptions) pic_.write(0x20, static_cast<std::uint8_t>(0x60 | line));
    });
    callVector(vector);
    if (ioLog_.active()) ioLog_.interruptReturn(now_, vector);
  }
}

void Machine::logInterrupt(int line, std::uint8_t vector) {
  // A poll the interrupt falls into is logged up to here; its reads after the
  // handler start a record of their own (the logger's grouping). Poll
  // detection itself (and so the time the reads take) goes on across it.
  if (!ioLog_.active()) return;
  char handler[16];
  std::snprintf(handler, sizeof handler, "%04x:%04x", memory_.readWord(vector * 4u + 2), memory_.readWord(vector * 4u));
  ioLog_.interrupt(now_, line, vector, handler);
}

void Machine::callVector(std::uint8_t vector) {
  const FarPointer handler{memory_.readWord(vector * 4u + 2), memory_.readWord(vector * 4u)};
  // The processor clears the interrupt flag on entry; the return restores it,
  // and so does leaving the handler by an exception.
  const OnExit restoreFlag([this, saved = interruptFlag_] { interruptFlag_ = saved; });
  interruptFlag_ = false;
  if (handler.segment == kBiosSegment) {
    runBiosHandler(handler.offset);
  } else if (handler.segment == kNativeSegment && handler.offset >= 0x100 &&
             (handler.offset - 0x100u) / 4 < nativeHandlers_.size()) {
    nativeHandlers_[(handler.offset - 0x100u) / 4]();
  }
  // Any other address holds no code the machine knows: the handler is taken to
  // return at once.
}

void Machine::setInterruptFlag(bool enabled) {
  interruptFlag_ = enabled;
  if (enabled) deliverInterrupts();
}

FarPointer Machine::registerNativeHandler(NativeHandler handler) {
  for (std::size_t i = 0; i < nativeHandlers_.size(); ++i) {
    if (nativeHandlers_[i] == handler) return {kNativeSegment, static_cast<std::uint16_t>(0x100 + 4 * i)};
  }
  nativeHandlers_.push_back(handler);
  return {kNativeSegment, static_cast<std::uint16_t>(0x100 + 4 * (nativeHandlers_.size() - 1))};
}

// ---- ports ----------------------------------------------------------------------

const Machine::PortDevice* Machine::deviceAt(std::uint16_t port) {
  // First matching row wins: a port with its own row (the VGA's input status)
  // comes before the range around it.
  static constexpr PortDevice kDevices[] = {
      // 8259A interrupt controller
      {0x20, 0x21, [](Machine& m, std::uint16_t p) { return m.pic_.read(p); },
       [](Machine& m, std::uint16_t p, std::uint8_t v) { m.pic_.write(p, v); }, false, nullptr, nullptr},
      // 8253 timer: channel 0 data, channels 1 and 2 (not modelled), control
      {0x40, 0x43, [](Machine& m, std::uint16_t p) { return m.pit_.read(p, m.now_); },
       [](Machine& m, std::uint16_t p, std::uint8_t v) {
         m.pit_.write(p, v, m.now_);
         m.schedule(kTimer, m.pit_.nextInterrupt());
       },
       false, nullptr, nullptr},
      // Keyboard controller: data and status
      {0x60, 0x60, [](Machine& m, std::uint16_t) { return m.readKeyboardData(); }, nullptr, true,
       [](const Machine& m, std::uint16_t) { return m.keyboard_.peekData(); }, nullptr},
      {0x64, 0x64, [](Machine& m, std::uint16_t) { return m.keyboard_.readStatus(); }, nullptr, true,
       [](const Machine& m, std::uint16_t) { return m.keyboard_.readStatus(); }, nullptr},
      // VGA input status 1: its bits follow the clock between events
      {0x3DA, 0x3DA, [](Machine& m, std::uint16_t) { return m.vga_.readStatus(m.now_); },
       [](Machine& m, std::uint16_t p, std::uint8_t v) { m.vga_.write(p, v); }, true,
       [](const Machine& m, std::uint16_t) { return m.vga_.status(m.now_); },
       [](const Machine& m, std::uint16_t) { return m.vga_.nextStatusChange(m.now_); }},
      // VGA registers
      {0x3C0, 0x3DF, [](Machine& m, std::uint16_t p) { return m.vga_.read(p, m.now_); },
       [](Machine& m, std::uint16_t p, std::uint8_t v) { m.vga_.write(p, v); }, false, nullptr, nullptr},
      // OPL2 FM chip: register latch and status at 0x388, data at 0x389
      // (write only). Not a poll: the player reads the status back to back
      // as a delay, and each of those reads must cost its bus cycle.
      {0x388, 0x389,
       [](Machine& m, std::uint16_t p) { return m.fm_.readPort(p, m.now_); },
       [](Machine& m, std::uint16_t p, std::uint8_t v) { m.fm_.writePort(p, v, m.now_); },
       false, nullptr, nullptr},
  };
  // The device of each port below 0x400 (where the devices sit); null: none.
  static constexpr auto kIndex = [] {
    std::array<const PortDevice*, 0x400> index{};
    for (std::size_t row = std::size(kDevices); row-- > 0;) {
      for (unsigned p = kDevices[row].first; p <= kDevices[row].last && p < index.size(); ++p) {
        index[p] = &kDevices[row];
      }
    }
    return index;
  }();
  return port < kIndex.size() ? kIndex[port] : nullptr;
}

std::uint8_t Machine::in(std::uint16_t port) {
  beginOperation();
  const PortDevice* device = deviceAt(port);
  // The common read (the chip's delay reads): a device that is not polled,
  // no log. Kept short, since a song makes millions of them.
  if (!device || !device->read || device->poll || ioLog_.active()) return inSlow(device, port);
  const std::uint8_t value = device->read(*this, port);
  lastWasRead_ = true;
  lastReadPort_ = port;
  lastReadValue_ = value;
  passTime(kPortAccessCost);
  return value;
}

std::uint8_t Machine::inSlow(const PortDevice* device, std::uint16_t port) {
  if (device && device->poll && lastWasRead_ && lastReadPort_ == port &&
      device->peek(*this, port) == lastReadValue_) {
    // Busy polling: nothing the program can see changes before the next event
    // or the device's own next change (a status bit's edge): jump there.
    Nanos next = nextEvent_;
    if (device->nextChange) next = std::min(next, device->nextChange(*this, port));
    if (next != kNever && next > now_) {
      if (next < nextEvent_) {
        now_ = next;
      } else {
        advanceTo(next);
      }
    }
    deliverInterrupts();
  }
  const std::uint8_t value = device && device->read ? device->read(*this, port) : 0xFF;  // else the bus floats high
  if (ioLog_.active()) ioLog_.read(now_, port, value);
  lastWasRead_ = true;
  lastReadPort_ = port;
  lastReadValue_ = value;
  passTime(kPortAccessCost);
  return value;
}

void Machine::out(std::uint16_t port, std::uint8_t value) {
  beginOperation();
  lastWasRead_ = false;
  if (ioLog_.active()) ioLog_.write(now_, port, value);
  if (const PortDevice* device = deviceAt(port); device && device->write) device->write(*this, port, value);
  passTime(kPortAccessCost);
}

void Machine::logService(std::uint8_t interrupt, std::string detail) {
  lastWasRead_ = false;
  if (ioLog_.active()) ioLog_.service(now_, interrupt, std::move(detail));
}

// ---- services -------------------------------------------------------------------

void Machine::biosSetVideoMode(std::uint8_t mode) {
  beginOperation();
  logService(0x10, "ax=" + hex16(mode));
  biosSetMode(mode);
  passTime(kServiceCost);
}

KeyCheck Machine::biosCheckKeystroke() {
  beginOperation();
  KeyCheck result;
  const std::uint16_t head = memory_.readWord(Memory::linear(bda::kSegment, bda::kKeyHead));
  const std::uint16_t tail = memory_.readWord(Memory::linear(bda::kSegment, bda::kKeyTail));
  if (head != tail) {
    result.available = true;
    result.key = memory_.readWord(Memory::linear(bda::kSegment, head));
  }
  logService(0x16, "ax=0100 -> zf=" + std::string(result.available ? "0" : "1") + " ax=" + hex16(result.key));
  passTime(kServiceCost);
  return result;
}

void Machine::dosPrintString(const std::uint8_t* text) {
  beginOperation();
  std::size_t length = 0;
  while (length < 0xFFFF && text[length] != '$') ++length;
  std::string detail = "ax=0900 \"";
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t c = text[i];
    char buffer[8];
    if (c == '\r') {
      detail += "\\r";
    } else if (c == '\n') {
      detail += "\\n";
    } else if (c == '"' || c == '\\') {
      detail += '\\';
      detail += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      detail += static_cast<char>(c);
    } else {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      detail += buffer;
    }
  }
  detail += '"';
  logService(0x21, std::move(detail));
  if (console_) console_(std::string_view(reinterpret_cast<const char*>(text), length));
  for (std::size_t i = 0; i < length; ++i) biosTeletype(text[i]);
  passTime(kServiceCost);
}

void Machine::dosTerminate(std::uint8_t code) {
  beginOperation();
  logService(0x21, "ax=4c" + hex16(code).substr(2));
  flushIoLog();
  terminated_ = true;
  exitCode_ = code;
  throw ProgramExit{code};
}

FarPointer Machine::dosGetVector(std::uint8_t vector) {
  beginOperation();
  const FarPointer handler{memory_.readWord(vector * 4u + 2), memory_.readWord(vector * 4u)};
  logService(0x21, "ax=35" + hex16(vector).substr(2) + " -> es=" + hex16(handler.segment) +
                       " bx=" + hex16(handler.offset));
  passTime(kServiceCost);
  return handler;
}

void Machine::dosSetVector(std::uint8_t vector, FarPointer handler) {
  beginOperation();
  logService(0x21, "ax=25" + hex16(vector).substr(2) + " ds=" + hex16(handler.segment) +
                       " dx=" + hex16(handler.offset));
  memory_.writeWord(vector * 4u, handler.offset);
  memory_.writeWord(vector * 4u + 2, handler.segment);
  passTime(kServiceCost);
}

// ---- host side ----------------------------------------------------------------------

std::uint8_t Machine::readKeyboardData() {
  const std::uint8_t byte = keyboard_.readData(now_);
  schedule(kKeyboard, keyboard_.nextArrival());
  return byte;
}

void Machine::keyboardSend(const std::vector<std::uint8_t>& bytes, Nanos at) {
  keyboard_.send(bytes.data(), bytes.size(), std::max(at, now_));
  schedule(kKeyboard, keyboard_.nextArrival());
}

std::vector<std::uint32_t> Machine::picture() const {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(Vga::kWidth) * Vga::kHeight);
  render(pixels.data());
  return pixels;
}

}  // namespace drift::machine
