/*
 * Turns a plain text file into document rows of 80 code page 437 bytes, with notes about what was
 * changed on the way. convertPlainText first removes a trailing SAUCE record and its comment block
 * (readSauce, sauceStart), then takes the encoding as asked or guesses it from byte order marks
 * and UTF-8 validity, falling back to code page 437. It decodes the text to code points, refuses
 * input that looks binary, and feeds each line through endLine and addRow. Those two cut or wrap
 * wide lines and stop at kMaxRows rows. isIntroFormat separately tells whether a source's last
 * meaningful line is an "@end" directive.
 */
#include "plaintext.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "cp437.h"
#include "docconv.h"
#include "utf8.h"

namespace drift::docconv {

namespace {

constexpr std::size_t kSauceBytes = 128;
constexpr std::size_t kCommentLineBytes = 64;
// DOS end-of-file byte; the text stops at the first one.
constexpr char32_t kEndOfFile = 0x1A;
constexpr char32_t kNotDecoded = 0xFFFFFFFF;  // a byte sequence that is no character
// 34,718 / 80 rounds down to 433 full rows.
constexpr std::size_t kMaxRows = kMaxDocumentBytes / kRowColumns;  // 433

std::string number(std::size_t n) { return std::to_string(n); }

std::string hex(unsigned value, int digits) {
  char buf[16];
  // Any digits other than 2 gives the "U+" form, with at least four hex digits.
  std::snprintf(buf, sizeof buf, digits == 2 ? "0x%02X" : "U+%04X", value);
  return buf;
}

// The byte a character is shown by: a control character (from a code page
// 437 byte, or one in UTF-8) as the glyph of its own byte.
std::optional<std::uint8_t> glyphOf(char32_t cp) {
  // Only 0x01 to 0x1F pass as their own byte; 0 goes to fromUnicode, so the later 0x00 refusal
  // decides it.
  if (cp > 0 && cp < 0x20) return static_cast<std::uint8_t>(cp);
  return cp437::fromUnicode(cp);
}

bool isUtf8Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// UTF-8 to code points; a byte sequence that is no UTF-8 gives kNotDecoded.
std::vector<char32_t> fromUtf8(std::string_view bytes) {
  std::vector<char32_t> out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    int extra = 0;
    char32_t cp = b0;
    // Lead bytes C0 and C1 are left out because they could only start overlong forms. Continuation
    // bytes, C0, C1 and F5 to FF all fall through to extra = -1.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      extra = 1, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      extra = 2, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      extra = 3, cp = b0 & 0x07;
    } else if (b0 >= 0x80) {
      extra = -1;
    }
    // All `extra` continuation bytes must lie inside the input: "\xE2\x82" at the end gives 0 + 2
    // < 2, which is false.
    bool ok = extra >= 0 && i + extra < bytes.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if (!isUtf8Continuation(b)) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // kLeast[extra] is read only when ok holds, which needs extra >= 0. The check rejects overlong
    // forms (E0 80 80 gives 0 < 0x800), surrogates, and values past 0x10FFFF.
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kLeast[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) ok = false;
    out.push_back(ok ? cp : kNotDecoded);
    // After a bad sequence only one byte is skipped, so decoding resumes at the very next byte.
    i += ok ? extra + 1 : 1;
  }
  return out;
}

bool isUtf8(std::string_view bytes) {
  const auto cps = fromUtf8(bytes);
  return std::find(cps.begin(), cps.end(), kNotDecoded) == cps.end();
}

// UTF-16 (little-endian unless `big`) to code points; a surrogate without
// its partner, or a last half unit, gives kNotDecoded.
std::vector<char32_t> fromUtf16(std::string_view bytes, bool big) {
  std::vector<char32_t> out;
  out.reserve(bytes.size() / 2);
  const auto unit = [&](std::size_t at) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    // The same lambda reads both orders; a 0x1A byte can also be half of a unit here.
    return big ? char32_t(a << 8 | b) : char32_t(a | b << 8);
  };
  std::size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    const char32_t u = unit(at);
    // The pair is combined only if the second unit lies fully inside the input and is a low
    // surrogate. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && at + 3 < bytes.size() && unit(at + 2) >= 0xDC00 && unit(at + 2) <= 0xDFFF) {
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (unit(at + 2) - 0xDC00));
      at += 2;
    } else {
      out.push_back(u >= 0xD800 && u <= 0xDFFF ? kNotDecoded : u);
    }
  }
  // An odd last byte is a half unit.
  if (at < bytes.size()) out.push_back(kNotDecoded);
  return out;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// A SAUCE field: code page 437 bytes padded with spaces or 0x00.
