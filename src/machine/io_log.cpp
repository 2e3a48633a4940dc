#include "io_log.h"

#include <cstdio>
#include <utility>

namespace drift::machine {

void IoLogger::setSink(Sink sink) {
  flush();
  sink_ = std::move(sink);
  polling_ = false;
}

void IoLogger::emit(const IoRecord& record) {
  flush();
  polling_ = false;
  if (sink_) sink_(record);
}

void IoLogger::read(Nanos time, std::uint16_t port, std::uint8_t value) {
  if (polling_ && pollPort_ == port) {
    held_ = {IoRecord::Kind::PortRead, time, port, value, 0, {}};
    ++heldRepeats_;
    return;
  }
  emit({IoRecord::Kind::PortRead, time, port, value, 0, {}});
  polling_ = true;
  pollPort_ = port;
}

void IoLogger::write(Nanos time, std::uint16_t port, std::uint8_t value) {
  emit({IoRecord::Kind::PortWrite, time, port, value, 0, {}});
}

void IoLogger::service(Nanos time, std::uint8_t interrupt, std::string detail) {
  emit({IoRecord::Kind::Service, time, 0, 0, interrupt, std::move(detail)});
}

void IoLogger::interrupt(Nanos time, int line, std::uint8_t vector, std::string handler) {
  emit({IoRecord::Kind::Interrupt, time, 0, 0, vector, std::move(handler), static_cast<std::uint8_t>(line)});
}

void IoLogger::interruptReturn(Nanos time, std::uint8_t vector) {
  emit({IoRecord::Kind::InterruptReturn, time, 0, 0, vector, {}});
}

void IoLogger::flushHeld() {
  // The poll's first read was handed on when it came: with it, heldRepeats_ + 1.
  held_.detail = std::to_string(heldRepeats_ + 1) + " reads";
  heldRepeats_ = 0;
  if (sink_) sink_(held_);
}

std::string formatTime(Nanos time) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%llu.%09llu", static_cast<unsigned long long>(time / kNanosPerSecond),
                static_cast<unsigned long long>(time % kNanosPerSecond));
  return buffer;
}

std::string formatIoRecord(const IoRecord& record) {
  char buffer[48];
  switch (record.kind) {
    case IoRecord::Kind::PortWrite:
      std::snprintf(buffer, sizeof buffer, " out %03x %02x", record.port, record.value);
      return formatTime(record.time) + buffer;
    case IoRecord::Kind::PortRead:
      std::snprintf(buffer, sizeof buffer, " in  %03x %02x", record.port, record.value);
      return formatTime(record.time) + buffer + (record.detail.empty() ? "" : "  ; " + record.detail);
    case IoRecord::Kind::Service:
      std::snprintf(buffer, sizeof buffer, " int %02x ", record.interrupt);
      return formatTime(record.time) + buffer + record.detail;
    case IoRecord::Kind::Interrupt:
      std::snprintf(buffer, sizeof buffer, " irq %u -> int %02x ", static_cast<unsigned>(record.line),
                    record.interrupt);
      return formatTime(record.time) + buffer + record.detail;
    case IoRecord::Kind::InterruptReturn:
      std::snprintf(buffer, sizeof buffer, " iret %02x", record.interrupt);
      return formatTime(record.time) + buffer;
  }
  return {};
}

}  // namespace drift::machine
