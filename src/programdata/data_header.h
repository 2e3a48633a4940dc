// The data header of the DOS program image: where the program's data (its
// DocumentBlock and song image) lie in the .COM file, so that the program
// finds them and a packer may replace them without a compiler. The one
// description of it: the start-up code (src/platform/dos/start.S) lays the
// bytes out with the macros below, the program reads them through DataHeader
// (src/platform/dos/program_data_dos.cpp), and the host's packer
// (src/intro) reads and rewrites them by the same names.
//
// The file begins with a short jump over the header; the header follows it.
// Words are little-endian; addresses are offsets in the program's segment,
// file offset + 0x100 (DOS loads a .COM behind its 256-byte PSP):
//   file offset  size  field
//   0            2     EB 12: jmp short over the header
//   2            4     magic "DRDT"
//   6            2     layout version: 2
//   8            2     document block: address (even)
//   10           2     document block: size in bytes
//   12           2     song image: address (even, after the document block)
//   14           2     song image: size in bytes
//   16           2     data limit: first address past the room for the data
//                      (the zeroed data and the stacks begin there)
//   18           2     document format: DocumentKind (low byte), flags
//                      (high byte) (document_block.h)
// The data are the last bytes of the file: the document block, a 0x00 byte
// when its size is odd, and the song image, which ends the file. The data
// limit lies at or past the file's end and at most at 0xFFF0, the top of
// what the program may use of its segment.
//
// Version 1 (DRIFT.COM and the intros packed before coloured documents) has
// no format word: EB 10, a 16-byte header, code from file offset 18, and a
// plain document. The packer still reads and packs it (plain documents only).
//
// Plain C++ and the assembler's preprocessor alike: only <stdint.h> and
// <stddef.h>, so that the 16-bit freestanding DOS build and the host both
// compile it.
#pragma once

// The assembler takes these; the C++ description below is built on them.
#define DRIFT_DATA_HEADER_MAGIC "DRDT"
#define DRIFT_DATA_HEADER_VERSION 2
#define DRIFT_DATA_HEADER_SIZE 18

#ifndef __ASSEMBLER__

#include <stddef.h>
#include <stdint.h>

namespace programdata {

// The header's fields from the magic on.
struct DataHeader {
  char magic[4];
  uint16_t version;
  uint16_t documentAddress;
  uint16_t documentSize;
  uint16_t songAddress;
  uint16_t songSize;
  uint16_t dataLimit;
  uint16_t documentFormat;  // DocumentFormat: kind | flags << 8
};
static_assert(sizeof(DataHeader) == DRIFT_DATA_HEADER_SIZE, "the header is 18 bytes, no padding");

inline constexpr char kDataHeaderMagic[] = DRIFT_DATA_HEADER_MAGIC;  // 4 characters (and a 0)
constexpr uint16_t kDataHeaderVersion = DRIFT_DATA_HEADER_VERSION;

constexpr uint16_t kLoadAddress = 0x100;  // file offset 0 in the segment
constexpr uint8_t kJumpShort = 0xEB;      // the file's first byte; the second is the jump's distance
constexpr size_t kDataHeaderOffset = 2;   // file offset of the magic
constexpr size_t kDataHeaderEnd = kDataHeaderOffset + sizeof(DataHeader);  // 20, where the code begins
constexpr uint8_t kJumpDistance = sizeof(DataHeader);                      // over the header exactly
constexpr uint16_t kSegmentTop = 0xFFF0;  // the data limit's greatest value

// File offsets of the header's words.
constexpr size_t kVersionAt = kDataHeaderOffset + offsetof(DataHeader, version);
constexpr size_t kDocumentAddressAt = kDataHeaderOffset + offsetof(DataHeader, documentAddress);
constexpr size_t kDocumentSizeAt = kDataHeaderOffset + offsetof(DataHeader, documentSize);
constexpr size_t kSongAddressAt = kDataHeaderOffset + offsetof(DataHeader, songAddress);
constexpr size_t kSongSizeAt = kDataHeaderOffset + offsetof(DataHeader, songSize);
constexpr size_t kDataLimitAt = kDataHeaderOffset + offsetof(DataHeader, dataLimit);
constexpr size_t kDocumentFormatAt = kDataHeaderOffset + offsetof(DataHeader, documentFormat);
static_assert(kVersionAt == 6 && kDocumentAddressAt == 8 && kDocumentSizeAt == 10 && kSongAddressAt == 12 &&
                  kSongSizeAt == 14 && kDataLimitAt == 16 && kDocumentFormatAt == 18 && kDataHeaderEnd == 20,
              "the layout above");

// Version 1: the same words up to the data limit, and no format word.
constexpr uint16_t kDataHeaderVersion1 = 1;
constexpr size_t kDataHeaderEnd1 = kDocumentFormatAt;                   // 18
constexpr uint8_t kJumpDistance1 = static_cast<uint8_t>(kDataHeaderEnd1 - kDataHeaderOffset);  // 16

}  // namespace programdata

#endif  // __ASSEMBLER__
