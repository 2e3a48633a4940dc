// A file dropped on the window or the page: a document, a song, or refused
// with a reason; the rest of the run's data stays.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "art.h"
#include "docconv.h"
#include "intro.h"
#include "songlib.h"

namespace drift::intro {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = Dropped::Kind;

// Each char is copied to one byte, so an escape such as '\xE9' lands as 0xE9 whatever the sign of
// char; no terminating zero is added.
Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Built once on first call and shared, so the expected blocks in every case are assembled from the
// very credits the run before the drop carried.
const Bytes& ownCredits() {
  static const Bytes credits = creditsFromSource("One\nTwo\nThree\n@end\n", "c.txt");
  return credits;
}

// The run before the drop: its own document, credits, song and title.
IntroData current() {
  // The run every drop lands on: a document case expects these credits and this song kept, a song
  // case expects this document block and title kept.
  IntroData data;
  data.documentBlock = docconv::assembleBlock(ownCredits(), documentFromSource("before\n@end\n", "d.txt"));
  data.song = song::compileSource("drift-song 1\norder 0\npattern 0\n00 | E-4 01\n").image;
  data.title = "Before by Me";
  // A song drop must come back with no notes, so this old note must not be carried over.
  data.notes = {"d.txt: note: an old note"};
  return data;
}

// Lays out a 128-byte SAUCE record after a 0x1A byte: "SAUCE00" (7 bytes), the title padded to 35,
// the author padded to 20, then spaces to 128. Title must be at most 35 characters and author at
// most 20. For "Art" and "Me": 7 + 35 + 20 = 62, plus 66 spaces, 129 bytes in all.
std::string sauce(std::string_view title, std::string_view author) {
  std::string record = "SAUCE00";
  record += std::string(title) + std::string(35 - title.size(), ' ');
  record += std::string(author) + std::string(20 - author.size(), ' ');
  record += std::string(128 - record.size(), ' ');
  return "\x1A" + record;
}

TEST(IntroDrop, TextBecomesTheDocumentASongTheSongAndAnythingElseIsRefusedWithAReason) {
  const std::string source = "drift-song 1\norder 0\npattern 0\n00 | C-4 01 SetSpeed:6\n";
  const Bytes image = song::compileSource(source).image;
  // Without this, a failed compile would leave the song-image case comparing against an empty
  // image.
  ASSERT_FALSE(image.empty());
  // One line of 95 columns: it makes the cut-line note the only note among these cases.
  const std::string wide = "wide " + std::string(90, 'x') + "\nnext\n";
  // Explicit lengths keep the embedded zero bytes that a plain literal would stop at: 2 bytes of
  // byte-order mark, then 6 bytes of "h", "i" and a newline, each followed by 0x00.
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("h\0i\0\n\0", 6);
  Bytes vgm = bytesOf("Vgm ");
  // The four-byte magic, then zeros up to 0x100 bytes; it is refused as a capture even under a
  // .bin name.
  vgm.resize(0x100, 0x00);
  // The same bytes serve two cases: named .VGZ they are refused as a capture, named .gz only as
  // neither text nor song, so the name decides.
  const Bytes gzip = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
  const Bytes binary = {0x7F, 'E', 'L', 'F', 0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0x10, 0x20};
  struct Case {
    const char* what;
    std::string name;
    Bytes bytes;
    Kind kind;
    // kDocument: the text the document is read from, its title; kRefused: a
    // piece of the reason.
    std::string expected = {};
    std::string title = {};
    // Passed as readDropped's second argument; the "too big" case sets it on five bytes of text
    // and is still refused at 16777216 bytes, so the flag, not the byte count, brings that
    // refusal.
    bool longer = false;
  };
  const Case cases[] = {
      {"plain text", "/home/me/notes.txt", bytesOf("hello\nworld\n"), Kind::kDocument, "hello\nworld\n"},
      {"text with a SAUCE record and a cut line", "art.nfo", bytesOf(wide + sauce("Art", "Me")), Kind::kDocument,
       wide + sauce("Art", "Me"), "Art by Me"},
      {"intro-format document", "doc.txt", bytesOf("@ a comment\nrow\n@end\n"), Kind::kDocument,
       "@ a comment\nrow\n@end\n"},
      {"UTF-16 text: 0x00 bytes, yet text", "wide.txt", bytesOf(utf16), Kind::kDocument, utf16},
      {"text that speaks of drift-song, not a source", "README", bytesOf("About\ndrift-song 1\n"), Kind::kDocument,
       "About\ndrift-song 1\n"},
      {"song source", "tune.dsong", bytesOf(source), Kind::kSong},
      {"song image", "tune.bin", image, Kind::kSong},
      {"broken song source", "bad.dsong", bytesOf("drift-song 1\norder 0\npattern 0\n00 | C-9 01\n"), Kind::kRefused,
       "C-9"},
      {"VGM capture by its magic", "capture.bin", vgm, Kind::kRefused, "a VGM capture, not a song"},
      {"VGZ capture by its name", "capture.VGZ", gzip, Kind::kRefused, "VGM capture"},
      {"DRO capture", "capture.dro", bytesOf("DBRAWOPL\x02\x00\x00\x00"), Kind::kRefused, "DRO capture"},
      {"binary", "a.out", binary, Kind::kRefused, "neither text nor a song image"},
      {"gzip that is no capture", "x.gz", gzip, Kind::kRefused, "neither text nor a song image"},
      {"control bytes", "ctl.txt", bytesOf("\x03\x04\x05\x06\x07\x08"), Kind::kRefused, "not text"},
      {"empty", "empty.txt", {}, Kind::kRefused, "the file is empty"},
      {"too big", "huge.txt", bytesOf("text\n"), Kind::kRefused, "larger than 16777216 bytes", {}, true},
      {"text larger than a document is read", "big.txt", Bytes(5u << 20, 'a'), Kind::kRefused,
       "larger than 4194304 bytes; not a document"},
  };
  const IntroData before = current();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Dropped dropped = readDropped(c.bytes, c.longer, c.name, before);
    // Streams the reason so a wrong kind shows why it was refused.
    ASSERT_EQ(dropped.kind, c.kind) << dropped.reason;
    switch (c.kind) {
      case Kind::kDocument: {
        const DocumentText text = documentFromText(c.expected, c.name);
        EXPECT_EQ(dropped.data.documentBlock, docconv::assembleBlock(ownCredits(), text.document));
        EXPECT_EQ(dropped.data.song, before.song);
        EXPECT_EQ(dropped.data.title, c.title);
        EXPECT_EQ(dropped.data.notes, text.notes);
        // Only the SAUCE case has a title, and only it has the wide line, so notes are non-empty
        // exactly there.
        EXPECT_EQ(dropped.data.notes.empty(), c.title.empty());  // the cut line's note
        break;
      }
      case Kind::kSong:
        // Both the source and the image cases expect this same image, so a dropped source is
        // compiled to it.
        EXPECT_EQ(dropped.data.song, image);
        EXPECT_EQ(dropped.data.documentBlock, before.documentBlock);
        // The title stays "Before by Me" while the notes, checked next, are emptied.
        EXPECT_EQ(dropped.data.title, before.title);
        EXPECT_TRUE(dropped.data.notes.empty());
        break;
      case Kind::kRefused:
        EXPECT_NE(dropped.reason.find(c.expected), std::string::npos) << dropped.reason;
        // The reason must fit one line, as the window's title bar shows it.
        EXPECT_EQ(dropped.reason.find('\n'), std::string::npos);
        ASSERT_FALSE(dropped.faults.empty());
        // In full, naming the file, as drift FILE says its faults.
        for (const std::string& fault : dropped.faults) {
          // rfind from position 0 returning 0 means the fault starts with the file's name and a
          // colon.
          EXPECT_EQ(fault.rfind(c.name + ":", 0), 0u) << fault;
          EXPECT_NE(fault.find(": error: "), std::string::npos) << fault;
        }
        break;
    }
  }
}

