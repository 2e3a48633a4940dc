// The DocumentBlock converter: source format, its faults, and the mkdocblock
// command's promise to leave its output alone when anything is wrong.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "docconv.h"
#include "viewer.h"

namespace {

using drift::docconv::convertDocument;
using drift::docconv::convertMessage;
using drift::docconv::SourceError;
using Bytes = std::vector<std::uint8_t>;

// Turns a string into the byte vector the converters return, so expected rows can be written as
// text and compared whole.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string spaces(std::size_t n) { return std::string(n, ' '); }
// Builds n copies of s; the size-cap tests use it to make hundreds of one-line rows.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ---------------------------------------------------------------- document

TEST(ConvertDocument, PadsRowsAndHonoursTheLineSyntax) {
  // Of the nine source lines only four become rows. The mark, both comments and the
  // whitespace-only line after '@end' leave nothing, and '@end' without a width gives a full last
  // row, hence 4 × 80 = 320 bytes.
  const std::string source =
      "\xEF\xBB\xBF"           // byte order mark: skipped
      "@ a comment\r\n"        // not a row
      "Hi   \r\n"              // trailing spaces do not matter
      "\n"                     // an empty row
      "@@ starts with @\n"     // escaped '@'
      "  \xE2\x96\x88\xE2\x86\x91\xC3\xBC\xC2\xA0\n"  // █ ↑ ü NBSP
      "@end\n"
      "@ trailing comment\n"
      "   \n";
  const auto doc = convertDocument(source, "d.txt");
  ASSERT_EQ(doc.bytes.size(), 4u * 80);
  // Each row is its text padded with spaces to 80 bytes. "Hi" keeps 2 bytes and gets 78 spaces;
  // its trailing spaces in the source are dropped.
  EXPECT_EQ(Bytes(doc.bytes.begin(), doc.bytes.begin() + 80), bytesOf("Hi" + spaces(78)));
  EXPECT_EQ(Bytes(doc.bytes.begin() + 80, doc.bytes.begin() + 160), bytesOf(spaces(80)));
  // The escaped line loses only its first '@', which leaves 15 characters and 65 spaces of
  // padding.
  EXPECT_EQ(Bytes(doc.bytes.begin() + 160, doc.bytes.begin() + 240),
            bytesOf("@ starts with @" + spaces(65)));
  // Each UTF-8 character becomes one code page 437 byte, so a row is measured in characters. The
  // block becomes 0xDB, the arrow 0x18, ü 0x81 and the no-break space 0xFF.
  EXPECT_EQ(Bytes(doc.bytes.begin() + 240, doc.bytes.begin() + 246),
            (Bytes{' ', ' ', 0xDB, 0x18, 0x81, 0xFF}));
  EXPECT_EQ(doc.endLine, 6);
}

// With "@end N" the last row is N bytes instead of 80. "a", an empty row and "@end 1" give 80 + 1
// = 81 bytes, with the empty row padded to one space. An '@end' with no rows before it gives an
// empty document.
TEST(ConvertDocument, EndWidthSetsTheLastRow) {
  struct Case {
    std::string source;
    std::size_t size;
    std::string lastRow;
  };
  const Case cases[] = {
      {"a\n\n@end 1\n", 81, " "},
      {"a\nxyz\n@end 5", 85, "xyz  "},
      {"a\n" + std::string(80, 'q') + "\n@end 80\n", 160, std::string(80, 'q')},
      {"@end\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const auto doc = convertDocument(c.source, "d.txt");
    ASSERT_EQ(doc.bytes.size(), c.size);
    // Only the tail is compared: the expected last row's length fixes how many bytes at the end
    // are checked.
    const std::size_t width = c.lastRow.size();
    EXPECT_EQ(Bytes(doc.bytes.end() - width, doc.bytes.end()), bytesOf(c.lastRow));
  }
}

// One bad source and where its error must point. Line and column are 1-based, and the column
// counts characters, not bytes.
struct Fault {
  const char* name;
  std::string source;
  int line;
  int column;
  const char* rule;  // a fragment of the message
};

// Sends the source to convertMessage when message is true, otherwise to convertDocument. It
// expects a SourceError that names the file, line, column and rule, with text starting
// "src.txt:line:column: ".
void expectFault(const Fault& f, bool message) {
  SCOPED_TRACE(f.name);
  try {
    if (message) {
      convertMessage(f.source, "src.txt");
    } else {
      convertDocument(f.source, "src.txt");
    }
    // Reached only when the converter returned instead of throwing.
    ADD_FAILURE() << "accepted";
  } catch (const SourceError& e) {
    EXPECT_EQ(e.file(), "src.txt");
    EXPECT_EQ(e.line(), f.line) << e.what();
    EXPECT_EQ(e.column(), f.column) << e.what();
    EXPECT_NE(std::string(e.what()).find(f.rule), std::string::npos) << e.what();
    const std::string where =
        "src.txt:" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": ";
    // rfind from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(std::string(e.what()).rfind(where, 0), 0u) << e.what();
  }
}

TEST(ConvertDocument, RejectsBadSourcesNamingLineColumnAndRule) {
  const std::string row80 = std::string(80, 'x');
  const Fault faults[] = {
      {"stray continuation byte", "ab\x80z\n@end\n", 1, 3, "invalid UTF-8"},
      {"byte never in UTF-8", "\xFF\n@end\n", 1, 1, "invalid UTF-8"},
      {"C0 lead byte", "\xC0\xAF\n@end\n", 1, 1, "invalid UTF-8"},
      {"cut short at line end", "ab\xE2\x94\n@end\n", 1, 3, "cut short"},
      {"cut short at file end", "@end\n@ \xE2\x94", 2, 3, "cut short"},
      {"lead byte then ASCII", "\xE2" "ab\n@end\n", 1, 1, "continuation"},
      {"overlong", "\xE0\x80\xAF\n@end\n", 1, 1, "overlong"},
      {"surrogate", "x\xED\xA0\x80\n@end\n", 1, 2, "surrogate"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80\n@end\n", 1, 1, "U+10FFFF"},
      {"euro sign", "x\xE2\x82\xAC\n@end\n", 1, 2, "U+20AC"},
      {"emoji", "\xF0\x9F\x98\x80\n@end\n", 1, 1, "U+1F600"},
      {"byte order mark inside", "a\xEF\xBB\xBF\n@end\n", 1, 2, "U+FEFF"},
      {"NUL", std::string("a\0b\n@end\n", 9), 1, 2, "U+0000"},
      {"tab", "a\tb\n@end\n", 1, 2, "tab"},
      {"lone CR", "a\rb\n@end\n", 1, 2, "carriage return"},
      {"CR line ends", "a\rb\r@end\r", 1, 2, "lines end with LF or CR LF"},
      {"CR line ends after a comment", "@ c\rb\r@end\r", 1, 4, "lines end with LF or CR LF"},
      {"'@end' then CR at the file's end", "a\n@end\r", 2, 5, "carriage return"},
      {"bell", "ab\a\n@end\n", 1, 3, "U+0007"},
      {"DEL", "\x7F\n@end\n", 1, 1, "U+007F"},
      {"81 columns", row80 + "y\n@end\n", 1, 81, "wider than 80"},
      {"81 columns counted in characters", repeat("\xE2\x96\x88", 80) + "y\n@end\n", 1, 81,
       "wider than 80"},
      {"81 columns after '@@'", "@@" + row80 + "\n@end\n", 1, 82, "wider than 80"},
      {"missing @end", "a\nb\n", 3, 1, "missing '@end'"},
      {"empty file", "", 1, 1, "missing '@end'"},
      {"text after @end", "a\n@end\nb\n", 3, 1, "after '@end'"},
      {"second @end", "@end\n@end\n", 2, 1, "second '@end'"},
      {"unknown directive", "a\n@ends\n", 2, 1, "unknown directive '@ends'"},
      {"unknown directive shown readably", "@x\x01" + std::string(30, 'y') + "\n@end\n", 1, 1,
       "unknown directive '@x<U+0001>yyyyyyyyyyyyyyyyyy...'"},
      {"@end 0", "a\n@end 0\n", 2, 6, "from 1 to 80"},
      {"@end 81", "a\n@end 81\n", 2, 6, "from 1 to 80"},
      {"@end with a word", "a\n@end  x\n", 2, 7, "'@end' takes"},
      {"@end with two numbers", "a\n@end 3 4\n", 2, 8, "'@end' takes"},
      {"last row wider than @end N", "a\nabcdef  \n@end 5\n", 2, 6, "last row is 5"},
      {"@end N without rows", "@end 1\n", 1, 1, "no rows"},
      {"line numbers count comments and CR LF", "@ c\r\nok\r\n\xFF\r\n@end\r\n", 3, 1,
       "invalid UTF-8"},
  };
  for (const auto& f : faults) expectFault(f, false);
}

// The viewer's windowOffset is signed 16-bit and climbs to the bottom limit, so
// the converter takes no document whose bottom limit would pass 32,767: 433
// full rows and a last row of 78 bytes is the most. The viewer's own bottom
// limit rule decides, on the block the converter builds.
TEST(ConvertDocument, CapsTheDocumentWhereTheWindowOffsetStillFits16Bits) {
  // 433 rows of one 'a', each padded to 80 bytes, make 34,640 bytes before the last row.
  const std::string rows433 = repeat("a\n", 433);
  // Puts the document after a 94-byte region, as assembleBlock lays out a block. It then asks the
  // viewer for the bottom limit over everything past that region, passing the size as 16 bits.
  const auto bottomLimitOf = [](const Bytes& document) {
    const Bytes block = drift::docconv::assembleBlock(Bytes(94, 'm'), document);
    return viewer::bottomLimitOf(block.data() + 94, static_cast<std::uint16_t>(block.size() - 94));
  };

  // 34,640 + 78 = 34,718 bytes, the largest document the converter takes.
  const auto largest = convertDocument(rows433 + "b\n@end 78\n", "d.txt");
  ASSERT_EQ(largest.bytes.size(), 34718u);
  EXPECT_EQ(drift::docconv::kMaxDocumentBytes, 34718u);
  // 32,720 is 409 × 80.
  EXPECT_EQ(bottomLimitOf(largest.bytes), 32720);  // the last multiple of 80 in int16

  // One byte more moves the terminator to the end of its row: the bottom limit
  // becomes 32,800 and the window offset would wrap on the way down.
  Bytes oneMore = largest.bytes;
  oneMore.push_back('b');
  EXPECT_GT(bottomLimitOf(oneMore), INT16_MAX);

  const Fault faults[] = {
      {"one byte over", rows433 + "b\n@end 79\n", 434, 1, "grows past 34718 bytes"},
      {"a full row over", repeat("a\n", 434) + "@end\n", 434, 1, "signed 16-bit"},
      {"many rows over", repeat("a\n", 800) + "@end\n", 434, 1, "grows past"},
  };
  for (const auto& f : faults) expectFault(f, false);
}

// A byte order mark names the encoding: UTF-16 (either byte order) reads as the
// same text in UTF-8, faults at the line and column of the character.
std::string utf16(std::u32string_view text, bool little) {
  // The byte order mark comes first: 0xFF 0xFE for little-endian, 0xFE 0xFF for big-endian.
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  // Writes one 16-bit code unit as two bytes, low byte first when little is true.
  const auto unit = [&](char32_t u) {
    out += static_cast<char>(little ? u & 0xFF : u >> 8);
    out += static_cast<char>(little ? u >> 8 : u & 0xFF);
  };
  for (const char32_t c : text) {
    // Characters past U+FFFF become a surrogate pair. For U+1F600, 0xF600 >> 10 is 0x3D and 0xF600
    // & 0x3FF is 0x200, giving 0xD83D then 0xDE00.
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

TEST(ConvertDocument, ReadsUtf16ByItsByteOrderMark) {
  // The emoji sits in a comment, which the converter accepts, though a row could not hold it.
  // "@end 3" makes the document 80 + 3 = 83 bytes.
  const std::string utf8 = "@ ├ comment \xF0\x9F\x98\x80\r\n╔═╗ é ↑\r\n@@x\r\n@end 3\r\n";
  const auto expected = convertDocument(utf8, "d.txt").bytes;
  ASSERT_EQ(expected.size(), 83u);
  const std::u32string text = U"@ ├ comment 😀\r\n╔═╗ é ↑\r\n@@x\r\n@end 3\r\n";
  for (const bool little : {true, false}) {
    SCOPED_TRACE(little ? "UTF-16 LE" : "UTF-16 BE");
    EXPECT_EQ(convertDocument(utf16(text, little), "d.txt").bytes, expected);
    // Asking for code page 437 or UTF-8 still gives the same bytes, because the UTF-16 mark
    // decides how the source is read.
    EXPECT_EQ(convertDocument(utf16(text, little), "d.txt", drift::docconv::Encoding::kCp437OrUtf8).bytes,
              expected);
    // convertMessage decodes UTF-16 the same way, so both byte orders give the message built from
    // the UTF-8 text.
    EXPECT_EQ(convertMessage(utf16(U"a\nb\nc\n@end\n", little), "m.txt"), convertMessage("a\nb\nc\n@end\n", "m.txt"));
  }
  // A UTF-8 mark under the same encoding setting reads as plain UTF-8.
  EXPECT_EQ(convertDocument("\xEF\xBB\xBF" + utf8, "d.txt", drift::docconv::Encoding::kCp437OrUtf8).bytes, expected);

  const std::string le = utf16(U"ab\nc", true);
  const Fault faults[] = {
      {"high surrogate alone", le + std::string("\x3D\xD8z\0\n\0@\0e\0n\0d\0", 14), 2, 2,
       "invalid UTF-16: high surrogate U+D83D is not followed by a low surrogate"},
      {"high surrogate at the end", le + "\x3D\xD8", 2, 2, "high surrogate U+D83D"},
      {"low surrogate alone", utf16(U"x\ny", false) + std::string("\xDE\x00", 2), 2, 2,
       "invalid UTF-16: low surrogate U+DE00 without a high surrogate before it"},
      {"odd number of bytes", le + "@", 2, 2, "UTF-16 text cut short"},
      {"a character code page 437 lacks", utf16(U"ab\n €\n@end\n", true), 2, 2, "U+20AC"},
      {"no byte order mark", utf16(U"ab\n@end\n", true).substr(2), 1, 1,
       "looks like UTF-16 without a byte order mark"},
      {"no byte order mark, big-endian", utf16(U"ab\n@end\n", false).substr(2), 1, 1,
       "looks like UTF-16 without a byte order mark"},
  };
  for (const auto& f : faults) expectFault(f, false);
}

// ---------------------------------------------------------------- message

TEST(ConvertMessage, LaysOutThreeLinesPaddedTo85AndTheTerminator) {
  // The comment line gives nothing, "  c  " loses its trailing spaces, and lines are joined with
  // CR LF. The seven characters of text get 78 spaces after the last line, so text and padding
  // fill 85 bytes. '$', CR, LF then sit at bytes 91 to 93, 94 bytes in all.
  const auto region = convertMessage("@ credits\nabc\n  c  \nd\n@end\n", "m.txt");
  const std::string expected = "abc\r\n  c\r\nd" + spaces(85 - 7) + "\r\n$\r\n";
  EXPECT_EQ(region, bytesOf(expected));
  EXPECT_EQ(region.size(), 94u);
}

TEST(ConvertMessage, PaddingSpillsIntoEarlierLinesWhenTheLastIsFull) {
  // 79 columns is the widest a message line may be; the 80-column case below is refused.
  const std::string full(79, 'z');
  const auto region = convertMessage("a\nb\n" + full + "\n@end\n", "m.txt");
  // 81 bytes of text: the 4 missing spaces cannot go on the 79-column line.
  EXPECT_EQ(region, bytesOf("a\r\nb    \r\n" + full + "\r\n$\r\n"));
}

TEST(ConvertMessage, RejectsMessagesOfTheWrongShape) {
  const std::string s40(40, 's');
  const Fault faults[] = {
      {"two lines", "a\nb\n@end\n", 3, 1, "exactly three"},
      {"four lines", "a\nb\nc\nd\n@end\n", 4, 1, "fourth"},
      {"dollar", "a\nb$c\nd\n@end\n", 2, 2, "'$'"},
      // A '$' first on a line would end DOS's string at once; the glyph of
      // byte 0x7F is a control byte to the console.
      {"dollar first", "$a\nb\nc\n@end\n", 1, 1, "'$' ends a DOS message string"},
      {"dollar first after '@@'", "a\n@@$b\nc\n@end\n", 2, 3, "'$' ends a DOS message string"},
      {"house glyph, byte 0x7F", "a\nb\n\xE2\x8C\x82" "c\n@end\n", 3, 1, "byte 0x7F"},
      {"86 bytes", s40 + "\n" + s40 + "\n123456\n@end\n", 3, 6, "85 bytes"},
      {"80-column line", std::string(80, 'l') + "\nb\nc\n@end\n", 1, 80, "79 columns"},
      {"width on @end", "a\nb\nc\n@end 3\n", 4, 6, "no width"},
      {"not in code page 437", "a\nb\xE2\x82\xAC\nc\n@end\n", 2, 2, "U+20AC"},
      {"missing @end", "a\nb\nc\n", 4, 1, "missing '@end'"},
  };
  for (const auto& f : faults) expectFault(f, true);
}

// ---------------------------------------------------------------- block

// A whole block from outside (the page's bytes): each rule broken once, by
// one byte or one size, on a sound block of two rows.
TEST(CheckBlock, NamesTheFirstRuleABlockBreaks) {
  using drift::docconv::checkBlock;
  // A three-line message and a two-row document give 94 bytes of region and 160 of document.
  // assembleBlock adds 161 more: a 0x00 terminator and two 80-byte blank rows, as the faults below
  // check.
  const Bytes sound = drift::docconv::assembleBlock(convertMessage("a\nb\nc\n@end\n", "m.txt"),
                                                    convertDocument("x\ny\n@end\n", "d.txt").bytes);
  ASSERT_EQ(sound.size(), 94u + 160u + 161u);
  EXPECT_EQ(checkBlock(sound), "");
  // The terminator's index, 254; the document's bytes run from 94 up to it.
  const std::size_t end = sound.size() - 161;  // the terminator
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    std::string fault;
  };
  // Valid sizes run from 94 + 161 = 255, an empty document, to 255 + 34,718 = 34,973. Each case
  // breaks one thing and expects exactly that message.
  const Case cases[] = {
      {"too short", [](Bytes& b) { b.resize(94 + 160); }, "the document block has 254 bytes; it must have from 255 to 34973"},
      {"too long", [](Bytes& b) { b.resize(94 + 161 + 34718 + 1, ' '); },
       "the document block has 34974 bytes; it must have from 255 to 34973"},
      {"no '$' at 91", [](Bytes& b) { b[91] = '#'; },
       "the document block's exit message region (bytes 0 to 93) does not end with '$', CR, LF at byte 91"},
      {"a '$' before 91", [](Bytes& b) { b[0] = '$'; },
       "the document block's exit message region (bytes 0 to 93) does not end with '$', CR, LF at byte 91"},
      {"no CR at 92", [](Bytes& b) { b[92] = ' '; },
       "the document block's exit message region (bytes 0 to 93) does not end with '$', CR, LF at byte 91"},
      {"no LF at 93", [](Bytes& b) { b[93] = ' '; },
       "the document block's exit message region (bytes 0 to 93) does not end with '$', CR, LF at byte 91"},
      {"0x00 in the document", [](Bytes& b) { b[94 + 85] = 0; }, "the document block's document holds a 0x00 byte at 179"},
      {"0x00 as the document's last byte", [&](Bytes& b) { b[end - 1] = 0; },
       "the document block's document holds a 0x00 byte at " + std::to_string(end - 1)},
      {"no terminator", [&](Bytes& b) { b[end] = ' '; },
       "the document block has no 0x00 terminator at byte " + std::to_string(end)},
      {"a blank row not blank", [](Bytes& b) { b.back() = 'z'; },
       "the document block does not end with two blank rows (byte " + std::to_string(sound.size() - 1) + ")"},
  };
  for (const Case& c : cases) {
    Bytes block = sound;
    c.edit(block);
    EXPECT_EQ(checkBlock(block), c.fault) << c.name;
  }
  // The smallest block, an empty document, and the largest are sound.
  EXPECT_EQ(checkBlock(drift::docconv::assembleBlock(Bytes(sound.begin(), sound.begin() + 94), {})), "");
  EXPECT_EQ(checkBlock(drift::docconv::assembleBlock(Bytes(sound.begin(), sound.begin() + 94),
                                                     Bytes(drift::docconv::kMaxDocumentBytes, 'x'))),
            "");
}

// ---------------------------------------------------------------- command

class MkDocBlock : public ::testing::Test {
 protected:
  // The directory is named by process id and test name, so separate runs and tests get their own.
  // It is emptied first in case an earlier run left files. The default doc.txt comes to 80 + 80 +
  // 1 = 161 bytes.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("mkdocblock-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    write("msg.txt", "one\ntwo\nthree\n@end\n");
    write("doc.txt", "row 0\nrow 1\n\n@end 1\n");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode writes the sources byte for byte, with no newline translation.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Runs mkdocblock; returns its exit status, keeps its stderr in err_.
  int run(const std::string& options) {
    const std::string cmd = std::string(MKDOCBLOCK_PATH) + " " + options + " " +
                            (dir_ / "msg.txt").string() + " " + (dir_ / "doc.txt").string() +
                            " " + (dir_ / "out.cpp").string() + " 2>" +
                            (dir_ / "err.txt").string();
    const int status = std::system(cmd.c_str());
    err_ = read("err.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // After a run the directory holds msg.txt, doc.txt, err.txt and out.cpp. A count of 4 therefore
  // means nothing else, such as a temporary file, was left.
  std::size_t filesInDir() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                                  std::filesystem::directory_iterator()));
  }

  std::filesystem::path dir_;
  std::string err_;
};

TEST_F(MkDocBlock, WritesTheBlock) {
  // 161 matches the default document, so the block is 94 + 161 + 161 = 416 bytes.
  ASSERT_EQ(run("--expect-size 161"), 0) << err_;
  const std::string out = read("out.cpp");
  EXPECT_NE(out.find("documentBlock[416]"), std::string::npos);
  EXPECT_NE(out.find("documentBlockSize = 416;"), std::string::npos);
  EXPECT_EQ(filesInDir(), 4u);  // sources, err.txt, out.cpp: no temporary left
}

TEST_F(MkDocBlock, LeavesTheOutputUntouchedOnAnyFault) {
  struct Case {
    const char* name;
    std::string options;
    std::string document;
    std::string diagnostic;
  };
  const Case cases[] = {
      {"bad byte", "", "row 0\n\xC3\x28\n@end\n", "doc.txt:2:1: error: invalid UTF-8"},
      {"wrong size", "--expect-size 16561", "row 0\n@end\n", "doc.txt:2:1: error: the document is 80 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // out.cpp is rewritten before each case, so its content after the failed run shows whether
    // mkdocblock touched it.
    write("out.cpp", "previous build");
    write("doc.txt", c.document);
    EXPECT_EQ(run(c.options), 1);
    EXPECT_NE(err_.find(c.diagnostic), std::string::npos) << err_;
    EXPECT_EQ(read("out.cpp"), "previous build");
    EXPECT_EQ(filesInDir(), 4u);
  }
}

TEST_F(MkDocBlock, MissingSourceIsAnError) {
  std::filesystem::remove(dir_ / "msg.txt");
  EXPECT_EQ(run(""), 1);
  EXPECT_NE(err_.find("msg.txt: error: cannot open"), std::string::npos) << err_;
  // SetUp never creates out.cpp, so its absence after the run shows nothing was written.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.cpp"));
}

}  // namespace
