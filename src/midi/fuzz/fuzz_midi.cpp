// Any bytes through the MIDI reader and, when they read, the import and the
// compiler: nothing may read outside the input, loop without end or crash; a
// refusal names an offset inside the input; an import compiles. A broken
// promise traps, so libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "midi_file.h"
#include "midi_import.h"
#include "songlib.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace drift::midi;
  File file;
  Error error;
  if (!read(std::span<const std::uint8_t>(data, size), file, error)) {
    require(error.offset <= size && !error.message.empty());
    return 0;
  }
  std::string why;
  const auto imported = importFile(file, ImportOptions{}, why);
  if (!imported) return 0;
  require(drift::song::compileSource(drift::song::writeSource(imported->song)).ok());
  return 0;
}
