// Conversion of the DocumentBlock sources (UTF-8 text, see data/README.md) to
// the bytes of the block and to the C++ file that carries them.
//
// Both sources share one line syntax:
//   - UTF-8, lines ended by LF or CR LF (a CR elsewhere is an error); a byte
//     order mark at the very start is skipped. A UTF-16 byte order mark
//     (FF FE little-endian, FE FF big-endian) makes the whole file UTF-16,
//     read as the same text in UTF-8 would be; a surrogate without its
//     partner is an error at its line and column.
//   - A line that starts with '@' is a directive:
//       "@" alone or "@ ..."  a comment, ignored;
//       "@@..."               a text line whose text starts with '@' (the
//                             first '@' is dropped);
//       "@end" / "@end N"     the end of the text (mandatory; after it only
//                             comments and empty lines may follow).
//   - Every other line is a text line. Trailing spaces are not significant:
//     document rows are padded with spaces to 80 columns, message lines are
//     padded as described at convertMessage.
//   - Tabs, control characters, U+0000 and characters that code page 437
//     lacks are errors.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "document_block.h"

namespace drift::docconv {

// The block's layout is the program's own description (document_block.h:
// viewer::kMessageRegionSize, kMessageDollar, kMessageTextBytes, ...); these
// are its names here.
constexpr std::size_t kRowColumns = viewer::kRowBytes;
constexpr std::size_t kTrailerSize = viewer::kTrailerBytes;  // 0x00 and two blank rows
constexpr std::size_t kMessageLineColumns = 79;              // one more wraps on the console

// The largest document the viewer can scroll through to its end. The viewer's
// windowOffset is a signed 16-bit value that climbs in steps of 80 up to the
// bottom limit, (N + 1) / 80 * 80 - 1920 for a document of N bytes and its
// terminator (window row 24 then holds the terminator's row, rows 25 and 26
// the blank rows and what lies past them). The bottom limit must therefore be
// at most 32,720, the largest multiple of 80 a signed 16-bit value holds:
// (N + 1) / 80 <= 433, so N <= 434 * 80 - 2 = 34,718 (433 full rows and a
// last row of 78 bytes). One byte more puts the terminator at the end of its
// row, the bottom limit at 32,800, and the window wraps to a negative offset
// on its way down. This is far below what the 16-bit documentBlockSize (N + 255)
// could describe.
constexpr std::size_t kMaxBottomLimit = 32767 / kRowColumns * kRowColumns;  // 32,720
constexpr std::size_t kMaxDocumentBytes = (kMaxBottomLimit + 1920 + kRowColumns) - 2;
static_assert(kMaxBottomLimit == 32720 && kMaxDocumentBytes == 34718);
static_assert(kMaxDocumentBytes + viewer::kMessageRegionSize + kTrailerSize <= 0xFFFF);

// How the bytes of a source are read.
//   kUtf8         UTF-8 only (the build's sources): a byte sequence that is no
//                 UTF-8 is an error at its line and column.
//   kCp437OrUtf8  a source that is valid UTF-8 throughout, or starts with a
//                 byte order mark (UTF-8's or UTF-16's), is read as UTF-8
//                 (or UTF-16); any other is read as
//                 code page 437 bytes as they are, each byte the character
//                 its glyph shows (bytes 0x01-0x1F too,
//                 but TAB, a CR that does not end a line and 0x00 stay
//                 errors). Plain ASCII reads the same either way. A code page
//                 437 file that happens to be valid UTF-8 throughout is read
//                 as UTF-8, and its characters that code page 437 lacks are
//                 then errors at their line and column.
enum class Encoding { kUtf8, kCp437OrUtf8 };

// A fault in a source, located at a 1-based line and column (columns count
// characters, not bytes). A column of 0 means the fault concerns the file
// as a whole.
class SourceError : public std::runtime_error {
 public:
  SourceError(std::string file, int line, int column, std::string rule);
  const std::string& file() const { return file_; }
  int line() const { return line_; }
  int column() const { return column_; }
  const std::string& rule() const { return rule_; }

 private:
  std::string file_;
  int line_;
  int column_;
  std::string rule_;
};

// The exit message region (94 bytes): the three text lines, each followed by
// CR LF, then '$' and CR LF. The lines' text must total at most 85 bytes;
// the shortfall is made up with spaces at the end of the last line (then the
// line before it, and so on; no line grows past 79 columns). Each line is at
// most 79 columns. '$' may not appear in the text (DOS ends the string
// there), nor a byte below 0x20 or 0x7F (the console acts on control bytes).
std::vector<std::uint8_t> convertMessage(std::string_view source, const std::string& file,
                                         Encoding encoding = Encoding::kUtf8);

// The document: one row of 80 bytes per text line. "@end N" (N from 1 to 80)
// makes the last row N columns wide instead of 80.
struct Document {
  std::vector<std::uint8_t> bytes;
  int endLine = 0;  // the line of the "@end" directive, for later complaints
};
Document convertDocument(std::string_view source, const std::string& file, Encoding encoding = Encoding::kUtf8);

// The whole block: message region, document, 0x00, 160 spaces.
std::vector<std::uint8_t> assembleBlock(const std::vector<std::uint8_t>& message,
                                        const std::vector<std::uint8_t>& document);

// What is wrong with a whole block taken from outside (a page's or a
// caller's bytes), as one sentence naming the byte, or "" when the viewer
// may show it: its size leaves room for the message region, a document of at
// most kMaxDocumentBytes and the trailer; the message region ends with '$',
// CR, LF at byte 91 and holds no '$' before it; the document holds no 0x00;
// the 0x00 terminator and two blank rows end the block.
std::string checkBlock(std::span<const std::uint8_t> block);

// ---- coloured documents (document_block.h, kColourDocument) -------------------------
// The most rows a coloured block holds: its size is a 16-bit value
// (94 + 160 R + 320 <= 65,535: 407 rows), well below the rows the window's offset could
// reach (433).
constexpr std::size_t kMaxColourRows = (0xFFFF - viewer::kMessageRegionSize - viewer::kColourTrailerBytes) /
                                       viewer::kColourRowBytes;
static_assert(kMaxColourRows == 407);

// The whole coloured block: message region, `cells` (character and attribute
// pairs, 80 cells a row; a last row that is short is filled with blank
// cells), two blank rows. `cells` must hold an even number of bytes and at
// most kMaxColourRows rows.
std::vector<std::uint8_t> assembleColourBlock(const std::vector<std::uint8_t>& message,
                                              const std::vector<std::uint8_t>& cells);

// checkBlock's counterpart for a coloured block: its size is the message
// region, whole rows of cells (at most kMaxColourRows) and the trailer; the
// message region as checkBlock has it; the trailer is blank cells.
std::string checkColourBlock(std::span<const std::uint8_t> block);

// What is wrong with a format from outside (a program image's header, a
// page's data), or "": an unknown kind, flags other than kIceColours, or
// flags on a plain document.
std::string checkFormat(viewer::DocumentFormat format);

// The block checked by the rules of its format's kind, after the format itself.
std::string checkBlockOf(std::span<const std::uint8_t> block, viewer::DocumentFormat format);

// The C++ file defining viewer::documentBlock and viewer::documentBlockSize.
// It includes only <stdint.h> and "document_block.h".
std::string renderCpp(const std::vector<std::uint8_t>& block, std::size_t documentBytes,
                      std::string_view messageFile, std::string_view documentFile);

}  // namespace drift::docconv
