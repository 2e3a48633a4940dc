// drift-pack: your own intro as a DOS program or a web page. Writes
// MYINTRO.COM (or the file -o names) from a document, a song and credits on
// DRIFT.COM's code, with no compiler: it takes the program image (built in,
// or --program) and puts the new data in place of its own (layout:
// src/platform/dos/start.S). With --web it writes a folder with the built
// page and the data instead (web_folder.h).
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>

#include "command_line.h"
#include "drift_com_image.h"
#include "files.h"
#include "intro.h"
#include "stop_signal.h"
#include "web_folder.h"

#ifndef DRIFT_VERSION
#error "DRIFT_VERSION must be defined by the build"
#endif

namespace {

namespace files = drift::files;
namespace intro = drift::intro;

enum Exit { kOk = 0, kInvalid = 1, kUsage = 2 };

constexpr const char* kBuiltInProgram = "(built-in DRIFT.COM)";
// A .COM program is at most 65,280 bytes; one byte beyond tells a longer file.
constexpr std::size_t kMaxProgramBytes = 0x10000 - programdata::kLoadAddress;

// Every fault named, then the one line that says nothing was written.
int refuse(const std::vector<std::string>& faults) {
  for (const std::string& fault : faults) std::cerr << "drift-pack: " << fault << '\n';
  std::cerr << "drift-pack: nothing written\n";
  return kInvalid;
}

int packWeb(const intro::IntroFiles& given, const std::string& folder, const std::string& page) {
  files::CommandFiles io;
  intro::IntroData data;
  try {
    data = intro::loadIntro(given, &io);
  } catch (const intro::IntroError& e) {
    return refuse(e.messages());
  }
  const drift::stop::StopSignals signals;
  if (!drift::pack::writeWebFolder(folder, page, data)) return kInvalid;
  std::cout << folder << ": the page, document.bin (the document block, " << data.documentBlock.size()
            << " bytes) and song.bin (" << data.song.size() << " bytes)\n";
  return kOk;
}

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
      // The program itself may be on standard output: the report goes beside it.
      std::ostream& report = output == files::kStandardStream ? std::cerr : std::cout;
      report << files::CommandFiles::outputName(output) << ": " << packed.size() << " bytes; document block "
             << data.documentBlock.size() << " bytes, song " << data.song.size() << " bytes\n";
      return kOk;
    } catch (const intro::IntroError& e) {
      faults.insert(faults.end(), e.messages().begin(), e.messages().end());
    }
  }
  return refuse(faults);
}

// A usage error: status 2, in the programs' words.
int usage(const std::string& message) {
  std::cerr << "drift-pack: " << message << "\nRun 'drift-pack --help' for help.\n";
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"drift-pack " DRIFT_VERSION
               " - your own intro as a DOS program or a web page: a document, a song and\n"
               "credits on drift's code. Writes MYINTRO.COM (or -o FILE), or with --web DIR a\n"
               "folder with the page and your data; what is not given is drift's own.",
               "drift-pack"};
  drift::cli::setUp(app, "drift-pack");
  app.set_version_flag("--version", "drift-pack " DRIFT_VERSION);
  app.footer(
      "A document or credits file is UTF-8 text, or code page 437 bytes as they are when\n"
      "it is not valid UTF-8 throughout, in the format of data/README.md: text lines\n"
      "closed by a line '@end', '@ ' comments. A document holds at most 34,718 bytes\n"
      "(433 rows of 80 and a last row of 78); credits are exactly three lines of at\n"
      "most 79 characters, 85 in all, without '$' (DOS ends the message there) or\n"
      "control characters. A song file is a song source (docs/song-format.md) or a\n"
      "song image, told apart by content and checked as `drift-song check` does\n"
      "(a source holds none of the bytes 0x00 to 0x02). The DOS program must fit its\n"
      "64 KB segment below its zeroed data and stacks: about 52 KB for the document\n"
      "block and the song together. Its name ends in .COM (in any case); - writes it\n"
      "to standard output, which may not be a terminal.\n"
      "\n"
      "--web DIR writes the folder DIR whole or not at all: the page (from --page, or\n"
      "the folder 'page' beside drift-pack, or the one make web builds), document.bin\n"
      "and song.bin. Serve it with any static web server, e.g.\n"
      "  python3 -m http.server --bind 127.0.0.1 --directory DIR\n"
      "An existing DIR is replaced only when it is empty or was written by --web.\n"
      "\n"
      "Exit status:\n"
      "  0  written\n"
      "  1  a fault in a file (each named with its place and rule), a file that cannot\n"
      "     be read or written, or no page to copy; nothing is written\n"
      "  2  a wrong command line: an unknown option, a missing value, a wrong file name\n"
      "Stopped by SIGINT, SIGTERM or SIGHUP, drift-pack leaves no file and ends by that\n"
      "signal.\n");
  intro::IntroFiles given;
  std::optional<std::string> program;
  std::optional<std::string> web;
  std::optional<std::string> page;
  std::string output = "MYINTRO.COM";
  app.add_option("--document", given.document, "The document to show (default: drift's)")->type_name("FILE");
  app.add_option("--song", given.song, "The song to play: a source or an image (default: drift's)")
      ->type_name("FILE");
  app.add_option("--credits", given.credits, "The three lines printed at exit (default: drift's)")
      ->type_name("FILE");
  CLI::Option* programOption =
      app.add_option("--program", program, "The program image to pack on (default: the built-in DRIFT.COM)")
          ->type_name("COM");
  CLI::Option* outputOption =
      app.add_option("-o,--output", output, "The DOS program to write (default: MYINTRO.COM; - standard output)")
          ->type_name("FILE");
  CLI::Option* webOption =
      app.add_option("--web", web, "Write a web page folder instead of a DOS program")->type_name("DIR");
  app.add_option("--page", page, "The built page to copy (default: beside drift-pack, or make web's)")
      ->type_name("DIR")
      ->needs(webOption);
  webOption->excludes(outputOption)->excludes(programOption);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? kOk : kUsage;
  }

  std::string pageFolder;
  if (web) {
    if (*web == files::kStandardStream) return usage("--web -: a folder cannot go to standard output; name one");
    pageFolder = drift::pack::findPage(page.value_or(""));
  } else if (output == files::kStandardStream) {
    if (const std::string why = drift::cli::binaryOnTerminal("DOS program"); !why.empty()) {
      return usage("-o -: " + why);
    }
  } else if (const std::string why = files::wrongExtension(output, {"com"}); !why.empty()) {
    return usage("-o " + output + ": " + why + "; drift-pack writes a DOS program");
  }
  if (web && pageFolder.empty()) {
    return refuse({"no built page found beside drift-pack or where make web builds it (" DRIFT_WEB_PAGE_DIR
                   "); build it with make web, or give its folder with --page DIR"});
  }
  if (web) {
    if (const std::string why = drift::pack::checkFolder(*web, pageFolder); !why.empty()) {
      return refuse({"--web " + *web + ": " + why});
    }
  }

  int status = kInvalid;
  try {
    status = web ? packWeb(given, *web, pageFolder) : pack(given, program, output);
  } catch (const files::FileError& e) {
    std::cerr << "drift-pack: " << e.what() << "\ndrift-pack: nothing written\n";
  }
  drift::stop::endBySignal();
  return status;
}
