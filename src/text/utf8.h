// UTF-8 output of Unicode code points, for the host tools' text, and the
// reading of one back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace drift::utf8 {

inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

inline std::string encode(char32_t cp) {
  std::string out;
  append(out, cp);
  return out;
}

// The code point that starts at text[at], moving `at` past it; nullopt for a
// byte that starts no whole sequence (`at` then moves past that one byte).
inline std::optional<char32_t> next(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  bool whole = length > 0 && at + length <= text.size();
  for (int k = 1; whole && k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[at + k]);
    whole = (byte & 0xC0) == 0x80;
    cp = (cp << 6) | (byte & 0x3F);
  }
  at += whole ? length : 1;
  return whole ? std::optional<char32_t>(cp) : std::nullopt;
}

}  // namespace drift::utf8
