#include "art.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "docconv.h"
#include "names.h"

namespace drift::docconv {

namespace {

constexpr std::size_t kColumns = kRowColumns;  // 80 cells a row
constexpr std::uint8_t kBlankAttribute = viewer::kColourBlankAttribute;
// The cursor's field: far past the rows drift holds, far below what an int
// holds when a saturated number is added to it.
constexpr int kFieldLimit = 1 << 20;
constexpr int kMaxParameter = kFieldLimit;
constexpr std::size_t kMaxParameters = 16;
// ANSI's colour order (black red green yellow blue magenta cyan white) as
// VGA's (black blue green cyan red magenta brown light grey).
constexpr std::uint8_t kVgaOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string number(std::size_t n) { return std::to_string(n); }

std::string offsetOf(std::size_t at) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%04zX", at);
  return buf;
}

[[noreturn]] void refuseAt(const std::string& file, std::size_t at, const std::string& rule) {
  throw SourceError(file + ":" + offsetOf(at), 0, 0, rule);
}

// A cell that shows something: a glyph with ink, or a background other than
// black (bit 7 is a bright background with iCE colours).
bool visible(std::uint8_t character, std::uint8_t attribute, bool ice) {
  const bool blankGlyph = character == 0x00 || character == 0x20 || character == 0xFF;
  return !blankGlyph || (attribute & 0x70) != 0 || (ice && (attribute & 0x80) != 0);
}

// The picture as it is drawn: rows of 80 cells, growing down as they are
// written; what falls outside (columns past 80, rows past kMaxColourRows) is
// counted, and in a strict reading refused.
class Canvas {
 public:
  Canvas(const std::string& file, bool strict, bool ice) : file_(file), strict_(strict), ice_(ice) {}

  // Puts a cell at (x, y); `at` is the byte that put it, for a refusal.
  void put(int x, int y, std::uint8_t character, std::uint8_t attribute, std::size_t at, bool grows = true) {
    const bool shows = visible(character, attribute, ice_);
    if (static_cast<std::size_t>(y) >= kMaxColourRows) {
      if (!shows) return;
      if (strict_) {
        refuseAt(file_, at, "the picture grows past " + number(kMaxColourRows) +
                                " rows, the most drift holds in colour");
      }
      lastRowLeft_ = std::max(lastRowLeft_, static_cast<std::size_t>(y) + 1);
      return;
    }
    if (static_cast<std::size_t>(x) >= kColumns) {
      if (!shows) return;
      if (strict_) refuseAt(file_, at, "the picture is wider than 80 columns");
      if (cutColumns_++ == 0) firstCutRow_ = static_cast<std::size_t>(y) + 1;
      return;
    }
    if (static_cast<std::size_t>(y) >= rows_) {
      if (!grows && !shows) return;
      rows_ = static_cast<std::size_t>(y) + 1;
      for (std::size_t i = cells_.size(); i < rows_ * kColumns * 2; i += 2) {
        cells_.push_back(' ');
        cells_.push_back(kBlankAttribute);
      }
      blankRow_.resize(rows_, kDrawn);
    }
    const std::size_t row = static_cast<std::size_t>(y);
    if (blankRow_[row] != kDrawn) draw(row);
    const std::size_t cell = (row * kColumns + static_cast<std::size_t>(x)) * 2;
    cells_[cell] = character;
    cells_[cell + 1] = attribute;
  }

  // Blank cells in `attribute` from (x0, y) to (x1, y), x1 excluded; rows
  // not yet drawn grow only when the blank shows. A whole row is only
  // marked, so that erasing in display costs a step a row, not a cell.
  void erase(int x0, int x1, int y, std::uint8_t attribute, std::size_t at) {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, static_cast<int>(kColumns));
    if (x0 == 0 && x1 == static_cast<int>(kColumns)) {
      if (static_cast<std::size_t>(y) >= rows_) put(0, y, ' ', attribute, at, false);  // grows, or is cut
      if (static_cast<std::size_t>(y) < rows_) blankRow_[static_cast<std::size_t>(y)] = attribute;
      return;
    }
    for (int x = x0; x < x1; ++x) put(x, y, ' ', attribute, at, false);
  }

  void clear() {
    cells_.clear();
    blankRow_.clear();
    rows_ = 0;
  }
  std::size_t rows() const { return rows_; }

  std::vector<std::uint8_t> take(std::vector<std::string>& notes) {
    for (std::size_t row = 0; row < rows_; ++row) {
      if (blankRow_[row] != kDrawn) draw(row);
    }
    if (cutColumns_ > 0) {
      notes.push_back(file_ + ": note: the picture is wider than 80 columns: " + number(cutColumns_) +
                      " cell(s) past column 80 are cut, the first in row " + number(firstCutRow_));
    }
    if (lastRowLeft_ > 0) {
      notes.push_back(file_ + ": note: the picture is shown up to row " + number(kMaxColourRows) +
                      ", the most drift holds in colour; rows " + number(kMaxColourRows + 1) + " to " +
                      number(lastRowLeft_) + " are left out");
    }
    return std::move(cells_);
  }

