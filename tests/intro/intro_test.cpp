// The user's document, song and credits: read, checked, packed into a DOS
// program, and refused with a message and nothing written.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "docconv.h"
#include "intro.h"
#include "cli_rig.h"
#include "songlib.h"

namespace drift::intro {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string rows(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "row " + std::to_string(i) + "\n";
  return text + "@end\n";
}

// A valid song source of `patterns` patterns whose tracks all differ (each
// channel of each pattern its own instrument and volume), so that the image
// grows with them: about 1.8 KB a pattern.
std::string bigSongSource(int patterns) {
  static const char* const kNotes[] = {"C-", "D-", "E-", "F-", "G-", "A-", "B-"};
  std::string text = "drift-song 1\norder";
  for (int p = 0; p < patterns; ++p) text += " " + std::to_string(p);
  text += "\n";
  for (int p = 0; p < patterns; ++p) {
    text += "pattern " + std::to_string(p) + "\n";
    for (int row = 0; row < 64; ++row) {
      char cell[48];
      std::snprintf(cell, sizeof cell, "%02d", row);
      text += cell;
      for (int c = 0; c < 9; ++c) {
        const int k = p * 9 + c;
        std::snprintf(cell, sizeof cell, " | %s%d %02d SetVolume:%d", kNotes[(row + c) % 7], 1 + row % 6, 1 + k % 26,
                      (k / 26 + row) % 64);
        text += cell;
      }
      text += "\n";
    }
  }
  return text;
}

TEST(IntroDocument, Utf8AndCodePage437ReadAlike) {
  // The same rows as UTF-8 and as code page 437 bytes (not valid UTF-8:
  // 0xC9 0xCD is no UTF-8 sequence), a symbol glyph byte among them.
  const std::string utf8 = "╔═╗ é ↑\n║x║\n@end\n";
  const std::string cp437 = "\xC9\xCD\xBB \x82 \x18\n\xBAx\xBA\n@end\n";
  const Bytes fromUtf8 = documentFromSource(utf8, "a.txt");
  const Bytes fromCp437 = documentFromSource(cp437, "b.txt");
  ASSERT_EQ(fromUtf8.size(), 160u);
  EXPECT_EQ(fromUtf8, fromCp437);
  EXPECT_EQ(fromUtf8[0], 0xC9);
  EXPECT_EQ(fromUtf8[6], 0x18);
}

TEST(IntroDocument, FaultsNameLineColumnAndRule) {
  struct Case {
    std::string source;
    std::string message;
  };
  const Case cases[] = {
      {"ok\nab€\n@end\n", "doc.txt:2:3: error: character U+20AC '€' is not in code page 437"},
      {std::string("ok\n\xC9\0x\n@end\n", 12), "doc.txt:2:2: error: U+0000 (NUL) is not allowed"},
      {"ok\nab\tc\n@end\n", "doc.txt:2:3: error: tab character"},
      {"ok\n@end 81\n", "doc.txt:2:6: error: the last-row width after '@end' must be from 1 to 80"},
      // Any other file is plain text: refused only as a whole.
      {"", "doc.txt: error: the file is empty"},
      // A byte order mark declares UTF-8: a byte that is no UTF-8 is then a
      // fault at its place, not a reason to read the file as code page 437.
      {"\xEF\xBB\xBFok\nab\xE9\n@end\n", "doc.txt:2:3: error: invalid UTF-8"},
      {rows(434), "grows past 34718 bytes"},
  };
  for (const Case& c : cases) {
    try {
      documentFromSource(c.source, "doc.txt");
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const IntroError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(documentFromSource(rows(433) , "doc.txt").size(), 433u * 80);
}

// A file whose last line is not '@end' is plain text: shown with notes where
// it is cut, and named by its SAUCE record; a packed intro (strict) refuses
// what drift would cut.
TEST(IntroDocument, PlainTextIsShownWithItsNotesAndSauceTitle) {
  std::string sauce = "SAUCE00" + std::string("Title") + std::string(30, ' ') + "Author" + std::string(14, ' ');
  sauce.resize(128, ' ');
  sauce[104] = 0;
  const std::string nfo = "Hi\t!\r\n" + std::string(90, '=') + "\r\n\x1A" + sauce;
  const DocumentText text = documentFromText(nfo, "a.nfo");
  EXPECT_EQ(text.document.size(), 160u);
  EXPECT_EQ(std::string(text.document.begin(), text.document.begin() + 9), "Hi      !");
  EXPECT_EQ(text.title, "Title by Author");
  ASSERT_EQ(text.notes.size(), 1u);
  EXPECT_EQ(text.notes[0].rfind("a.nfo: note: 1 line(s) wider than 80 columns are cut, the first line 2", 0), 0u);
  EXPECT_EQ(documentFromText(nfo, "a.nfo", {.wrap = true}).document.size(), 240u);
  EXPECT_EQ(documentFromText("caf\xE9\n", "b.txt", {.encoding = "latin-1"}).document[3], 0x82);
  try {
    documentFromText(nfo, "a.nfo", {.strict = true});
    ADD_FAILURE() << "a cut line packed";
  } catch (const IntroError& e) {
    EXPECT_EQ(std::string(e.what()), "a.nfo:2:81: error: row is wider than 80 columns");
  }
}

TEST(IntroCredits, ThreePrintableLinesWithoutDollar) {
  const Bytes region = creditsFromSource("One\nTwo\nThree\n@end\n", "c.txt");
  ASSERT_EQ(region.size(), 94u);
  EXPECT_EQ(std::string(region.begin(), region.begin() + 5), "One\r\n");
  EXPECT_EQ(region[91], '$');
  struct Case {
    std::string source;
    std::string message;
  };
  const Case cases[] = {
      {"One\nT$o\nThree\n@end\n", "c.txt:2:2: error: '$' ends a DOS message string"},
      // Code page 437 (0x82 is no UTF-8): 0x07 is the bell on the console.
      {"On\x82\nTwo\n\x07three\n@end\n", "c.txt:3:1: error: byte 0x07"},
      // A '$' first ends DOS's string before anything is printed; byte 0x7F
      // (its glyph a house, U+2302) is DEL to the console, read as code page
      // 437 bytes and as UTF-8 alike.
      {"$One\nTwo\nThree\n@end\n", "c.txt:1:1: error: '$' ends a DOS message string"},
      {"On\x82\nTwo\nTh\x7Free\n@end\n", "c.txt:3:3: error: byte 0x7F"},
      {"One\nTwo\nTh\xE2\x8C\x82ree\n@end\n", "c.txt:3:3: error: byte 0x7F"},
      {"One\nTwo\n@end\n", "needs exactly three"},
      {"One\nTwo\n" + std::string(80, 'x') + "\n@end\n", "c.txt:3:80: error: message line is wider than 79"},
  };
  for (const Case& c : cases) {
    try {
      creditsFromSource(c.source, "c.txt");
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const IntroError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(IntroSong, SourceOrImageToldByContentAndCheckedAsTheSongToolsDo) {
  const std::string source = "drift-song 1\norder 0\npattern 0\n00 | C-4 01 SetSpeed:6\n";
  const Bytes image =
      songFromFile({reinterpret_cast<const std::uint8_t*>(source.data()), source.size()}, "s.txt", false);
  EXPECT_EQ(songFromFile(image, "s.bin", false), image);
  try {
    const std::string broken = "drift-song 1\norder 0\npattern 0\n00 | X-4 01\n";
    songFromFile({reinterpret_cast<const std::uint8_t*>(broken.data()), broken.size()}, "s.dsong", false);
    ADD_FAILURE();
  } catch (const IntroError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("s.dsong:4:", 0), 0u) << e.what();
  }
  Bytes cut(image.begin(), image.end() - 4);
  try {
    songFromFile(cut, "s.bin", false);
    ADD_FAILURE();
  } catch (const IntroError& e) {
    EXPECT_EQ(e.messages().back(), "s.bin: error: not a valid song image");
    EXPECT_EQ(e.messages().front().rfind("s.bin:0x", 0), 0u) << e.what();
  }
}

class Pack : public ::testing::Test {
 protected:
  const Bytes driftCom_ = readBytes(DRIFT_COM_FILE);
};

TEST_F(Pack, TheBuiltInDataGiveDriftComBackByteForByte) {
  IntroData data{docconv::assembleBlock(builtInCredits(), builtInDocument()), builtInSong()};
  EXPECT_EQ(packCom(driftCom_, "DRIFT.COM", data, "OUT.COM"), driftCom_);
}

TEST_F(Pack, TheHeaderNamesTheNewDataLastInTheFile) {
  const ComLayout before = readComLayout(driftCom_, "DRIFT.COM");
  // An odd-sized document block (one row of 80 and one of 2: 94 + 82 + 161)
  // and a small song: the song starts on the next even address.
  IntroData data{docconv::assembleBlock(creditsFromSource("a\nb\nc\n@end\n", "c"),
                                        documentFromSource("x\ny\n@end 2\n", "d")),
                 song::compileSource("drift-song 1\norder 0\npattern 0\n00 | C-4 01\n").image};
  ASSERT_EQ(data.documentBlock.size() % 2, 1u);
  const Bytes packed = packCom(driftCom_, "DRIFT.COM", data, "OUT.COM");
  const ComLayout after = readComLayout(packed, "OUT.COM");
  EXPECT_EQ(after.documentAddress, before.documentAddress);
  EXPECT_EQ(after.dataLimit, before.dataLimit);
  EXPECT_EQ(after.documentSize, data.documentBlock.size());
  EXPECT_EQ(after.songAddress, after.documentAddress + data.documentBlock.size() + 1);
  EXPECT_EQ(after.songSize, data.song.size());
  EXPECT_EQ(packed.size(), after.songAddress - programdata::kLoadAddress + data.song.size());
  const auto at = [&](std::uint16_t address) { return packed.begin() + (address - programdata::kLoadAddress); };
  EXPECT_TRUE(std::equal(data.documentBlock.begin(), data.documentBlock.end(), at(after.documentAddress)));
  EXPECT_TRUE(std::equal(data.song.begin(), data.song.end(), at(after.songAddress)));
  // The code before the data is DRIFT.COM's, header fields aside.
  const auto codeStart = static_cast<std::ptrdiff_t>(programdata::kDataHeaderEnd);
  EXPECT_TRUE(std::equal(driftCom_.begin() + codeStart,
                         driftCom_.begin() + (before.documentAddress - programdata::kLoadAddress),
                         packed.begin() + codeStart));
  // Packing the packed program again gives it back.
  EXPECT_EQ(packCom(packed, "OUT.COM", data, "AGAIN.COM"), packed);
}

TEST_F(Pack, FillsTheRoomToTheDataLimitAndNotOneByteMore) {
  const ComLayout layout = readComLayout(driftCom_, "DRIFT.COM");
  const std::size_t room = layout.dataLimit - layout.documentAddress;
  // The largest document block (odd: a 0x00 byte pads it) and a song that
  // takes the rest: the file then ends at the data limit.
  IntroData data{docconv::assembleBlock(builtInCredits(), Bytes(docconv::kMaxDocumentBytes, 'x')), {}};
  ASSERT_EQ(data.documentBlock.size() % 2, 1u);
  data.song.assign(room - data.documentBlock.size() - 1, 0x55);
  const Bytes packed = packCom(driftCom_, "DRIFT.COM", data, "OUT.COM");
  EXPECT_EQ(programdata::kLoadAddress + packed.size(), layout.dataLimit);
  EXPECT_EQ(readComLayout(packed, "OUT.COM").dataLimit, layout.dataLimit);

  data.song.push_back(0x55);
  try {
    packCom(driftCom_, "DRIFT.COM", data, "OUT.COM");
    ADD_FAILURE() << "packed past the data limit";
  } catch (const IntroError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("OUT.COM: error: does not fit its 64 KB segment by 1 bytes: ", 0), 0u) << e.what();
    // The sum the message gives counts the padding byte it names.
    EXPECT_NE(std::string(e.what()).find("a 0x00 byte that puts the song at an even address"), std::string::npos);
  }
}

// start.S lays the header out by hand from data_header.h's macros: DRIFT.COM
// read by the description gives the jump, the magic, the version, and the
// built-in data at the addresses and sizes its words name, in their order.
TEST_F(Pack, DriftComCarriesTheDescribedHeaderAndItsBuiltInData) {
  using namespace programdata;
  ASSERT_GE(driftCom_.size(), kDataHeaderEnd);
  EXPECT_EQ(driftCom_[0], kJumpShort);
  EXPECT_EQ(driftCom_[1], kJumpDistance);
  EXPECT_EQ(std::string(driftCom_.begin() + kDataHeaderOffset, driftCom_.begin() + kVersionAt), kDataHeaderMagic);
  EXPECT_EQ(driftCom_[kVersionAt] | driftCom_[kVersionAt + 1] << 8, kDataHeaderVersion);
  const ComLayout l = readComLayout(driftCom_, "DRIFT.COM");
  const Bytes block = docconv::assembleBlock(builtInCredits(), builtInDocument());
  const Bytes song = builtInSong();
  ASSERT_EQ(l.documentSize, block.size());
  ASSERT_EQ(l.songSize, song.size());
  EXPECT_TRUE(std::equal(block.begin(), block.end(), driftCom_.begin() + (l.documentAddress - kLoadAddress)));
  EXPECT_TRUE(std::equal(song.begin(), song.end(), driftCom_.begin() + (l.songAddress - kLoadAddress)));
  EXPECT_LE(l.dataLimit, kSegmentTop);
}

TEST_F(Pack, RefusesWhatIsNoDriftProgram) {
  using namespace programdata;
  Bytes other = driftCom_;
  other[3] = 'X';  // the magic
  EXPECT_THROW(readComLayout(other, "X.COM"), IntroError);
  Bytes cut(driftCom_.begin(), driftCom_.end() - 1);  // the song no longer ends the file
  EXPECT_THROW(readComLayout(cut, "X.COM"), IntroError);
  Bytes longer = driftCom_;
  longer.push_back(0);  // bytes after the song
  EXPECT_THROW(readComLayout(longer, "X.COM"), IntroError);
  Bytes headerOnly(driftCom_.begin(), driftCom_.begin() + programdata::kDataHeaderEnd);
  EXPECT_THROW(readComLayout(headerOnly, "X.COM"), IntroError);

  // A hand-edited header: each word out of place is refused (never read past
  // the file), whatever the others say.
  const ComLayout l = readComLayout(driftCom_, "DRIFT.COM");
  const std::uint16_t end = static_cast<std::uint16_t>(programdata::kLoadAddress + driftCom_.size());
  struct Edit {
    std::size_t at;
    std::uint16_t value;
  };
  const Edit edits[] = {
      {kVersionAt, 3},                                                    // version
      {kVersionAt, 1},                                                    // version 1 behind version 2's jump
      {0, 0x10EB},                                                        // version 1's jump
      {kDocumentFormatAt, 0x0002},                                        // an unknown kind
      {kDocumentFormatAt, 0x0100},                                        // flags on a plain document
      {kDocumentFormatAt, 0x0301},                                        // an unknown flag
      {kDocumentAddressAt, kLoadAddress},                                 // document inside the header
      {kDocumentAddressAt, static_cast<std::uint16_t>(l.documentAddress + 1)},  // odd address
      {kDocumentAddressAt, end},                                          // document past the file
      {kDocumentSizeAt, 0xFFFF},                                          // document runs past the song
      {kSongAddressAt, static_cast<std::uint16_t>(l.songAddress + 2)},    // a gap before the song
      {kSongSizeAt, 0xFFFF},                                              // song past the file
      {kSongSizeAt, 0},                                                   // song short of the file's end
      {kDataLimitAt, static_cast<std::uint16_t>(end - 1)},                // limit inside the file
      {kDataLimitAt, 0xFFFF},                                             // limit past the segment's top
  };
  for (const Edit& e : edits) {
    Bytes edited = driftCom_;
    edited[e.at] = static_cast<std::uint8_t>(e.value);
    edited[e.at + 1] = static_cast<std::uint8_t>(e.value >> 8);
    EXPECT_THROW(readComLayout(edited, "X.COM"), IntroError) << "word at " << e.at << " = " << e.value;
  }
}

// DRIFT.COM as a version 1 image (before coloured documents): the jump over
// 16 bytes, version 1, no format word, everything after it 2 bytes lower.
Bytes versionOne(const Bytes& com) {
  using namespace programdata;
  Bytes old(com.begin(), com.begin() + kDocumentFormatAt);
  old.insert(old.end(), com.begin() + kDataHeaderEnd, com.end());
  old[1] = kJumpDistance1;
  old[kVersionAt] = 1;
  for (const std::size_t at : {kDocumentAddressAt, kSongAddressAt}) {
    const int address = (old[at] | old[at + 1] << 8) - 2;
    old[at] = static_cast<std::uint8_t>(address);
    old[at + 1] = static_cast<std::uint8_t>(address >> 8);
  }
  return old;
}

// A coloured document of `rows` rows with the built-in credits.
Bytes colourBlock(int rows) {
  Bytes cells;
  for (int i = 0; i < rows * 80; ++i) {
    cells.push_back(static_cast<std::uint8_t>(i));
    cells.push_back(static_cast<std::uint8_t>(i * 7));
  }
  return docconv::assembleColourBlock(builtInCredits(), cells);
}

TEST_F(Pack, TheFormatGoesIntoTheHeaderAndComesBack) {
  IntroData data{colourBlock(30), builtInSong()};
  for (const viewer::DocumentFormat format :
       {viewer::DocumentFormat{viewer::kColourDocument, viewer::kIceColours},
        viewer::DocumentFormat{viewer::kColourDocument, 0}}) {
    data.documentFormat = format;
    const Bytes packed = packCom(driftCom_, "DRIFT.COM", data, "OUT.COM");
    const ComLayout layout = readComLayout(packed, "OUT.COM");
    EXPECT_EQ(layout.version, 2);
    EXPECT_EQ(layout.documentFormat.kind, format.kind);
    EXPECT_EQ(layout.documentFormat.flags, format.flags);
    EXPECT_EQ(packed[programdata::kDocumentFormatAt], format.kind);
    EXPECT_EQ(packed[programdata::kDocumentFormatAt + 1], format.flags);
    EXPECT_EQ(layout.documentSize, data.documentBlock.size());
    // Packed again with a plain document, it is plain again.
    const IntroData plain{docconv::assembleBlock(builtInCredits(), builtInDocument()), builtInSong()};
    EXPECT_EQ(packCom(packed, "OUT.COM", plain, "AGAIN.COM"), driftCom_);
  }
  EXPECT_EQ(readComLayout(driftCom_, "DRIFT.COM").documentFormat.kind, viewer::kPlainDocument);
}

TEST_F(Pack, AVersionOneImageReadsAsPlainAndTakesNoColouredDocument) {
  const Bytes old = versionOne(driftCom_);
  const ComLayout now = readComLayout(driftCom_, "DRIFT.COM");
  const ComLayout layout = readComLayout(old, "OLD.COM");
  EXPECT_EQ(layout.version, 1);
  EXPECT_EQ(layout.documentFormat.kind, viewer::kPlainDocument);
  EXPECT_EQ(layout.documentAddress, now.documentAddress - 2);
  EXPECT_EQ(layout.documentSize, now.documentSize);
  EXPECT_EQ(layout.dataLimit, now.dataLimit);

  // A plain document packs as before: the header stays version 1, the code
  // after it untouched.
  IntroData data{docconv::assembleBlock(creditsFromSource("a\nb\nc\n@end\n", "c"), documentFromSource(rows(3), "d")),
                 builtInSong()};
  const Bytes packed = packCom(old, "OLD.COM", data, "OUT.COM");
  EXPECT_EQ(readComLayout(packed, "OUT.COM").version, 1);
  EXPECT_EQ(packed[1], programdata::kJumpDistance1);
  EXPECT_TRUE(std::equal(old.begin() + programdata::kDataHeaderEnd1,
                         old.begin() + (layout.documentAddress - programdata::kLoadAddress),
                         packed.begin() + programdata::kDataHeaderEnd1));

  data = {colourBlock(3), builtInSong()};
  data.documentFormat = {viewer::kColourDocument, 0};
  try {
    packCom(old, "OLD.COM", data, "OUT.COM");
    ADD_FAILURE() << "a coloured document packed into a version 1 image";
  } catch (const IntroError& e) {
    EXPECT_EQ(std::string(e.what()),
              "OLD.COM: error: a drift program image with data header 1 shows plain documents only: pack a coloured "
              "document into a DRIFT.COM with data header 2");
  }
}

TEST_F(Pack, AColouredDocumentTooLargeSaysByHowMuch) {
  const ComLayout layout = readComLayout(driftCom_, "DRIFT.COM");
  const std::size_t room = layout.dataLimit - layout.documentAddress;
  IntroData data{colourBlock(static_cast<int>(docconv::kMaxColourRows)), builtInSong()};
  data.documentFormat = {viewer::kColourDocument, viewer::kIceColours};
  const std::size_t over = data.documentBlock.size() + data.song.size() - room;
  try {
    packCom(driftCom_, "DRIFT.COM", data, "OUT.COM");
    ADD_FAILURE() << "packed past the data limit";
  } catch (const IntroError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("OUT.COM: error: does not fit its 64 KB segment by " + std::to_string(over) +
                                              " bytes: the document block (65534 bytes) and the song",
                                          0),
              0u)
        << e.what();
  }
}

// ---- the command lines: bad input gets its message, and nothing is written ----

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result run(const std::vector<std::string>& args, const fs::path& dir) {
  const fs::path outPath = dir / "stdout.txt";
  const fs::path errPath = dir / "stderr.txt";
  std::string command = "cd '" + dir.string() + "' &&";
  for (const auto& a : args) command += " '" + a + "'";
  command += " >'" + outPath.string() + "' 2>'" + errPath.string() + "'";
  const int raw = std::system(command.c_str());
  Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}, {}};
  const Bytes out = readBytes(outPath);
  const Bytes err = readBytes(errPath);
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  fs::remove(outPath);
  fs::remove(errPath);
  return r;
}

// The names in a folder, hidden ones (a temporary folder) among them.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "drift-intro-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    if (!page_.empty()) fs::remove_all(page_);
  }
  // A built page's files, each holding its own name (drift-pack copies them
  // as they are), outside dir_.
  fs::path fakePage() {
    if (page_.empty()) {
      page_ = dir_.string() + "-page";
      fs::create_directory(page_);
      for (const char* name : {"index.html", "page.js", "sound-worklet.js", "drift.js", "drift.wasm"}) {
        writeBytes(page_ / name, name);
      }
    }
    return page_;
  }
  fs::path dir_;
  fs::path page_;
};

