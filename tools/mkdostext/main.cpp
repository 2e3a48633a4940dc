// mkdostext: a text for DOS users from its UTF-8 source: every character as
// its code page 437 byte, every line ended by CR LF, so that TYPE and EDIT
// on a PC show it as written.
//
//   mkdostext SOURCE.txt OUTPUT.TXT
//
// The source is UTF-8 without a byte order mark, lines ended by LF. Each line
// holds at most 79 characters: an 80th fills the row and the CR LF after it
// leaves a blank row on an 80-column screen. Tabs (their width is the
// reader's), other control characters and characters code page 437 lacks are
// errors, each said at its line and column (SOURCE:LINE:COLUMN: error: ...);
// then nothing is written. Trailing spaces are dropped.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cp437.h"
#include "files.h"

namespace {

constexpr int kMaxColumns = 79;
constexpr std::size_t kMaxSource = 1 << 20;

// The next code point of `text` at `at` (moved past it), or -1 for a byte
// sequence that is not UTF-8 (at moves one byte).
long nextCodePoint(const std::string& text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) {
    ++at;
    return -1;
  }
  long cp = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return -1;
    }
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
    ++at;
    return -1;
  }
  at += length;
  return cp;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkdostext SOURCE.txt OUTPUT.TXT\n");
    return 2;
  }
  const std::string sourceName = argv[1];
  try {
    bool longer = false;
    const std::vector<std::uint8_t> bytes = drift::files::readFile(sourceName, kMaxSource, longer);
    if (longer) throw drift::files::FileError(sourceName, "larger than 1 MiB");
    const std::string source(bytes.begin(), bytes.end());
    std::vector<std::string> errors;
    std::string out;
    std::string row;
    int line = 1;
    int column = 0;
    const auto fault = [&](const std::string& rule) {
      errors.push_back(sourceName + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + rule);
    };
    const auto endRow = [&] {
      while (!row.empty() && row.back() == ' ') row.pop_back();
      out += row + "\r\n";
      row.clear();
    };
    for (std::size_t at = 0; at < source.size();) {
      const long cp = nextCodePoint(source, at);
      if (cp == '\n') {
        endRow();
        ++line;
        column = 0;
        continue;
      }
      ++column;
      if (cp < 0) {
        fault("not UTF-8");
      } else if (cp == 0xFEFF && line == 1 && column == 1) {
        fault("a byte order mark: the source is UTF-8 without one");
      } else if (cp == '\t') {
        fault("a tab: use spaces");
      } else if (cp < 0x20 || cp == 0x7F) {
        fault("control character U+" + std::to_string(cp));
      } else if (const auto b = drift::cp437::fromUnicode(static_cast<char32_t>(cp)); !b) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04lX", cp);
        fault(std::string("character ") + hex + " is not in code page 437");
      } else {
        if (column == kMaxColumns + 1 && cp != ' ') fault("wider than 79 columns");
        row += static_cast<char>(*b);
      }
    }
    if (!row.empty()) fault("the last line has no line end");
    if (!errors.empty()) {
      for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
      std::fprintf(stderr, "mkdostext: nothing written\n");
      return 2;
    }
    drift::files::writeFileAtomically(argv[2], out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkdostext: %s\n", e.what());
    return 1;
  }
  return 0;
}
