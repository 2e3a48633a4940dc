// Song sources (.dsong, described in docs/song-format.md) and song images
// (src/player/song_image.h): the source model, the parser, the compiler and
// the decompiler shared by songc and drift-song.
//
//   text --parse--> Song --compile--> image bytes
//   image bytes --decompile--> text (grids when they give back the same bytes,
//                                    explicit tracks otherwise)
//
// Nothing here touches files; the programs read and write them with files.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "songcheck.h"

namespace drift::song {

// A place in a source: 1-based line and column (columns count characters).
// Line 0 means no place (a song made in memory rather than parsed).
struct SourcePos {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// One fault in a source.
struct Diagnostic {
  SourcePos pos;
  std::string message;
};

// "FILE:LINE:COLUMN: error: message" (files::fault).
std::string formatDiagnostic(std::string_view file, const Diagnostic& d);

// The fields of a note event, as the image stores them.
struct NoteEvent {
  std::uint8_t note = 0;        // 0 none, 1 = C .. 12 = B
  std::uint8_t octave = 0;      // 0..7
  std::uint8_t instrument = 0;  // 0 keep, 1..26
  std::uint8_t effect = 0;      // 0..15
  std::uint8_t parameter = 0;   // 0..127
  bool operator==(const NoteEvent&) const = default;
};

// Bytes given in a byte list, each with the place that gave it.
struct LocatedBytes {
  std::vector<std::uint8_t> bytes;
  std::vector<SourcePos> pos;  // one per byte, or empty
  SourcePos at(std::size_t i) const { return i < pos.size() ? pos[i] : SourcePos{}; }
};

struct Instrument {
  std::uint8_t number = 0;  // 1..26
  std::array<std::uint8_t, 23> name;
  std::array<std::uint8_t, 11> registers;
  bool spelled = false;  // written as mod/car/feedback/connection rather than regs
  std::string bank;      // taken from the instrument bank by this key (instrument_bank.h)
  SourcePos pos;
  Instrument() {
    name.fill(0xFF);
    registers = {0x00, 0x3F, 0x00, 0xF0, 0x00, 0x00, 0x3F, 0x00, 0xF0, 0x00, 0x01};
  }
};

struct GridCell {
  NoteEvent event;
  SourcePos pos;
};
struct GridRow {
  std::uint8_t row = 0;
  SourcePos pos;
  std::array<std::optional<GridCell>, 9> cells;  // empty: no event on that channel
};
struct GridPattern {
  SourcePos pos;
  std::vector<GridRow> rows;  // rising row numbers
};

// An explicit track's line: a note event or an empty run.
struct TrackItem {
  bool isRun = false;
  std::uint8_t runLength = 0;
  NoteEvent event;
  SourcePos pos;
};
struct Track {
  std::uint16_t number = 0;
  SourcePos pos;
  std::vector<TrackItem> items;
};
struct TrackPattern {
  SourcePos pos;
  std::array<std::uint16_t, 9> tracks{};
  std::array<SourcePos, 9> trackPos{};
};

// A song's title, author and comment (UTF-8). Title and author travel in
// the image's lead-in (leadInOfTags); the comment lives in the source only.
struct SongTags {
  std::string title;
  std::string author;
  std::string comment;
  bool operator==(const SongTags&) const = default;
};

// A song source, as parsed or as rebuilt from an image.
struct Song {
  SourcePos headerPos;
  SongTags tags;
  SourcePos titlePos, authorPos, commentPos;  // where each was given (line 0: not given)
  LocatedBytes leadIn;                  // up to 48; the rest is 0
  std::vector<Instrument> instruments;  // declared ones, in any order
  bool hasOrder = false;
  SourcePos orderPos;
  std::vector<std::uint8_t> order;  // the positions
  std::vector<SourcePos> orderItemPos;
  LocatedBytes orderTail;           // behind the positions; the rest is 0
  bool explicitTracks = false;
  std::vector<GridPattern> grids;           // grid form
  std::vector<TrackPattern> trackPatterns;  // explicit form
  std::vector<Track> tracks;                // explicit form, in stored order
};

struct ParseResult {
  Song song;
  std::vector<Diagnostic> errors;  // in order of place
};

// Reads a source. After kMaxErrors errors it stops, with one more entry
// saying so.
ParseResult parse(std::string_view text);
constexpr std::size_t kMaxErrors = 100;

struct CompileResult {
  std::vector<std::uint8_t> image;  // empty when there are errors
  std::vector<Diagnostic> errors;
  bool ok() const { return errors.empty(); }
};

// Lays the song out as an image. Every rule of a valid image is checked; a
// broken one is reported at the place in the source that made the bytes.
CompileResult compile(const Song& song);

// parse + compile.
CompileResult compileSource(std::string_view text);

// Where a program takes a song image it takes a song source too, told apart
// by content: a file that is not empty, not gzip-compressed (0x1F 0x8B: a
// compressed capture) and holds none of the bytes 0x00, 0x01 and 0x02 is a
// source. Text holds none of them (the compiler refuses control characters),
// and every song image holds one: the high byte of its first track number,
// at 0x431, is 0, 1 or 2, track numbers being below 576. So does every VGM
// and DRO capture, in its version field. A file cut short of 0x431, or
// noise, without them goes to the compiler, which says what it lacks.
bool isSongSource(std::span<const std::uint8_t> bytes);

// Whether text begins as a source does: after an optional byte-order mark
// and any blank or '#' comment lines, the word drift-song.
bool beginsAsSource(std::string_view text);

// The compiler's errors for the source `text` of `file`, one message each
// ("FILE:LINE:COLUMN: message"); text that does not begin as a source gets
// the first error alone, not one for every line of a file that is no song.
std::vector<std::string> sourceErrors(std::string_view file, std::string_view text,
                                      const std::vector<Diagnostic>& errors);

// What a program reads of a song file: a source whole, up to
// kMaxSourceFileBytes; an image up to kMaxImageFileBytes, far beyond the
// largest image the layout allows (256 patterns, 576 full tracks: 117426
// bytes), so that the validator sees, and names, what is wrong with any image.
inline constexpr std::size_t kMaxSourceFileBytes = 16u << 20;
inline constexpr std::size_t kMaxImageFileBytes = 1u << 20;

// A song file as the programs take one: a source (isSongSource) compiled,
// anything else checked as an image.
struct SongFile {
  std::vector<std::uint8_t> image;  // the valid image; empty with `problems`
  bool source = false;
  SongTags tags;  // a source's own; an image's from its lead-in (tagsOfImage)
  // Every fault, as `drift-song check` says it (files::fault):
  // "NAME:LINE:COLUMN: error: message" for a source, "NAME:0xOFFSET: error:
  // message" for an image.
  std::vector<std::string> problems;
  bool ok() const { return problems.empty(); }
};

// The song in `bytes`, the file `name`; `longer`: the file goes on past what
// was read.
SongFile takeSongFile(std::string_view name, std::span<const std::uint8_t> bytes, bool longer);

// The source text of a song (positions are ignored).
std::string writeSource(const Song& song);

// Rebuilds the song of a valid image: in grid form when compiling the grids
// gives back exactly the image's bytes, with explicit tracks otherwise.
// Empty when the image is not valid.
std::optional<Song> songFromImage(std::span<const std::uint8_t> image);

struct DecompileResult {
  std::string source;             // empty when the image is invalid
  std::vector<Problem> problems;  // validate()'s findings for an invalid image
  bool ok() const { return problems.empty(); }
};

// The source of a valid image; compiling it gives back the same bytes.
DecompileResult decompile(std::span<const std::uint8_t> image);

// Title and author in the image: the lead-in holds the title's code page
// 437 bytes, a 0x00, the author's, then 0x00 to its end. nullopt when a
// character has no code page 437 byte or 0x00, or the two take more than
// kMaxTagBytes. Both empty: 48 bytes of 0x00, as a lead-in not given.
inline constexpr std::size_t kMaxTagBytes = 47;
std::optional<std::vector<std::uint8_t>> leadInOfTags(std::string_view title, std::string_view author);
// The title and author an image's lead-in holds, read back: text up to the
// first 0x00 and text up to the next (bytes 0x01 to 0x1F and 0xFF take them
// for no text at all: empty tags). `exact`: only when the lead-in is what
// leadInOfTags makes of them, so that a decompiled image compiles back.
SongTags tagsOfImage(std::span<const std::uint8_t> image, bool exact = false);

// The name of effect 0..9, or empty for 10..15.
std::string_view effectName(std::uint8_t effect);

}  // namespace drift::song
