/*
 * Parses key scripts: parseKeyScript walks the text keeping line and column, hands each token to
 * parseToken, which adds one or two frame-dated byte entries, then sorts the entries by frame and
 * merges them into one batch per frame. parseFrameNumber reports faults as std::invalid_argument,
 * which parseToken rethrows as KeyScriptError with the token's place.
 */
#include "keyscript.h"

#include <algorithm>
#include <cctype>

#include "keys.h"

namespace drift::keys {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex character, so the same call both checks a digit and gives its value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text as an error message shows it: quoted, bytes outside printable
// ASCII escaped, long text cut short.
std::string quoted(std::string_view text) {
  // Shows at most 40 bytes; e.g. a tab shows as \x09, and a 50-byte token shows its first 40
  // followed by "...".
  constexpr std::size_t kShown = 40;
  std::string out = "'";
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (text.size() > kShown) out += "...";
  return out + "'";
}

// One frame's bytes from one token, with the token's place for ordering.
struct Entry {
  std::uint64_t frame;
  std::vector<std::uint8_t> bytes;
};

// Parses one token starting at `line`:`column`; appends what it sends.
void parseToken(std::string_view token, int line, int column, std::vector<Entry>& out) {
  // The first colon splits the token, so any further colon becomes part of the key and is refused
  // as an unknown key.
  const auto colon = token.find(':');
  if (colon == std::string_view::npos) {
    throw KeyScriptError(line, column, "expected FRAME:KEY, found " + quoted(token));
  }
  std::uint64_t frame;
  try {
    frame = parseFrameNumber(token.substr(0, colon));
  } catch (const std::invalid_argument& e) {
    throw KeyScriptError(line, column, e.what());
  }

  const std::string_view key = token.substr(colon + 1);
  // E.g. the token "300:esc" at column 5 has its colon at index 3, so the key starts at column 9.
  const int keyColumn = column + static_cast<int>(colon) + 1;
  // Raw bytes are tested before key names; a trailing + or - gets its own message, since a raw
  // byte is sent once with no make or break.
  if (key.size() >= 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X')) {
    const std::string_view digits = key.substr(2);
    if (!digits.empty() && (digits.back() == '+' || digits.back() == '-')) {
      throw KeyScriptError(line, keyColumn, "a raw byte " + quoted(key) + " takes no + or -: it is sent as it is");
    }
    // One or two hex digits, so the value always fits a byte.
    if (digits.empty() || digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), [](char c) {
          return hexValue(c) >= 0;
        })) {
      throw KeyScriptError(line, keyColumn, "a raw byte is 0x00 to 0xff, found " + quoted(key));
    }
    int value = 0;
    for (char c : digits) value = value * 16 + hexValue(c);
    out.push_back({frame, {static_cast<std::uint8_t>(value)}});
    return;
  }

  std::string_view name = key;
  char action = 0;
  if (!name.empty() && (name.back() == '+' || name.back() == '-')) {
    action = name.back();
    name.remove_suffix(1);
  }
  if (name.empty()) throw KeyScriptError(line, keyColumn, "missing key name after ':'");
  const auto found = findKey(name);
  if (!found) {
    throw KeyScriptError(line, keyColumn, "unknown key " + quoted(name) + " (drift --help lists the key names)");
  }
  if (action != '-') out.push_back({frame, makeBytes(*found)});
  // Without + or - a token is a tap: make in FRAME, break in FRAME + 1; '+' adds only the make and
  // '-' only the break, in FRAME.
  if (action != '+') out.push_back({action == '-' ? frame : frame + 1, breakBytes(*found)});
}

}  // namespace

std::uint64_t parseFrameNumber(std::string_view text) {
  if (text.empty()) throw std::invalid_argument("missing frame number");
  if (!std::all_of(text.begin(), text.end(), isDigit)) {
    throw std::invalid_argument("a frame number is decimal digits, found " + quoted(text));
  }
  // Leading zeros are skipped, so a long run of zeros before the digits still parses, and the
  // check after each digit stops before value can pass kMaxFrame * 10 + 9, well inside 64 bits.
  const auto first = text.find_first_not_of('0');
  const std::string_view significant = first == std::string_view::npos ? std::string_view{} : text.substr(first);
  std::uint64_t value = 0;
  for (char c : significant) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kMaxFrame) {
      throw std::invalid_argument("frame number " + std::string(text) + " is above the largest, " +
                                  std::to_string(kMaxFrame));
    }
  }
  return value;
}

KeyScript parseKeyScript(std::string_view text) {
  std::vector<Entry> entries;
  int line = 1;
  int column = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      column = 1;
      ++i;
    } else if (isSpace(c)) {
      ++column;
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else {
      // A token ends at white space or '#', so "40:esc#x" is the token "40:esc" followed by a
      // comment.
      std::size_t end = i;
      while (end < text.size() && !isSpace(text[end]) && text[end] != '#') ++end;
      parseToken(text.substr(i, end - i), line, column, entries);
      // Columns count bytes, not characters, as KeyScriptError says.
      column += static_cast<int>(end - i);
      i = end;
    }
  }

  // A stable sort keeps token order within a frame, so one frame's bytes go in text order, and a
  // tap's break, added right after its make, keeps the tap's place in FRAME + 1.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.frame < b.frame; });
  KeyScript script;
  for (Entry& entry : entries) {
    // Equal frames are adjacent after the sort, so this yields ascending frames with one batch
    // each, as KeyScriptCursor relies on.
    if (script.empty() || script.back().frame != entry.frame) {
      script.push_back({entry.frame, std::move(entry.bytes)});
    } else {
      auto& bytes = script.back().bytes;
      bytes.insert(bytes.end(), entry.bytes.begin(), entry.bytes.end());
    }
  }
  return script;
}

}  // namespace drift::keys
