#include "docconv.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "cp437.h"
#include "utf8.h"

namespace drift::docconv {

namespace {

std::string formatWhere(const std::string& file, int line, int column) {
  std::string where = file;
  if (line > 0) {
    where += ':';
    where += std::to_string(line);
  }
  if (line > 0 && column > 0) {
    where += ':';
    where += std::to_string(column);
  }
  return where;
}

std::string hexCodePoint(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

std::string hexByte(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}


// One source line, decoded. Columns are 1-based indexes into `chars`.
struct Line {
  int number = 0;
  std::vector<char32_t> chars;
};

// Decodes the UTF-8 of one line (without its line end). Every fault is
// reported at the column where the offending character starts.
std::vector<char32_t> decodeUtf8(std::string_view bytes, const std::string& file, int lineNo) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  auto fail = [&](const std::string& what) -> void {
    throw SourceError(file, lineNo, static_cast<int>(out.size()) + 1, "invalid UTF-8: " + what);
  };
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int extra;
    char32_t cp;
    char32_t minimum;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      extra = 1, cp = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      extra = 2, cp = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      extra = 3, cp = b0 & 0x07, minimum = 0x10000;
    } else if (b0 >= 0x80 && b0 <= 0xBF) {
      fail("byte " + hexByte(b0) + " continues a character that never started");
      return out;
    } else {
      fail("byte " + hexByte(b0) + " never occurs in UTF-8");
      return out;
    }
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= bytes.size()) fail("character cut short at the end of the line");
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) {
        fail("byte " + hexByte(b0) + " expects " + std::to_string(extra) +
             " continuation byte(s), found " + hexByte(b));
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum) fail("overlong encoding of " + hexCodePoint(cp));
    if (cp >= 0xD800 && cp <= 0xDFFF) fail("surrogate " + hexCodePoint(cp) + " is not a character");
    if (cp > 0x10FFFF) fail("code point beyond U+10FFFF");
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

// Code page 437 bytes taken as they are: each byte stands for the character
// its glyph shows (0x18 for U+2191 and so on). The bytes that are no glyph in
// a text file, 0x00, TAB and a CR that does not end a line, keep their own
// values so that toCp437 refuses them with their usual messages.
std::vector<char32_t> decodeCp437(std::string_view bytes) {
  std::vector<char32_t> out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(b == 0x00 || b == '\t' || b == '\r' ? char32_t{b} : cp437::kToUnicode[b]);
  }
  return out;
}

bool isUtf8(std::string_view bytes) {
  try {
    (void)decodeUtf8(bytes, {}, 0);
    return true;
  } catch (const SourceError&) {
    return false;
  }
}