 private:
  const std::string& file_;
  bool strict_;
  bool ice_;
  // A row marked blank in an attribute gets its cells when next drawn on.
  void draw(std::size_t row) {
    const auto attribute = static_cast<std::uint8_t>(blankRow_[row]);
    for (std::size_t i = row * kColumns * 2; i < (row + 1) * kColumns * 2; i += 2) {
      cells_[i] = ' ';
      cells_[i + 1] = attribute;
    }
    blankRow_[row] = kDrawn;
  }

  static constexpr int kDrawn = -1;
  std::vector<std::uint8_t> cells_;
  std::vector<int> blankRow_;  // per row: kDrawn, or the attribute of its blank cells
  std::size_t rows_ = 0;
  std::size_t cutColumns_ = 0, firstCutRow_ = 0, lastRowLeft_ = 0;
};

// The data of an art file: its bytes before the SAUCE record, and the record.
struct ArtData {
  std::string_view bytes;
  std::optional<Sauce> sauce;
};

ArtData artData(std::string_view source, const std::string& file) {
  ArtData data{source.substr(0, sauceStart(source)), readSauce(source)};
  if (data.bytes.empty()) {
    throw SourceError(file, 0, 0, data.sauce ? "holds no picture, only a SAUCE record" : "the file is empty");
  }
  return data;
}

bool iceOf(const std::optional<Sauce>& sauce) {
  return sauce && (sauce->dataType == kSauceCharacter || sauce->dataType == kSauceBinaryText) &&
         (sauce->tFlags & kSauceIceColours) != 0;
}

// The escape sequences skipped, by kind, for one note.
class Skipped {
 public:
  void add(std::string kind) {
    ++total_;
    if (kinds_.size() < 64 || kinds_.count(kind) > 0) ++kinds_[kind];
  }
  void note(const std::string& file, std::vector<std::string>& notes) const {
    if (total_ == 0) return;
    std::vector<std::pair<std::string, std::size_t>> kinds(kinds_.begin(), kinds_.end());
    std::stable_sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string list;
    constexpr std::size_t kNamed = 5;
    for (std::size_t i = 0; i < std::min(kinds.size(), kNamed); ++i) {
      list += (i == 0 ? "" : ", ") + kinds[i].first + " (" + number(kinds[i].second) + ")";
    }
    if (kinds.size() > kNamed) list += ", and others";
    notes.push_back(file + ": note: " + number(total_) + " escape sequence(s) skipped, not understood: " + list);
  }

 private:
  std::size_t total_ = 0;
  std::map<std::string, std::size_t> kinds_;
};

// A byte as a sequence's kind shows it.
std::string shown(unsigned char b) {
  if (b >= 0x21 && b <= 0x7E) return std::string(1, static_cast<char>(b));
  char buf[8];
  std::snprintf(buf, sizeof buf, "<%02X>", b);
  return buf;
}

// BinaryText's cells: the data before the SAUCE record, without the
// end-of-file byte before the record (the record's size of the data, when
// it names one, leaves it out; else an odd last 0x1A is that byte).
std::string_view binaryTextData(const ArtData& data) {
  std::string_view bytes = data.bytes;
  if (!data.sauce) return bytes;
  if (data.sauce->fileSize > 0 && data.sauce->fileSize <= bytes.size()) return bytes.substr(0, data.sauce->fileSize);
  if (bytes.size() % 2 == 1 && bytes.back() == '\x1A') bytes.remove_suffix(1);
  return bytes;
}

// BinaryText's width: the SAUCE record's (FileType x 2), else 160 columns,
// or 80 when the cells make whole rows of 80 but not of 160.
std::size_t binaryTextWidth(const std::optional<Sauce>& sauce, std::size_t bytes) {
  if (sauce && sauce->dataType == kSauceBinaryText && sauce->fileType > 0) return sauce->fileType * 2u;
  return bytes % (2 * 160) != 0 && bytes % (2 * 80) == 0 ? 80 : 160;
}

}  // namespace

