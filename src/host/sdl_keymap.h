// Keys of the host's keyboard by SDL scan code (the key's place on the
// keyboard, whatever its layout), named as in keys.h.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "keys.h"

namespace drift::host {

using keys::Key;

struct SdlKeyName {
  int scancode;  // SDL_Scancode
  std::string_view name;
};

// Every SDL scan code drift passes on.
std::span<const SdlKeyName> sdlKeyNames();

// The PC key at this SDL scan code; nullopt for keys drift ignores.
std::optional<Key> keyForScancode(int scancode);

}  // namespace drift::host
