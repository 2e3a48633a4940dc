// Song -> source text, in the layout docs/song-format.md shows.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cp437.h"
#include "utf8.h"
#include "song_image.h"
#include "songlib.h"
#include "text.h"

namespace drift::song {

// Any value past the end of kEffectNames gives an empty view, and eventText then writes the bare
// effect number instead of a name.
std::string_view effectName(std::uint8_t effect) {
  return effect < text::kEffectNames.size() ? text::kEffectNames[effect] : std::string_view{};
}

namespace text {

// Builds note and octave, then instrument, then an optional effect. For example, note 2, octave 4,
// instrument 1, effect 0 and parameter 0 give "C#4 01". The octave is masked to three bits so it
// is always one digit.
std::string eventText(const NoteEvent& e) {
  std::string out;
  if (e.note >= 1 && e.note <= 12) {
    out += kNoteNames[e.note - 1];
    out += static_cast<char>('0' + (e.octave & 7));
  } else {
    // With no note, octave 0 is written as "---". Any other octave is written as "--N", so an
    // octave stored without a note still appears in the text.
    out += e.octave == 0 ? std::string("---") : "--" + std::to_string(e.octave & 7);
  }
  out += ' ';
  if (e.instrument == 0) {
    out += "..";
  } else {
    // Instruments below 10 get a leading zero, so they match the two-character width of "..":
    // instrument 5 gives "05".
    if (e.instrument < 10) out += '0';
    out += std::to_string(e.instrument);
  }
  // The effect is left out only when both effect and parameter are zero. An unnamed effect such as
  // 12 with parameter 5 is written "12:5".
  if (e.effect != 0 || e.parameter != 0) {
    out += ' ';
    const std::string_view name = effectName(e.effect);
    out += name.empty() ? std::to_string(e.effect) : std::string(name);
    out += ':' + std::to_string(e.parameter);
  }
  return out;
}

}  // namespace text

namespace {

// Two uppercase hex digits. The four-byte buffer holds the largest output, two digits plus the
// terminator.
std::string hexByte(std::uint8_t b) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}


// Printable ASCII that can sit unescaped inside a quoted byte-list string. The quote and backslash
// are excluded because they would end or escape the string.
bool plainText(std::uint8_t b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\\'; }

// A byte list: repeats as HH*N, stretches of text as "text", the rest as HH.
std::string byteList(const std::vector<std::uint8_t>& bytes) {
  // At each position the code measures both the run of equal bytes and the run of plain text
  // starting there, then picks one form. For example, "AAAA" has same=4 and text=4, so it is
  // written as "41*4".
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t same = 1, text = 0;
    while (i + same < bytes.size() && bytes[i + same] == bytes[i]) ++same;
    while (i + text < bytes.size() && plainText(bytes[i + text])) ++text;
    if (!out.empty()) out += ' ';
    if (same >= 4 && same >= text) {
      out += hexByte(bytes[i]) + "*" + std::to_string(same);
      i += same;
    } else if (text >= 4) {
      out += '"';
      out.append(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                 bytes.begin() + static_cast<std::ptrdiff_t>(i + text));
      out += '"';
      i += text;
    } else {
      out += hexByte(bytes[i]);
      ++i;
    }
  }
  return out;
}

// The lead-in and order tail are zero-filled past what is given, so dropping trailing zeros leaves
// the compiled bytes unchanged. An all-zero list becomes empty and its line is skipped.
std::vector<std::uint8_t> withoutTrailingZeros(std::vector<std::uint8_t> bytes) {
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  return bytes;
}

// A name in quotes: 0xFF as a space, what code page 437 shows as a character
// as that character, the rest (a real space, quote, backslash, 0x00) as \xNN.
std::string nameText(const std::array<std::uint8_t, 23>& name) {
  // Trailing blank bytes are trimmed. A blank inside the name is written as a space, which is why
  // a real space is escaped as \x20, so the two are not confused.
  std::size_t end = name.size();
  while (end > 0 && name[end - 1] == player::kNameBlank) --end;
  std::string out = "\"";
  for (std::size_t i = 0; i < end; ++i) {
    const std::uint8_t b = name[i];
    if (b == player::kNameBlank) out += ' ';
    else if (b == 0x00 || b == ' ' || b == '"' || b == '\\') out.append("\\x").append(hexByte(b));
    else out += utf8::encode(cp437::kToUnicode[b]);
  }
  return out + "\"";
}

// Each value is aligned under its field's name in this header. The column is found with find(),
// which returns the first match; "sus" occurs before "sustain", so each name's first occurrence is
// its own column.
constexpr std::string_view kOperatorHeader =
    "  #     mult am vib sus ksr  ksl level  attack decay sustain release  wave";

// Pads the line out to the column of each field's name. If the line has already reached that
// column, a single space is added instead.
std::string operatorLine(std::string_view label, const std::uint8_t* regs) {
  const auto v = text::operatorFields(regs);
  std::string out = "  " + std::string(label);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::size_t column = kOperatorHeader.find(text::kOperatorFields[i].name);
    if (out.size() < column) out.append(column - out.size(), ' ');
    else out += ' ';
    out += std::to_string(v[i]);
  }
  return out + "\n";
}

