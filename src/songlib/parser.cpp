// The song source reader: one line at a time, every fault collected with its
// line and column; a faulty line is skipped and reading goes on.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cp437.h"
#include "files.h"
#include "instrument_bank.h"
#include "utf8.h"
#include "song_image.h"
#include "songlib.h"
#include "text.h"

namespace drift::song {

// Joins the diagnostic's line and column as "line:column" and hands them, with the file and
// message, to files::fault for the final text.
std::string formatDiagnostic(std::string_view file, const Diagnostic& d) {
  return files::fault(file, std::to_string(d.pos.line) + ':' + std::to_string(d.pos.column), d.message);
}

// A song source is text. Empty input, input that opens with the gzip magic bytes 1F 8B, and input
// holding any byte 0x00..0x02 are all refused.
bool isSongSource(std::span<const std::uint8_t> bytes) {
  const bool gzip = bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
  return !bytes.empty() && !gzip && std::none_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b <= 0x02; });
}

// Decides whether text looks like a song source at all. A UTF-8 BOM is skipped, then blank space
// and whole '#' comment lines, and the first word must be exactly "drift-song".
bool beginsAsSource(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (;;) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    text.remove_prefix(start);
    // Only a line whose first non-blank character is '#' is skipped as a comment; anything else is
    // the first real item.
    if (text.front() != '#') break;
    const std::size_t end = text.find('\n');
    // A comment with no newline after it runs to the end of the text, so no keyword can follow.
    if (end == std::string_view::npos) return false;
    // Keeps the '\n' at the front; the next find_first_not_of steps over it.
    text.remove_prefix(end);
  }
  // The word must end there. "drift-song 1" and "drift-song#x" pass, while "drift-songs" fails.
  constexpr std::string_view kWord = "drift-song";
  return text.starts_with(kWord) &&
         (text.size() == kWord.size() || std::string_view(" \t\r\n#").find(text[kWord.size()]) != std::string_view::npos);
}

// Formats each diagnostic. When the text does not even begin as a source, only the first message
// is returned, since the rest would mostly be noise from reading non-source text. No errors give
// an empty list.
std::vector<std::string> sourceErrors(std::string_view file, std::string_view text,
                                      const std::vector<Diagnostic>& errors) {
  std::vector<std::string> messages;
  const bool source = beginsAsSource(text);
  for (const Diagnostic& d : errors) {
    messages.push_back(formatDiagnostic(file, d));
    if (!source) break;
  }
  return messages;
}

namespace {

// Limits from the player's format. Positions and tracks take the player's constants, and pattern
// numbers go up to 255.
constexpr std::size_t kMaxPositions = player::kOrderListSize;
constexpr std::size_t kMaxPatterns = 256;
constexpr std::size_t kMaxTracks = player::kTrackNumberLimit;
// The most items (words, quoted texts, bars) a line can need: 'order' and
// its 138 positions.
constexpr std::size_t kMaxLineItems = 1 + kMaxPositions;
// The longest item a line can need is an order-tail text of 137 bytes, each
// written \xNN: 548 characters.
constexpr std::size_t kMaxItemChars = 1024;
// How much of an item a message quotes.
constexpr std::size_t kQuotedChars = 40;


// Writes a character as it appears in messages: 0x7F gives "U+007F", and code points above 0xFFFF
// take more digits.
std::string codePoint(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// Returns the value of one hex digit of either case, or -1. number() also uses it for decimal
// digits by rejecting values of the base or more.
int hexDigit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// One item of a line. Column is counted in characters (code points) from 1, not in bytes, as
// tokenize advances it.
struct Token {
  enum Kind { Word, String, Bar } kind;
  std::u32string cps;  // a string's text without the quotes
  std::string text;    // UTF-8, for messages and keyword matching
  std::uint32_t line;
  std::uint32_t column;
  SourcePos pos() const { return {line, column}; }
  // The +1 skips the opening quote. i indexes cps, so it matches tokenize's character columns.
  SourcePos posAt(std::size_t i) const {  // of character i of a string's text
    return {line, column + 1 + static_cast<std::uint32_t>(i)};
  }
};

// A number: decimal, or hexadecimal after 0x. Values beyond 2^24 come back
// as 2^24 so that range checks fail without overflow.
std::optional<std::uint32_t> number(std::string_view s) {
  // "0x" alone is too short for the hex prefix. It is read as decimal and fails on 'x'.
  std::uint32_t v = 0;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    const int d = hexDigit(static_cast<unsigned char>(c));
    if (d < 0 || d >= base) return std::nullopt;
    // The clamp keeps v at or below 2^24, so v * 16 + 15 never overflows 32 bits. For example,
    // "99999999" stops growing at 16777216 and any range check under that then fails.
    v = std::min<std::uint32_t>(v * base + d, 1u << 24);
  }
  return v;
}

// Zero-pads to two digits for row numbers in messages: 7 gives "07", and 63 stays "63".
std::string twoDigits(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// The text as a message shows it: at most kQuotedChars characters, then "...".
std::string clip(std::string_view s) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the limit is
    // in characters and a cut never splits one.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // The cut falls at the lead byte of character 41, so 40 characters are kept plus "...". A text
    // of exactly 40 characters is returned whole.
    if (chars++ == kQuotedChars) return std::string(s.substr(0, i)) + "...";
  }
  return std::string(s);
}

// Messages show an item's text clipped and in single quotes. For a quoted string this is its inner
// text, without the double quotes.
std::string quoted(const Token& t) {
  std::string out = "'";
  out += clip(t.text);
  out += '\'';
  return out;
}

