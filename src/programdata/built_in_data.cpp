// The program's data on the emulated PC: the built-in document block and
// song, unless the host chose others for its runs.
#include "built_in_song.h"
#include "document_block.h"
#include "program_data.h"

namespace viewer {

namespace {
const ProgramData* chosen = nullptr;
}  // namespace

void chooseProgramData(const ProgramData* data) { chosen = data; }

ProgramData programDataOfBuild() {
  if (chosen) return *chosen;
  return {{documentBlock, documentBlockSize}, {player::builtInSong, player::builtInSongSize}};
}

}  // namespace viewer
