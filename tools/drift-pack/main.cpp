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
#include "exit_status.h"
#include "files.h"
#include "licence.h"
#include "intro.h"
#include "standard_output.h"
#include "stop_signal.h"
#include "web_folder.h"

#ifndef DRIFT_VERSION
#error "DRIFT_VERSION must be defined by the build"
#endif

namespace {

namespace cli = drift::cli;
namespace files = drift::files;
namespace intro = drift::intro;

constexpr const char* kBuiltInProgram = "(built-in DRIFT.COM)";
// A .COM program is at most 65,280 bytes; one byte beyond tells a longer file.
constexpr std::size_t kMaxProgramBytes = 0x10000 - programdata::kLoadAddress;

// Every fault of every input, each naming its file and place as a compiler
// does (files::fault), then the one line that says nothing was written.
int refuse(const std::vector<std::string>& faults) {
  for (const std::string& fault : faults) std::cerr << fault << '\n';
  std::cerr << "drift-pack: nothing written\n";
  return cli::kBadInput;
}

// A fault where no file's content is involved: the program's name first.
int refuse(const std::string& message) {
  std::cerr << "drift-pack: " << message << "\ndrift-pack: nothing written\n";
  return cli::kBadInput;
}

// A usage error: status 2, in the programs' words.
int usage(const std::string& message) {
  std::cerr << "drift-pack: " << message << "\nRun 'drift-pack --help' for help.\n";
  return cli::kBadInput;
}

// The faults of the user's files; the data when there are none.
std::optional<intro::IntroData> loadData(const intro::IntroFiles& given, files::CommandFiles& io,
                                         std::vector<std::string>& faults) {
  try {
    intro::IntroData data = intro::loadIntro(given, &io);
    for (const std::string& note : data.notes) std::cerr << note << '\n';
    return data;
  } catch (const intro::IntroError& e) {
    faults.insert(faults.end(), e.messages().begin(), e.messages().end());
    return std::nullopt;
  }
}

int packWeb(const intro::IntroFiles& given, const std::string& folder, const std::string& page) {
  files::CommandFiles io;
  std::vector<std::string> faults;
  const auto data = loadData(given, io, faults);
  if (!data) return refuse(faults);
  const drift::stop::StopSignals signals;
  std::string leftover;
  if (!drift::pack::writeWebFolder(folder, page, *data, leftover)) return cli::kFailure;
  if (!leftover.empty()) {
    std::cerr << folder << ": warning: written, but " << leftover << '\n';
    return cli::kFailure;
  }
  std::cout << folder << ": the page, document.bin (the document block, " << data->documentBlock.size()
            << " bytes) and song.bin (" << data->song.size() << " bytes)\n";
  return cli::kSuccess;
}

int pack(const intro::IntroFiles& given, const std::optional<std::string>& programPath, const std::string& output) {
  files::CommandFiles io;
  std::vector<std::uint8_t> program(drift::pack::kDriftCom.begin(), drift::pack::kDriftCom.end());
  std::string programName = kBuiltInProgram;
  std::vector<std::string> faults;
  // Every input is read and checked before any is refused, so that one run
  // names every fault of every input.
  if (programPath) {
    programName = files::CommandFiles::inputName(*programPath);
    try {
      bool longer = false;
      program = io.read(*programPath, kMaxProgramBytes, longer);
      if (longer) {
        faults.push_back(files::fault(programName, "", "larger than a .COM program can be (65,280 bytes)"));
      } else {
        intro::readComLayout(program, programName);
      }
    } catch (const files::FileError& e) {
      faults.push_back(files::fault(e));
    } catch (const intro::IntroError& e) {
      faults.insert(faults.end(), e.messages().begin(), e.messages().end());
    }
  }
  const auto data = loadData(given, io, faults);
  if (!faults.empty()) return refuse(faults);
  std::vector<std::uint8_t> packed;
  try {
    packed = intro::packCom(program, programName, *data, output);
  } catch (const intro::IntroError& e) {
    return refuse(e.messages());
  }
  const drift::stop::StopSignals signals;
  files::OutputFile file(output, io);
  file.write(packed.data(), packed.size());
  // A signal before the file is in place leaves none (main ends by it).
  if (drift::stop::stopSignal() != 0) return cli::kFailure;
  file.commit();
  // The program itself may be on standard output: the report goes beside it.
  std::ostream& report = output == files::kStandardStream ? std::cerr : std::cout;
  report << files::CommandFiles::outputName(output) << ": " << packed.size() << " bytes; document block "
         << data->documentBlock.size() << " bytes, song " << data->song.size() << " bytes\n";
  return cli::kSuccess;
}

int run(int argc, char** argv) {
  CLI::App app{"drift-pack " DRIFT_VERSION
               " - your own intro as a DOS program or a web page: a document, a song and\n"
               "credits on drift's code. Writes MYINTRO.COM (or -o FILE), or with --web DIR a\n"
               "folder with the page and your data; what is not given is drift's own.",
               "drift-pack"};
  cli::setUp(app, "drift-pack");
  app.set_version_flag("--version", std::string("drift-pack " DRIFT_VERSION "\n") + cli::kLicenceLine);
  app.footer(
      "A document is any text, as drift shows it (see drift --help: UTF-8, UTF-16 with\n"
      "its byte order mark, or code page 437 bytes, or as --encoding says; CR LF, LF or\n"
      "CR line ends; tabs every 8 columns; the text ends at 0x1A and a SAUCE record\n"
      "after it is not shown), but a packed intro is what its author saw: a line wider\n"
      "than 80 columns, more than 433 rows, or a character code page 437 lacks is an\n"
      "error here. Coloured art (.ans, .bin, or a SAUCE record saying ANSi or\n"
      "BinaryText) is shown in its colours, as drift shows it; wider than 80 columns\n"
      "or longer than 407 rows is an error here.\n"
      "A file whose last line that is neither blank nor a comment is '@end'\n"
      "is in the intro format instead. A document or credits file in the intro format\n"
      "is UTF-8 text, or code page 437 bytes as they are when\n"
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
      "Every fault of every input is said as a compiler says it, at the start of the\n"
      "line: FILE:LINE:COLUMN: error: RULE (FILE:0xOFFSET in a song image).\n"
      "\n"
      "--web DIR writes the folder DIR whole or not at all: the page (from --page, or\n"
      "the folder 'page' beside drift-pack, or ../share/drift/page from it, where it\n"
      "is installed), document.bin and song.bin. Serve it with any static web server,\n"
      "e.g.\n"
      "  python3 -m http.server --bind 127.0.0.1 --directory DIR\n"
      "An existing DIR is replaced, keeping its permissions, only when it is empty or\n"
      "was written by --web, and only when it is writable.\n"
      "\n" +
      cli::exitStatusHelp({
          {cli::kSuccess, "written"},
          {cli::kFailure, "writing an output failed (a full disk; standard output among them); nothing is "
                          "left of it"},
          {cli::kBadInput, "a wrong command line (an unknown option, a missing value, a wrong file name); a "
                           "file that cannot be read or breaks its rules, each fault named with its place; an "
                           "output that cannot be made where it is named; no page to copy; nothing is written"},
      }) +
      "\nStopped by SIGINT, SIGTERM or SIGHUP, drift-pack leaves no file and ends by that\n"
      "signal (128 + its number in a shell).\n");
  intro::IntroFiles given;
  std::optional<std::string> program;
  std::optional<std::string> web;
  std::optional<std::string> page;
  std::string output = "MYINTRO.COM";
  std::optional<std::string> positionalDocument;
  CLI::Option* documentOption =
      app.add_option("--document", given.document, "The document to show: text or art (default: drift's)")->type_name("FILE");
  app.add_option("FILE", positionalDocument, "The document to show: the same as --document FILE")->type_name("FILE");
  app.add_option("--encoding", given.text.encoding,
                 "Read a plain text document as cp437, utf-8, utf-16 or latin-1 (default: guessed)")
      ->type_name("NAME")
      ->check(CLI::IsMember(std::vector<std::string>(std::begin(intro::kEncodings), std::end(intro::kEncodings))));
  given.text.strict = true;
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
  app.add_option("--page", page, "The built page to copy (default: beside drift-pack, or installed with it)")
      ->type_name("DIR")
      ->needs(webOption);
  webOption->excludes(outputOption)->excludes(programOption);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? cli::kSuccess : cli::kBadInput;
  }