std::string sauceField(std::string_view record, std::size_t at, std::size_t size) {
  std::string out;
  // A 0x00 ends the field. Control bytes become spaces, and each other byte becomes its code page
  // 437 character, appended as UTF-8.
  for (const char c : record.substr(at, size)) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0) break;
    utf8::append(out, b < 0x20 ? char32_t{' '} : cp437::kToUnicode[b]);
  }
  return trimmed(out);
}

bool isAsciiLetter(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// Where a code page 437 reading would better be Latin-1: a byte 0xE0 to
// 0xFF (Latin-1's small letters with accents; Greek and signs in code page
// 437) between two ASCII letters. The 1-based line of the first, or 0.
std::size_t latin1Hint(std::string_view bytes, unsigned char& which) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\n') ++line;
    // 0xF7 is skipped because in Latin-1 it is the division sign, not a letter. In "r\xE9sum" the
    // 0xE9 counts. Lines are counted by LF only.
    if (b >= 0xE0 && b != 0xF7 && i > 0 && i + 1 < bytes.size() &&
        isAsciiLetter(static_cast<unsigned char>(bytes[i - 1])) &&
        isAsciiLetter(static_cast<unsigned char>(bytes[i + 1]))) {
      which = b;
      return line;
    }
  }
  return 0;
}

}  // namespace

bool isIntroFormat(std::string_view source) {
  std::string utf8;
  // A UTF-16 source is turned into UTF-8 first, dropping what does not decode; the rest of the
  // scan works on bytes.
  if (source.substr(0, 2) == "\xFF\xFE" || source.substr(0, 2) == "\xFE\xFF") {
    for (const char32_t cp : fromUtf16(source.substr(2), source[0] == '\xFE')) {
      if (cp != kNotDecoded) utf8::append(utf8, cp);
    }
    source = utf8;
  }
  std::size_t end = source.size();
  // Lines are walked from the end backwards. Each separator, including both halves of CR LF,
  // yields an empty line that the loop skips.
  while (end > 0) {
    std::size_t start = source.find_last_of("\r\n", end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = source.substr(start, end - start);
    end = start == 0 ? 0 : start - 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\x1A')) line.remove_suffix(1);
    if (line.empty() || line == "@" || line.substr(0, 2) == "@ ") continue;
    // The first line that is neither empty nor a comment decides: "@end" alone, or "@end" followed
    // by a space.
    return line.substr(0, 4) == "@end" && (line.size() == 4 || line[4] == ' ');
  }
  return false;
}

std::optional<TextEncoding> textEncodingNamed(std::string_view name) {
  if (name == "cp437") return TextEncoding::kCp437;
  if (name == "utf-8") return TextEncoding::kUtf8;
  if (name == "utf-16") return TextEncoding::kUtf16;
  if (name == "latin-1") return TextEncoding::kLatin1;
  return std::nullopt;
}

std::optional<Sauce> readSauce(std::string_view bytes) {
  // The record is the last 128 bytes and must start with "SAUCE00"; any other ending gives no
  // record.
  if (bytes.size() < kSauceBytes) return std::nullopt;
  const std::string_view record = bytes.substr(bytes.size() - kSauceBytes);
  if (record.substr(0, 7) != "SAUCE00") return std::nullopt;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(record[at]); };
  const auto word = [&](std::size_t at) { return static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8); };
  Sauce sauce{sauceField(record, 7, 35), sauceField(record, 42, 20), sauceField(record, 62, 20)};
  // File size is a 32-bit little-endian value made of the two words at offsets 90 and 92.
  sauce.fileSize = word(90) | std::uint32_t{word(92)} << 16;
  sauce.dataType = byte(94);
  sauce.fileType = byte(95);
  sauce.tInfo1 = word(96);
  sauce.tInfo2 = word(98);
  sauce.tFlags = byte(105);
  return sauce;
}

std::size_t sauceStart(std::string_view bytes) {
  if (!readSauce(bytes)) return bytes.size();
  std::size_t end = bytes.size() - kSauceBytes;
  const std::size_t comments = static_cast<unsigned char>(bytes[end + 104]);
  // Two comment lines give 5 + 2 × 64 = 133 bytes before the record. If "COMNT" is not found
  // there, only the record itself is cut.
  const std::size_t block = 5 + comments * kCommentLineBytes;
  if (comments > 0 && end >= block && bytes.substr(end - block, 5) == "COMNT") end -= block;
  return end;
}