TEST_F(CommandLine, DriftRunsTheUsersDataInstead) {
  // The song's instrument has an attack/decay byte (0x3B) that the built-in
  // song never writes to register 0x60: it reaches the chip only from this song.
  writeBytes(dir_ / "tune.dsong",
             "drift-song 1\ninstrument 1\n  regs 01 10 3B 77 00 01 00 F0 77 00 00\norder 0\npattern 0\n00 | C-4 01\n");
  writeBytes(dir_ / "doc.txt", "Hello\n@end\n");
  writeBytes(dir_ / "cred.txt", "One\nTwo\nThree\n@end\n");
  const auto attackDecayWritten = [&](const std::vector<std::string>& files) {
    std::vector<std::string> args = {DRIFT_BINARY, "--headless", "--keys", "20:esc+", "--io-log", "io.txt"};
    args.insert(args.end(), files.begin(), files.end());
    const Result r = run(args, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    // Lines "TIME out 388 60" then "TIME out 389 3b": register 0x60 := 0x3B.
    std::ifstream log(dir_ / "io.txt");
    std::string line;
    bool selected = false;
    bool written = false;
    while (std::getline(log, line)) {
      const std::string access = line.substr(line.find(' ') + 1);
      written = written || (selected && access == "out 389 3b");
      if (access.rfind("out 388 ", 0) == 0) selected = access == "out 388 60";
    }
    return std::pair{r.out, written};
  };
  const auto [message, written] =
      attackDecayWritten({"--song", "tune.dsong", "--document", "doc.txt", "--credits", "cred.txt"});
  EXPECT_EQ(message, "One\r\nTwo\r\nThree" + std::string(85 - 11, ' ') + "\r\n");
  EXPECT_TRUE(written);
  EXPECT_FALSE(attackDecayWritten({}).second);
}

TEST_F(CommandLine, EachBadInputHasItsMessageAndNothingIsWritten) {
  writeBytes(dir_ / "long.txt", rows(434));
  writeBytes(dir_ / "full.txt", rows(433));
  writeBytes(dir_ / "bad.bin", std::string(60, '\0'));
  writeBytes(dir_ / "bad.dsong", "drift-song 1\norder 0\npattern 0\n00 | C-9 01\n");
  writeBytes(dir_ / "big.dsong", bigSongSource(16));  // 29,298 bytes
  writeBytes(dir_ / "dollar.txt", "Made by me\nPaid in $\nBye\n@end\n");
  writeBytes(dir_ / "cred.txt", "Made by me\nPaid in full\nBye\n@end\n");
  writeBytes(dir_ / "empty.nfo", "");
  writeBytes(dir_ / "prog.exe", std::string("MZ\x90\0\x03\0\0\0", 8));
  fs::create_directory(dir_ / "folder");
  struct Case {
    std::vector<std::string> files;
    std::string message;
    bool dosOnly;  // a fault of the DOS program alone: drift runs it
  };
  const Case cases[] = {
      {{"--document", "long.txt"}, "long.txt:434:1: error: the document grows past 34718 bytes", false},
      {{"--song", "bad.bin"}, "bad.bin:0x", false},
      {{"--song", "bad.dsong"}, "bad.dsong:4:6: error: octave 9", false},
      {{"--credits", "dollar.txt"}, "dollar.txt:2:9: error: '$' ends a DOS message string", false},
      {{"--document", "full.txt", "--song", "big.dsong", "--credits", "cred.txt"},
       "MYINTRO.COM: error: does not fit its 64 KB segment by ", true},
      {{"--document", "missing.txt"}, "missing.txt: error: cannot open: No such file or directory", false},
      // A file given alone is the document.
      {{"empty.nfo"}, "empty.nfo: error: the file is empty", false},
      {{"prog.exe"}, "prog.exe: error: not text: it holds 0x00 bytes", false},
      {{"folder"}, "folder: error: cannot ", false},
  };
  const std::vector<std::string> entriesBefore = entries(dir_);
  for (const Case& c : cases) {
    std::vector<std::string> pack = {DRIFT_PACK_BINARY};
    pack.insert(pack.end(), c.files.begin(), c.files.end());
    // Each program says the fault the same way, at the start of the line as a
    // compiler does, and ends with the same status.
    const Result packed = run(pack, dir_);
    EXPECT_EQ(packed.status, 2) << c.message;
    EXPECT_EQ(packed.err.rfind(c.message, 0), 0u) << packed.err;
    EXPECT_FALSE(fs::exists(dir_ / "MYINTRO.COM")) << c.message;

    // The page folder: the same faults of the files; it has no 64 KB segment.
    std::vector<std::string> web = {DRIFT_PACK_BINARY, "--web", "site", "--page", fakePage().string()};
    web.insert(web.end(), c.files.begin(), c.files.end());
    const Result site = run(web, dir_);
    EXPECT_EQ(site.status, c.dosOnly ? 0 : 2) << site.err;
    if (!c.dosOnly) {
      EXPECT_EQ(site.err.rfind(c.message, 0), 0u) << site.err;
      EXPECT_EQ(entries(dir_), entriesBefore) << c.message;
    }
    fs::remove_all(dir_ / "site");

    std::vector<std::string> drift = {DRIFT_BINARY, "--headless", "--frames", "3", "--wav", "out.wav"};
    drift.insert(drift.end(), c.files.begin(), c.files.end());
    const Result ran = run(drift, dir_);
    if (c.dosOnly) {
      EXPECT_EQ(ran.status, 124) << ran.err;  // the frame limit: it ran
      fs::remove(dir_ / "out.wav");
      continue;
    }
    EXPECT_EQ(ran.status, 2) << c.message;
    EXPECT_EQ(ran.err.rfind(c.message, 0), 0u) << ran.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.wav")) << c.message;
  }
}

// A file given alone is the document, for drift and drift-pack alike; a line
// drift shows cut (with a note) is an error in a packed intro, which must be
// what its author saw.
TEST_F(CommandLine, AFileGivenAloneIsTheDocument) {
  writeBytes(dir_ / "wide.nfo", "Hello\r\n" + std::string(81, 'x') + "\r\n");
  writeBytes(dir_ / "fine.nfo", "Hello\r\n\xDB\xDB\r\n");
  const Result shown = run({DRIFT_BINARY, "--headless", "--frames", "3", "wide.nfo"}, dir_);
  EXPECT_EQ(shown.status, 124);
  EXPECT_EQ(shown.err.rfind("wide.nfo: note: 1 line(s) wider than 80 columns are cut, the first line 2", 0), 0u)
      << shown.err;
  const Result packed = run({DRIFT_PACK_BINARY, "wide.nfo"}, dir_);
  EXPECT_EQ(packed.status, 2);
  EXPECT_EQ(packed.err.rfind("wide.nfo:2:81: error: row is wider than 80 columns\n", 0), 0u) << packed.err;
  EXPECT_FALSE(fs::exists(dir_ / "MYINTRO.COM"));
  const Result both = run({DRIFT_PACK_BINARY, "fine.nfo", "--document", "wide.nfo"}, dir_);
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err.rfind("drift-pack: both fine.nfo and --document wide.nfo name a document: give one", 0), 0u)
      << both.err;
  ASSERT_EQ(run({DRIFT_PACK_BINARY, "fine.nfo", "-o", "A.COM"}, dir_).status, 0);
  ASSERT_EQ(run({DRIFT_PACK_BINARY, "--document", "fine.nfo", "-o", "B.COM"}, dir_).status, 0);
  EXPECT_EQ(readBytes(dir_ / "A.COM"), readBytes(dir_ / "B.COM"));
}

