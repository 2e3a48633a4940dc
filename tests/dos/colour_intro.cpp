// The coloured intro of the DOSBox test, and what drift shows of it on the
// emulated PC: a document of every foreground on every background with iCE
// colours, packed into a copy of DRIFT.COM, and the same data run headless
// (a stepped run given the block, song and format directly).
//
//   dos_colour_intro DRIFT.COM FOLDER
//
// writes into FOLDER:
//   COLOUR.COM          the packed intro
//   host_colour.png     the emulated PC's screen at rest at the top (frame 60)
//   host_colour.txt     the exit message the program prints after Esc
//
// Rows 0-15 have background 0-15 (bit 7 set from row 8 on: bright with iCE
// colours, blinking without); in each, foreground c % 16 at column c. The
// first 16 columns hold the left half block (foreground and background side
// by side on every line), the next 16 the medium shade, the rest letters.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "docconv.h"
#include "document_block.h"
#include "intro.h"
#include "keyscript.h"
#include "png_writer.h"
#include "stepped_run.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes colourCells() {
  Bytes cells;
  for (int row = 0; row < 16; ++row) {
    for (int column = 0; column < 80; ++column) {
      const int character = column < 16 ? 0xDD : column < 32 ? 0xB1 : 'A' + (row + column) % 26;
      cells.push_back(static_cast<std::uint8_t>(character));
      cells.push_back(static_cast<std::uint8_t>(row << 4 | column % 16));
    }
  }
  return cells;
}

drift::runcore::SteppedRun& run(drift::runcore::SteppedRun& stepped) {
  while (stepped.step()) {
  }
  return stepped;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace drift;
  if (argc != 3) {
    std::cerr << "usage: dos_colour_intro DRIFT.COM FOLDER\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    const Bytes program{std::istreambuf_iterator<char>(in), {}};
    const std::string folder = argv[2];

    intro::IntroData data;
    data.documentBlock = docconv::assembleColourBlock(
        intro::creditsFromSource("A coloured intro\nevery foreground on every background\niCE colours\n@end\n",
                                 "credits"),
        colourCells());
    data.song = intro::builtInSong();
    data.documentFormat = {viewer::kColourDocument, viewer::kIceColours};
    if (const std::string fault = docconv::checkBlockOf(data.documentBlock, data.documentFormat); !fault.empty()) {
      throw std::runtime_error(fault);
    }
    const Bytes packed = intro::packCom(program, argv[1], data, "COLOUR.COM");
    std::ofstream(folder + "/COLOUR.COM", std::ios::binary)
        .write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));

    const auto setup = [&](std::string_view keys, std::uint64_t frames) {
      return runcore::RunSetup{.keys = keys::parseKeyScript(keys),
                               .frameLimit = frames,
                               .keepPicture = true,
                               .documentBlock = data.documentBlock,
                               .song = data.song,
                               .documentFormat = data.documentFormat};
    };
    runcore::SteppedRun still(setup("", 60));
    run(still);
    image::writePng(folder + "/host_colour.png", still.picture().data(), runcore::SteppedRun::kWidth,
                    runcore::SteppedRun::kHeight);
    runcore::SteppedRun ended(setup("1:esc+", 2000));
    run(ended);
    if (ended.ending() != runcore::Ending::kExited) throw std::runtime_error("the run did not end at Esc");
    std::ofstream(folder + "/host_colour.txt", std::ios::binary) << ended.console();
  } catch (const std::exception& e) {
    std::cerr << "dos_colour_intro: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