TEST(IntroDrop, NoDataYetStandsForTheBuiltInOnesAndTheEncodingOptionsApply) {
  // A song on the built-in document; a document with the built-in song and credits.
  const Bytes image = song::compileSource("drift-song 1\norder 0\npattern 0\n00 | C-4 01\n").image;
  // Empty IntroData stands for the built-in document, credits and song, so the song drop is placed
  // on the built-in document.
  const Dropped songDrop = readDropped(image, false, "s.bin", IntroData{});
  ASSERT_EQ(songDrop.kind, Kind::kSong);
  EXPECT_EQ(songDrop.data.documentBlock, docconv::assembleBlock(builtInCredits(), builtInDocument()));
  // The 0xE9 byte read as Latin-1 is expected as the UTF-8 pair C3 A9, so the expectation is built
  // from already-decoded text.
  const Dropped text = readDropped(bytesOf("caf\xE9\n"), false, "t.txt", IntroData{}, {.encoding = "latin-1"});
  ASSERT_EQ(text.kind, Kind::kDocument);
  EXPECT_EQ(text.data.song, builtInSong());
  EXPECT_EQ(text.data.documentBlock,
            docconv::assembleBlock(builtInCredits(), documentFromText("caf\xC3\xA9\n", "t.txt").document));
  // --wrap: the wide line's rest on a row of its own.
  const std::string wide = std::string(100, 'w') + "\n";
  EXPECT_EQ(readDropped(bytesOf(wide), false, "w.txt", IntroData{}, {.wrap = true}).data.documentBlock,
            docconv::assembleBlock(builtInCredits(), documentFromText(wide, "w.txt", {.wrap = true}).document));
  // Without --wrap the block differs, so the equality above comes from the option and not from a
  // default.
  EXPECT_NE(readDropped(bytesOf(wide), false, "w.txt", IntroData{}).data.documentBlock,
            docconv::assembleBlock(builtInCredits(), documentFromText(wide, "w.txt", {.wrap = true}).document));
}