TEST_F(CommandLine, NoOutputOverwritesAnInput) {
  const std::string credits = "Made by me\nPaid in full\nBye\n@end\n";
  // Named as a DOS program, so that only the clash can refuse it.
  writeBytes(dir_ / "cred.com", credits);
  const Result packed = run({DRIFT_PACK_BINARY, "--credits", "cred.com", "-o", "cred.com"}, dir_);
  EXPECT_EQ(packed.status, 2);
  EXPECT_NE(packed.err.find("cred.com"), std::string::npos) << packed.err;
  // Named as a recording, so that only the clash can refuse it.
  writeBytes(dir_ / "cred.wav", credits);
  const Result ran = run({DRIFT_BINARY, "--headless", "--frames", "3", "--credits", "cred.wav", "--wav", "cred.wav"}, dir_);
  EXPECT_EQ(ran.status, 2);
  EXPECT_NE(ran.err.find("--wav cred.wav: the same file as --credits cred.wav"), std::string::npos) << ran.err;
  for (const char* name : {"cred.com", "cred.wav"}) {
    const Bytes kept = readBytes(dir_ / name);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), credits) << name;
  }
}

// drift-pack's command line is the programs' own: usage faults with status 2
// in words, a DOS program's name, no binary on a terminal, and help with the
// statuses.
TEST_F(CommandLine, PackUsageIsThePrograms) {
  const struct {
    std::vector<std::string> args;
    std::string error;  // the first line
  } cases[] = {
      {{"-o", "intro.exe"}, "drift-pack: -o intro.exe: the file name must end in .com (in any case); drift-pack writes a DOS program"},
      {{"--bogus"}, "drift-pack: unknown option '--bogus'"},
      {{"--web", "-"}, "drift-pack: --web -: a folder cannot go to standard output; name one"},
      {{"--web", "site", "-o", "x.com"}, "drift-pack: --output excludes --web"},
      {{"--page", "p"}, "drift-pack: --page requires --web"},
      {{"--song"}, "drift-pack: --song needs a value (FILE)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {DRIFT_PACK_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args, dir_);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.error);
    EXPECT_NE(r.err.find("Run 'drift-pack --help' for help."), std::string::npos) << r.err;
  }
  EXPECT_EQ(entries(dir_), std::vector<std::string>{});

  const auto terminal = drift::testing::runOnTerminal(std::string("cd '") + dir_.string() + "' && '" +
                                                            DRIFT_PACK_BINARY + "' -o -",
                                                        dir_.parent_path() / (dir_.filename().string() + ".err"));
  fs::remove(dir_.parent_path() / (dir_.filename().string() + ".err"));
  EXPECT_EQ(terminal.status, 2);
  EXPECT_EQ(terminal.err.rfind("drift-pack: -o -: standard output is a terminal, which would show the DOS program", 0), 0u)
      << terminal.err;
  EXPECT_EQ(terminal.out, "");

  const Result piped = run({DRIFT_PACK_BINARY, "-o", "-"}, dir_);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out.size(), readBytes(DRIFT_COM_FILE).size());
  EXPECT_EQ(run({DRIFT_PACK_BINARY, "-o", "Mine.cOm"}, dir_).status, 0);
  EXPECT_TRUE(fs::exists(dir_ / "Mine.cOm"));

  const Result help = run({DRIFT_PACK_BINARY, "--help"}, dir_);
  EXPECT_EQ(help.status, 0);
  for (const char* part : {"\nUsage: drift-pack [OPTIONS] [FILE]\n", "--web DIR", "--page DIR", "Exit status:\n  0  written",
                           "  1  writing an output failed", "  2  a wrong command line",
                           "python3 -m http.server"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  for (const char* tag : {"TEXT", "REQUIRED", "Excludes", "Needs"}) EXPECT_EQ(help.out.find(tag), std::string::npos) << tag;
}

// --web writes the page's files as they are and the intro's data, whole:
// again over a folder it wrote, never over a folder of other files.
TEST_F(CommandLine, WebFolderHoldsThePageAndTheData) {
  writeBytes(dir_ / "doc.txt", "Hello\n@end\n");
  writeBytes(dir_ / "cred.txt", "One\nTwo\nThree\n@end\n");
  writeBytes(dir_ / "tune.dsong", "drift-song 1\norder 0\npattern 0\n00 | C-4 01 SetSpeed:6\n");
  const std::vector<std::string> args = {DRIFT_PACK_BINARY, "--web", "site/",      "--page",  fakePage().string(),
                                         "--document",      "doc.txt", "--credits", "cred.txt", "--song",
                                         "tune.dsong"};
  Result r = run(args, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(entries(dir_ / "site"), (std::vector<std::string>{"document.bin", "drift.js", "drift.wasm", "index.html",
                                                              "intro.json", "page.js", "song.bin",
                                                              "sound-worklet.js"}));
  for (const char* name : {"index.html", "page.js", "sound-worklet.js", "drift.js", "drift.wasm"}) {
    const Bytes copied = readBytes(dir_ / "site" / name);
    EXPECT_EQ(std::string(copied.begin(), copied.end()), name);
  }
  const IntroData data = loadIntro({(dir_ / "doc.txt").string(), (dir_ / "tune.dsong").string(),
                                    (dir_ / "cred.txt").string()});
  EXPECT_EQ(readBytes(dir_ / "site" / "document.bin"), data.documentBlock);
  EXPECT_EQ(readBytes(dir_ / "site" / "song.bin"), data.song);
  const Bytes intro = readBytes(dir_ / "site" / "intro.json");
  EXPECT_EQ(std::string(intro.begin(), intro.end()), "{\"document\": \"document.bin\", \"song\": \"song.bin\"}\n");

  // Again, with the built-in song: the folder is replaced.
  r = run({DRIFT_PACK_BINARY, "--web", "site", "--page", fakePage().string()}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readBytes(dir_ / "site" / "song.bin"), builtInSong());

  // A folder holding anything else is not the packer's to replace; nor is
  // the page folder itself; a missing page names what is missing.
  writeBytes(dir_ / "site" / "notes.txt", "mine");
  const Bytes before = readBytes(dir_ / "site" / "document.bin");
  r = run({DRIFT_PACK_BINARY, "--web", "site", "--page", fakePage().string(), "--document", "doc.txt"}, dir_);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--web site: holds other files than a packed page's (notes.txt)"), std::string::npos) << r.err;
  EXPECT_EQ(readBytes(dir_ / "site" / "document.bin"), before);
  r = run({DRIFT_PACK_BINARY, "--web", fakePage().string(), "--page", fakePage().string()}, dir_);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("is the page folder read (--page)"), std::string::npos) << r.err;
  fs::remove(fakePage() / "drift.wasm");
  r = run({DRIFT_PACK_BINARY, "--web", "other", "--page", fakePage().string()}, dir_);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("drift.wasm: error: cannot open"), std::string::npos) << r.err;
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"cred.txt", "doc.txt", "site", "tune.dsong"}));
}

