// Your own intro: a document, a song and credits of your own, checked, for a
// run of drift on the emulated PC or packed into a DOS program.
//
// - A document or credits file is the document converter's source
//   (src/docconv, format: data/README.md), read as UTF-8 when it is valid
//   UTF-8 throughout, as UTF-16 when it starts with UTF-16's byte order
//   mark, and as code page 437 bytes otherwise; credits are the
//   three lines of the exit message region. The document holds at most
//   34,718 bytes. A document whose last line that is neither blank nor a
//   comment is not "@end" is plain text instead (src/docconv/plaintext.h):
//   any text file, shown as it is. Coloured art (.ans, .bin, or a SAUCE
//   record saying ANSi or BinaryText; src/docconv/art.h) is a coloured
//   document instead (IntroData::documentFormat).
// - A song file is a song source or a song image, told apart by content as
//   `drift-song` does (song::isSongSource): a source is compiled by the song
//   compiler (src/songlib); any other file is an image, checked by the
//   validator (src/songcheck) with the messages of `drift-song check`.
// - What is not given is the built-in one.
//
// Packing: a DOS program image of drift (DRIFT.COM, or an image packed
// before) carries a data header and its data last in the file (layout:
// src/programdata/data_header.h); packCom puts other data in their place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_header.h"
#include "document_block.h"
#include "files.h"

