// The music hooks with the player (declared in src/programdata): the run's
// song (the built-in one unless the build's data description names another)
// in the background from the timer interrupt.
#include "music_hooks.h"
#include "player.h"
#include "program_data.h"

namespace viewer {

namespace {
player::PlayerWorkArea workArea;  // the player fills it at installation
}  // namespace

void startBackgroundMusic() {
  // The program's entry: the player starts from its program-start state.
  player::resetPlayerGlobals();
  player::playerInstall(player::SongImage{programData.song.bytes, programData.song.size}, workArea, 0);
}

// On every exit, with or without an FM chip: the timer was taken over regardless.
void stopBackgroundMusic() { player::playerUninstall(); }

}  // namespace viewer