  // A name that is empty names nothing: said before anything is looked for.
  for (const CLI::Option* option : app.get_options()) {
    if (option->count() > 0 && option->get_type_size() != 0 && option->as<std::string>().empty()) {
      return usage(option->get_name() + " '': the name is empty; give a " + option->get_type_name());
    }
  }

  if (positionalDocument) {
    if (documentOption->count() > 0) {
      return usage("both " + *positionalDocument + " and --document " + *given.document + " name a document: give one");
    }
    given.document = positionalDocument;
  }

  std::string pageFolder;
  if (web) {
    if (*web == files::kStandardStream) return usage("--web -: a folder cannot go to standard output; name one");
    if (page) {
      pageFolder = *page;
    } else {
      const drift::pack::PageSearch search = drift::pack::findPage();
      if (search.found.empty()) {
        std::string places;
        for (const std::string& place : search.looked) places += (places.empty() ? "" : " and ") + place;
        return refuse("no built page to copy: none in " + places +
                      "; build it with make web (it lands in build-web/page), or give its folder with --page DIR");
      }
      pageFolder = search.found;
    }
  } else if (output == files::kStandardStream) {
    if (const std::string why = cli::binaryOnTerminal("DOS program"); !why.empty()) {
      return usage("-o -: " + why);
    }
  } else if (const std::string why = files::wrongExtension(output, {"com"}); !why.empty()) {
    return usage("-o " + output + ": " + why + "; drift-pack writes a DOS program");
  }
  if (web) {
    if (const std::string why = drift::pack::checkFolder(*web, pageFolder); !why.empty()) {
      return refuse("--web " + *web + ": " + why);
    }
  }

  try {
    return web ? packWeb(given, *web, pageFolder) : pack(given, program, output);
  } catch (const files::FileError& e) {
    std::cerr << files::fault(e) << "\ndrift-pack: nothing written\n";
    return e.whileWriting() ? cli::kFailure : cli::kBadInput;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int status;
  {
    // Standard output (help, version, the report) is flushed and checked as
    // the last thing: a write error there is the command's failure.
    cli::StandardOutput standardOutput;
    status = standardOutput.finish(run(argc, argv));
  }
  drift::stop::endBySignal();
  return status;
}
