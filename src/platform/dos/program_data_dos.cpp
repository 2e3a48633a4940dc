// The program's data on DOS: where the data header at the start of the .COM
// image (start.S; layout: data_header.h) says they are. A packer rewrites the
// header and the data behind the code; the code itself is the same for every
// pair.
#include "data_header.h"
#include "program_data.h"

namespace {

// An address in the image's segment as a pointer (the segment is DS).
const uint8_t* at(uint16_t address) { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)); }

}  // namespace

extern "C" const programdata::DataHeader drift_data_header;

namespace viewer {

ProgramData programDataOfBuild() {
  const programdata::DataHeader& header = drift_data_header;
  return {{at(header.documentAddress), header.documentSize},
          {at(header.songAddress), header.songSize},
          {static_cast<uint8_t>(header.documentFormat), static_cast<uint8_t>(header.documentFormat >> 8)}};
}

}  // namespace viewer
