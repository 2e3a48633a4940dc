// Plain text as a document: any text file (an NFO, ASCII art, a DOS-era
// README) shown as it would be on a DOS screen, one row of 80 columns a line.
//
// - Encodings: UTF-8 (with or without its byte order mark), UTF-16 with its
//   byte order mark, otherwise code page 437 bytes as they are; `encoding`
//   overrides the guess. Characters that code page 437 lacks are shown as
//   '?' (a note says how many).
// - Lines end with CR LF, LF or CR; tabs go to stops of 8 columns; a DOS
//   end-of-file byte (0x1A) ends the text, and a SAUCE record after it (a
//   128-byte trailer starting "SAUCE00", and its "COMNT" block) is metadata,
//   never text.
// - A line wider than 80 columns is cut (or with `wrap` wrapped onto further
//   rows), and rows past what the program holds are left out, each with one
//   note; `strict` (a packed intro, which must be what its author saw) makes
//   both errors.
// - An empty file, and one that is no text (0x00 bytes, or many control
//   bytes: more than a quarter of its characters, line ends and tabs aside),
//   are refused as a whole: "FILE: error: RULE". `encoding` kUtf16 reads a
//   file without a byte order mark as little-endian.
//
// The intro format (docconv.h) is told from plain text by isIntroFormat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drift::docconv {

// A source is in the intro format when its last line that is neither blank
// nor a comment ("@" alone or "@ ...") is "@end" or "@end N"; any other
// source is plain text.
bool isIntroFormat(std::string_view source);

enum class TextEncoding { kGuess, kCp437, kUtf8, kUtf16, kLatin1 };

// "cp437", "utf-8", "utf-16", "latin-1" (as --encoding takes them).
std::optional<TextEncoding> textEncodingNamed(std::string_view name);

struct PlainTextOptions {
  TextEncoding encoding = TextEncoding::kGuess;
  bool wrap = false;
  bool strict = false;
};

// A SAUCE record: its text fields in UTF-8, their padding removed, and the
// numbers that say what the data is and how it is shown.
struct Sauce {
  std::string title;
  std::string author;
  std::string group;
  std::uint32_t fileSize = 0;  // the data's size before the record, or 0 when not given
  std::uint8_t dataType = 0;   // 1 character (FileType 0 ASCII, 1 ANSi, ...), 5 BinaryText, ...
  std::uint8_t fileType = 0;   // for BinaryText: half the width in characters
  std::uint16_t tInfo1 = 0;    // for character data: the width in characters (0: not given)
  std::uint16_t tInfo2 = 0;    // for character data: the rows (0: not given)
  std::uint8_t tFlags = 0;     // for character data and BinaryText: bit 0, iCE colours (no blink)
};
constexpr std::uint8_t kSauceCharacter = 1;    // DataType
constexpr std::uint8_t kSauceAnsi = 1;         // FileType of character data
constexpr std::uint8_t kSauceBinaryText = 5;   // DataType
constexpr std::uint8_t kSauceIceColours = 0x01;  // TFlags: attribute bit 7 is a bright background

// The 128-byte SAUCE record at the end of `bytes`, if there is one.
std::optional<Sauce> readSauce(std::string_view bytes);

// The length of the data before the SAUCE record and its "COMNT" block (all
// of `bytes` when there is no record). The DOS end-of-file byte that usually
// stands before them is data here.
std::size_t sauceStart(std::string_view bytes);

struct PlainText {
  std::vector<std::uint8_t> document;  // rows of 80 code page 437 bytes
  std::optional<Sauce> sauce;
  std::vector<std::string> notes;  // "FILE: note: ...", one a line
};

// Throws SourceError (docconv.h).
PlainText convertPlainText(std::string_view source, const std::string& file, const PlainTextOptions& options = {});

}  // namespace drift::docconv