// Reads the whole text in one run(). Lines are tokenized and then dispatched by statement().
// block_ and draft_ carry an instrument, grid or track block across the lines that follow its
// opening line, and endBlock() closes it when another statement or the end of the file comes.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Line numbers start at 1. The loop also runs once for an empty text, and once more for the
  // empty piece after a final '\n'.
  ParseResult run() {
    std::size_t start = 0;
    std::uint32_t lineNo = 0;
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
    if (text_.substr(0, 2) == "\xFF\xFE" || text_.substr(0, 2) == "\xFE\xFF") {
      error({1, 1}, "the file is UTF-16 (it starts with the byte order mark " +
                        std::string(text_[0] == '\xFF' ? "FF FE" : "FE FF") +
                        "); a song source is UTF-8");
      // npos keeps the line loop from running, so nothing of a UTF-16 file is read. Since errors
      // is not empty, the "file is empty" message is not added either.
      start = std::string_view::npos;
    }
    // stopped_ is set once the error limit is reached, and reading ends at that line.
    while (start <= text_.size() && !stopped_) {
      std::size_t end = text_.find('\n', start);
      if (end == std::string_view::npos) end = text_.size();
      std::string_view line = text_.substr(start, end - start);
      // A CR just before the LF is dropped. Any other CR on the line is refused by decodeAt.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++lineNo;
      std::vector<Token> tokens;
      std::optional<SourcePos> cut;
      const bool read = tokenize(line, lineNo, tokens, cut);
      // count() reads this flag while the statement runs, to say "over N" items.
      lineCut_ = cut.has_value();
      if (read && !tokens.empty()) {
        const std::size_t errorsBefore = result_.errors.size();
        statement(tokens);
        // The statement names the excess when it counts its items; when it
        // does not, the line is still refused.
        if (cut && result_.errors.size() == errorsBefore) {
          error(tokens[kMaxLineItems].pos(),
                "a line holds at most " + std::to_string(kMaxLineItems) +
                    " items (words, quoted texts and bars); no statement needs more");
        }
      }
      // After the last line, end is the text's size, so start passes it and the loop ends.
      start = end + 1;
    }
    if (!stopped_) {
      // Closes a block still open at the end of the file. An instrument on the last lines is
      // checked here.
      endBlock();
      // A file whose lines all failed to read has said why already.
      if (!sawStatement_ && result_.errors.empty()) {
        error({1, 1}, "the file is empty: a song source starts with 'drift-song 1'");
      }
    }
    // Errors are not raised in line order; endInstrument, for one, reports at the instrument's
    // line after its fields have been read. The sort orders them by position, and stable_sort
    // keeps the order in which errors at one position were raised.
    std::stable_sort(result_.errors.begin(), result_.errors.end(),
                     [](const Diagnostic& a, const Diagnostic& b) {
                       return a.pos.line != b.pos.line ? a.pos.line < b.pos.line
                                                       : a.pos.column < b.pos.column;
                     });
    return std::move(result_);
  }

 private:
  // Skip: the lines of a block whose first line was refused.
  enum class Block { None, Instrument, Grid, Track, Skip };

  // The instrument being read, until a line that is not one of its fields.
  struct InstrumentDraft {
    std::size_t index = 0;
    std::optional<SourcePos> mod, car, feedback, connection, regs, bank;
    std::array<std::uint8_t, 5> modRegs{}, carRegs{};
    std::uint8_t feedbackValue = 0;
    bool additive = false;
    std::size_t errorsBefore = 0;  // a faulty line already said what is wrong
  };

  // Once the limit is reached, the next error is replaced by a single "too many errors" entry and
  // all later ones are dropped. The list therefore holds at most kMaxErrors + 1 entries.
  void error(SourcePos pos, std::string message) {
    if (stopped_) return;
    if (result_.errors.size() >= kMaxErrors) {
      result_.errors.push_back({pos, "too many errors; reading stops here"});
      stopped_ = true;
      return;
    }
    result_.errors.push_back({pos, std::move(message)});
  }

  // The character at byte i of a line, and its length in bytes; 0 with the
  // reason in `fault` when the bytes there are not a character a source may hold.
  static std::size_t decodeAt(std::string_view line, std::size_t i, char32_t& c, std::string& fault) {
    // The lead byte fixes the length. C0 and C1, which only start overlong forms, and F5..FF are
    // refused outright.
    const unsigned char b = static_cast<unsigned char>(line[i]);
    std::size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F;
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F;
      len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07;
      len = 4;
    } else {
      fault = "invalid UTF-8 (byte 0x" + hex(b) + ")";
      return 0;
    }
    if (i + len > line.size()) {
      fault = "invalid UTF-8: the line ends inside a character";
      return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char cb = static_cast<unsigned char>(line[i + k]);
      if ((cb & 0xC0) != 0x80) {
        fault = "invalid UTF-8 (byte 0x" + hex(cb) + " inside a character)";
        return 0;
      }
      c = c << 6 | (cb & 0x3F);
    }
    // The smallest value each length may carry. E0 80 80 decodes to 0 and is refused as overlong,
    // and F4 90 80 80 is refused as above U+10FFFF.
    const char32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if ((len > 1 && c < least) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      fault = "invalid UTF-8 (an overlong form or a surrogate)";
      return 0;
    }
    // A CR that run() did not strip as a line end is named here with its own message.
    if (c == '\r') {
      fault = "control character U+000D (CR) is not allowed: lines end with LF or CR LF";
      return 0;
    }
    // Tab is the only C0 control allowed, and DEL is refused too.
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      fault = "control character " + codePoint(c) + " is not allowed";
      return 0;
    }
    return len;
  }

  // Splits a line into words, quoted strings and bars; drops the comment.
  // Reading stops at the first count that breaks a limit, so that no line
  // takes more memory than the items a statement can use: past kMaxLineItems
  // items `cut` is set and the items up to one beyond the limit are kept (the
  // statement then names the excess); an item of more than kMaxItemChars
  // characters fails the line.
  bool tokenize(std::string_view line, std::uint32_t lineNo, std::vector<Token>& out,
                std::optional<SourcePos>& cut) {
    std::string fault;
    char32_t c = 0;
    std::uint32_t col = 1;
    // The first pass checks the whole line's encoding before splitting, so one bad byte fails the
    // line at its character column. The second pass can then ignore the fault text.
    for (std::size_t i = 0; i < line.size(); ++col) {
      const std::size_t len = decodeAt(line, i, c, fault);
      if (len == 0) {
        error({lineNo, col}, fault);
        return false;
      }
      i += len;
    }
    // Only space and tab separate items.
    auto isSpace = [](char32_t c) { return c == ' ' || c == '\t'; };
    auto tooLong = [&](std::uint32_t at, const char* what) {
      error({lineNo, at}, std::string(what) + " of more than " + std::to_string(kMaxItemChars) +
                              " characters; no item of a song source is that long");
      return false;
    };
    // A '#' starts a comment only at the line's start or after a space, tab or bar. "C#4" stays a
    // note, and a '#' right after a closing quote begins a word.
    char32_t previous = ' ';
    col = 1;
    for (std::size_t i = 0; i < line.size();) {
      std::size_t len = decodeAt(line, i, c, fault);
      if (isSpace(c)) {
        previous = c;
        i += len;
        ++col;
        continue;
      }
      if (c == '#' && (isSpace(previous) || previous == '|')) break;
      // The check runs before each new item, so kMaxLineItems + 1 items are kept. The statement
      // can then point at the first excess item.
      if (out.size() > kMaxLineItems) {
        cut = SourcePos{lineNo, col};
        break;
      }
      const std::uint32_t start = col;
      if (c == '|') {
        out.push_back({Token::Bar, U"|", "|", lineNo, start});
        i += len;
        ++col;
        previous = '|';
      } else if (c == '"') {
        // There is no escape for '"': the first quote after the opening one always closes the
        // text.
        const std::size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) {
          error({lineNo, start}, "the quoted text has no closing '\"'");
          return false;
        }
        // text keeps the raw UTF-8 between the quotes for messages, and cps gets its characters
        // one by one.
        Token t{Token::String, {}, std::string(line.substr(i + 1, close - i - 1)), lineNo, start};
        for (std::size_t k = i + 1; k < close; k += len) {
          // The check comes before each character is added, so a text of exactly kMaxItemChars
          // characters is accepted and one more fails the line.
          if (t.cps.size() == kMaxItemChars) return tooLong(start, "a quoted text");
          len = decodeAt(line, k, c, fault);
          t.cps += c;
        }
        // The two quotes count as columns, so the next item's column stays right.
        col += static_cast<std::uint32_t>(t.cps.size()) + 2;
        i = close + 1;
        previous = '"';
        out.push_back(std::move(t));
      } else {
        const std::size_t from = i;
        std::size_t chars = 0;
        while (i < line.size()) {
          len = decodeAt(line, i, c, fault);
          // A word also ends at a bar or a quote. "ab|cd" is three items, and 'x"y"' is a word and
          // a quoted text.
          if (isSpace(c) || c == '|' || c == '"') break;
          if (chars == kMaxItemChars) return tooLong(start, "a word");
          ++chars;
          i += len;
        }
        col += static_cast<std::uint32_t>(chars);
        previous = 'w';  // a word ends with an ordinary character
        out.push_back({Token::Word, {}, std::string(line.substr(from, i - from)), lineNo, start});
      }
    }
    return true;
  }

  // A count of the line's items for a message: a lower bound when the line was cut.
  std::string count(std::size_t n) const { return (lineCut_ ? "over " : "") + std::to_string(n); }

  static std::string hex(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
  }

  // A number token within [lo, hi]; `what` names it in messages.
  std::optional<std::uint32_t> numberIn(const Token& t, std::uint32_t lo, std::uint32_t hi,
                                        std::string_view what) {
    // A quoted text or a bar is never a number and gets the "expected a number" message.
    const auto v = t.kind == Token::Word ? number(t.text) : std::nullopt;
    if (!v) {
      error(t.pos(), std::string(what) + ": expected a number, found " + quoted(t));
      return std::nullopt;
    }
    if (*v < lo || *v > hi) {
      // The message quotes the source text, not the clamped value, so an overlong number still
      // shows as written.
      error(t.pos(), std::string(what) + " " + clip(t.text) + " is out of range " + std::to_string(lo) +
                         ".." + std::to_string(hi));
      return std::nullopt;
    }
    return v;
  }

  // Dispatches one line by its first word. Block fields, grid rows and track events go to the open
  // block, and any other keyword first closes it with endBlock().
  void statement(const std::vector<Token>& t) {
    const Token& first = t[0];
    if (first.kind != Token::Word) {
      error(first.pos(), "a line starts with a keyword or a row number, not " + quoted(first));
      return;
    }
    const std::string& kw = first.text;
    // Only the first statement is checked for the header. A wrong first line is reported, and the
    // line is still read as what it is.
    if (!sawStatement_) {
      sawStatement_ = true;
      if (kw != "drift-song") {
        error(first.pos(), "the first line must be 'drift-song 1' (the format and its version)");
      }
    }
    if (kw == "drift-song") return header(t);

    const bool instrumentField =
        kw == "mod" || kw == "car" || kw == "feedback" || kw == "connection" || kw == "regs" || kw == "bank";
    // Any decimal or 0x number first word marks a grid row line.
    const bool isRow = number(kw).has_value();
    // Notes (C-4), empty notes (---, --N) and empty runs (~N) start event lines. Upper-case A..G
    // also catches unknown words such as "Foo", which are then reported as event lines.
    const bool isTrackLine = !isRow && (kw[0] == '~' || kw[0] == '-' || (kw[0] >= 'A' && kw[0] <= 'G'));
    // After a refused block opener, its fields, rows and events are dropped silently rather than
    // each reported as out of place.
    if (block_ == Block::Skip && (instrumentField || isRow || isTrackLine)) return;
    if (instrumentField) {
      if (block_ != Block::Instrument) {
        error(first.pos(), "'" + kw + "' belongs to an instrument: it follows an 'instrument' line");
        return;
      }
      return instrumentLine(t);
    }
    if (isRow) {
      if (block_ != Block::Grid) {
        error(first.pos(), "a row line belongs to a pattern grid: it follows a 'pattern N' line");
        return;
      }
      return rowLine(t);
    }
    if (isTrackLine && block_ == Block::Track) return trackLine(t);
    if (isTrackLine && block_ == Block::Grid) {
      error(first.pos(), "a row line starts with its row number 00..63");
      return;
    }

    // Any other statement ends the open block. An instrument is completed and checked at this
    // point, before the new statement is read.
    endBlock();
    if (kw == "leadin") return leadIn(t);
    if (kw == "instrument") return instrument(t);
    if (kw == "order") return order(t);
    if (kw == "order-tail") return orderTail(t);
    if (kw == "pattern") return pattern(t);
    if (kw == "track") return track(t);
    if (kw == "title" || kw == "author" || kw == "comment") return tag(t);
    if (isTrackLine) {
      error(first.pos(), "an event line belongs to a track: it follows a 'track N' line");
      return;
    }
    error(first.pos(), "unknown keyword " + quoted(first) +
                           " (expected a keyword: title, author, instrument, order, pattern, track, ... "
                           "or a row number)");
  }

  // "drift-song 1" with nothing after it on the line.
  void header(const std::vector<Token>& t) {
    if (sawHeader_) {
      error(t[0].pos(), "'drift-song' is given once, on the first line");
      return;
    }
    // The header is marked seen before its version is checked, so a second 'drift-song' line is
    // refused even when the first was faulty.
    sawHeader_ = true;
    result_.song.headerPos = t[0].pos();
    if (t.size() < 2) {
      error(t[0].pos(), "'drift-song' needs the format version: 'drift-song 1'");
      return;
    }
    if (t[1].kind != Token::Word || t[1].text != "1") {
      error(t[1].pos(), "format version " + quoted(t[1]) + " is not known; this is version 1");
      return;
    }
    if (t.size() > 2) error(t[2].pos(), "unexpected " + quoted(t[2]) + " after 'drift-song 1'");
  }

  static std::string article(const std::string& word) { return (word == "author" ? "an " : "a ") + word; }

  // title "TEXT", author "TEXT", comment "TEXT": each once. Title and author
  // go into the image's lead-in, so they are code page 437 text without
  // control characters, and the two take at most kMaxTagBytes bytes.
  void tag(const std::vector<Token>& t) {
    const std::string& kw = t[0].text;
    Song& s = result_.song;
    // seen and value refer to the song's fields for this keyword, so the one body serves all three
    // tags.
    SourcePos& seen = kw == "title" ? s.titlePos : kw == "author" ? s.authorPos : s.commentPos;
    std::string& value = kw == "title" ? s.tags.title : kw == "author" ? s.tags.author : s.tags.comment;
    if (seen.line != 0) {
      error(t[0].pos(), "'" + kw + "' is given twice (first on line " + std::to_string(seen.line) + ")");
      return;
    }
    // Marked seen before the value is checked, so a repeat is always reported as given twice.
    seen = t[0].pos();
    if (t.size() != 2 || t[1].kind != Token::String) {
      error(t.size() > 2 ? t[2].pos() : t[0].pos(), "'" + kw + "' takes one quoted text: " + kw + " \"...\"");
      return;
    }
    std::string text;
    const Token& tok = t[1];
    for (std::size_t i = 0; i < tok.cps.size(); ++i) {
      char32_t c = tok.cps[i];
      // \xNN gives a code page 437 byte, which kToUnicode turns into a character stored as UTF-8.
      // For a title or author, a byte below 0x20 or 0xFF is refused; a comment takes any byte.
      if (c == '\\') {
        const auto e = escape(tok, i);
        if (!e) return;
        c = cp437::kToUnicode[*e];
        if (kw != "comment" && (*e < 0x20 || *e == 0xFF)) {
          error(tok.posAt(i), article(kw) + " holds no control character or byte 0xFF (it goes into the image's "
                              "lead-in as code page 437 text)");
          return;
        }
        // Skips 'x' and the two digits; the loop's ++i steps past the last one.
        i += 3;
      } else if (kw != "comment") {
        const auto b = cp437::fromUnicode(c);
        if (!b || *b < 0x20 || *b == 0xFF) {
          error(tok.posAt(i), "'" + utf8::encode(c) + "' (" + codePoint(c) + ") cannot be in " + article(kw) +
                                  ": " + article(kw) + " is code page 437 text, without control characters (it goes into "
                                  "the image's lead-in)");
          return;
        }
      }
      utf8::append(text, c);
    }
    value = std::move(text);
    // The combined size is checked whenever a title or author is set and either is present. The
    // second tag of the two is the one that can go over the limit.
    if ((s.titlePos.line != 0 || s.authorPos.line != 0) && kw != "comment" &&
        !leadInOfTags(s.tags.title, s.tags.author)) {
      error(t[0].pos(), "title and author take more than the " + std::to_string(kMaxTagBytes) +
                            " bytes the image's lead-in holds for them (with a 0x00 between); make them shorter");
    }
  }

  // A byte list: HH, HH*N and "text" items from t[from] on, at most `limit` bytes.
  bool byteList(const std::vector<Token>& t, std::size_t from, std::size_t limit,
                std::string_view what, LocatedBytes& out) {
    // Each item adds bytes to out.bytes with the source position of each byte in out.pos, so the
    // two vectors always have the same length. On failure out may hold part of the list, and
    // callers keep it only on success.
    for (std::size_t k = from; k < t.size(); ++k) {
      const Token& tok = t[k];
      auto add = [&](std::uint8_t b, SourcePos pos, std::size_t count) {
        // The check comes before the insert, and repeat counts are clamped by number().
        // "00*99999999" asks for 16777216 bytes and is refused without allocating them.
        if (out.bytes.size() + count > limit) {
          error(pos, std::string(what) + " holds at most " + std::to_string(limit) + " bytes");
          return false;
        }
        out.bytes.insert(out.bytes.end(), count, b);
        out.pos.insert(out.pos.end(), count, pos);
        return true;
      };
      if (tok.kind == Token::Bar) {
        error(tok.pos(), "unexpected '|' in a byte list");
        return false;
      }
      // Text items are printable ASCII or \xNN escapes: "AB\x00" gives 41 42 00.
      if (tok.kind == Token::String) {
        for (std::size_t i = 0; i < tok.cps.size(); ++i) {
          const char32_t c = tok.cps[i];
          std::uint8_t b;
          const SourcePos pos = tok.posAt(i);
          if (c == '\\') {
            const auto e = escape(tok, i);
            if (!e) return false;
            b = *e;
            i += 3;
          } else if (c >= 0x20 && c < 0x7F) {
            b = static_cast<std::uint8_t>(c);
          } else {
            error(pos, "text in a byte list is printable ASCII; write " + codePoint(c) +
                           " as its code page 437 byte, \\xNN");
            return false;
          }
          if (!add(b, pos, 1)) return false;
        }
        continue;
      }
      const std::string& w = tok.text;
      // A byte is exactly two hex digits, optionally followed by '*' and a count. "3F" gives one
      // 0x3F, "00*4" gives four zeros, and "3Fx" or "F" are refused.
      const int hi = w.size() >= 2 ? hexDigit(static_cast<unsigned char>(w[0])) : -1;
      const int lo = w.size() >= 2 ? hexDigit(static_cast<unsigned char>(w[1])) : -1;
      if (hi < 0 || lo < 0 || (w.size() > 2 && w[2] != '*')) {
        error(tok.pos(), quoted(tok) + " is not a byte: write two hex digits (3F), HH*N or \"text\"");
        return false;
      }
      std::size_t count = 1;
      if (w.size() > 2) {
        // The count starts after the '*'. "3F*" leaves an empty count, which is not a number.
        const auto n = number(std::string_view(w).substr(3));
        if (!n) {
          error(tok.pos(), "in " + quoted(tok) + ", the repeat count after '*' is not a number");
          return false;
        }
        if (*n == 0) {
          error(tok.pos(), "in " + quoted(tok) + ", the repeat count must be at least 1");
          return false;
        }
        count = *n;
      }
      // A repeated byte takes the token's position for every copy.
      if (!add(static_cast<std::uint8_t>(hi << 4 | lo), tok.pos(), count)) return false;
    }
    return true;
  }

  // \xNN at character i of a string token.
  std::optional<std::uint8_t> escape(const Token& tok, std::size_t i) {
    const auto& s = tok.cps;
    // The whole escape must lie inside the text, with a lower-case 'x': "\x4" at the end is
    // refused.
    if (i + 3 < s.size() && s[i + 1] == 'x' && hexDigit(s[i + 2]) >= 0 && hexDigit(s[i + 3]) >= 0) {
      return static_cast<std::uint8_t>(hexDigit(s[i + 2]) << 4 | hexDigit(s[i + 3]));
    }
    error(tok.posAt(i), "'\\' starts a byte written \\xNN (two hex digits)");
    return std::nullopt;
  }

  void leadIn(const std::vector<Token>& t) {
    if (seenLeadIn_) {
      error(t[0].pos(), "'leadin' is given twice (first on line " + std::to_string(seenLeadIn_->line) + ")");
      return;
    }
    // Marked seen first, so a second 'leadin' is reported even when the first was refused.
    seenLeadIn_ = t[0].pos();
    LocatedBytes bytes;
    // The lead-in takes at most player::kLeadInSize bytes, and is stored only when the whole list
    // is good.
    if (byteList(t, 1, player::kLeadInSize, "leadin", bytes)) result_.song.leadIn = std::move(bytes);
  }

  void instrument(const std::vector<Token>& t) {
    // A refused instrument line leaves Skip, so its field lines are dropped without further
    // messages.
    block_ = Block::Skip;  // until the line proves good
    if (t.size() < 2) {
      error(t[0].pos(), "'instrument' needs its number 1..26");
      return;
    }
    // The number is checked before the name, so "instrument 0 \"X\"" reports only the number.
    const auto n = numberIn(t[1], 1, player::kInstrumentCount, "instrument");
    if (!n) return;
    Instrument ins;
    ins.number = static_cast<std::uint8_t>(*n);
    ins.pos = t[0].pos();
    if (t.size() > 2) {
      if (t[2].kind != Token::String) {
        error(t[2].pos(), "the instrument's name is written in quotes: instrument " +
                              std::to_string(*n) + " \"Name\"");
        return;
      }
      if (!name(t[2], ins.name)) return;
      if (t.size() > 3) {
        error(t[3].pos(), "unexpected " + quoted(t[3]) + " after the instrument's name");
        return;
      }
    }
    // The duplicate check comes after the line is otherwise good, and the first declaration's line
    // number is kept for the message.
    if (const auto it = instrumentLines_.find(ins.number); it != instrumentLines_.end()) {
      error(t[1].pos(), "instrument " + std::to_string(*n) + " is declared twice (first on line " +
                            std::to_string(it->second) + ")");
      return;
    }
    instrumentLines_[ins.number] = t[0].line;
    result_.song.instruments.push_back(ins);
    // A fresh draft for this instrument. index points at its entry in the song's instruments.
    draft_ = InstrumentDraft{};
    draft_.index = result_.song.instruments.size() - 1;
    // Errors raised from here on by this instrument's field lines stop endInstrument from adding a
    // "no registers" message.
    draft_.errorsBefore = result_.errors.size();
    block_ = Block::Instrument;
  }

  // Turns a quoted name into its stored bytes. A space becomes player::kNameBlank, \xNN is a raw
  // byte, and any other character must map to code page 437.
  bool name(const Token& tok, std::array<std::uint8_t, 23>& out) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < tok.cps.size(); ++i) {
      const char32_t c = tok.cps[i];
      if (c == '\\') {
        const auto e = escape(tok, i);
        if (!e) return false;
        bytes.push_back(*e);
        i += 3;
      } else if (c == ' ') {
        bytes.push_back(player::kNameBlank);
      } else if (const auto b = cp437::fromUnicode(c)) {
        bytes.push_back(*b);
      } else {
        error(tok.posAt(i), "'" + utf8::encode(c) + "' (" + codePoint(c) +
                                ") is not a code page 437 character; write its byte as \\xNN");
        return false;
      }
    }
    // The length is counted in bytes after conversion, and each \xNN counts as one.
    if (bytes.size() > player::kInstrumentNameSize) {
      error(tok.pos(), "the name is " + std::to_string(bytes.size()) + " bytes long; a name has at most 23");
      return false;
    }
    // Shorter names are padded with kNameBlank to the full 23 bytes.
    out.fill(player::kNameBlank);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
  }

  // Reads one field line of the open instrument into draft_, or straight into its registers for
  // 'bank' and 'regs'.
  void instrumentLine(const std::vector<Token>& t) {
    const std::string& kw = t[0].text;
    auto& d = draft_;
    // The draft slot that records where this keyword was first given.
    std::optional<SourcePos>& slot = kw == "mod" ? d.mod
                                     : kw == "car" ? d.car
                                     : kw == "feedback" ? d.feedback
                                     : kw == "connection" ? d.connection
                                     : kw == "bank"       ? d.bank
                                                          : d.regs;
    if (slot) {
      error(t[0].pos(), "'" + kw + "' is given twice for this instrument (first on line " +
                            std::to_string(slot->line) + ")");
      return;
    }
    const bool isRegs = kw == "regs";
    const bool isBank = kw == "bank";
    // Any one of mod, car, feedback or connection means the instrument is spelled out field by
    // field.
    const std::optional<SourcePos> spelledLine = d.mod ? d.mod : d.car ? d.car : d.feedback ? d.feedback : d.connection;
    // The three forms exclude one another: 'regs', 'bank', or the spelled fields. other is the
    // line of an earlier field of a different form, if any.
    const std::optional<SourcePos> other = isRegs   ? (spelledLine ? spelledLine : d.bank)
                                           : isBank ? (spelledLine ? spelledLine : d.regs)
                                                    : (d.regs ? d.regs : d.bank);
    // Since the slot is set before the form check, a repeated conflicting line is reported as
    // given twice, not again as a clash.
    slot = t[0].pos();  // seen, even if its values are refused below
    if (other) {
      error(t[0].pos(), "an instrument gives one of 'bank', 'regs' or mod/car/feedback/connection, not "
                        "two (the other is on line " + std::to_string(other->line) + ")");
      return;
    }
    if (isBank) {
      if (t.size() != 2 || t[1].kind != Token::Word) {
        error(t.size() > 2 ? t[2].pos() : t[0].pos(), "'bank' takes the name of an instrument of the bank, "
                                                      "as 'drift-song instruments' lists them: bank warm-bass");
        return;
      }
      const BankInstrument* b = findBankInstrument(t[1].text);
      if (!b) {
        error(t[1].pos(), "the bank has no instrument " + quoted(t[1]) + "; 'drift-song instruments' lists them");
        return;
      }
      auto& ins = result_.song.instruments[d.index];
      std::copy(b->registers.begin(), b->registers.end(), ins.registers.begin());
      ins.bank = std::string(b->key);
      // The bank's name is used only when the instrument line gave none, that is, when the name is
      // still all blanks. Its spaces become kNameBlank, as in name().
      if (std::all_of(ins.name.begin(), ins.name.end(), [](std::uint8_t c) { return c == player::kNameBlank; })) {
        std::array<std::uint8_t, 23> name;
        name.fill(player::kNameBlank);
        for (std::size_t i = 0; i < b->name.size(); ++i) {
          name[i] = b->name[i] == ' ' ? player::kNameBlank : static_cast<std::uint8_t>(b->name[i]);
        }
        ins.name = name;
      }
      return;
    }
    if (isRegs) {
      LocatedBytes bytes;
      // The limit stops reading past 11 bytes. Fewer bytes are caught just below.
      if (!byteList(t, 1, player::kInstrumentRegisterCount, "regs", bytes)) return;
      if (bytes.bytes.size() != player::kInstrumentRegisterCount) {
        error(t[0].pos(), "'regs' needs 11 bytes (modulator 20 40 60 80 E0, carrier the same, "
                          "C0); found " + std::to_string(bytes.bytes.size()));
        return;
      }
      auto& ins = result_.song.instruments[d.index];
      std::copy(bytes.bytes.begin(), bytes.bytes.end(), ins.registers.begin());
      return;
    }
    if (kw == "mod" || kw == "car") {
      // Thirteen tokens: the keyword and its 12 operator values.
      if (t.size() != 13) {
        error(t.size() > 13 ? t[13].pos() : t[0].pos(),
              "'" + kw + "' needs 12 values: mult am vib sus ksr ksl level attack decay "
              "sustain release wave; found " + count(t.size() - 1));
        return;
      }
      std::array<std::uint8_t, 12> v{};
      bool ok = true;
      // Every value is checked, so each bad field is reported, not just the first. The registers
      // are written only when all 12 pass.
      for (std::size_t i = 0; i < 12; ++i) {
        const auto& f = text::kOperatorFields[i];
        const auto n = numberIn(t[i + 1], 0, f.max, kw + " " + std::string(f.name));
        if (!n) ok = false;
        else v[i] = static_cast<std::uint8_t>(*n);
      }
      // operatorRegisters packs the 12 values into the operator's five register bytes.
      if (!ok) return;
      (kw == "mod" ? d.modRegs : d.carRegs) = text::operatorRegisters(v);
      return;
    }
    // feedback and connection each take exactly one word.
    if (t.size() != 2) {
      error(t.size() > 2 ? t[2].pos() : t[0].pos(),
            kw == "feedback" ? "'feedback' takes one value 0..7"
                             : "'connection' takes one word: fm or add");
      return;
    }
    if (kw == "feedback") {
      const auto n = numberIn(t[1], 0, 7, "feedback");
      if (!n) return;
      d.feedbackValue = static_cast<std::uint8_t>(*n);
    } else {
      if (t[1].text != "fm" && t[1].text != "add") {
        error(t[1].pos(), "connection " + quoted(t[1]) +
                              " is not known: 'fm' (the modulator modulates the carrier) or "
                              "'add' (both sound)");
        return;
      }
      d.additive = t[1].text == "add";
    }
  }

  // Builds the registers of an instrument spelled field by field, once its block has ended.
  void endInstrument() {
    auto& d = draft_;
    auto& ins = result_.song.instruments[d.index];
    // 'regs' and 'bank' have already written the registers. After any error in the block no
    // message is added, so a faulty field is not echoed as missing registers.
    if (d.regs || d.bank || result_.errors.size() > d.errorsBefore) return;
    if (!d.mod && !d.car && !d.feedback && !d.connection) {
      error(ins.pos, "instrument " + std::to_string(ins.number) +
                         " has no registers: give 'bank NAME', or 'mod' and 'car' lines (or 'regs')");
      return;
    }
    // mod and car are both needed. Feedback and connection default to 0 and fm.
    if (!d.mod || !d.car) {
      error(ins.pos, "instrument " + std::to_string(ins.number) + " has no '" +
                         (d.mod ? "car" : "mod") + "' line");
      return;
    }
    ins.spelled = true;
    std::copy(d.modRegs.begin(), d.modRegs.end(), ins.registers.begin());
    std::copy(d.carRegs.begin(), d.carRegs.end(), ins.registers.begin() + 5);
    // The last register holds feedback in bits 1..3 and the connection in bit 0: feedback 5 with
    // 'add' gives 0x0B.
    ins.registers[10] = static_cast<std::uint8_t>(d.feedbackValue << 1 | (d.additive ? 1 : 0));
  }

  void endBlock() {
    if (block_ == Block::Instrument) endInstrument();
    block_ = Block::None;
  }

  // Reads the order list of pattern numbers, which may be given only once.
  void order(const std::vector<Token>& t) {
    Song& s = result_.song;
    if (s.hasOrder) {
      error(t[0].pos(), "'order' is given twice (first on line " + std::to_string(s.orderPos.line) + ")");
      return;
    }
    // Marked as given before the positions are checked, so a second 'order' line is always
    // refused.
    s.hasOrder = true;
    s.orderPos = t[0].pos();
    if (t.size() < 2) {
      error(t[0].pos(), "'order' needs at least one position (a pattern number)");
      return;
    }
    // Too many positions are refused as a whole, at the first position past the limit.
    if (t.size() - 1 > kMaxPositions) {
      error(t[kMaxPositions + 1].pos(), "the order holds at most 138 positions");
      return;
    }
    for (std::size_t k = 1; k < t.size(); ++k) {
      const auto n = numberIn(t[k], 0, kMaxPatterns - 1, "pattern");
      // A bad position is reported and left out, and the others are kept.
      if (!n) continue;
      s.order.push_back(static_cast<std::uint8_t>(*n));
      s.orderItemPos.push_back(t[k].pos());
    }
  }

  void orderTail(const std::vector<Token>& t) {
    if (seenOrderTail_) {
      error(t[0].pos(), "'order-tail' is given twice (first on line " +
                            std::to_string(seenOrderTail_->line) + ")");
      return;
    }
    seenOrderTail_ = t[0].pos();
    LocatedBytes bytes;
    // Takes at most kMaxPositions - 1 bytes, and is stored only when the whole list is good.
    if (byteList(t, 1, kMaxPositions - 1, "order-tail", bytes)) result_.song.orderTail = std::move(bytes);
  }

  // The first 'pattern' or 'track' line fixes the file's form; a later line of the other form is
  // refused. A 'track' line counts as explicit tracks, and 'pattern N' alone as a grid.
  bool setMode(bool explicitTracks, SourcePos pos) {
    if (!mode_) {
      mode_ = explicitTracks;
      modePos_ = pos;
      result_.song.explicitTracks = explicitTracks;
      return true;
    }
    // Lines of the form already chosen always pass.
    if (*mode_ == explicitTracks) return true;
    error(pos, std::string("this file writes ") +
                   (*mode_ ? "explicit tracks" : "pattern grids") + " (from line " +
                   std::to_string(modePos_.line) +
                   "); a file uses either pattern grids or explicit tracks, not both");
    return false;
  }

  // 'pattern N' opens a grid; 'pattern N tracks T0 .. T8' names one track per channel and opens no
  // block.
  void pattern(const std::vector<Token>& t) {
    block_ = Block::Skip;  // until the line proves good
    if (t.size() < 2) {
      error(t[0].pos(), "'pattern' needs its number");
      return;
    }
    const auto n = numberIn(t[1], 0, kMaxPatterns - 1, "pattern");
    if (!n) return;
    const bool explicitForm = t.size() > 2;
    // The form is settled before the numbering, so a line of the wrong form is reported only for
    // its form.
    if (!setMode(explicitForm, t[0].pos())) return;
    // Patterns must come as 0, 1, 2 and so on. A number already used is refused. A number past a
    // gap is reported, but it is taken as the next pattern, so its grid is still checked.
    if (*n != patterns_) {
      error(t[1].pos(), "pattern " + clip(t[1].text) + " is out of order: pattern " +
                            std::to_string(patterns_) +
                            " comes next (patterns are numbered 0, 1, 2, ... without gaps)");
      if (*n < patterns_) return;
    }
    ++patterns_;
    Song& s = result_.song;
    if (!explicitForm) {
      s.grids.push_back(GridPattern{t[0].pos(), {}});
      block_ = Block::Grid;
      return;
    }
    // Any third word but "tracks" is refused.
    if (t[2].kind != Token::Word || t[2].text != "tracks") {
      error(t[2].pos(), "after 'pattern N' comes the end of the line (a grid follows) or "
                        "'tracks' and nine track numbers");
      return;
    }
    // Twelve tokens: pattern, N, tracks, and the nine track numbers.
    if (t.size() != 12) {
      error(t.size() > 12 ? t[12].pos() : t[0].pos(),
            "'pattern N tracks' needs nine track numbers, one per channel; found " +
                count(t.size() - 3));
      return;
    }
    TrackPattern p;
    p.pos = t[0].pos();
    for (std::size_t c = 0; c < player::kChannelCount; ++c) {
      const auto v = numberIn(t[3 + c], 0, kMaxTracks - 1, "track");
      if (!v) return;
      p.tracks[c] = static_cast<std::uint16_t>(*v);
      p.trackPos[c] = t[3 + c].pos();
    }
    s.trackPatterns.push_back(p);
    // A track pattern has no body, so the line leaves no block open.
    block_ = Block::None;
  }

  // Opens the block of one track. Its event lines follow until another statement.
  void track(const std::vector<Token>& t) {
    block_ = Block::Skip;  // until the line proves good
    if (!setMode(true, t[0].pos())) return;
    if (t.size() != 2) {
      error(t.size() > 2 ? t[2].pos() : t[0].pos(), "'track' takes its number 0..575 alone on the line");
      return;
    }
    const auto n = numberIn(t[1], 0, kMaxTracks - 1, "track");
    if (!n) return;
    // Each track number is given once; the first line is kept for the message.
    if (const auto it = trackLines_.find(*n); it != trackLines_.end()) {
      error(t[1].pos(), "track " + clip(t[1].text) + " is given twice (first on line " +
                            std::to_string(it->second) + ")");
      return;
    }
    trackLines_[*n] = t[0].line;
    result_.song.tracks.push_back(Track{static_cast<std::uint16_t>(*n), t[0].pos(), {}});
    // Counts rows from zero for the new track, so keep() can limit what it stores.
    trackRows_ = 0;
    block_ = Block::Track;
  }

  // NOTE INSTRUMENT [EFFECT] from tokens [from, to).
  std::optional<NoteEvent> event(const std::vector<Token>& t, std::size_t from, std::size_t to) {
    // An event is words only; a quoted text or a bar in its range fails the whole event.
    for (std::size_t k = from; k < to; ++k) {
      if (t[k].kind != Token::Word) {
        error(t[k].pos(), "unexpected " + std::string(t[k].kind == Token::String ? "quoted text" : "'|'") +
                              " in an event");
        return std::nullopt;
      }
    }
    NoteEvent e;
    if (!note(t[from], e)) return std::nullopt;
    if (to - from < 2) {
      error(t[from].pos(), "an event is NOTE INSTRUMENT [EFFECT]: after the note comes the "
                           "instrument, '..' or 01..26");
      return std::nullopt;
    }
    const Token& ins = t[from + 1];
    // ".." leaves the instrument unset, to keep the channel's one. "01" and "1" both give 1.
    if (ins.text != "..") {
      const auto n = number(ins.text);
      if (!n) {
        error(ins.pos(), "instrument " + quoted(ins) + " is not '..' (keep) or a number 01..26");
        return std::nullopt;
      }
      if (*n < 1 || *n > player::kInstrumentCount) {
        error(ins.pos(), "instrument " + clip(ins.text) + " does not exist: instruments are 01..26, "
                         "or '..' to keep the channel's instrument");
        return std::nullopt;
      }
      e.instrument = static_cast<std::uint8_t>(*n);
    }
    // The effect is optional. Any fourth word is refused.
    if (to - from > 2 && !effect(t[from + 2], e)) return std::nullopt;
    if (to - from > 3) {
      error(t[from + 3].pos(), "unexpected " + quoted(t[from + 3]) + " after the effect");
      return std::nullopt;
    }
    return e;
  }

  // Reads a three-character note. "---" sets nothing, "--N" sets only the octave, and a name with
  // an octave sets both.
  bool note(const Token& tok, NoteEvent& e) {
    const std::string& s = tok.text;
    // The third character must be '-' or a digit. "C-" or "C-10" are refused here.
    if (s.size() != 3 || (s[2] != '-' && (s[2] < '0' || s[2] > '9'))) {
      error(tok.pos(), "note " + quoted(tok) + " is not a note: C-4, C#4 ... B-4 (octave 0..7), "
                       "'---' or '--N'");
      return false;
    }
    // Both "---" and "--N" return before the note names are looked up.
    if (s[0] == '-' && s[1] == '-') {
      if (s[2] == '-') return true;
      if (s[2] > '7') {
        error(tok.pos(), "octave " + s.substr(2) + " in " + quoted(tok) + " is out of range 0..7");
        return false;
      }
      e.octave = static_cast<std::uint8_t>(s[2] - '0');
      return true;
    }
    // The first two characters must match one of text::kNoteNames exactly, so "c-4" is refused.
    const auto it = std::find(text::kNoteNames.begin(), text::kNoteNames.end(), s.substr(0, 2));
    if (it == text::kNoteNames.end()) {
      // E# and B# get a hint: "E#4" suggests F-, and "B#4" suggests C-.
      const bool sharpless = s[1] == '#' && (s[0] == 'E' || s[0] == 'B');
      error(tok.pos(), sharpless ? "there is no note " + s.substr(0, 2) + " (write " +
                                       (s[0] == 'E' ? "F-" : "C-") + " instead)"
                                 : "note " + quoted(tok) +
                                       " is not a note: C-, C#, D-, D#, E-, F-, F#, G-, G#, A-, "
                                       "A#, B- and an octave 0..7, or '---'");
      return false;
    }
    // Here '-' as octave is refused. A note like "C--" has no octave, and '8' or '9' is past 7.
    if (s[2] == '-' || s[2] > '7') {
      error(tok.pos(), "octave " + s.substr(2) + " in " + quoted(tok) + " is out of range 0..7");
      return false;
    }
    // The note is the name's index plus one, so the first name in kNoteNames gives 1.
    e.note = static_cast<std::uint8_t>(it - text::kNoteNames.begin() + 1);
    e.octave = static_cast<std::uint8_t>(s[2] - '0');
    return true;
  }

  // Reads an effect given by name, as "Name" or "Name:P", or by number, as "N:P".
  bool effect(const Token& tok, NoteEvent& e) {
    const std::string& s = tok.text;
    const std::size_t colon = s.find(':');
    const std::string head = s.substr(0, colon);
    std::optional<std::uint32_t> fx;
    if (const auto it = std::find(text::kEffectNames.begin(), text::kEffectNames.end(), head);
        it != text::kEffectNames.end()) {
      fx = static_cast<std::uint32_t>(it - text::kEffectNames.begin());
    } else if (const auto n = number(head); n && colon != std::string::npos) {
      if (*n > 15) {
        error(tok.pos(), "effect " + clip(head) + " is out of range 0..15");
        return false;
      }
      fx = n;
    } else {
      error(tok.pos(), "effect " + quoted(tok) +
                           " is not known: Name, Name:parameter or N:parameter (N 0..15); names "
                           "are Arpeggio, SlideUp, SlideDown, OperatorLevels, SetVolume, "
                           "PositionJump, PatternBreak, SetSpeed, TonePortamento, Extended");
      return false;
    }
    std::uint32_t parameter = 0;
    if (colon != std::string::npos) {
      // The parameter's column, one past the colon.
      const SourcePos at{tok.line, tok.column + static_cast<std::uint32_t>(colon) + 1};
      const std::string ptext = s.substr(colon + 1);
      const auto p = number(ptext);
      if (!p) {
        error(at, "the effect's parameter '" + clip(ptext) + "' is not a number");
        return false;
      }
      if (*p > 127) {
        error(at, "parameter " + clip(ptext) + " is out of range 0..127");
        return false;
      }
      // Besides the general 0..127, SetVolume is limited to 0..63 and Extended to 0..99.
      if (*fx == player::SetVolume && *p > 63) {
        error(at, "SetVolume " + clip(ptext) + " is out of range: volumes are 0..63");
        return false;
      }
      if (*fx == player::Extended && *p > 99) {
        error(at, "Extended " + clip(ptext) + " is out of range 0..99");
        return false;
      }
      parameter = *p;
    }
    e.effect = static_cast<std::uint8_t>(*fx);
    e.parameter = static_cast<std::uint8_t>(parameter);
    return true;
  }

  void rowLine(const std::vector<Token>& t) {
    // The row number must be below player::kRowsPerTrack, and the number alone decides a row line.
    const auto row = numberIn(t[0], 0, player::kRowsPerTrack - 1, "row");
    if (!row) return;
    GridPattern& p = result_.song.grids.back();
    // Row numbers must rise within a grid. Leaving rows out is allowed, repeating or going back is
    // not.
    if (!p.rows.empty() && *row <= p.rows.back().row) {
      error(t[0].pos(), "row " + clip(t[0].text) + " follows row " + twoDigits(p.rows.back().row) +
                            ": rows must rise");
      return;
    }
    // The row is kept even when its cells are refused: later rows must follow it.
    GridRow& r = p.rows.emplace_back();
    r.row = static_cast<std::uint8_t>(*row);
    r.pos = t[0].pos();
    // The row number must be followed by a bar, which opens the first cell.
    if (t.size() < 2 || t[1].kind != Token::Bar) {
      error(t.size() < 2 ? t[0].pos() : t[1].pos(),
            "after the row number come the cells, each after a '|'");
      return;
    }
    // Cells: the tokens between one bar and the next (or the end of the line).
    std::vector<std::pair<std::size_t, std::size_t>> cells;  // token ranges
    // Each bar opens a cell of token range [k+1, k+1), and the tokens after it widen that range.
    // "05 | C-4 01 | ..." gives the cells [2,4) and [5,6).
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (t[k].kind == Token::Bar) cells.push_back({k + 1, k + 1});
      else cells.back().second = k + 1;
    }
    // Cells left out at the end are empty; a bar that ends the line after the
    // ninth cell closes the row rather than opening a tenth.
    if (cells.size() == player::kChannelCount + 1 && cells.back().first == cells.back().second) {
      cells.pop_back();
    }
    // The error points at the bar that opens the tenth cell.
    if (cells.size() > player::kChannelCount) {
      error(t[cells[9].first - 1].pos(), "row " + clip(t[0].text) + " has " + count(cells.size()) +
                                             " cells; a row has 9, one per channel");
      return;
    }
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const auto [from, to] = cells[c];
      // A cell with no tokens or only "..." stays empty. A bad event leaves its cell empty after
      // its error.
      if (from == to) continue;
      if (to - from == 1 && t[from].kind == Token::Word && t[from].text == "...") continue;
      if (const auto e = event(t, from, to)) r.cells[c] = GridCell{*e, t[from].pos()};
    }
  }

  void trackLine(const std::vector<Token>& t) {
    Track& tr = result_.song.tracks.back();
    // A line starting with '~' is an empty run of N rows. "~" alone gives an empty number and is
    // refused.
    if (t[0].text[0] == '~') {
      const Token& tok = t[0];
      const auto n = number(std::string_view(tok.text).substr(1));
      if (!n) {
        error(tok.pos(), "an empty run is '~N', N = 1..127 rows; found " + quoted(tok));
        return;
      }
      if (*n < 1 || *n > 127) {
        error(tok.pos(), "an empty run of " + clip(tok.text.substr(1)) + " rows is out of range 1..127");
        return;
      }
      if (t.size() > 1) {
        error(t[1].pos(), "one event per line: unexpected " + quoted(t[1]));
        return;
      }
      keep(tr, TrackItem{true, static_cast<std::uint8_t>(*n), {}, tok.pos()});
      return;
    }
    // Any other track line is one event over all its tokens.
    const auto e = event(t, 0, t.size());
    if (e) keep(tr, TrackItem{false, 0, *e, t[0].pos()});
  }

  // A track keeps its items up to the first one past row 63, which the
  // compiler reports; the lines behind it are read for their faults but not
  // kept, so that a track of endless lines cannot fill memory.
  void keep(Track& tr, const TrackItem& item) {
    // Once the rows covered exceed kRowsPerTrack, no more items are stored. The first item past
    // the end is still stored, so it can be reported.
    if (trackRows_ > player::kRowsPerTrack) return;
    trackRows_ += item.isRun ? item.runLength : 1;
    tr.items.push_back(item);
  }

  std::string_view text_;
  ParseResult result_;
  // Set when the error limit is reached; error() and the line loop then stop.
  bool stopped_ = false;
  bool sawStatement_ = false;
  bool sawHeader_ = false;
  // The block open at the current line. Skip drops the lines of a block whose opening line was
  // refused.
  Block block_ = Block::None;
  InstrumentDraft draft_;
  // The line of each instrument's and each track's first declaration, used in "given twice"
  // messages.
  std::map<std::uint8_t, std::uint32_t> instrumentLines_;
  std::map<std::uint32_t, std::uint32_t> trackLines_;
  // Where 'leadin' and 'order-tail' were first given; empty until then.
  std::optional<SourcePos> seenLeadIn_, seenOrderTail_;
  // Empty until the first 'pattern' or 'track' line. true means explicit tracks, false means
  // grids.
  std::optional<bool> mode_;
  SourcePos modePos_;
  // The number the next 'pattern' line must carry.
  std::uint32_t patterns_ = 0;
  std::uint32_t trackRows_ = 0;  // rows covered by the items of the track being read
  bool lineCut_ = false;         // the line being read goes on past kMaxLineItems items
};

}  // namespace

// Each call reads with a fresh Parser, so nothing is shared between calls.
ParseResult parse(std::string_view text) { return Parser(text).run(); }

}  // namespace drift::song
