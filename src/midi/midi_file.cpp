#include "midi_file.h"

#include <cstdio>
#include <cstring>

namespace drift::midi {

namespace {

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(v));
  return buf;
}

struct Fault {
  Error error;
};

class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, File& file) : b_(bytes), file_(file) {}

  void run() {
    if (b_.size() < 14 || std::memcmp(b_.data(), "MThd", 4) != 0) {
      fail(0, b_.size() >= 4 && std::memcmp(b_.data(), "MThd", 4) == 0
                  ? "the header chunk is cut short: a MIDI file starts with 14 bytes of 'MThd'"
                  : "not a Standard MIDI File: it starts with 'MThd'");
    }
    const std::uint32_t length = u32(4);
    if (length < 6) fail(4, "the header chunk's length is " + std::to_string(length) + "; it is at least 6");
    file_.format = u16(8);
    const std::uint16_t tracks = u16(10);
    const std::uint16_t division = u16(12);
    if (file_.format > 1) {
      fail(8, "format " + std::to_string(file_.format) +
                  (file_.format == 2 ? " (independent sequences) is not imported; formats 0 and 1 are"
                                     : " is not a MIDI format; formats 0 and 1 are imported"));
    }
    if (tracks == 0) fail(10, "the header says the file has no track");
    if (file_.format == 0 && tracks != 1) {
      fail(10, "format 0 holds one track; the header says " + std::to_string(tracks));
    }
    if (division & 0x8000) fail(12, "time in SMPTE frames is not imported; a file counts ticks a quarter note");
    if (division == 0) fail(12, "the header says 0 ticks a quarter note");
    file_.division = division;
    if (length > b_.size() - 8) fail(4, "the header chunk claims " + std::to_string(length) + " bytes; the file ends first");
    std::size_t at = 8 + std::size_t{length};
    while (file_.tracks.size() < tracks) {
      if (at == b_.size()) {
        fail(static_cast<std::uint32_t>(at), "the file ends after " + std::to_string(file_.tracks.size()) +
                                                 " of the " + std::to_string(tracks) + " tracks its header says");
      }
      if (b_.size() - at < 8) fail(static_cast<std::uint32_t>(at), "a chunk header is cut short (8 bytes: type, length)");
      const std::uint32_t size = u32(at + 4);
      if (size > b_.size() - at - 8) {
        fail(static_cast<std::uint32_t>(at + 4), "the chunk claims " + std::to_string(size) + " bytes; the file ends after " +
                                                     std::to_string(b_.size() - at - 8));
      }
      if (std::memcmp(b_.data() + at, "MTrk", 4) == 0) track(at, size);
      at += 8 + std::size_t{size};
    }
  }

  [[noreturn]] void fail(std::uint32_t offset, std::string message) { throw Fault{{offset, std::move(message)}}; }

 private:
  std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(b_[at] << 8 | b_[at + 1]); }
  std::uint32_t u32(std::size_t at) const {
    return std::uint32_t{b_[at]} << 24 | std::uint32_t{b_[at + 1]} << 16 | std::uint32_t{b_[at + 2]} << 8 | b_[at + 3];
  }

  void track(std::size_t start, std::uint32_t size) {
    Track t;
    t.offset = static_cast<std::uint32_t>(start);
    std::size_t at = start + 8;
    const std::size_t end = at + size;
    std::uint64_t tick = 0;
    std::uint8_t status = 0;  // running status: the last channel message's
    auto byte = [&](const char* what) -> std::uint8_t {
      if (at >= end) fail(static_cast<std::uint32_t>(at), std::string("the track ends inside ") + what);
      return b_[at++];
    };
    auto vlq = [&](const char* what) -> std::uint32_t {
      const std::size_t from = at;
      std::uint32_t v = 0;
      for (int k = 0; k < 4; ++k) {
        const std::uint8_t c = byte(what);
        v = v << 7 | (c & 0x7F);
        if (!(c & 0x80)) return v;
      }
      fail(static_cast<std::uint32_t>(from), std::string(what) + " runs past 4 bytes");
    };
    bool ended = false;
    while (at < end && !ended) {
      tick += vlq("a delta-time");
      const auto offset = static_cast<std::uint32_t>(at);
      std::uint8_t first = byte("an event");
      Event e;
      e.tick = tick;
      e.offset = offset;
      if (first < 0x80) {
        if (status == 0) fail(offset, "data byte " + hex(first) + " with no status before it (running status needs one)");
        --at;
        first = status;
      }
      if (first < 0xF0) {
        status = first;
        e.channel = first & 0x0F;
        const std::uint8_t type = first >> 4;
        const bool two = type != 0xC && type != 0xD;
        const std::uint8_t d1 = dataByte(at, end);
        const std::uint8_t d2 = two ? dataByte(at, end) : 0;
        switch (type) {
          case 0x8: e.kind = Event::Kind::NoteOff, e.a = d1; break;
          case 0x9: e.kind = d2 ? Event::Kind::NoteOn : Event::Kind::NoteOff, e.a = d1, e.b = d2; break;
          case 0xC: e.kind = Event::Kind::Program, e.a = d1; break;
          case 0xE: e.kind = Event::Kind::PitchBend, e.a = static_cast<std::uint32_t>(d2 << 7 | d1); break;
          default: break;
        }
      } else if (first == 0xF0 || first == 0xF7) {
        status = 0;
        const std::uint32_t n = vlq("a system exclusive length");
        skip(at, end, n, "system exclusive message");
      } else if (first == 0xFF) {
        status = 0;
        const std::uint8_t type = byte("a meta event");
        const std::uint32_t n = vlq("a meta event's length");
        const std::size_t data = at;
        skip(at, end, n, "meta event");
        const auto d = b_.subspan(data, n);
        if (type == 0x2F) {
          ended = true;
        } else if (type == 0x51) {
          if (n != 3) fail(offset, "a tempo event holds 3 bytes; this one " + std::to_string(n));
          e.kind = Event::Kind::Tempo;
          e.a = std::uint32_t{d[0]} << 16 | std::uint32_t{d[1]} << 8 | d[2];
          if (e.a == 0) fail(offset, "a tempo of 0 microseconds a quarter note");
        } else if (type == 0x58) {
          if (n < 2) fail(offset, "a time signature holds 4 bytes; this one " + std::to_string(n));
          if (d[0] == 0 || d[1] > 6) fail(offset, "a time signature of " + std::to_string(d[0]) + "/2^" + std::to_string(d[1]));
          e.kind = Event::Kind::Meter;
          e.a = d[0];
          e.b = 1u << d[1];
        } else if (type == 0x06 || type == 0x03) {
          e.kind = type == 0x06 ? Event::Kind::Marker : Event::Kind::Name;
          e.text.assign(d.begin(), d.end());
        }
      } else {
        fail(offset, "status " + hex(first) + " (a system common or real-time message) does not belong in a file");
      }
      if (events_ == kMaxEvents) fail(offset, "more than " + std::to_string(kMaxEvents) + " events; not imported");
      ++events_;
      if (e.kind != Event::Kind::Other) t.events.push_back(std::move(e));
    }
    file_.tracks.push_back(std::move(t));
  }

  // A channel message's data byte at `at`, which moves past it.
  std::uint8_t dataByte(std::size_t& at, std::size_t end) {
    if (at >= end) fail(static_cast<std::uint32_t>(at), "the track ends inside a channel message");
    const std::uint8_t v = b_[at];
    if (v & 0x80) {
      fail(static_cast<std::uint32_t>(at), "status byte " + hex(v) + " where a channel message's data byte (0..127) belongs");
    }
    ++at;
    return v;
  }

  void skip(std::size_t& at, std::size_t end, std::uint32_t n, const char* what) {
    if (n > end - at) {
      fail(static_cast<std::uint32_t>(at), std::string("a ") + what + " of " + std::to_string(n) +
                                               " bytes runs past the track's end");
    }
    at += n;
  }

  std::span<const std::uint8_t> b_;
  File& file_;
  std::size_t events_ = 0;
};

}  // namespace

bool read(std::span<const std::uint8_t> bytes, File& file, Error& error) {
  file = File{};
  try {
    Reader r(bytes, file);
    if (bytes.size() > kMaxFileBytes) r.fail(0, "larger than " + std::to_string(kMaxFileBytes) + " bytes; not imported");
    r.run();
    return true;
  } catch (const Fault& f) {
    error = f.error;
    file = File{};
    return false;
  }
}

}  // namespace drift::midi