// Coloured art (.ANS, .BIN, or by its SAUCE record) becomes a coloured
// document, the credits and the song kept; text after it is plain again, a
// song keeps it coloured; art with nothing to show is refused with a reason.
TEST(IntroDrop, ArtBecomesAColouredDocumentAndTextAfterItIsPlainAgain) {
  std::string record = "SAUCE00Dragon" + std::string(29, ' ') + "Ann" + std::string(17, ' ');
  // NUL padding up to 128 bytes: "SAUCE00" (7), "Dragon" padded to 35, "Ann" padded to 20.
  record.resize(128, '\0');
  record[94] = 1, record[95] = 1, record[105] = 1;  // ANSi, iCE colours
  const std::string ansi = "\x1B[1;33;44mDRAGON\x1B[0m\r\n\x1B[5;41m \x1A" + record;
  std::string bin;
  // 80 two-byte cells, 160 bytes, with no SAUCE record: the .bin name alone makes it art, so it
  // has no title and no flags.
  for (int cell = 0; cell < 80; ++cell) bin += "A\x1F";
  const IntroData before = current();
  const struct {
    std::string name;
    std::string bytes;
    viewer::DocumentFormat format;
    std::string title;
  } cases[] = {
      {"dragon.ANS", ansi, {viewer::kColourDocument, viewer::kIceColours}, "Dragon by Ann"},
      {"dragon.txt", ansi, {viewer::kColourDocument, viewer::kIceColours}, "Dragon by Ann"},  // by its SAUCE
      {"cells.bin", bin, {viewer::kColourDocument, 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Dropped dropped = readDropped(bytesOf(c.bytes), false, c.name, before);
    ASSERT_EQ(dropped.kind, Kind::kDocument) << dropped.reason;
    EXPECT_EQ(dropped.data.documentFormat.kind, c.format.kind);
    EXPECT_EQ(dropped.data.documentFormat.flags, c.format.flags);
    // Dereferenced unchecked: each case must have a format by its name or its bytes.
    const docconv::Art art = docconv::convertArt(*docconv::artFormatOf(c.name, c.bytes), c.bytes, c.name);
    EXPECT_EQ(dropped.data.documentBlock, docconv::assembleColourBlock(ownCredits(), art.cells));
    // An empty string from checkBlockOf means block and format agree.
    EXPECT_EQ(docconv::checkBlockOf(dropped.data.documentBlock, dropped.data.documentFormat), "");
    EXPECT_EQ(dropped.data.song, before.song);
    EXPECT_EQ(dropped.data.title, c.title);

    // On the coloured run: a song keeps the art, text is plain again.
    const Dropped song = readDropped(before.song, false, "tune.img", dropped.data);
    ASSERT_EQ(song.kind, Kind::kSong);
    EXPECT_EQ(song.data.documentBlock, dropped.data.documentBlock);
    EXPECT_EQ(song.data.documentFormat.kind, viewer::kColourDocument);
    const Dropped text = readDropped(bytesOf("plain\n"), false, "t.txt", dropped.data);
    ASSERT_EQ(text.kind, Kind::kDocument);
    EXPECT_EQ(text.data.documentFormat.kind, viewer::kPlainDocument);
    EXPECT_EQ(text.data.documentFormat.flags, 0);
    EXPECT_EQ(text.data.documentBlock, docconv::assembleBlock(ownCredits(), documentFromText("plain\n", "t.txt").document));
  }
  // The text options say they do not apply.
  const Dropped wrapped = readDropped(bytesOf(ansi), false, "d.ans", before, {.encoding = "latin-1", .wrap = true});
  // Both options given, yet one note names them both.
  ASSERT_EQ(wrapped.data.notes.size(), 1u);
  EXPECT_EQ(wrapped.data.notes[0], "d.ans: note: --encoding and --wrap apply to plain text only; coloured art (ANSi) "
                                   "is read as code page 437 bytes as they are");
  // Nothing to show.
  std::string sauceOnly = record;
  // The record alone, with no 0x1A before it and nothing to show.
  sauceOnly[94] = 5, sauceOnly[95] = 40;  // BinaryText
  // name is a const char*, hence the std::string below to build the expected prefix.
  for (const auto& [name, bytes, reason] : {std::tuple{"e.ans", std::string(), "the file is empty"},
                                            std::tuple{"eof.ans", std::string("\x1A") + "junk", "holds no picture"},
                                            std::tuple{"none.bin", sauceOnly, "holds no picture"}}) {
    const Dropped dropped = readDropped(bytesOf(bytes), false, name, before);
    ASSERT_EQ(dropped.kind, Kind::kRefused) << name;
    EXPECT_NE(dropped.reason.find(reason), std::string::npos) << dropped.reason;
    // Refused art still names the file at the start of its first fault.
    ASSERT_FALSE(dropped.faults.empty());
    EXPECT_EQ(dropped.faults[0].rfind(std::string(name) + ": error: ", 0), 0u) << dropped.faults[0];
  }
}

}  // namespace
}  // namespace drift::intro

