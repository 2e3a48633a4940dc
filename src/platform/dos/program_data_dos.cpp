// The program's data on DOS: where the data header at the start of the .COM
// image (start.S) says they are. A packer rewrites the header and the data
// behind the code; the code itself is the same for every pair.
#include "program_data.h"

namespace {

// The header's fields from the magic on (start.S gives the whole layout).
struct DataHeader {
  char magic[4];
  uint16_t version;
  uint16_t documentAddress;
  uint16_t documentSize;
  uint16_t songAddress;
  uint16_t songSize;
  uint16_t dataLimit;
};
static_assert(sizeof(DataHeader) == 16);

// An address in the image's segment as a pointer (the segment is DS).
const uint8_t* at(uint16_t address) { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)); }

}  // namespace

extern "C" const DataHeader drift_data_header;

namespace viewer {

ProgramData programDataOfBuild() {
  const DataHeader& header = drift_data_header;
  return {{at(header.documentAddress), header.documentSize}, {at(header.songAddress), header.songSize}};
}

}  // namespace viewer
