// Where the viewer meets the music player: the viewer calls them once each,
// at the start of start-up and in the exit sequence; the player defines them
// (src/player/background_music.cpp), and a build without the player links
// the silent versions (src/viewer/silent_hooks.cpp). Declared here, below
// both, so that neither includes the other.
#pragma once

namespace viewer {

void startBackgroundMusic();
void stopBackgroundMusic();

}  // namespace viewer