std::optional<ArtFormat> artFormatOf(std::string_view name, std::string_view bytes) {
  const std::optional<Sauce> sauce = readSauce(bytes);
  if (text::endsWithNoCase(name, ".ans")) return ArtFormat::kAnsi;
  if (text::endsWithNoCase(name, ".bin")) {
    // ".bin" names many a binary file: without a record saying BinaryText,
    // only whole rows of 160 or 80 cells are taken for it.
    if (sauce && sauce->dataType == kSauceBinaryText) return ArtFormat::kBinaryText;
    const std::size_t size = binaryTextData({bytes.substr(0, sauceStart(bytes)), sauce}).size();
    if (size > 0 && size % (2 * 80) == 0) return ArtFormat::kBinaryText;
  }
  if (sauce && sauce->dataType == kSauceCharacter && sauce->fileType == kSauceAnsi) return ArtFormat::kAnsi;
  if (sauce && sauce->dataType == kSauceBinaryText) return ArtFormat::kBinaryText;
  return std::nullopt;
}

Art convertAnsi(std::string_view source, const std::string& file, const ArtOptions& options) {
  const ArtData data = artData(source, file);
  Art art{{}, data.sauce, iceOf(data.sauce), {}};
  const std::string_view bytes = data.bytes.substr(0, data.bytes.find('\x1A'));
  if (bytes.empty()) throw SourceError(file, 0, 0, "holds no picture before its end-of-file byte (0x1A)");
  int width = static_cast<int>(kColumns);
  if (data.sauce && data.sauce->dataType == kSauceCharacter && data.sauce->tInfo1 > 0) width = data.sauce->tInfo1;

  Canvas canvas(file, options.strict, art.iceColours);
  Skipped skipped;
  int x = 0, y = 0, savedX = 0, savedY = 0;
  int foreground = 7, background = 0;
  bool bright = false, blink = false;
  const auto attribute = [&] {
    return static_cast<std::uint8_t>((blink ? 0x80 : 0) | background << 4 | (bright ? 0x08 : 0) | foreground);
  };
  const auto down = [&](int n) { y = std::min(y + n, kFieldLimit); };

  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\r') {
      x = 0;
    } else if (b == '\n') {
      x = 0;
      down(1);
    } else if (b == '\t') {
      x = std::min((x / 8 + 1) * 8, width - 1);
    } else if (b != 0x1B) {
      canvas.put(x, y, b, attribute(), i);
      if (++x >= width) x = 0, down(1);
    } else if (i + 1 == n) {
      skipped.add("ESC at the end");
    } else if (bytes[i + 1] != '[') {
      // ESC, intermediate bytes and a final byte (ESC 7, ESC c, ESC ( B);
      // a control byte after ESC is read for itself.
      std::size_t j = i + 1;
      std::string kind = "ESC ";
      while (j < n && static_cast<unsigned char>(bytes[j]) >= 0x20 && static_cast<unsigned char>(bytes[j]) <= 0x2F) {
        kind += shown(static_cast<unsigned char>(bytes[j++]));
      }
      if (j < n && static_cast<unsigned char>(bytes[j]) >= 0x30 && static_cast<unsigned char>(bytes[j]) <= 0x7E) {
        kind += shown(static_cast<unsigned char>(bytes[j++]));
      } else {
        kind += j < n ? "broken by " + shown(static_cast<unsigned char>(bytes[j])) : "cut short by the end";
      }
      skipped.add(kind);
      i = j - 1;
    } else {
      // A control sequence: ESC [, a private marker, parameters, intermediate
      // bytes, a final byte.
      std::size_t j = i + 2;
      char marker = 0;
      if (j < n && (bytes[j] == '?' || bytes[j] == '<' || bytes[j] == '=' || bytes[j] == '>')) marker = bytes[j++];
      int params[kMaxParameters];
      std::size_t count = 0;
      int current = -1;
      bool intermediate = false;
      char final = 0;
      for (; j < n; ++j) {
        const auto c = static_cast<unsigned char>(bytes[j]);
        if (c >= '0' && c <= '9') {
          current = std::min((current < 0 ? 0 : current) * 10 + (c - '0'), kMaxParameter);
        } else if (c == ';') {
          if (count < kMaxParameters) params[count++] = current;
          current = -1;
        } else if (c >= 0x3A && c <= 0x3F) {
          // ':', '<', '=', '>', '?' among the parameters: a kind not understood.
          if (marker == 0) marker = static_cast<char>(c);
        } else if (c >= 0x20 && c <= 0x2F) {
          intermediate = true;
        } else if (c >= 0x40 && c <= 0x7E) {
          final = static_cast<char>(c);
          break;
        } else {
          break;  // a byte no sequence holds: the sequence ends before it
        }
      }
      if (count < kMaxParameters) params[count++] = current;
      const auto param = [&](std::size_t k, int fallback) {
        return k < count && params[k] > 0 ? params[k] : fallback;
      };
      if (final == 0) {
        skipped.add(j >= n ? "ESC[ cut short by the end" : "ESC[ broken by " + shown(static_cast<unsigned char>(bytes[j])));
        i = j - 1;  // the byte that broke it is read for itself
        continue;
      }
      i = j;
      if (marker != 0 || intermediate) {
        skipped.add(std::string("ESC[") + (marker ? std::string(1, marker) : "") + "..." + final);
        continue;
      }
      switch (final) {
        case 'm':
          for (std::size_t k = 0; k < count; ++k) {
            const int p = params[k] < 0 ? 0 : params[k];
            if (p == 0) {
              foreground = 7, background = 0, bright = false, blink = false;
            } else if (p == 1) {
              bright = true;
            } else if (p == 5 || p == 6) {
              blink = true;
            } else if (p == 22) {
              bright = false;
            } else if (p == 25) {
              blink = false;
            } else if (p >= 30 && p <= 37) {
              foreground = kVgaOfAnsi[p - 30];
            } else if (p == 39) {
              foreground = 7;
            } else if (p >= 40 && p <= 47) {
              background = kVgaOfAnsi[p - 40];
            } else if (p == 49) {
              background = 0;
            } else {
              skipped.add("ESC[" + number(static_cast<std::size_t>(p)) + "m");
            }
          }
          break;
        case 'A':
          y = std::max(y - param(0, 1), 0);
          break;
        case 'B':
          down(param(0, 1));
          break;
        case 'C':
          x = std::min(x + param(0, 1), width - 1);
          break;
        case 'D':
          x = std::max(x - param(0, 1), 0);
          break;
        case 'H':
        case 'f':
          y = std::min(param(0, 1) - 1, kFieldLimit);
          x = std::min(param(1, 1) - 1, width - 1);
          break;
        case 's':
          savedX = x, savedY = y;
          break;
        case 'u':
          x = savedX, y = savedY;
          break;
        case 'K': {
          const int mode = param(0, 0);
          if (mode == 0) canvas.erase(x, width, y, attribute(), i);
          if (mode == 1) canvas.erase(0, x + 1, y, attribute(), i);
          if (mode == 2) canvas.erase(0, width, y, attribute(), i);
          if (mode > 2) skipped.add("ESC[" + number(static_cast<std::size_t>(mode)) + "K");
          break;
        }
        case 'J': {
          const int mode = param(0, 0);
          if (mode == 0) {
            canvas.erase(x, width, y, attribute(), i);
            for (int row = y + 1; static_cast<std::size_t>(row) < canvas.rows(); ++row) {
              canvas.erase(0, width, row, attribute(), i);
            }
          } else if (mode == 1) {
            for (int row = 0; row < y && static_cast<std::size_t>(row) < canvas.rows(); ++row) {
              canvas.erase(0, width, row, attribute(), i);
            }
            canvas.erase(0, x + 1, y, attribute(), i);
          } else if (mode == 2) {
            canvas.clear();
            x = 0, y = 0;
          } else {
            skipped.add("ESC[" + number(static_cast<std::size_t>(mode)) + "J");
          }
          break;
        }
        default:
          skipped.add(std::string("ESC[...") + final);
      }
    }
  }
  art.cells = canvas.take(art.notes);
  skipped.note(file, art.notes);
  if (art.cells.empty()) throw SourceError(file, 0, 0, "holds no picture: nothing in it is drawn");
  return art;
}

