// info: what a song image holds and how long it plays, or what a capture
// (VGM, VGZ, DRO) holds.
#include <iostream>
#include <memory>

#include "tool.h"

namespace drift::songtool {

namespace {

// The playing time as the player plays it: the first pass and the loop.
song::ReportLines playingTime(const Image& image) {
  // An oversized image is not run; the size message stands in the playing line.
  if (image.bytes.size() > song::kMaxImageBytes) {
    return {{"playing", "not measured: " + song::imageSizeMessage(image.bytes.size())}};
  }
  const songrun::SongRun run = measureSong(image);
  if (!run.returned()) {
    // Dividing the limit by 60 billion turns nanoseconds into whole minutes, rounded down.
    return {{"playing", "no row is played twice within " + std::to_string(kLoopSearchLimit / 60'000'000'000) +
                            " minutes (" + ticksAndTime({run.ticks, run.end}) + "): no loop found"}};
  }
  song::ReportLines lines;
  // The first pass ends at the first return, and the loop runs from the row returned to.
  lines.emplace_back("first pass", ticksAndTime(run.firstPass()) + ", up to the first return to " + rowName(run));
  lines.emplace_back("loop", ticksAndTime(run.loop()) + ", from " + rowName(run));
  return lines;
}

int runInfo(const std::optional<std::string>& imagePath) {
  const auto input = loadSoundInput(imagePath, "nothing described", false);
  // loadSoundInput has already said why it failed.
  if (!input) return cli::kBadInput;
  // A capture is described by its own report and skips the header lines below.
  if (input->capture) {
    writeStdout(capture::formatReport(capture::describeCapture(*input->capture)));
    return cli::kSuccess;
  }
  const Image& image = input->image;
  // An image with problems is not described at all; each problem is said on standard error.
  if (!image.problems.empty()) {
    for (const auto& p : image.problems) std::cerr << p << "\n";
    return cli::kBadInput;
  }
  // Title, author and the playing time lead; the image's structure follows.
  std::string out;
  const auto line = [&](const std::string& label, const std::string& text) {
    // Labels are padded to 14 columns: "title" gets 9 spaces. A label of 14 characters or more
    // still gets one space.
    out += label + std::string(label.size() < 14 ? 14 - label.size() : 1, ' ') + text + "\n";
  };
  line("title", songTitle(imagePath, image));
  line("author", songAuthor(imagePath, image));
  if (!image.tags.comment.empty()) line("comment", image.tags.comment);
  for (const auto& [label, text] : playingTime(image)) line(label, text);
  writeStdout(out + song::describe(image.bytes));
  return cli::kSuccess;
}

}  // namespace

void addInfoCommand(CLI::App& app, Commands& commands) {
  // Left empty when FILE is not given, which means the built-in song.
  const auto image = std::make_shared<std::optional<std::string>>();
  auto* info = app.add_subcommand(
      "info", "Describe an image (positions, patterns, tracks, events) or a capture (VGM, VGZ, DRO)");
  info->add_option("FILE", *image,
                   "The image, its source or a capture (default: the built-in song; - for standard input)");
  info->footer(statuses("described", "",
                        "the file cannot be read; the image is not valid, its source does not compile, or the "
                        "capture cannot be read as one"));
  commands.push_back({info, [image] { return runInfo(*image); }});
}

}  // namespace drift::songtool