namespace drift::intro {
namespace {

// A song's own title and author name the run (the window, the page) when
// the document gives none; a dropped song brings its own.
TEST(IntroSongTitle, TheSongsTitleAndAuthorComeWithIt) {
  const std::string source = "drift-song 1\ntitle \"Tune\"\nauthor \"Ann\"\norder 0\npattern 0\n00 | C-4 01\n";
  const Bytes image = song::compileSource(source).image;
  // With title and author, the two are joined by " by ".
  EXPECT_EQ(songTitleOf(image), "Tune by Ann");
  // With only an author, the result starts at "by ".
  EXPECT_EQ(songTitleOf(song::compileSource("drift-song 1\nauthor \"Ann\"\norder 0\npattern 0\n").image), "by Ann");
  // The built-in song gives no title, so an empty string names nothing.
  EXPECT_EQ(songTitleOf(builtInSong()), "");
  // The source text and its compiled image must both carry the same title into the dropped data.
  for (const Bytes& bytes : {Bytes(source.begin(), source.end()), image}) {
    const Dropped dropped = readDropped(bytes, false, "tune.dsong", IntroData{}, {});
    ASSERT_EQ(dropped.kind, Dropped::Kind::kSong);
    EXPECT_EQ(dropped.data.songTitle, "Tune by Ann");
  }
}

}  // namespace
}  // namespace drift::intro