PlainText convertPlainText(std::string_view source, const std::string& file, const PlainTextOptions& options) {
  PlainText result;
  result.sauce = readSauce(source);
  source = source.substr(0, sauceStart(source));
  const auto refuse = [&](const std::string& rule) -> void { throw SourceError(file, 0, 0, rule); };
  // Empty input, or one holding only a SAUCE record, is refused as a whole-file error with column
  // 0.
  if (source.empty()) refuse(result.sauce ? "holds no text, only a SAUCE record" : "the file is empty");

  // The encoding: as asked, or guessed.
  TextEncoding encoding = options.encoding;
  const bool utf16Mark = source.substr(0, 2) == "\xFF\xFE" || source.substr(0, 2) == "\xFE\xFF";
  // In a file of bytes a DOS end-of-file byte ends the text before the
  // encoding is guessed: what follows it is not text.
  if (encoding != TextEncoding::kUtf16 && !(encoding == TextEncoding::kGuess && utf16Mark)) {
    // Without a 0x1A, find gives npos and substr keeps everything.
    source = source.substr(0, source.find('\x1A'));
    if (source.empty()) refuse("holds no text before its end-of-file byte (0x1A)");
  }
  const bool utf8Mark = source.substr(0, 3) == "\xEF\xBB\xBF";
  if (encoding == TextEncoding::kGuess) {
    // A UTF-16 mark wins; then a UTF-8 mark or valid UTF-8; anything else is code page 437.
    encoding = utf16Mark                ? TextEncoding::kUtf16
               : utf8Mark || isUtf8(source) ? TextEncoding::kUtf8
                                        : TextEncoding::kCp437;
    if (encoding == TextEncoding::kCp437) {
      unsigned char byte = 0;
      // The Latin-1 hint is given only when code page 437 was guessed, never when it was asked
      // for.
      if (const std::size_t line = latin1Hint(source, byte)) {
        result.notes.push_back(file + ": note: read as code page 437 bytes; byte " + hex(byte, 2) + " between letters (line " +
                               number(line) + ") is '" + utf8::encode(byte) + "' in Latin-1: if the text is Latin-1, give --encoding latin-1");
      }
    }
  }
  std::vector<char32_t> text;
  switch (encoding) {
    case TextEncoding::kUtf16: {
      // Without a mark, UTF-16 is read little-endian.
      const bool big = source.substr(0, 2) == "\xFE\xFF";
      text = fromUtf16(utf16Mark ? source.substr(2) : source, big);
      if (std::find(text.begin(), text.end(), kNotDecoded) != text.end()) refuse("invalid UTF-16: a surrogate without its partner, or an odd number of bytes");
      break;
    }
    case TextEncoding::kUtf8:
      // Bad UTF-8 is not refused here; each kNotDecoded stays in the text and is reported with its
      // line and column in the row loop.
      text = fromUtf8(utf8Mark ? source.substr(3) : source);
      break;
    case TextEncoding::kLatin1:
      for (const char c : source) text.push_back(static_cast<unsigned char>(c));
      break;
    // Control bytes and 0x7F keep their own value, so glyphOf can show 0x01 to 0x1F as their
    // glyphs; a 0x00 stays 0 for the check below.
    default:
      for (const char c : source) {
        const auto b = static_cast<unsigned char>(c);
        text.push_back(b < 0x20 || b == 0x7F ? char32_t{b} : cp437::kToUnicode[b]);
      }
  }
  // A DOS end-of-file byte ends the text.
  text.erase(std::find(text.begin(), text.end(), kEndOfFile), text.end());
  if (text.empty()) refuse("holds no text before its end-of-file byte (0x1A)");

  // No text: 0x00, or control characters where a text has few.
  std::size_t controls = 0;
  for (const char32_t cp : text) {
    if (cp == 0) refuse("not text: it holds 0x00 bytes (a binary file, or UTF-16 without its byte order mark?)");
    // Tab, LF, CR, form feed and ESC do not count as controls. With 100 characters, 25 controls
    // pass (100 > 100 is false) and 26 are refused.
    if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r' && cp != 0x0C && cp != 0x1B) ++controls;
  }
  if (controls * 4 > text.size()) {
    refuse("not text: " + number(controls) + " of its " + number(text.size()) + " characters are control characters");
  }

  // Lines to rows.
  std::size_t cut = 0, firstCut = 0, missing = 0, rowsLeft = 0, firstMissingLine = 0, firstMissingColumn = 0;
  char32_t firstMissing = 0;
  std::size_t rows = 0;
  std::vector<std::uint8_t> row;
  std::size_t line = 1;
  // Past kMaxRows, strict mode throws at the current line; otherwise the extra rows are only
  // counted for the note. Each kept row is padded with spaces to 80 bytes.
  const auto addRow = [&](std::span<const std::uint8_t> bytes) {
    if (rows == kMaxRows) {
      if (options.strict) {
        throw SourceError(file, static_cast<int>(line), 1,
                          "the document grows past " + number(kMaxRows) + " rows of 80 columns, what drift holds");
      }
      ++rowsLeft;
      return;
    }
    ++rows;
    result.document.insert(result.document.end(), bytes.begin(), bytes.end());
    result.document.resize(rows * kRowColumns, ' ');
  };
  // A blank line still yields one blank row, because the do-while runs once with take = 0. With
  // wrap, a 170-column row becomes rows of 80, 80 and 10. `line` counts source lines, which is
  // what error messages report.
  const auto endLine = [&] {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (row.size() > kRowColumns) {
      if (options.strict) throw SourceError(file, static_cast<int>(line), 81, "row is wider than 80 columns");
      if (!options.wrap) {
        if (cut++ == 0) firstCut = line;
        // Without wrap, a cut line is truncated to 80 columns and the first such line is recorded.
        row.resize(kRowColumns);
      }
    }
    std::size_t from = 0;
    do {
      const std::size_t take = std::min(kRowColumns, row.size() - from);
      addRow(std::span<const std::uint8_t>(row.data() + from, take));
      from += take;
    } while (from < row.size());
    row.clear();
    ++line;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t cp = text[i];
    if (cp == '\r' || cp == '\n') {
      // CR LF, a lone CR and a lone LF each end one line.
      if (cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      endLine();
      continue;
    }
    if (cp == '\t') {
      // A tab pads to the next multiple of 8: column count 5 becomes 8, and 8 becomes 16.
      row.resize((row.size() / 8 + 1) * 8, ' ');
      continue;
    }
    if (cp == kNotDecoded) {
      // The column is the row's cell count plus one, taken after tab expansion.
      throw SourceError(file, static_cast<int>(line), static_cast<int>(row.size()) + 1,
                        "invalid UTF-8 (give --encoding cp437 or latin-1 for a file of single bytes)");
    }
    const std::optional<std::uint8_t> glyph = glyphOf(cp);
    if (!glyph) {
      if (options.strict) {
        throw SourceError(file, static_cast<int>(line), static_cast<int>(row.size()) + 1,
                          "character " + hex(cp, 4) + " is not in code page 437");
      }
      if (missing++ == 0) firstMissing = cp, firstMissingLine = line, firstMissingColumn = row.size() + 1;
    }
    // In loose mode a missing character is shown as '?' and only the first one is kept for the
    // note.
    row.push_back(glyph.value_or('?'));
  }
  // A last line with no line break still becomes a row; a final line break adds no empty row.
  if (!row.empty()) endLine();

  if (missing > 0) {
    result.notes.push_back(file + ": note: " + number(missing) + " character(s) that code page 437 lacks are shown as '?', the first " +
                           hex(firstMissing, 4) + " at line " + number(firstMissingLine) + " column " + number(firstMissingColumn));
  }
  if (cut > 0) {
    result.notes.push_back(file + ": note: " + number(cut) + " line(s) wider than 80 columns are cut, the first line " +
                           number(firstCut) + " (--wrap wraps them at 80 instead)");
  }
  std::size_t escapes = 0;
  // Counts ESC followed by '[' in the decoded text, including pairs that fell after the 433rd row.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) escapes += text[i] == 0x1B && text[i + 1] == '[';
  if (escapes > 0) {
    result.notes.push_back(file + ": note: " + number(escapes) +
                           " ANSI escape sequence(s) (ESC[) are shown as characters: drift reads coloured art from a "
                           "file named .ans, or one whose SAUCE record says ANSi");
  }
  if (rowsLeft > 0) {
    result.notes.push_back(file + ": note: the document is shown up to row " + number(kMaxRows) + ", the most drift holds; " +
                           number(rowsLeft) + " row(s) after it are left out");
  }
  return result;
}

}  // namespace drift::docconv
