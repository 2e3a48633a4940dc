// Plain text as a document (plaintext.h): what an NFO, a UTF-16 file and
// other text look like as rows, what is noted, and what is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "docconv.h"
#include "plaintext.h"

namespace {

using namespace drift::docconv;

std::string str(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The rows of a document, trailing spaces dropped, one a line.
std::string rowsOf(const std::vector<std::uint8_t>& document) {
  std::string out;
  for (std::size_t at = 0; at < document.size(); at += 80) {
    std::string row = str({document.begin() + static_cast<long>(at), document.begin() + static_cast<long>(at + 80)});
    row.erase(row.find_last_not_of(' ') + 1);
    out += row + "|";
  }
  return out;
}

std::string sauceRecord(const std::string& title, const std::string& author, int comments) {
  std::string record = "SAUCE00" + title + std::string(35 - title.size(), ' ') + author +
                       std::string(20 - author.size(), ' ') + std::string(20, ' ') + "20261213";
  record.resize(128, '\0');
  record[104] = static_cast<char>(comments);
  return record;
}

std::string utf16(const std::u16string& text, bool big) {
  std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += big ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

// A code page 437 NFO (tabs, CR LF, a DOS end-of-file byte, a SAUCE record
// with a comment block) shows what the same text in the intro format shows,
// and its SAUCE title and author are read, never shown.
TEST(PlainText, AnNfoShowsWhatItsIntroFormatTwinShows) {
  const std::string nfo = std::string("\xC9\xCD\xCD\xBB\r\n\xBA\tHi\t\xBA\r\n\xC8\xCD\xCD\xBC  \r\n\r\n  \x01 bye\r\n\x1A") +
                          "COMNT" + std::string(64, 'c') + sauceRecord("Cool Group NFO", "Someone", 1);
  const std::string intro = "\xC9\xCD\xCD\xBB\n\xBA       Hi      \xBA\n\xC8\xCD\xCD\xBC\n\n  \x01 bye\n@end\n";
  ASSERT_FALSE(isIntroFormat(nfo));
  ASSERT_TRUE(isIntroFormat(intro));
  const PlainText text = convertPlainText(nfo, "a.nfo");
  EXPECT_EQ(text.document, convertDocument(intro, "a.txt", Encoding::kCp437OrUtf8).bytes);
  ASSERT_TRUE(text.sauce);
  EXPECT_EQ(text.sauce->title, "Cool Group NFO");
  EXPECT_EQ(text.sauce->author, "Someone");
  EXPECT_EQ(text.notes, std::vector<std::string>{});
}

// UTF-16 either way round reads as its UTF-8 twin does.
TEST(PlainText, Utf16ReadsAsItsUtf8Twin) {
  const std::string utf8 = "\xE2\x95\x94\xE2\x95\x90 caf\xC3\xA9 \xE2\x86\x91\r\nline 2\n";
  const std::u16string text = u"\u2554\u2550 caf\u00E9 \u2191\r\nline 2\n";
  const std::vector<std::uint8_t> expected = convertPlainText(utf8, "u8.txt").document;
  EXPECT_EQ(rowsOf(expected), "\xC9\xCD caf\x82 \x18|line 2|");
  EXPECT_EQ(convertPlainText(utf16(text, false), "le.txt").document, expected);
  EXPECT_EQ(convertPlainText(utf16(text, true), "be.txt").document, expected);
}

TEST(PlainText, IntroFormatIsTheFileWhoseLastLineIsEnd) {
  const struct {
    std::string source;
    bool intro;
  } cases[] = {
      {"a\n@end\n", true},
      {"a\r\n@end 40  \r\n\r\n\n", true},
      {"a\n@end\n@ a comment\n\n", true},
      {"a\n@end", true},
      {utf16(u"a\n@end\n", false), true},
      {"a\n", false},
      {"@end\nmore text\n", false},
      {"a\n@endless\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isIntroFormat(c.source), c.intro) << c.source;
}

TEST(PlainText, EncodingsLineEndsTabsAndLongLines) {
  const std::string wide = std::string(100, 'x');
  std::string many;
  for (int n = 1; n <= 440; ++n) many += std::to_string(n) + "\n";
  std::string manyRows;
  for (int n = 1; n <= 433; ++n) manyRows += std::to_string(n) + "|";
  const struct {
    std::string source;
    PlainTextOptions options;
    std::string rows;
    std::string note;  // the notes, "" for none; "FILE: note: " left off
  } cases[] = {
      {"a\nb\n", {}, "a|b|", ""},
      {"a\r\nb\r\n", {}, "a|b|", ""},
      {"a\rb\r", {}, "a|b|", ""},
      {"a\n\n\nb", {}, "a|||b|", ""},
      {"a\tb\n1234567\tc\n12345678\td\n", {}, "a       b|1234567 c|12345678        d|", ""},
      // Encodings: guessed, asked for, a UTF-8 byte order mark.
      {"caf\xC3\xA9\n", {}, "caf\x82|", ""},
      {"\xEF\xBB\xBF" "caf\xC3\xA9\n", {}, "caf\x82|", ""},
      {"\x82t\xE9\n", {}, "\x82t\xE9|", ""},
      {"caf\xE9s\n", {}, "caf\xE9s|",
       "read as code page 437 bytes; byte 0xE9 between letters (line 1) is '\xC3\xA9' in Latin-1: if the text is "
       "Latin-1, give --encoding latin-1"},
      {"caf\xE9s\n", {TextEncoding::kLatin1}, "caf\x82s|", ""},
      {"caf\xC3\xA9\n", {TextEncoding::kCp437}, "caf\xC3\xA9|", ""},
      {"\x01\x02 smile \xDB block\n", {}, "\x01\x02 smile \xDB block|", ""},
      // Bytes after a DOS end-of-file byte are no text: they do not make the guess.
      {"caf\xC3\xA9\n\x1A\xFF\xFE", {}, "caf\x82|", ""},
      {"a \xE2\x82\xAC b \xF0\x9F\x98\x80\n", {}, "a ? b ?|",
       "2 character(s) that code page 437 lacks are shown as '?', the first U+20AC at line 1 column 3"},
      // Long lines: cut with a note, or wrapped; trailing spaces are no width.
      {"ok\n" + wide + "\n" + wide + "\n", {}, "ok|" + std::string(80, 'x') + "|" + std::string(80, 'x') + "|",
       "2 line(s) wider than 80 columns are cut, the first line 2 (--wrap wraps them at 80 instead)"},
      {wide + "\n", {TextEncoding::kGuess, true}, std::string(80, 'x') + "|" + std::string(20, 'x') + "|", ""},
      {std::string(80, 'x') + "    \n", {}, std::string(80, 'x') + "|", ""},
      // ANSI escapes in a file that is not art: shown as characters, with a note.
      {"\x1B[1;31mred\x1B[0m\n", {}, "\x1B[1;31mred\x1B[0m|",
       "2 ANSI escape sequence(s) (ESC[) are shown as characters: drift reads coloured art from a file named .ans, "
       "or one whose SAUCE record says ANSi"},
      // Rows past what drift holds.
      {many, {}, manyRows, "the document is shown up to row 433, the most drift holds; 7 row(s) after it are left out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.substr(0, 40));
    const PlainText text = convertPlainText(c.source, "t.txt", c.options);
    EXPECT_EQ(rowsOf(text.document), c.rows);
    EXPECT_EQ(text.notes.empty() ? "" : text.notes.front(), c.note.empty() ? "" : "t.txt: note: " + c.note);
    EXPECT_LE(text.notes.size(), 1u);
  }
}

// What is refused: with its place when it has one; a packed intro (strict)
// refuses what drift would show cut or changed.
TEST(PlainText, RefusalsNameTheFileAndTheRule) {
  const PlainTextOptions strict{TextEncoding::kGuess, false, true};
  std::string many;
  for (int n = 1; n <= 434; ++n) many += "row\n";
  const struct {
    std::string source;
    PlainTextOptions options;
    std::string error;
  } cases[] = {
      {"", {}, "t.txt: error: the file is empty"},
      {"\x1A" "after", {}, "t.txt: error: holds no text before its end-of-file byte (0x1A)"},
      {std::string("\xFF\xFE\x1A\x00", 4), {}, "t.txt: error: holds no text before its end-of-file byte (0x1A)"},
      {sauceRecord("t", "a", 0), {}, "t.txt: error: holds no text, only a SAUCE record"},
      {std::string("MZ\0\0\x90\x01", 6), {}, "t.txt: error: not text: it holds 0x00 bytes"},
      {"\x01\x02\x03\x04\x05\x06 abc", {}, "t.txt: error: not text: 6 of its 10 characters are control characters"},
      {"ok\ncaf\xE9\n", {TextEncoding::kUtf8}, "t.txt:2:4: error: invalid UTF-8"},
      {std::string("\xFF\xFE\x00\xD8" "a", 5), {}, "t.txt: error: invalid UTF-16"},
      {"ok\n" + std::string(81, 'x') + "\n", strict, "t.txt:2:81: error: row is wider than 80 columns"},
      {many, strict, "t.txt:434:1: error: the document grows past 433 rows"},
      {"a \xE2\x82\xAC\n", strict, "t.txt:1:3: error: character U+20AC is not in code page 437"},
  };
  for (const auto& c : cases) {
    try {
      convertPlainText(c.source, "t.txt", c.options);
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const SourceError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what() << " for " << c.error;
    }
  }
}

}  // namespace
