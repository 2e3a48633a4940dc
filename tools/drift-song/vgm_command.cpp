// vgm: the chip's register writes as the player plays the song, as a VGM file.
#include <iostream>
#include <memory>
#include <stdexcept>

#include "command_line.h"
#include "tool.h"
#include "vgm.h"

namespace drift::songtool {

namespace {

struct VgmRequest {
  std::optional<std::string> image;
  std::string output;
  unsigned loops = 1;
  std::optional<std::string> title;
  std::optional<std::string> author;
};

int runVgm(const VgmRequest& request) {
  checkOutput(request.output, "VGM", {"vgm"}, "vgm writes a VGM file, uncompressed");
  const Image image = loadImage(request.image);
  if (!playable(image, "no VGM written")) return cli::kBadInput;

  // Measured first, so that a file longer than kMaxSeconds is refused before
  // its writes are gathered.
  if (const auto measured = measureSong(image); measured.returned()) loopsEnd(measured, request.loops, false);
  songrun::RunOptions options;
  options.returns = request.loops;
  options.maxTime = kLoopSearchLimit;
  const songrun::SongRun run = songrun::runSong(image.bytes, options);

  capture::Capture capture;
  capture.writes = run.writes;
  capture.length = run.end;
  capture::Tags& tags = capture.tags;
  tags.title = request.title.value_or(songTitle(request.image, image));
  tags.author = request.author.value_or(songAuthor(request.image, image));
  tags.game = "drift";
  tags.system = "IBM PC with an OPL2 (YM3812) FM card";
  tags.creator = std::string("drift-song ") + DRIFT_VERSION;
  if (run.returned()) {
    capture.loop = run.targetPlays.front().time;
    tags.notes = "First pass " + ticksAndTime(run.firstPass()) + "; loop from " + rowName(run) + ", " +
                 ticksAndTime(run.loop()) + "; the file holds " + std::to_string(request.loops) +
                 (request.loops == 1 ? " loop pass" : " loop passes") + ". Timer ticks as the player counts them.";
    if (!image.tags.comment.empty()) tags.notes = image.tags.comment + "\n" + tags.notes;
  } else {
    warning(image.name) << "no row is played twice within " << kLoopSearchLimit / 60'000'000'000
                        << " minutes; the file holds them without a loop\n";
    tags.notes = "No loop found within " + std::to_string(kLoopSearchLimit / 60'000'000'000) + " minutes.";
    if (!image.tags.comment.empty()) tags.notes = image.tags.comment + "\n" + tags.notes;
  }

  std::vector<std::uint8_t> file;
  try {
    file = capture::writeVgm(capture);
  } catch (const std::invalid_argument& e) {
    fault(image.name) << e.what() << "; no VGM written\n";
    return cli::kBadInput;
  }
  writeOutput(request.output, file);
  return cli::kSuccess;
}

}  // namespace

void addVgmCommand(CLI::App& app, Commands& commands) {
  const auto request = std::make_shared<VgmRequest>();
  auto* vgm =
      app.add_subcommand("vgm", "Record the chip's register writes as the player plays the song, as a VGM file");
  vgm->add_option("IMAGE", request->image, kImageHelp);
  vgm->add_option("-o,--output", request->output, "The VGM file to write (.vgm; - for standard output)")
      ->required()
      ->type_name("OUT.vgm");
  vgm->add_option("--loops", request->loops,
                  "Loop passes in the file, 1 to 1000, up to an hour of song (default 1)")
      ->type_name("N")
      ->transform(cli::numberFrom(1, kMaxLoops, true));
  vgm->add_option("--title", request->title, "The title in the tag (default: the song's own, else the file name)")
      ->type_name("TITLE");
  vgm->add_option("--author", request->author, "The author in the tag (default: the song's own, else unknown)")
      ->type_name("NAME");
  vgm->footer(statuses("written",
                       ", more than an hour of song, a name not ending in .vgm, VGM to standard output on a terminal",
                       "the image cannot be read, is not valid, its source does not compile, or its run cannot be "
                       "written as VGM; the VGM file cannot be made where it is named"));
  commands.push_back({vgm, [request] { return runVgm(*request); }});
}

}  // namespace drift::songtool