// A source that starts with a UTF-16 byte order mark (FF FE little-endian,
// FE FF big-endian) is UTF-16 throughout: it becomes the same text in UTF-8,
// behind a UTF-8 byte order mark (which declares it UTF-8), so that every
// later rule and message is the one a UTF-8 file gets. A surrogate without
// its partner, or a last byte that is half a code unit, is a fault at its
// line and column (columns count characters). Anything else is left as it
// is: nullopt.
std::optional<std::string> fromUtf16(std::string_view source, const std::string& file) {
  const bool little = source.substr(0, 2) == "\xFF\xFE";
  if (!little && source.substr(0, 2) != "\xFE\xFF") return std::nullopt;
  const auto unit = [&](std::size_t at) -> char32_t {
    const auto first = static_cast<unsigned char>(source[at]);
    const auto second = static_cast<unsigned char>(source[at + 1]);
    return little ? char32_t(first | second << 8) : char32_t(first << 8 | second);
  };
  const auto isHigh = [](char32_t u) { return u >= 0xD800 && u <= 0xDBFF; };
  const auto isLow = [](char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
  std::string out = "\xEF\xBB\xBF";
  out.reserve(source.size() * 3 / 2);
  int line = 1;
  int column = 1;
  for (std::size_t at = 2; at < source.size();) {
    if (at + 1 == source.size()) {
      throw SourceError(file, line, column,
                        "UTF-16 text cut short: its last byte is half a character (the file has an odd "
                        "number of bytes)");
    }
    char32_t cp = unit(at);
    at += 2;
    if (isHigh(cp)) {
      if (at + 1 >= source.size() || !isLow(unit(at))) {
        throw SourceError(file, line, column,
                          "invalid UTF-16: high surrogate " + hexCodePoint(cp) +
                              " is not followed by a low surrogate");
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(at) - 0xDC00);
      at += 2;
    } else if (isLow(cp)) {
      throw SourceError(file, line, column,
                        "invalid UTF-16: low surrogate " + hexCodePoint(cp) + " without a high surrogate before it");
    }
    utf8::append(out, cp);
    if (cp == U'\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return out;
}

// UTF-16 saved without its byte order mark shows 0x00 in every other place of
// its first characters, which neither UTF-8 text nor code page 437 text has.
bool looksLikeUnmarkedUtf16(std::string_view source) {
  if (source.size() < 4) return false;
  const auto zero = [&](std::size_t at) { return source[at] == '\0'; };
  return (zero(1) && zero(3) && !zero(0) && !zero(2)) || (zero(0) && zero(2) && !zero(1) && !zero(3));
}

// Calls `each` with every line of the source (LF or CR LF ends a line),
// decoded, one at a time, and returns the number of lines. A CR anywhere else
// is refused here, before the line is classified: a file with CR line ends
// would otherwise read as one long line, and its "@end" (or a comment hiding
// the rest) would be misreported. A source that starts with a UTF-8 byte
// order mark declares itself UTF-8 and is read as UTF-8 only.
template <typename Each>
int forEachLine(std::string_view source, const std::string& file, Encoding encoding, Each&& each) {
  const bool bom = source.substr(0, 3) == "\xEF\xBB\xBF";
  const bool cp437 = encoding == Encoding::kCp437OrUtf8 && !bom && !isUtf8(source);
  if (bom) source.remove_prefix(3);
  int number = 0;
  while (!source.empty()) {
    std::size_t end = source.find('\n');
    std::string_view raw = source.substr(0, end);
    source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
    if (end != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    ++number;
    Line line{number, cp437 ? decodeCp437(raw) : decodeUtf8(raw, file, number)};
    const auto cr = std::find(line.chars.begin(), line.chars.end(), U'\r');
    if (cr != line.chars.end()) {
      throw SourceError(file, number, static_cast<int>(cr - line.chars.begin()) + 1,
                        "carriage return (U+000D) that does not end a line: lines end with LF or CR LF");
    }
    each(std::move(line));
  }
  return number;
}

// Maps the characters of a text line, from column `first` on, to code page
// 437 bytes. Trailing spaces are dropped.
std::vector<std::uint8_t> toCp437(const Line& line, std::size_t first, const std::string& file) {
  std::size_t end = line.chars.size();
  while (end > first && line.chars[end - 1] == U' ') --end;
  std::vector<std::uint8_t> out;
  for (std::size_t i = first; i < end; ++i) {
    const char32_t cp = line.chars[i];
    const int column = static_cast<int>(i) + 1;
    if (cp == 0) throw SourceError(file, line.number, column, "U+0000 (NUL) is not allowed");
    if (cp == U'\t') {
      throw SourceError(file, line.number, column,
                        "tab character (U+0009): tabs have no fixed width here, use spaces");
    }
    if (cp < 0x20 || cp == 0x7F) {
      throw SourceError(file, line.number, column,
                        "control character " + hexCodePoint(cp) + " is not allowed");
    }
    const auto byte = cp437::fromUnicode(cp);
    if (!byte) {
      std::string shown = (cp >= 0x80 && cp <= 0x9F) ? "" : " '" + utf8::encode(cp) + "'";
      throw SourceError(file, line.number, column,
                        "character " + hexCodePoint(cp) + shown + " is not in code page 437");
    }
    out.push_back(*byte);
  }
  return out;
}

enum class Kind { kText, kComment, kEnd };

struct Classified {
  Kind kind;
  std::size_t textStart = 0;       // kText: first column (0-based) of the text
  std::optional<int> endArgument;  // kEnd: "@end N"
  int argumentColumn = 0;          // kEnd: where N starts (1-based)
};

bool isBlank(const Line& line) {
  return std::all_of(line.chars.begin(), line.chars.end(), [](char32_t c) { return c == U' '; });
}

Classified classify(const Line& line, const std::string& file) {
  const auto& c = line.chars;
  if (c.empty() || c[0] != U'@') return {Kind::kText, 0, {}};
  if (c.size() == 1 || c[1] == U' ') return {Kind::kComment, 0, {}};
  if (c[1] == U'@') return {Kind::kText, 1, {}};
  std::size_t nameEnd = 1;
  while (nameEnd < c.size() && c[nameEnd] != U' ') ++nameEnd;
  const std::u32string name(c.begin() + 1, c.begin() + nameEnd);
  if (name != U"end") {
    // The name as text, its control characters as code points and at most
    // 20 characters of it: a binary file makes no unreadable message.
    std::string shown;
    for (std::size_t k = 0; k < name.size() && k < 20; ++k) {
      const char32_t ch = name[k];
      if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) {
        shown += '<';
        shown += hexCodePoint(ch);
        shown += '>';
      } else {
        shown += utf8::encode(ch);
      }
    }
    if (name.size() > 20) shown += "...";
    throw SourceError(file, line.number, 1,
                      "unknown directive '@" + shown +
                          "' (write '@@' for a text line that starts with '@')");
  }
  // "@end", optionally followed by spaces and a number, then only spaces.
  std::size_t i = nameEnd;
  while (i < c.size() && c[i] == U' ') ++i;
  if (i == c.size()) return {Kind::kEnd, 0, {}};
  const std::size_t numberStart = i;
  int value = 0;
  while (i < c.size() && c[i] >= U'0' && c[i] <= U'9' && value <= 1000) {
    value = value * 10 + static_cast<int>(c[i] - U'0');
    ++i;
  }
  std::size_t rest = i;
  while (rest < c.size() && c[rest] == U' ') ++rest;
  if (i == numberStart || rest != c.size()) {
    const std::size_t bad = i == numberStart ? numberStart : (rest < c.size() ? rest : i);
    throw SourceError(file, line.number, static_cast<int>(bad) + 1,
                      "'@end' takes nothing or a last-row width (a number from 1 to 80)");
  }
  return {Kind::kEnd, 0, value, static_cast<int>(numberStart) + 1};
}

// The text lines of a source up to its "@end"; checks what follows it.
struct Body {
  std::vector<Line> text;  // with the directive prefix already removed
  std::vector<std::size_t> firstColumn;
  int endLine = 0;
  std::optional<int> endArgument;
  int argumentColumn = 0;
};

// Keeps the first `keep` text lines: the callers refuse a source with more
// (a document past its cap, a fourth message line) at the first one past
// what they take, and a huge source costs no more than one line at a time.
Body readBody(std::string_view source, const std::string& file, Encoding encoding, std::size_t keep) {
  const std::optional<std::string> utf8 = fromUtf16(source, file);
  if (utf8) {
    source = *utf8;
  } else if (looksLikeUnmarkedUtf16(source)) {
    throw SourceError(file, 1, 1,
                      "the file looks like UTF-16 without a byte order mark (0x00 in every other byte): "
                      "save it as UTF-8, or as UTF-16 with its byte order mark");
  }
  Body body;
  bool ended = false;
  const int count = forEachLine(source, file, encoding, [&](Line&& line) {
    if (ended) {
      if (isBlank(line)) return;
      const Classified k = classify(line, file);
      if (k.kind == Kind::kComment) return;
      throw SourceError(file, line.number, 1,
                        k.kind == Kind::kEnd ? "a second '@end'"
                                             : "text after '@end' (only comments may follow it)");
    }
    const Classified k = classify(line, file);
    if (k.kind == Kind::kComment) return;
    if (k.kind == Kind::kEnd) {
      ended = true;
      body.endLine = line.number;
      body.endArgument = k.endArgument;
      body.argumentColumn = k.argumentColumn;
      return;
    }
    if (body.text.size() == keep) return;
    body.text.push_back(std::move(line));
    body.firstColumn.push_back(k.textStart);
  });
  if (!ended) {
    const int after = count + 1;
    throw SourceError(file, after, 1,
                      "missing '@end' line: the text must be closed by '@end' (is the file cut "
                      "short?)");
  }
  return body;
}

}  // namespace

SourceError::SourceError(std::string file, int line, int column, std::string rule)
    : std::runtime_error(formatWhere(file, line, column) + ": error: " + rule),
      file_(std::move(file)),
      line_(line),
      column_(column),
      rule_(std::move(rule)) {}

std::vector<std::uint8_t> convertMessage(std::string_view source, const std::string& file, Encoding encoding) {
  const Body body = readBody(source, file, encoding, 4);
  if (body.endArgument) {
    throw SourceError(file, body.endLine, body.argumentColumn,
                      "'@end' takes no width in the message");
  }
  if (body.text.size() > 3) {
    throw SourceError(file, body.text[3].number, 1,
                      "a fourth message line: the exit message has exactly three lines");
  }
  if (body.text.size() < 3) {
    throw SourceError(file, body.endLine, 1,
                      "the exit message has " + std::to_string(body.text.size()) +
                          " line(s); it needs exactly three");
  }
  std::vector<std::vector<std::uint8_t>> texts;
  std::size_t total = 0;
  for (std::size_t n = 0; n < 3; ++n) {
    const Line& line = body.text[n];
    const std::size_t first = body.firstColumn[n];
    std::vector<std::uint8_t> text = toCp437(line, first, file);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const int column = static_cast<int>(first + i) + 1;
      if (text[i] < 0x20 || text[i] == 0x7F) {
        throw SourceError(file, line.number, column,
                          "byte " + hexByte(text[i]) + " ('" + utf8::encode(cp437::kToUnicode[text[i]]) +
                              "') in the message: DOS's console acts on control bytes instead of showing "
                              "them; the message holds printable characters only");
      }
      if (text[i] == '$') {
        throw SourceError(file, line.number, column,
                          "'$' ends a DOS message string; it may not appear in the message");
      }
      if (i == kMessageLineColumns) {
        throw SourceError(file, line.number, column,
                          "message line is wider than 79 columns (an 80-column line followed "
                          "by CR LF leaves a blank line on the console)");
      }
      if (total + i == viewer::kMessageTextBytes) {
        throw SourceError(file, line.number, column,
                          "the message text is longer than 85 bytes: three lines, each with CR "
                          "LF, then '$' and CR LF must fit the 94-byte exit message region");
      }
    }
    total += text.size();
    texts.push_back(std::move(text));
  }
  // Make up the shortfall with trailing spaces, from the last line backwards.
  std::size_t missing = viewer::kMessageTextBytes - total;
  for (std::size_t n = 3; n-- > 0 && missing > 0;) {
    const std::size_t room = kMessageLineColumns - texts[n].size();
    const std::size_t add = std::min(room, missing);
    texts[n].insert(texts[n].end(), add, ' ');
    missing -= add;
  }
  std::vector<std::uint8_t> region;
  for (const auto& text : texts) {
    region.insert(region.end(), text.begin(), text.end());
    region.push_back('\r');
    region.push_back('\n');
  }
  region.push_back('$');
  region.push_back('\r');
  region.push_back('\n');
  return region;
}

Document convertDocument(std::string_view source, const std::string& file, Encoding encoding) {
  // One row past the most the cap allows is refused at its line.
  const Body body = readBody(source, file, encoding, kMaxDocumentBytes / kRowColumns + 2);
  if (body.endArgument && (*body.endArgument < 1 || *body.endArgument > int(kRowColumns))) {
    throw SourceError(file, body.endLine, body.argumentColumn,
                      "the last-row width after '@end' must be from 1 to 80");
  }
  if (body.endArgument && body.text.empty()) {
    throw SourceError(file, body.endLine, 1,
                      "'@end " + std::to_string(*body.endArgument) +
                          "' sets the width of the last row, but there are no rows");
  }
  Document doc;
  doc.endLine = body.endLine;
  for (std::size_t n = 0; n < body.text.size(); ++n) {
    const Line& line = body.text[n];
    const std::size_t first = body.firstColumn[n];
    const bool last = n + 1 == body.text.size();
    const std::size_t width =
        last && body.endArgument ? static_cast<std::size_t>(*body.endArgument) : kRowColumns;
    std::vector<std::uint8_t> row = toCp437(line, first, file);
    if (row.size() > width) {
      const int column = static_cast<int>(first + width) + 1;
      if (width == kRowColumns) {
        throw SourceError(file, line.number, column, "row is wider than 80 columns");
      }
      throw SourceError(file, line.number, column,
                        "the last row is " + std::to_string(width) + " column(s) wide ('@end " +
                            std::to_string(width) + "' on line " + std::to_string(body.endLine) +
                            ") but has text here");
    }
    if (doc.bytes.size() + width > kMaxDocumentBytes) {
      throw SourceError(file, line.number, 1,
                        "the document grows past " + std::to_string(kMaxDocumentBytes) +
                            " bytes (" + std::to_string(kMaxDocumentBytes / kRowColumns) +
                            " full rows and a last row of " +
                            std::to_string(kMaxDocumentBytes % kRowColumns) +
                            "): the viewer's window offset is a signed 16-bit value, and a "
                            "longer document puts its bottom limit past " +
                            std::to_string(kMaxBottomLimit) + ", the last multiple of 80 below "
                            "32768");
    }
    row.resize(width, ' ');
    doc.bytes.insert(doc.bytes.end(), row.begin(), row.end());
  }
  return doc;
}

std::vector<std::uint8_t> assembleBlock(const std::vector<std::uint8_t>& message,
                                        const std::vector<std::uint8_t>& document) {
  std::vector<std::uint8_t> block(message);
  block.insert(block.end(), document.begin(), document.end());
  block.push_back(0x00);
  block.insert(block.end(), 2 * kRowColumns, ' ');
  return block;
}

namespace {

// The message region's rule, shared by both kinds.
std::string checkMessageRegion(std::span<const std::uint8_t> block) {
  using viewer::kMessageDollar;
  using viewer::kMessageRegionSize;
  const auto dollar = std::find(block.begin(), block.begin() + kMessageDollar + 1, '$') - block.begin();
  if (dollar != kMessageDollar || block[kMessageDollar + 1] != '\r' || block[kMessageDollar + 2] != '\n') {
    return "the document block's exit message region (bytes 0 to " + std::to_string(kMessageRegionSize - 1) +
           ") does not end with '$', CR, LF at byte " + std::to_string(kMessageDollar);
  }
  return {};
}

}  // namespace

std::string checkBlock(std::span<const std::uint8_t> block) {
  using viewer::kMessageRegionSize;
  const std::size_t least = kMessageRegionSize + kTrailerSize;
  if (block.size() < least || block.size() > least + kMaxDocumentBytes) {
    return "the document block has " + std::to_string(block.size()) + " bytes; it must have from " +
           std::to_string(least) + " to " + std::to_string(least + kMaxDocumentBytes);
  }
  if (std::string fault = checkMessageRegion(block); !fault.empty()) return fault;
  const std::size_t end = block.size() - kTrailerSize;
  for (std::size_t at = kMessageRegionSize; at < end; ++at) {
    if (block[at] == 0) return "the document block's document holds a 0x00 byte at " + std::to_string(at);
  }
  if (block[end] != 0) return "the document block has no 0x00 terminator at byte " + std::to_string(end);
  for (std::size_t at = end + 1; at < block.size(); ++at) {
    if (block[at] != ' ') return "the document block does not end with two blank rows (byte " + std::to_string(at) + ")";
  }
  return {};
}

std::vector<std::uint8_t> assembleColourBlock(const std::vector<std::uint8_t>& message,
                                              const std::vector<std::uint8_t>& cells) {
  std::vector<std::uint8_t> block(message);
  block.insert(block.end(), cells.begin(), cells.end());
  const std::size_t rowBytes = viewer::kColourRowBytes;
  const std::size_t filled = (cells.size() + rowBytes - 1) / rowBytes * rowBytes + viewer::kColourTrailerBytes;
  for (std::size_t at = cells.size(); at < filled; at += viewer::kCellBytes) {
    block.push_back(' ');
    block.push_back(viewer::kColourBlankAttribute);
  }
  return block;
}

std::string checkColourBlock(std::span<const std::uint8_t> block) {
  const std::size_t least = viewer::kMessageRegionSize + viewer::kColourTrailerBytes;
  const std::size_t most = least + kMaxColourRows * viewer::kColourRowBytes;
  if (block.size() < least || block.size() > most || (block.size() - least) % viewer::kColourRowBytes != 0) {
    return "the coloured document block has " + std::to_string(block.size()) + " bytes; it must have " +
           std::to_string(least) + " and whole rows of " + std::to_string(viewer::kColourRowBytes) +
           " bytes, at most " + std::to_string(most);
  }
  if (std::string fault = checkMessageRegion(block); !fault.empty()) return fault;
  for (std::size_t at = block.size() - viewer::kColourTrailerBytes; at < block.size(); at += viewer::kCellBytes) {
    if (block[at] != ' ' || block[at + 1] != viewer::kColourBlankAttribute) {
      return "the coloured document block does not end with two rows of blank cells (byte " + std::to_string(at) + ")";
    }
  }
  return {};
}

std::string checkFormat(viewer::DocumentFormat format) {
  if (format.kind > viewer::kColourDocument) return "unknown document kind " + std::to_string(format.kind);
  if (format.kind == viewer::kPlainDocument && format.flags != 0) {
    return "a plain document has no flags (" + std::to_string(format.flags) + " given)";
  }
  if ((format.flags & ~viewer::kIceColours) != 0) return "unknown document flags " + std::to_string(format.flags);
  return {};
}

std::string checkBlockOf(std::span<const std::uint8_t> block, viewer::DocumentFormat format) {
  if (std::string fault = checkFormat(format); !fault.empty()) return fault;
  return format.kind == viewer::kColourDocument ? checkColourBlock(block) : checkBlock(block);
}

std::string renderCpp(const std::vector<std::uint8_t>& block, std::size_t documentBytes,
                      std::string_view messageFile, std::string_view documentFile) {
  std::string out;
  out += "// Made by mkdocblock from ";
  out += messageFile;
  out += " and ";
  out += documentFile;
  out +=
      ". Do not edit: edit those\n"
      "// sources instead. Layout: see document_block.h.\n"
      "#include <stdint.h>\n"
      "\n"
      "#include \"document_block.h\"\n"
      "\n"
      "namespace viewer {\n"
      "\n";
  out += "alignas(2) const uint8_t documentBlock[" + std::to_string(block.size()) + "] = {\n";
  const std::size_t docStart = viewer::kMessageRegionSize;
  const std::size_t docEnd = docStart + documentBytes;
  auto emit = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; i += 16) {
      out += "   ";
      for (std::size_t j = i; j < std::min(to, i + 16); ++j) {
        out += ' ';
        out += hexByte(block[j]);
        out += ',';
      }
      out += '\n';
    }
  };
  out += "    // exit message region\n";
  emit(0, std::min(docStart, block.size()));
  for (std::size_t row = 0; docStart + row * kRowColumns < docEnd; ++row) {
    const std::size_t from = docStart + row * kRowColumns;
    out += "    // document row " + std::to_string(row) + "\n";
    emit(from, std::min(docEnd, from + kRowColumns));
  }
  out += "    // terminator, two blank rows\n";
  emit(std::min(docEnd, block.size()), block.size());
  out += "};\n";
  out += "const uint16_t documentBlockSize = " + std::to_string(block.size()) + ";\n";
  out += "\n}  // namespace viewer\n";
  return out;
}

}  // namespace drift::docconv