// A plain text document's SAUCE title and author name the page: intro.json
// holds them as a JSON string.
TEST_F(CommandLine, WebFolderNamesTheSauceTitle) {
  std::string sauce = "SAUCE00" + std::string("My \"best\" intro") + std::string(20, ' ') + "Ann\\Bo" +
                      std::string(14, ' ');
  sauce.resize(128, ' ');
  sauce[104] = 0;
  writeBytes(dir_ / "doc.nfo", "Hello\r\n\x1A" + sauce);
  const Result r = run({DRIFT_PACK_BINARY, "--web", "site", "--page", fakePage().string(), "--document", "doc.nfo"},
                       dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes intro = readBytes(dir_ / "site" / "intro.json");
  EXPECT_EQ(std::string(intro.begin(), intro.end()),
            "{\"document\": \"document.bin\", \"song\": \"song.bin\", \"title\": \"My \\\"best\\\" intro by Ann\\\\Bo\"}\n");
}

// Coloured art through drift and drift-pack: shown with its notes, packed
// with its format (the DOS program's header, the page's intro.json), and
// refused by drift-pack where drift would show it cut.
TEST_F(CommandLine, ArtIsAColouredDocumentForDriftAndDriftPack) {
  std::string record = "SAUCE00Dragon" + std::string(29, ' ') + "Ann" + std::string(17, ' ');
  record.resize(128, '\0');
  record[94] = 1, record[95] = 1, record[105] = 1;  // ANSi, iCE colours
  writeBytes(dir_ / "dragon.ans", "\x1B[1;33;44mDRAGON\x1B[0m\r\n\x1B[5;41m \x1B[?7h\x1A" + record);
  std::string wide;
  for (int cell = 0; cell < 160; ++cell) wide += "\xDB\x1F";  // 160 columns without a SAUCE record
  writeBytes(dir_ / "wide.bin", wide);

  Result r = run({DRIFT_BINARY, "--headless", "--frames", "3", "--wrap", "dragon.ans"}, dir_);
  EXPECT_EQ(r.status, 124) << r.err;
  EXPECT_NE(r.err.find("dragon.ans: note: 1 escape sequence(s) skipped, not understood: ESC[?...h (1)\n"
                       "dragon.ans: note: --wrap applies to plain text only"),
            std::string::npos)
      << r.err;
  r = run({DRIFT_BINARY, "--headless", "--frames", "3", "wide.bin"}, dir_);
  EXPECT_EQ(r.status, 124) << r.err;
  EXPECT_NE(r.err.find("wide.bin: note: the picture is wider than 80 columns"), std::string::npos) << r.err;

  r = run({DRIFT_PACK_BINARY, "-o", "ART.COM", "dragon.ans"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const IntroData data = loadIntro({(dir_ / "dragon.ans").string(), std::nullopt, std::nullopt});
  EXPECT_EQ(data.documentFormat.kind, viewer::kColourDocument);
  EXPECT_EQ(data.documentFormat.flags, viewer::kIceColours);
  const Bytes program = readBytes(dir_ / "ART.COM");
  const ComLayout layout = readComLayout(program, "ART.COM");
  EXPECT_EQ(layout.documentFormat.kind, viewer::kColourDocument);
  EXPECT_EQ(layout.documentFormat.flags, viewer::kIceColours);
  const std::size_t at = layout.documentAddress - programdata::kLoadAddress;
  EXPECT_EQ(Bytes(program.begin() + static_cast<long>(at), program.begin() + static_cast<long>(at + layout.documentSize)),
            data.documentBlock);

  r = run({DRIFT_PACK_BINARY, "--web", "site", "--page", fakePage().string(), "dragon.ans"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readBytes(dir_ / "site" / "document.bin"), data.documentBlock);
  const Bytes intro = readBytes(dir_ / "site" / "intro.json");
  EXPECT_EQ(std::string(intro.begin(), intro.end()),
            "{\"document\": \"document.bin\", \"song\": \"song.bin\", \"format\": \"colour\", \"ice\": true, "
            "\"title\": \"Dragon by Ann\"}\n");

  r = run({DRIFT_PACK_BINARY, "-o", "WIDE.COM", "wide.bin"}, dir_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "wide.bin:0x00A0: error: the picture is wider than 80 columns\ndrift-pack: nothing written\n");
  EXPECT_FALSE(fs::exists(dir_ / "WIDE.COM"));
}

// Standard output is checked as the last thing: help, the version and the
// packing report on a full device are a failure, said, never lost.
TEST_F(CommandLine, PackSaysAWriteErrorOnStandardOutput) {
  for (const std::string args : {"--help", "--version", "-o MINE.COM"}) {
    SCOPED_TRACE(args);
    const Result r = run({"sh", "-c", std::string("\"") + DRIFT_PACK_BINARY + "\" " + args + " >/dev/full"}, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "(standard output): error: cannot write: No space left on device\n");
  }
}

// One run names every fault of every input: a program image that is none
// beside a document and a song that are faulty, and a file missing.
TEST_F(CommandLine, PackNamesEveryFaultOfEveryInput) {
  writeBytes(dir_ / "bad.com", "hello");
  writeBytes(dir_ / "doc.txt", "plain text\n" + std::string(81, 'x') + "\n");
  writeBytes(dir_ / "bad.dsong", "drift-song 1\norder 0\npattern 0\n00 | C-9 01\n");
  const Result r = run({DRIFT_PACK_BINARY, "--program", "bad.com", "--document", "doc.txt", "--song", "bad.dsong",
                        "--credits", "missing.txt"},
                       dir_);
  EXPECT_EQ(r.status, 2);
  for (const char* line : {"bad.com: error: not a drift program image", "doc.txt:2:81: error: row is wider than 80 columns",
                           "bad.dsong:4:6: error: ", "missing.txt: error: cannot open: No such file or directory",
                           "drift-pack: nothing written"}) {
    EXPECT_TRUE(drift::testing::startsALine(r.err, line)) << line << "\n" << r.err;
  }
  EXPECT_EQ(r.err.rfind("bad.com: error: ", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "MYINTRO.COM"));
}

// An empty name names nothing: it is said as such, before anything is done.
TEST_F(CommandLine, PackRefusesAnEmptyName) {
  for (const char* flag : {"--web", "--page", "--document", "-o"}) {
    SCOPED_TRACE(flag);
    std::vector<std::string> args = {DRIFT_PACK_BINARY, flag, ""};
    if (std::string(flag) == "--page") args.insert(args.end(), {"--web", "site"});
    const Result r = run(args, dir_);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(" '': the name is empty"), std::string::npos) << r.err;
  }
  EXPECT_EQ(entries(dir_), std::vector<std::string>{});
}

// A folder replaced by --web keeps its permissions; one this user may not
// change (mode 555, as a user other than root, who ignores permissions) is
// refused, with nothing left beside it and nothing changed in it.
TEST_F(CommandLine, WebFolderKeepsItsModeAndAReadOnlyOneIsRefused) {
  ASSERT_EQ(run({DRIFT_PACK_BINARY, "--web", "site", "--page", fakePage().string()}, dir_).status, 0);
  fs::permissions(dir_ / "site", static_cast<fs::perms>(0750));
  ASSERT_EQ(run({DRIFT_PACK_BINARY, "--web", "site", "--page", fakePage().string()}, dir_).status, 0);
  EXPECT_EQ(fs::status(dir_ / "site").permissions(), static_cast<fs::perms>(0750));
  fs::remove_all(dir_ / "site");

  // As an unprivileged user: root would be let through.
  std::string as;
  if (::geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null && id nobody >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "running as root without setpriv or the user nobody: the read-only case needs a user "
                      "the permissions bind";
    }
    as = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  }
  fs::permissions(dir_, static_cast<fs::perms>(0777));
  const auto pack = [&](const std::string& extra) {
    // (run() puts each argument in single quotes: the command holds none.)
    const std::string command = as + DRIFT_PACK_BINARY + " --web site --page " + fakePage().string() + extra;
    return run({"sh", "-c", command}, dir_);
  };
  ASSERT_EQ(pack("").status, 0);
  fs::permissions(dir_ / "site", static_cast<fs::perms>(0555));
  const std::vector<std::string> before = entries(dir_ / "site");
  const Bytes song = readBytes(dir_ / "site" / "song.bin");
  writeBytes(dir_ / "tune.dsong", "drift-song 1\norder 0\npattern 0\n00 | C-4 01 SetSpeed:6\n");
  fs::permissions(dir_ / "tune.dsong", static_cast<fs::perms>(0644));
  const Result r = pack(" --song tune.dsong");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("drift-pack: --web site: is not writable (mode 555)", 0), 0u) << r.err;
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"site", "tune.dsong"}));
  EXPECT_EQ(entries(dir_ / "site"), before);
  EXPECT_EQ(readBytes(dir_ / "site" / "song.bin"), song);
  EXPECT_EQ(fs::status(dir_ / "site").permissions(), static_cast<fs::perms>(0555));
  fs::permissions(dir_ / "site", static_cast<fs::perms>(0755));
}

