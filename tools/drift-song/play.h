// drift-song play's speakers and terminal: SDL2 audio (no window) and the
// terminal in raw mode, around a PlaySession (tools/songsound).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "play_session.h"

namespace drift::songtool {

// The track at an index of the list, read when its turn comes; nullptr when
// it cannot be played (the loader has said why).
using TrackLoader = std::function<std::shared_ptr<const songsound::PlayTrack>(std::size_t index)>;

// Plays the `count` tracks in turn until the last ends or the listener quits,
// at the device's rate (`rate` is the one asked for), each held only while it
// plays; one that cannot be played is passed over in the direction of travel.
// Ends early, the terminal restored, once the caller's StopSignals has noted a
// signal (src/stop). Returns the exit status: 0, or 1 when no audio device
// opens (with the reason on standard error).
int playOnSpeakers(std::size_t count, const TrackLoader& load, int rate);

}  // namespace drift::songtool
