// Coloured text art as a document: cells of a character and an attribute, 80
// a row, as text video memory holds them (document_block.h, kColourDocument).
//
// - ANSi (.ANS): code page 437 bytes and escape sequences, as ANSI.SYS showed
//   them on a DOS screen without bounds below. Understood: SGR (ESC[...m:
//   0 reset to light grey on black, 1 bright foreground, 5 and 6 attribute
//   bit 7 (blink, or a bright background with iCE colours), 22 and 25 their
//   ends, 30-37 and 40-47 the ANSI colours black red green yellow blue
//   magenta cyan white, which are VGA's 0 4 2 6 1 5 3 7, 39 and 49 the
//   default colours); cursor up (A), down (B), forward (C), back (D),
//   position (H and f: row;column from 1); save (s) and restore (u); erase in
//   display (J: 0 to the end, 1 from the start, 2 all and home) and in line
//   (K: 0 to the end, 1 from the start, 2 all), erased cells blank in the
//   attribute of the moment; CR, LF (a new line, column 1), tab (to the
//   next multiple of 8); text wraps at the width (SAUCE TInfo1, 80 when it
//   is 0 or there is no record); a 0x1A byte ends the art. Every other
//   control byte is a character (its glyph). Other escape sequences (other
//   finals, private ones such as ESC[?7h, ESC without '[') are skipped, and
//   one note counts them by kind.
// - BinaryText (.BIN): character and attribute pairs, row after row, as wide
//   as SAUCE says (DataType 5: FileType x 2 characters); without that, 160
//   columns, or 80 when the cells make whole rows of 80 but not of 160.
// - Columns past 80 (a wider picture) and rows past kMaxColourRows are cut,
//   each with one note when they held something to see; `strict` (a packed
//   intro, which must be what its author saw) makes both errors. An empty
//   file is refused. Nothing is read out of bounds, whatever the bytes:
//   numbers in sequences saturate and the cursor stays within a bounded
//   field.
// - The SAUCE record's TFlags bit 0 asks for iCE colours (Art::iceColours).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plaintext.h"

namespace drift::docconv {

enum class ArtFormat { kAnsi, kBinaryText };

// What a file is by its name (".ans", ".bin", in any case) or else its SAUCE
// record (DataType 1 FileType 1: ANSi; DataType 5: BinaryText); nullopt for
// any other file, which is text. ".bin" names many a binary file: one
// without a record saying BinaryText is art only when it holds whole rows of
// 80 cells (a multiple of 160 bytes).
std::optional<ArtFormat> artFormatOf(std::string_view name, std::string_view bytes);

struct ArtOptions {
  bool strict = false;
};

struct Art {
  std::vector<std::uint8_t> cells;  // rows of 80 cells: character, attribute
  std::optional<Sauce> sauce;
  bool iceColours = false;          // SAUCE TFlags bit 0
  std::vector<std::string> notes;   // "FILE: note: ...", one a line
};

// Throw SourceError (docconv.h): at "FILE" for the file as a whole, at
// "FILE:0xOFFSET" for a fault at a byte.
Art convertAnsi(std::string_view source, const std::string& file, const ArtOptions& options = {});
Art convertBinaryText(std::string_view source, const std::string& file, const ArtOptions& options = {});
Art convertArt(ArtFormat format, std::string_view source, const std::string& file, const ArtOptions& options = {});

}  // namespace drift::docconv
