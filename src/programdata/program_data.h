// The data a run of the program shows and plays: its DocumentBlock (exit
// message region, document, terminator, blank rows: document_block.h) and
// its song image, each an address and a size.
//
// The entry resolves it once, first of all, from the build's own description
// (programDataOfBuild); the viewer reads the document block and the music
// hooks the song from programData until the run ends. The built-in document
// block and song are the default of every build:
//   - on the emulated PC the host may choose other data for a run
//     (chooseProgramData); without a choice the built-in data are used;
//   - on DOS the description is the data header at the start of the .COM
//     image (data_header.h), which a packer rewrites together with the data
//     behind it.
#pragma once

#include <stdint.h>

#include "document_block.h"

namespace viewer {

struct DataBlock {
  const uint8_t* bytes;
  uint16_t size;
};

struct ProgramData {
  DataBlock document;  // a DocumentBlock, at least kMessageRegionSize + 161 bytes (+ 320 coloured)
  DataBlock song;      // a song image the validator accepts
  DocumentFormat format = kPlainFormat;  // how the document block is laid out and shown
};

// The data of the current run: set by the entry, read-only afterwards.
extern ProgramData programData;

// The data this build describes (above). Defined once per build.
ProgramData programDataOfBuild();

// On the emulated PC: the data the following runs use instead of the built-in
// ones, or nullptr for the built-in ones again. The bytes must stay alive
// while a run uses them.
void chooseProgramData(const ProgramData* data);

}  // namespace viewer
