// compile, decompile, check and extract: song sources and images as files.
#include <iostream>
#include <memory>

#include "built_in_song.h"
#include "tool.h"

namespace drift::songtool {

namespace {

struct Request {
  std::string source;
  std::string output;
  std::optional<std::string> image;
  std::optional<std::string> optionalOutput;
};

// Checks the output before the source is read, so a refused target such as standard output on a
// terminal stops the command before any input is taken.
int runCompile(const std::string& sourcePath, const std::string& outputPath) {
  checkOutput(outputPath, "song image", {}, "");
  const std::string sourceName = files::CommandFiles::inputName(sourcePath);
  bool longer = false;
  const auto text = io().read(sourcePath, kMaxSourceBytes, longer);
  // A read that stops at kMaxSourceBytes while the file goes on is refused as a whole and reported
  // at 1:1, rather than compiling a cut-off text.
  if (longer) {
    std::cerr << files::fault(sourceName, "1:1",
                                 "larger than " + std::to_string(kMaxSourceBytes) + " bytes; not a song source")
              << "\n";
    return cli::kBadInput;
  }
  const song::CompileResult result = song::compileSource({reinterpret_cast<const char*>(text.data()), text.size()});
  // Every diagnostic is printed before the verdict, so a failed compile lists all of its errors;
  // the image is written only when the result is ok.
  for (const auto& d : result.errors) std::cerr << song::formatDiagnostic(sourceName, d) << "\n";
  if (!result.ok()) return cli::kBadInput;
  writeOutput(outputPath, result.image);
  return cli::kSuccess;
}

int runDecompile(const std::optional<std::string>& imagePath, const std::optional<std::string>& outputPath) {
  const Image image = loadImage(imagePath);
  // playable prints each problem and its verdict line itself, so only the status is returned here.
  if (!playable(image, "nothing decompiled")) return cli::kBadInput;
  const song::DecompileResult result = song::decompile(image.bytes);
  if (outputPath) writeOutput(*outputPath, asBytes(result.source));
  else writeStdout(result.source);
  return cli::kSuccess;
}

// The report goes to standard output: a 'valid' line, or every broken rule.
int runCheck(const std::optional<std::string>& imagePath) {
  const Image image = loadImage(imagePath);
  std::string report;
  for (const auto& p : image.problems) report += p + "\n";
  // With no problems, the whole report is the one line; for a source the count is of the compiled
  // image, since takeSong put it in `bytes`, for example "a.dsong: valid song source, an image of
  // 812 bytes".
  if (image.problems.empty()) {
    report = image.name + (image.source ? ": valid song source, an image of " : ": valid song image, ") +
             std::to_string(image.bytes.size()) + " bytes\n";
  }
  writeStdout(report);
  return image.problems.empty() ? cli::kSuccess : cli::kBadInput;
}

// Writes the embedded bytes unchanged; nothing loads or checks them here.
int runExtract(const std::string& outputPath) {
  checkOutput(outputPath, "song image", {}, "");
  writeOutput(outputPath, {player::builtInSong, player::builtInSongSize});
  return cli::kSuccess;
}

}  // namespace

void addSourceCommands(CLI::App& app, Commands& commands) {
  // The lambdas below each hold the shared pointer, so the Request outlives this function; CLI11
  // fills its fields while parsing, and the runners read them later.
  const auto request = std::make_shared<Request>();
  // Added to the usage faults of compile and extract, the two commands that write a binary image.
  const std::string onTerminal = ", an image to standard output on a terminal";

  auto* compile = app.add_subcommand("compile", "Compile a song source to a song image");
  compile->add_option("SRC", request->source, "The song source (.dsong; - for standard input)")->required();
  compile->add_option("-o,--output", request->output, "The image to write (- for standard output)")
      ->required()
      ->type_name("IMAGE");
  compile->footer(statuses("compiled", onTerminal,
                           "the source cannot be read or has errors (each said as SRC:LINE:COLUMN: error: "
                           "message); the image cannot be made where it is named, or would be the source"));
  // Pairs the subcommand with its runner; the lambda reads the request only when it runs, after
  // parsing.
  commands.push_back({compile, [request] { return runCompile(request->source, request->output); }});

  auto* decompile = app.add_subcommand("decompile", "Write the source of a song image");
  decompile->add_option("IMAGE", request->image, kImageHelp);
  decompile->add_option("-o,--output", request->optionalOutput, "The source to write (default or -: standard output)")
      ->type_name("SRC");
  decompile->footer(statuses("decompiled", "",
                             "the image cannot be read, is not valid (its broken rules said) or its source does not "
                             "compile; the source cannot be made where it is named"));
  commands.push_back({decompile, [request] { return runDecompile(request->image, request->optionalOutput); }});

  auto* check =
      app.add_subcommand("check", "Check a song image: a 'valid' line, or every broken rule (on standard output)");
  check->add_option("IMAGE", request->image, kImageHelp);
  check->footer(statuses("the image is valid", "",
                         "the image cannot be read, is not valid or its source does not compile"));
  commands.push_back({check, [request] { return runCheck(request->image); }});

  auto* extract = app.add_subcommand("extract", "Write the built-in song's image");
  extract->add_option("-o,--output", request->output, "The image to write (- for standard output)")
      ->required()
      ->type_name("IMAGE");
  extract->footer(statuses("written", onTerminal, "the image cannot be made where it is named"));
  commands.push_back({extract, [request] { return runExtract(request->output); }});
}

}  // namespace drift::songtool
