/*
 * Holds one table of keys with their scan code set 1 make codes and 0xE0 flags, plus an alias
 * table that points at canonical names. Lookups go through the aliases to the key table, and the
 * byte builders work from a Key's code and flag alone.
 */
#include "keys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace drift::keys {

namespace {

// Names must be unique and lower case, since findCanonical returns the first exact match and
// findKey lowers its input first; a grey key may share a code with a main-block key and differs
// from it only by extended.
constexpr Key kKeys[] = {
    // Main block, in make code order.
    {"esc", 0x01, false},
    {"1", 0x02, false}, {"2", 0x03, false}, {"3", 0x04, false}, {"4", 0x05, false},
    {"5", 0x06, false}, {"6", 0x07, false}, {"7", 0x08, false}, {"8", 0x09, false},
    {"9", 0x0A, false}, {"0", 0x0B, false},
    {"minus", 0x0C, false}, {"equals", 0x0D, false}, {"backspace", 0x0E, false}, {"tab", 0x0F, false},
    {"q", 0x10, false}, {"w", 0x11, false}, {"e", 0x12, false}, {"r", 0x13, false},
    {"t", 0x14, false}, {"y", 0x15, false}, {"u", 0x16, false}, {"i", 0x17, false},
    {"o", 0x18, false}, {"p", 0x19, false},
    {"lbracket", 0x1A, false}, {"rbracket", 0x1B, false}, {"enter", 0x1C, false}, {"lctrl", 0x1D, false},
    {"a", 0x1E, false}, {"s", 0x1F, false}, {"d", 0x20, false}, {"f", 0x21, false},
    {"g", 0x22, false}, {"h", 0x23, false}, {"j", 0x24, false}, {"k", 0x25, false},
    {"l", 0x26, false},
    {"semicolon", 0x27, false}, {"quote", 0x28, false}, {"backquote", 0x29, false},
    {"lshift", 0x2A, false}, {"backslash", 0x2B, false},
    {"z", 0x2C, false}, {"x", 0x2D, false}, {"c", 0x2E, false}, {"v", 0x2F, false},
    {"b", 0x30, false}, {"n", 0x31, false}, {"m", 0x32, false},
    {"comma", 0x33, false}, {"period", 0x34, false}, {"slash", 0x35, false}, {"rshift", 0x36, false},
    {"kpstar", 0x37, false}, {"lalt", 0x38, false}, {"space", 0x39, false}, {"capslock", 0x3A, false},
    {"f1", 0x3B, false}, {"f2", 0x3C, false}, {"f3", 0x3D, false}, {"f4", 0x3E, false},
    {"f5", 0x3F, false}, {"f6", 0x40, false}, {"f7", 0x41, false}, {"f8", 0x42, false},
    {"f9", 0x43, false}, {"f10", 0x44, false},
    {"numlock", 0x45, false}, {"scrolllock", 0x46, false},
    // Keypad: the digits send the codes of the grey keys they double as, unprefixed.
    {"kp7", 0x47, false}, {"kp8", 0x48, false}, {"kp9", 0x49, false}, {"kpminus", 0x4A, false},
    {"kp4", 0x4B, false}, {"kp5", 0x4C, false}, {"kp6", 0x4D, false}, {"kpplus", 0x4E, false},
    {"kp1", 0x4F, false}, {"kp2", 0x50, false}, {"kp3", 0x51, false}, {"kp0", 0x52, false},
    {"kpdot", 0x53, false},
    {"oem102", 0x56, false},  // the extra key beside left Shift on 102-key keyboards
    {"f11", 0x57, false}, {"f12", 0x58, false},
    // Grey keys: 0xE0 first.
    {"kpenter", 0x1C, true}, {"rctrl", 0x1D, true}, {"kpslash", 0x35, true}, {"ralt", 0x38, true},
    {"home", 0x47, true}, {"up", 0x48, true}, {"pgup", 0x49, true}, {"left", 0x4B, true},
    {"right", 0x4D, true}, {"end", 0x4F, true}, {"down", 0x50, true}, {"pgdn", 0x51, true},
    {"ins", 0x52, true}, {"del", 0x53, true},
    {"lwin", 0x5B, true}, {"rwin", 0x5C, true}, {"menu", 0x5D, true},
};

struct Alias {
  std::string_view alias;
  std::string_view name;
};

// Each target must be a canonical name in kKeys, or findKey yields nullopt for that alias;
// canonical names are searched first, so an alias equal to one would never be used.
constexpr Alias kAliases[] = {
    {"escape", "esc"},    {"return", "enter"},   {"pageup", "pgup"},   {"pagedown", "pgdn"},
    {"insert", "ins"},    {"delete", "del"},     {"ctrl", "lctrl"},    {"shift", "lshift"},
    {"alt", "lalt"},
};

// A linear, case-sensitive search; findKey passes it lower case text.
std::optional<Key> findCanonical(std::string_view name) {
  for (const Key& key : kKeys) {
    if (key.name == name) return key;
  }
  return std::nullopt;
}

}  // namespace

std::span<const Key> allKeys() { return kKeys; }

std::optional<Key> findKey(std::string_view name) {
  // Goes through unsigned char so bytes above 0x7F are valid for std::tolower; e.g. "PageUp"
  // becomes "pageup", which misses kKeys and reaches pgup through its alias.
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (auto key = findCanonical(lower)) return key;
  for (const Alias& alias : kAliases) {
    if (alias.alias == lower) return findCanonical(alias.name);
  }
  return std::nullopt;
}

std::vector<std::uint8_t> makeBytes(const Key& key) {
  if (key.extended) return {0xE0, key.code};
  return {key.code};
}

std::vector<std::uint8_t> breakBytes(const Key& key) {
  // A break is the make code with bit 7 set, and the 0xE0 prefix stays as it is; e.g. up, extended
  // code 0x48, breaks as 0xE0 0xC8.
  const auto code = static_cast<std::uint8_t>(key.code | 0x80);
  if (key.extended) return {0xE0, code};
  return {code};
}

// E.g. frame 40 and pgdn going down give "40:pgdn+", a token parseToken reads back as a make
// alone.
std::string keyChangeToken(std::uint64_t frame, const KeyChange& change) {
  std::string token = std::to_string(frame);
  token += ':';
  token += change.key.name;
  token += change.down ? '+' : '-';
  return token;
}

}  // namespace drift::keys