namespace drift::intro {

// Faults in the user's files: one message a line, each naming the file, the
// place (line and column, or byte offset in an image) and the rule broken, as
// a compiler says them (files::fault: "NAME:PLACE: error: RULE"), to be
// written at the start of a line as they are.
class IntroError : public std::runtime_error {
 public:
  explicit IntroError(std::vector<std::string> messages);
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

// How a plain text document is read (src/docconv/plaintext.h): `encoding`
// one of kEncodings, or guessed; `wrap` wraps lines wider than 80 columns
// instead of cutting them; `strict` (a packed intro) refuses a line wider
// than 80 columns, rows past what drift holds and characters code page 437
// lacks instead of showing the document without them.
inline constexpr const char* kEncodings[] = {"cp437", "utf-8", "utf-16", "latin-1"};
struct TextOptions {
  std::optional<std::string> encoding{};
  bool wrap = false;
  bool strict = false;
};

struct IntroFiles {
  std::optional<std::string> document;
  std::optional<std::string> song;
  std::optional<std::string> credits;
  TextOptions text{};
};

struct IntroData {
  std::vector<std::uint8_t> documentBlock;  // the whole DocumentBlock, credits in its message region
  std::vector<std::uint8_t> song;           // a valid song image
  std::string title{};                      // UTF-8, a plain text or art document's SAUCE title and author, or ""
  std::vector<std::string> notes{};         // "FILE: note: ..." for standard error, one a line
  std::string songTitle{};                  // UTF-8, the song's own title and author (its lead-in), or ""
  viewer::DocumentFormat documentFormat = viewer::kPlainFormat;  // plain or coloured (document_block.h)
};

// "TITLE by AUTHOR", "TITLE" or "by AUTHOR" of a song image's tags
// (song::tagsOfImage), or "".
std::string songTitleOf(std::span<const std::uint8_t> image);

// A document read: its rows (of 80 bytes, or for a coloured one of 80
// cells of character and attribute), what a plain text or art file says
// besides (its SAUCE title and author, notes), and its format.
struct DocumentText {
  std::vector<std::uint8_t> document{};
  std::string title{};
  std::vector<std::string> notes{};
  viewer::DocumentFormat format = viewer::kPlainFormat;
};

// Reads and checks every file given, through `reader` when one is given (a
// tool's files: "-" is standard input, and its output may then not
// overwrite them). Throws IntroError: every fault of every file, a file that
// cannot be read among them.
IntroData loadIntro(const IntroFiles& files, files::CommandFiles* reader = nullptr);

// The parts of the data from sources already in memory; `name` is the file's
// name for messages. Throw IntroError. A document is coloured art when its
// name ends in .ans or .bin (in any case) or its SAUCE record says ANSi or
// BinaryText (docconv::artFormatOf, src/docconv/art.h: `strict` applies,
// the encoding and wrapping do not, and a note says so when they are
// given); else in the intro format when its last line that is neither
// blank nor a comment is "@end" (docconv::isIntroFormat), and plain text
// otherwise.
DocumentText documentFromText(std::string_view source, const std::string& name, const TextOptions& options = {});
// The whole DocumentBlock of the credits (the message region) and a
// document, by the document's format.
std::vector<std::uint8_t> assembleDocumentBlock(const std::vector<std::uint8_t>& credits, const DocumentText& document);
std::vector<std::uint8_t> documentFromSource(std::string_view source, const std::string& name);
std::vector<std::uint8_t> creditsFromSource(std::string_view source, const std::string& name);
// `longer`: the file goes on past what was read.
std::vector<std::uint8_t> songFromFile(std::span<const std::uint8_t> bytes, const std::string& name, bool longer);

// The built-in parts: the message region (94 bytes), the document, the song.
std::vector<std::uint8_t> builtInCredits();
std::vector<std::uint8_t> builtInDocument();
std::vector<std::uint8_t> builtInSong();

// ---- a file dropped on the window or the page --------------------------------------
// A dropped file is read up to this many bytes (a song source's cap); the
// caller says whether the file goes on past them.
inline constexpr std::size_t kMaxDroppedBytes = 16u << 20;

// What a dropped file is to the run that shows `current`: a document (any
// text, the intro format or coloured art, whose format it brings; it takes
// the document's place, the credits
// and the song stay), a song (a source that begins with "drift-song", or a
// valid image; it takes the song's place, the document block and its title
// stay), or refused: a capture of the chip's writes (VGM, by the name's
// .vgm or .vgz or the "Vgm " magic; DRO, by its magic), a file larger
// than kMaxDroppedBytes (or text larger than a document is read), empty,
// a broken song source, bytes that are neither text nor a song image.
struct Dropped {
  enum class Kind : std::uint8_t { kDocument, kSong, kRefused };
  Kind kind = Kind::kRefused;
  // kDocument, kSong: the data of the run that follows; `notes` are the
  // dropped document's, for standard error, as loadIntro gives them.
  IntroData data{};
  // kRefused: why, in a few words for a title bar ("not text: ..."), and the
  // faults in full for standard error ("NAME:PLACE: error: RULE").
  std::string reason{};
  std::vector<std::string> faults{};
};

// Reads the bytes of the dropped file `name` (its name for messages;
// `longer`: the file goes on past them); an empty document block or song in
// `current` stands for the built-in one. Throws nothing, whatever the bytes.
Dropped readDropped(std::span<const std::uint8_t> bytes, bool longer, const std::string& name,
                    const IntroData& current, const TextOptions& options = {});

// ---- the DOS program image ---------------------------------------------------------
// The words of a program image's data header (data_header.h): addresses are
// offsets in the program's segment, file offset + programdata::kLoadAddress.
struct ComLayout {
  std::uint16_t documentAddress = 0;
  std::uint16_t documentSize = 0;
  std::uint16_t songAddress = 0;
  std::uint16_t songSize = 0;
  std::uint16_t dataLimit = 0;  // the zeroed data and the stacks begin here
  std::uint16_t version = programdata::kDataHeaderVersion;  // 1: no format word, a plain document only
  viewer::DocumentFormat documentFormat = viewer::kPlainFormat;
};

// The layout of a program image, checked: the header at its place (data
// header version 1 or 2, a known document format), the data last in the
// file, below the limit. Throws IntroError naming `name`.
ComLayout readComLayout(std::span<const std::uint8_t> program, const std::string& name);

// The program with `data` in place of its own, its format
// (IntroData::documentFormat) in the header. Throws IntroError when the
// result does not fit its 64 KB segment below the zeroed data and the
// stacks, saying by how many bytes, and when a coloured document would go
// into a program of data header version 1, which shows plain ones only.
std::vector<std::uint8_t> packCom(std::span<const std::uint8_t> program, const std::string& programName,
                                  const IntroData& data, const std::string& outputName);

}  // namespace drift::intro
