// The DocumentBlock: exit message region, document, terminator and two blank
// rows. The built-in one is made at build time from the sources in data/;
// the host's converter (src/docconv) makes and checks others by this layout.
//
//   offset      size  content
//   0           94    exit message: three CR LF-ended lines (91 bytes), '$' at 91, CR LF
//   94          N     document: rows of 80 code page 437 bytes, no 0x00, last row may be partial
//   94 + N      1     0x00 terminator
//   95 + N      160   spaces: two blank rows
#pragma once

#include <stdint.h>

namespace viewer {

constexpr uint16_t kMessageRegionSize = 94;  // the document begins here
constexpr uint16_t kRowBytes = 80;

// The exit message region: the text of three lines, each ended by CR LF,
// then '$' (DOS ends the printed string there) and CR LF.
constexpr uint16_t kMessageLines = 3;
constexpr uint16_t kMessageDollar = 91;  // where the '$' stands
constexpr uint16_t kMessageTextBytes = kMessageDollar - 2 * kMessageLines;  // 85: the three lines' text
static_assert(kMessageDollar + 3 == kMessageRegionSize, "'$', CR, LF end the region");

// Behind the document: the 0x00 terminator and two blank rows of spaces.
constexpr uint16_t kTrailerBytes = 1 + 2 * kRowBytes;  // 161

extern const uint8_t documentBlock[];
extern const uint16_t documentBlockSize;  // N + 255

}  // namespace viewer
