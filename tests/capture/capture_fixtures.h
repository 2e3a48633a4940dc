// Capture files made by hand for tests: VGM (any version, with a loop and a
// GD3 tag), DRO 1 and 2, and gzip, including a gzip bomb.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace drift::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void append(Bytes& b, std::initializer_list<int> bytes) {
  for (int v : bytes) b.push_back(static_cast<std::uint8_t>(v));
}

// A VGM made by hand: a header of the version's size, chip clocks, the
// commands as given, a loop offset onto one of them and an optional GD3 tag.
struct HandVgm {
  std::uint32_t version = 0x171;
  std::vector<std::pair<std::size_t, std::uint32_t>> clocks;  // header offset, value
  Bytes commands;
  std::optional<std::size_t> loopAt;        // index into `commands`
  std::vector<std::u16string> gd3;          // up to 11 strings; empty: no tag

  Bytes build() const {
    const std::size_t header = version >= 0x150 ? 0x100 : 0x40;
    Bytes b(header, 0);
    b[0] = 'V', b[1] = 'g', b[2] = 'm', b[3] = ' ';
    put32(b, 0x08, version);
    if (version >= 0x150) put32(b, 0x34, static_cast<std::uint32_t>(header - 0x34));
    for (const auto& [at, clock] : clocks) put32(b, at, clock);
    if (loopAt) put32(b, 0x1C, static_cast<std::uint32_t>(header + *loopAt - 0x1C));
    b.insert(b.end(), commands.begin(), commands.end());
    if (!gd3.empty()) {
      put32(b, 0x14, static_cast<std::uint32_t>(b.size() - 0x14));
      const std::size_t tag = b.size();
      append(b, {'G', 'd', '3', ' ', 0, 1, 0, 0, 0, 0, 0, 0});
      for (int i = 0; i < 11; ++i) {
        const std::u16string s = i < static_cast<int>(gd3.size()) ? gd3[i] : u"";
        for (char16_t c : s) append(b, {c & 0xFF, c >> 8});
        append(b, {0, 0});
      }
      put32(b, tag + 8, static_cast<std::uint32_t>(b.size() - tag - 12));
    }
    put32(b, 0x04, static_cast<std::uint32_t>(b.size() - 4));
    return b;
  }
};

// A DRO 2 made by hand: header, codemap and pairs.
inline Bytes dro2(std::uint8_t hardware, const Bytes& codemap, const Bytes& pairs, std::uint8_t shortDelay = 0x7E,
           std::uint8_t longDelay = 0x7F) {
  Bytes b = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 2, 0, 0, 0};
  b.resize(0x1A, 0);
  put32(b, 0x0C, static_cast<std::uint32_t>(pairs.size() / 2));
  put32(b, 0x10, 12345);  // a length in ms the reader does not trust
  b[0x14] = hardware;
  b[0x17] = shortDelay;
  b[0x18] = longDelay;
  b[0x19] = static_cast<std::uint8_t>(codemap.size());
  b.insert(b.end(), codemap.begin(), codemap.end());
  b.insert(b.end(), pairs.begin(), pairs.end());
  return b;
}

// A DRO 1 made by hand; `narrow` gives the earliest header, whose hardware
// type is one byte and the data follows at 0x15.
inline Bytes dro1(std::uint8_t hardware, const Bytes& data, bool narrow = false) {
  Bytes b = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 0, 0, 1, 0};
  b.resize(narrow ? 0x15 : 0x18, 0);
  put32(b, 0x0C, 999);
  put32(b, 0x10, static_cast<std::uint32_t>(data.size()));
  b[0x14] = hardware;
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

inline Bytes gzip(const Bytes& in) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `n` zero bytes gzipped, made without holding them: a gzip bomb.
inline Bytes gzipZeros(std::size_t n) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const Bytes zeros(1 << 20, 0);
  Bytes out;
  std::uint8_t buffer[1 << 16];
  while (n > 0 || z.avail_in > 0) {
    if (z.avail_in == 0) {
      const std::size_t step = n < zeros.size() ? n : zeros.size();
      z.next_in = const_cast<Bytef*>(zeros.data());
      z.avail_in = static_cast<uInt>(step);
      n -= step;
    }
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      deflate(&z, n == 0 ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// A GD3 tag (for HandVgm::gd3) whose eight names all differ: the English and
// Japanese track, game, system and author, then date, maker and notes.
inline const std::vector<std::u16string> kGd3EightNames = {
    u"Night Road", u"\u591c\u9053", u"Drift Racer", u"\u30c9\u30ea\u30d5\u30c8",
    u"PC/AT", u"\u30d1\u30bd\u30b3\u30f3", u"K. Tanaka", u"\u7530\u4e2d",
    u"1993", u"hand", u"eight names"};

// A VGM 1.51 for one YM3812 whose loop holds `writes` writes in `samples`
// samples (44,100 Hz): all of it the loop. A dense one asks more of the chip
// than it can take in real time.
inline Bytes denseLoopVgm(std::size_t writes, std::uint16_t samples) {
  HandVgm vgm;
  vgm.version = 0x151;
  vgm.clocks = {{0x50, 3'579'545}};
  for (std::size_t i = 0; i < writes; ++i) {
    append(vgm.commands, {0x5A, static_cast<int>(0xA0 + i % 9), static_cast<int>(i & 0xFF)});
  }
  append(vgm.commands, {0x61, samples & 0xFF, samples >> 8, 0x66});
  vgm.loopAt = 0;
  return vgm.build();
}

}  // namespace drift::testing