Art convertBinaryText(std::string_view source, const std::string& file, const ArtOptions& options) {
  const ArtData data = artData(source, file);
  Art art{{}, data.sauce, iceOf(data.sauce), {}};
  std::string_view bytes = binaryTextData(data);
  const std::size_t width = binaryTextWidth(data.sauce, bytes.size());
  if (bytes.size() % 2 == 1) {
    art.notes.push_back(file + ": note: holds an odd number of bytes; the last, half a cell, is left out");
    bytes.remove_suffix(1);
  }
  if (bytes.empty()) throw SourceError(file, 0, 0, "holds no picture: not one cell of character and attribute");
  Canvas canvas(file, options.strict, art.iceColours);
  const std::size_t cells = bytes.size() / 2;
  for (std::size_t c = 0; c < cells; ++c) {
    const std::size_t y = c / width;
    if (y > static_cast<std::size_t>(kFieldLimit)) break;
    canvas.put(static_cast<int>(c % width), static_cast<int>(y), static_cast<std::uint8_t>(bytes[2 * c]),
               static_cast<std::uint8_t>(bytes[2 * c + 1]), 2 * c);
  }
  art.cells = canvas.take(art.notes);
  return art;
}

Art convertArt(ArtFormat format, std::string_view source, const std::string& file, const ArtOptions& options) {
  return format == ArtFormat::kAnsi ? convertAnsi(source, file, options) : convertBinaryText(source, file, options);
}

}  // namespace drift::docconv
