// drift-pack: your own intro as a DOS program. Writes MYINTRO.COM (or the
// file -o names) from a document, a song and credits on DRIFT.COM's code,
// with no compiler: it takes the program image (built in, or --program) and
// puts the new data in place of its own (layout: src/platform/dos/start.S).
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>

#include "drift_com_image.h"
#include "files.h"
#include "intro.h"
#include "stop_signal.h"

#ifndef DRIFT_VERSION
#error "DRIFT_VERSION must be defined by the build"
#endif

namespace {

namespace files = drift::files;
namespace intro = drift::intro;

enum Exit { kOk = 0, kInvalid = 1, kUsage = 2 };

constexpr const char* kBuiltInProgram = "(built-in DRIFT.COM)";
// A .COM program is at most 65,280 bytes; one byte beyond tells a longer file.
constexpr std::size_t kMaxProgramBytes = 0x10000 - intro::kComLoadAddress;

int pack(const intro::IntroFiles& given, const std::optional<std::string>& programPath, const std::string& output) {
  files::CommandFiles io;
  std::vector<std::uint8_t> program(drift::pack::kDriftCom.begin(), drift::pack::kDriftCom.end());
  std::string programName = kBuiltInProgram;
  std::vector<std::string> faults;
  if (programPath) {
    programName = files::CommandFiles::inputName(*programPath);
    bool longer = false;
    program = io.read(*programPath, kMaxProgramBytes, longer);
    if (longer) faults.push_back(programName + ": larger than a .COM program can be (65,280 bytes)");
  }
  intro::IntroData data;
  try {
    data = intro::loadIntro(given, &io);
  } catch (const intro::IntroError& e) {
    faults.insert(faults.end(), e.messages().begin(), e.messages().end());
  }
  if (faults.empty()) {
    try {
      const std::vector<std::uint8_t> packed = intro::packCom(program, programName, data, output);
      const drift::stop::StopSignals signals;
      files::OutputFile file(output, io);
      file.write(packed.data(), packed.size());
      // A signal before the file is in place leaves none (main ends by it).
      if (drift::stop::stopSignal() != 0) return kInvalid;
      file.commit();
      std::cout << output << ": " << packed.size() << " bytes; document block " << data.documentBlock.size()
                << " bytes, song " << data.song.size() << " bytes\n";
      return kOk;
    } catch (const intro::IntroError& e) {
      faults.insert(faults.end(), e.messages().begin(), e.messages().end());
    }
  }
  for (const std::string& fault : faults) std::cerr << "drift-pack: " << fault << '\n';
  std::cerr << "drift-pack: nothing written\n";
  return kInvalid;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"drift-pack " DRIFT_VERSION
               " - your own intro as a DOS program: a document, a song and credits on drift's code.\n"
               "Writes MYINTRO.COM (or -o FILE); what is not given is drift's own.",
               "drift-pack"};
  app.set_version_flag("--version", "drift-pack " DRIFT_VERSION);
  app.footer(
      "A document or credits file is UTF-8 text, or code page 437 bytes as they are when\n"
      "it is not valid UTF-8 throughout, in the format of data/README.md: text lines\n"
      "closed by a line '@end', '@ ' comments. A document holds at most 34,718 bytes\n"
      "(433 rows of 80 and a last row of 78); credits are exactly three lines of at\n"
      "most 79 characters, 85 in all, without '$' (DOS ends the message there) or\n"
      "control characters. A song file is a song source (docs/song-format.md) or a\n"
      "song image, told apart by content and checked as `drift-song check` does\n"
      "(a source holds none of the bytes 0x00 to 0x02). The program must fit its 64 KB segment below its zeroed data and\n"
      "stacks: about 52 KB for the document block and the song together.\n"
      "\n"
      "Exit status: 0 written; 1 a fault in a file (each named with its place and\n"
      "rule; nothing is written); 2 a bad command line.\n");
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("drift-pack: ") + e.what() + "\nRun drift-pack --help for the flags.\n";
  });
  intro::IntroFiles given;
  std::optional<std::string> program;
  std::string output = "MYINTRO.COM";
  app.add_option("--document", given.document, "The document to show (default: drift's)")->type_name("FILE");
  app.add_option("--song", given.song, "The song to play: a source or an image (default: drift's)")
      ->type_name("FILE");
  app.add_option("--credits", given.credits, "The three lines printed at exit (default: drift's)")
      ->type_name("FILE");
  app.add_option("--program", program, "The program image to pack on (default: the built-in DRIFT.COM)")
      ->type_name("COM");
  app.add_option("-o,--output", output, "The DOS program to write (default: MYINTRO.COM)")->type_name("FILE");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? kOk : kUsage;
  }
  int status = kInvalid;
  try {
    status = pack(given, program, output);
  } catch (const files::FileError& e) {
    std::cerr << "drift-pack: " << e.what() << "\ndrift-pack: nothing written\n";
  }
  drift::stop::endBySignal();
  return status;
}