// A full disk (a test library makes every write under the folder fail with
// ENOSPC): the message names the file or folder the user gave, never a
// temporary one; the status is a failure of the work, and nothing is left.
TEST_F(CommandLine, AFullDiskNamesWhatTheUserGave) {
  const std::string folder = fs::canonical(dir_).string();
  // (run() puts each argument in single quotes: the command holds none.)
  const std::string env = "DRIFT_TEST_FULL_DISK=\"" + folder + "\" LD_PRELOAD=\"" + FULL_DISK_LIBRARY +
                          "\" ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" ";
  const struct {
    std::string args;
    std::string said;
  } cases[] = {
      {"--web site --page \"" + fakePage().string() + "\"", "site: error: cannot write: No space left on device\n"},
      {"-o MINE.COM", "MINE.COM: error: cannot write: No space left on device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = run({"sh", "-c", env + "\"" + DRIFT_PACK_BINARY + "\" " + c.args}, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.said + "drift-pack: nothing written\n");
    EXPECT_EQ(entries(dir_), std::vector<std::string>{});
  }
}

// Without --page the page is found beside drift-pack, or where it is
// installed (../share/drift/page from its folder), never at a path of the
// machine that built it; none found, the message says where it looked and
// how to build one.
TEST_F(CommandLine, PackFindsThePageRelativeToItself) {
  // A copy elsewhere, without the debugging information a debug or
  // sanitizer build carries (which names the build's folders for a
  // debugger, not for the program).
  fs::create_directories(dir_ / "bin");
  const std::string pack = (dir_ / "bin" / "drift-pack").string();
  const std::string strip = std::string("objcopy --strip-debug '") + DRIFT_PACK_BINARY + "' '" + pack + "'";
  if (std::system(strip.c_str()) != 0) fs::copy_file(DRIFT_PACK_BINARY, pack);
  fs::permissions(pack, static_cast<fs::perms>(0755));
  const Bytes binary = readBytes(pack);
  const std::string text(binary.begin(), binary.end());
  // A sanitizer build names its source files in its reports' data.
#if !defined(__SANITIZE_ADDRESS__)
  for (const char* path : {DRIFT_SOURCE_DIR, DRIFT_BUILD_DIR}) {
    EXPECT_EQ(text.find(path), std::string::npos) << path << " is in the binary";
  }
#endif

  Result r = run({pack, "--web", "site"}, dir_);
  EXPECT_EQ(r.status, 2);
  const std::string real = fs::canonical(dir_).string();
  EXPECT_NE(r.err.find("drift-pack: no built page to copy: none in " + real + "/bin/page and " + real +
                       "/share/drift/page; build it with make web"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--page DIR"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "site"));

  for (const fs::path& place : {dir_ / "share" / "drift" / "page", dir_ / "bin" / "page"}) {
    SCOPED_TRACE(place.string());
    fs::create_directories(place.parent_path());
    fs::copy(fakePage(), place);
    writeBytes(place / "index.html", place.string());
    r = run({pack, "--web", "site"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes index = readBytes(dir_ / "site" / "index.html");
    EXPECT_EQ(std::string(index.begin(), index.end()), place.string());
  }
}

}  // namespace
}  // namespace drift::intro