// A bank key takes precedence over the registers. The spelled form is used only when every set
// register bit fits it; otherwise raw regs are written, so no bits are dropped. Byte 10 carries
// feedback in bits 1–3 and connection in bit 0: 0x0D gives feedback 6 and connection add.
void writeInstrument(std::string& out, const Instrument& ins) {
  out.append("\ninstrument ").append(std::to_string(ins.number));
  if (std::any_of(ins.name.begin(), ins.name.end(), [](auto b) { return b != player::kNameBlank; })) {
    out.append(" ").append(nameText(ins.name));
  }
  out += "\n";
  if (!ins.bank.empty()) {
    out.append("  bank ").append(ins.bank).append("\n");
  } else if (ins.spelled && text::spellable(ins.registers)) {
    out += std::string(kOperatorHeader) + "\n";
    out += operatorLine("mod", &ins.registers[0]);
    out += operatorLine("car", &ins.registers[5]);
    out.append("  feedback ").append(std::to_string(ins.registers[10] >> 1 & 7)).append("\n");
    out += std::string("  connection ") + ((ins.registers[10] & 1) ? "add" : "fm") + "\n";
  } else {
    out += "  regs";
    for (std::size_t i = 0; i < ins.registers.size(); ++i) {
      out.append(" ").append(hexByte(ins.registers[i]));
    }
    out += "\n";
  }
}

// A pattern with no rows gets only its header line. Columns start at width 3, the width of "..."
// and "ch0". The last column is not padded, and trailing spaces are trimmed from each line.
void writeGrid(std::string& out, std::size_t number, const GridPattern& p) {
  out.append("\npattern ").append(std::to_string(number)).append("\n");
  if (p.rows.empty()) return;
  // Each channel's column as wide as its widest cell.
  std::array<std::size_t, 9> width{};
  std::vector<std::array<std::string, 9>> cells;
  for (std::size_t c = 0; c < 9; ++c) width[c] = 3;
  for (const GridRow& r : p.rows) {
    auto& texts = cells.emplace_back();
    for (std::size_t c = 0; c < 9; ++c) {
      texts[c] = r.cells[c] ? text::eventText(r.cells[c]->event) : "...";
      width[c] = std::max(width[c], texts[c].size());
    }
  }
  auto line = [&](std::string start, const std::array<std::string, 9>& texts) {
    for (std::size_t c = 0; c < 9; ++c) {
      start += " | " + texts[c];
      if (c + 1 < 9) start.append(width[c] - texts[c].size(), ' ');
    }
    while (!start.empty() && start.back() == ' ') start.pop_back();
    out += start + "\n";
  };
  std::array<std::string, 9> heads;
  for (std::size_t c = 0; c < 9; ++c) heads[c] = "ch" + std::to_string(c);
  line("# ", heads);
  for (std::size_t i = 0; i < p.rows.size(); ++i) {
    char row[4];
    // The row number is written with at least two digits. Its four-byte buffer also fits three
    // digits, which covers the full uint8_t range.
    std::snprintf(row, sizeof row, "%02u", static_cast<unsigned>(p.rows[i].row));
    line(row, cells[i]);
  }
}

// A tag's text in quotes: '"' and '\\' as \xNN, the rest as it is.
std::string tagText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += "\\x22";
    else if (c == '\\') out += "\\x5C";
    else out += c;
  }
  return out + "\"";
}

}  // namespace

// Sections are written in a fixed order: header, tags, lead-in, instruments, order, order-tail,
// then either grids or explicit patterns and tracks. The order line is written even when it is
// empty. Patterns are numbered by their index.
std::string writeSource(const Song& s) {
  std::string out = "drift-song 1\n";
  if (!s.tags.title.empty() || !s.tags.author.empty() || !s.tags.comment.empty()) out += "\n";
  if (!s.tags.title.empty()) out.append("title ").append(tagText(s.tags.title)).append("\n");
  if (!s.tags.author.empty()) out.append("author ").append(tagText(s.tags.author)).append("\n");
  if (!s.tags.comment.empty()) out.append("comment ").append(tagText(s.tags.comment)).append("\n");
  const auto leadIn = withoutTrailingZeros(s.leadIn.bytes);
  if (!leadIn.empty()) out.append("\nleadin ").append(byteList(leadIn)).append("\n");

  std::vector<const Instrument*> instruments;
  for (const Instrument& ins : s.instruments) instruments.push_back(&ins);
  // The sort works on pointers so the song is not copied. It is stable, so instruments sharing a
  // number keep their declared order.
  std::stable_sort(instruments.begin(), instruments.end(),
                   [](const auto* a, const auto* b) { return a->number < b->number; });
  for (const Instrument* ins : instruments) writeInstrument(out, *ins);

  out += "\norder";
  for (std::uint8_t p : s.order) out.append(" ").append(std::to_string(p));
  out += "\n";
  const auto tail = withoutTrailingZeros(s.orderTail.bytes);
  if (!tail.empty()) out.append("order-tail ").append(byteList(tail)).append("\n");

  if (!s.explicitTracks) {
    for (std::size_t p = 0; p < s.grids.size(); ++p) writeGrid(out, p, s.grids[p]);
    return out;
  }
  out += "\n";
  for (std::size_t p = 0; p < s.trackPatterns.size(); ++p) {
    out.append("pattern ").append(std::to_string(p)).append(" tracks");
    for (std::uint16_t t : s.trackPatterns[p].tracks) out.append(" ").append(std::to_string(t));
    out += "\n";
  }
  for (const Track& t : s.tracks) {
    out.append("\ntrack ").append(std::to_string(t.number)).append("\n");
    for (const TrackItem& item : t.items) {
      out += "  ";
      // An empty run is written as "~N".
      if (item.isRun) out.append("~").append(std::to_string(item.runLength));
      else out += text::eventText(item.event);
      out += "\n";
    }
  }
  return out;
}

}  // namespace drift::song
