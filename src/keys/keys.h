// The keys of a PC keyboard by name, and the scan code set 1 bytes each sends.
// One table serves the key script parser and the real keyboards of the window
// and the web page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drift::keys {

struct Key {
  std::string_view name;  // canonical name, lower case: "pgdn", "kp8", "a"
  std::uint8_t code;      // make code, without the 0xE0 prefix
  bool extended;          // a grey key: 0xE0 goes ahead of its make and break
};

// A key going down (make) or up (break).
struct KeyChange {
  Key key;
  bool down;
};

// "FRAME:KEY+" or "FRAME:KEY-": a key change in the key script's syntax.
std::string keyChangeToken(std::uint64_t frame, const KeyChange& change);

// Every key, canonical names only, in scan code order within each group.
std::span<const Key> allKeys();

// The key with this name or alias ("pageup" = "pgup", "escape" = "esc", ...),
// upper or lower case; nullopt when there is none.
std::optional<Key> findKey(std::string_view name);

// The bytes the key sends when it goes down and when it comes up.
std::vector<std::uint8_t> makeBytes(const Key& key);
std::vector<std::uint8_t> breakBytes(const Key& key);

}  // namespace drift::keys
