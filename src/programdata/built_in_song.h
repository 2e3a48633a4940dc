// The built-in song image, compiled at build time from data/song.dsong.
#pragma once

#include <stdint.h>

namespace player {

extern const uint8_t builtInSong[];
extern const uint16_t builtInSongSize;

// The song's name and maker, for the tags of its recordings: the image has no
// room for them (its lead-in is all 0). Nothing of the program reads them.
inline constexpr char builtInSongTitle[] = "Night Drive in A minor";
inline constexpr char builtInSongAuthor[] = "the drift project";

}  // namespace player
