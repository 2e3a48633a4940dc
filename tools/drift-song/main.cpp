// drift-song: the song tool. Compiles song sources to images and back, checks
// and describes images, and makes a song heard and seen. See README.md.
//
// This file reads the command line and runs the command named; each command
// lives in a file of its own group (source_commands.cpp, info_command.cpp,
// vgm_command.cpp, sound_commands.cpp), what they share in tool.h.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <new>
#include <string>

#include "command_line.h"
#include "exit_status.h"
#include "licence.h"
#include "standard_output.h"
#include "stop_signal.h"
#include "tool.h"

namespace {

using namespace drift::songtool;
namespace cli = drift::cli;
namespace files = drift::files;

// "compile, decompile, ... and roll".
std::string commandList(const Commands& commands) {
  std::string list;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    list += i == 0 ? "" : i + 1 == commands.size() ? " and " : ", ";
    list += commands[i].app->get_name();
  }
  return list;
}

int run(int argc, char** argv) {
  CLI::App app{
      "drift-song: drift's song tool. It compiles song sources (.dsong) to song images and back,\n"
      "checks and describes images, and makes a song heard and seen: its chip's register writes\n"
      "as a VGM file (vgm), its sound as a WAV or FLAC file (render) or through the speakers\n"
      "(play), its notes as a piano roll picture (roll). info, render and play also take VGM,\n"
      "VGZ and DRO captures. Commands that take an IMAGE use the built-in song when none is\n"
      "given; wherever a file is named, - is standard input or output.",
      "drift-song"};
  cli::setUp(app, "drift-song");
  app.set_version_flag("--version", std::string("drift-song ") + DRIFT_VERSION + "\n" + cli::kLicenceLine);
  app.require_subcommand(1);
  app.footer(
      "A fault in a file is said as a compiler says it, at the start of the line:\n"
      "FILE:LINE:COLUMN: error: RULE (FILE:0xOFFSET in an image).\n"
      "Run drift-song COMMAND --help for a command's options and exit statuses: 0 for\n"
      "success, 1 when writing an output fails (a full disk) or memory runs out, 2 for\n"
      "a wrong command line or an input that cannot be read or breaks its rules (a\n"
      "broken source, image or capture).");

  Commands commands;
  addSourceCommands(app, commands);
  addInfoCommand(app, commands);
  addVgmCommand(app, commands);
  addSoundCommands(app, commands);
  addBankCommands(app, commands);
  addImportCommand(app, commands);
  for (const Command& command : commands) command.app->group("Commands");

  // The first word that is not a flag names the command (the top-level
  // flags take no value); CLI11 alone would only say that one is missing.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() > 1 && arg.starts_with("-")) continue;
    const bool known = std::any_of(commands.begin(), commands.end(),
                                   [&](const Command& command) { return command.app->get_name() == arg; });
    if (!known) {
      say() << "unknown command '" << arg.substr(0, 40) << (arg.size() > 40 ? "..." : "")
            << "'; the commands are " << commandList(commands) << "\nRun 'drift-song --help' for help.\n";
      return cli::kBadInput;
    }
    break;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return e.get_exit_code() == 0 ? cli::kSuccess : cli::kBadInput;
  }

  try {
    for (const Command& command : commands) {
      if (command.app->parsed()) return command.run();
    }
  } catch (const UsageError& e) {
    say() << e.message << "\n";
    return cli::kBadInput;
  } catch (const Stopped&) {
    return cli::kSignalStatusBase + drift::stop::stopSignal();
  } catch (const files::FileError& e) {
    std::cerr << files::fault(e) << "\n";
    return e.whileWriting() ? cli::kFailure : cli::kBadInput;
  } catch (const std::bad_alloc&) {
    say() << "out of memory\n";
    return cli::kFailure;
  } catch (const std::exception& e) {
    // A library's error (libsndfile, libsoxr, libpng).
    say() << e.what() << "\n";
    return cli::kFailure;
  }
  return cli::kBadInput;
}

}  // namespace

int main(int argc, char** argv) {
  int status;
  {
    // Standard output is flushed and checked as the last thing, as coreutils
    // do: a write error there is the command's failure.
    cli::StandardOutput standardOutput;
    status = standardOutput.finish(run(argc, argv));
  }
  drift::stop::endBySignal();
  return status;
}
