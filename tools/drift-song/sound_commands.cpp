// render, play and roll: a song or a capture as sound (a WAV or FLAC file, the
// speakers) and a song as a picture (its piano roll).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "channels.h"
#include "command_line.h"
#include "output_sink.h"
#include "play_session.h"
#include "png_writer.h"
#include "roll.h"
#include "song_stream.h"
#include "sound_file.h"
#include "stop_signal.h"
#include "tool.h"
#ifdef DRIFT_HAVE_SDL
#include "play.h"
#endif

namespace drift::songtool {

namespace {

namespace fs = std::filesystem;

// The upper bound, in seconds, that addMix's transform puts on --fade.
constexpr double kMaxFade = 60;

// What render, roll and play share.
struct SoundRequest {
  // The input path, or none for the built-in song; defaultRenderOutput and the play loader both
  // read a missing value that way, and "-" means standard input.
  std::optional<std::string> image;
  // Empty until -o is given; runRender then fills it from defaultRenderOutput, while roll requires
  // -o.
  std::string output;
  // Loop returns to reach, 1 by default; play reads it only when --loops was given on the command
  // line.
  unsigned loops = 1;
  // When set, it replaces the loop-based length in songLength and captureLength.
  std::optional<double> seconds;
  double fade = 0;
  // Samples a second for render; play opens the device at its stream options' rate instead.
  int rate = 48'000;
  std::optional<std::string> mute, solo;
  std::optional<std::string> title, author;
  // Roll's horizontal scale, which drawRoll may lower so the picture fits its maximum width.
  double pixelsPerSecond = 20;
  bool force = false;
};

// render's output without -o: NAME.wav beside the input, never over a file
// unless --force.
std::string defaultRenderOutput(const SoundRequest& request) {
  // A file name is needed to derive the output name from, so the built-in song and standard input
  // leave nothing to base it on.
  if (!request.image || *request.image == files::kStandardStream) {
    throw UsageError{"-o/--output is required when the song is the built-in one or standard input"};
  }
  // "songs/tune.dsong" becomes "songs/tune.wav"; a name without an extension just gains ".wav".
  fs::path out(*request.image);
  out.replace_extension(".wav");
  std::error_code ec;
  // symlink_status judges a link itself rather than its target, so a link that points nowhere
  // still counts as an existing file and is not written through.
  if (!request.force && fs::exists(fs::symlink_status(out, ec))) {
    throw UsageError{out.string() + " exists; give --force to write over it, or -o to name another file"};
  }
  return out.string();
}

// The channels in the mix: --solo's (default all), less --mute's.
std::uint16_t heardChannels(const SoundRequest& request) {
  // All nine low bits set, one for each of the channels 0 to 8 the options name; --solo replaces
  // this set and --mute then clears bits from it.
  std::uint16_t heard = 0x1FF;
  // The same string serves both parses; it is checked right after each one, so a solo error has
  // already been thrown before the mute parse reuses it.
  std::string error;
  if (request.solo) {
    heard = songsound::parseChannelList(*request.solo, error);
    if (!error.empty()) throw UsageError{"--solo " + *request.solo + ": " + error};
  }
  if (request.mute) {
    const std::uint16_t muted = songsound::parseChannelList(*request.mute, error);
    if (!error.empty()) throw UsageError{"--mute " + *request.mute + ": " + error};
    // Mute is applied after solo, so "--solo 0-3 --mute 2" leaves channels 0, 1 and 3 in the mix.
    heard = static_cast<std::uint16_t>(heard & ~muted);
  }
  return heard;
}

// The tags of a capture's sound: the options', else the GD3 tag's, else the
// file's name and "unknown".
std::string captureTitle(const std::optional<std::string>& path, const capture::CaptureFile& file) {
  // The options' title is applied by the callers with value_or; this supplies only the tag and the
  // fallbacks.
  if (!file.capture.tags.title.empty()) return file.capture.tags.title;
  // "captures/level1.vgz" gives "level1"; no path (the built-in song) or "-" gives "untitled".
  return !path || *path == "-" ? "untitled" : fs::path(*path).stem().string();
}

std::string captureAuthor(const capture::CaptureFile& file) {
  return file.capture.tags.author.empty() ? "unknown" : file.capture.tags.author;
}

// How long the song plays before the fade: `loops` returns to the loop
// target, or --seconds. `run` receives the runner's view of the loop (its
// first return).
songrun::Nanos songLength(const SoundRequest& request, const Image& image, songrun::SongRun& run) {
  // The run is measured first, even when --seconds decides the length, because runRoll passes it
  // on to playForRoll.
  run = measureSong(image);
  if (request.seconds) return toNanos(*request.seconds);
  if (!run.returned()) {
    // kLoopSearchLimit is in nanoseconds, and 60,000,000,000 of them make a minute.
    warning(image.name) << "no row is played twice within " << kLoopSearchLimit / 60'000'000'000
                        << " minutes; taking them without a loop\n";
    // Without a loop, the song's measured end is the length, whatever --loops asked for.
    return run.end;
  }
  return loopsEnd(run, request.loops);
}

// How long a capture plays before the fade: to the loop's `loops`-th return
// (captureEnd), or --seconds.
songrun::Nanos captureLength(const SoundRequest& request, const capture::CaptureFile& file) {
  // --seconds is already limited by its option's transform, so only the length worked out from the
  // loop is checked against the limit here.
  if (request.seconds) return toNanos(*request.seconds);
  const songrun::Nanos end = songsound::captureEnd(file, request.loops);
  // Checked before any sound is made, so a capture that would run too long stops with a usage
  // error instead of partway through encoding.
  if (end > toNanos(kMaxSeconds)) {
    char buf[200];
    // With a loop, asking for fewer loops can help, so that message names --loops; without one,
    // only --seconds shortens it.
    if (file.loop) {
      std::snprintf(buf, sizeof buf, "--loops %u makes %.1f s of capture, more than the %.0f s one file holds; "
                    "ask for fewer loops or give --seconds", request.loops, static_cast<double>(end) / 1e9,
                    kMaxSeconds);
    } else {
      std::snprintf(buf, sizeof buf, "the capture plays %.1f s, more than the %.0f s one file holds; "
                    "give --seconds", static_cast<double>(end) / 1e9, kMaxSeconds);
    }
    throw UsageError{buf};
  }
  return end;
}

// A progress bar on standard error when it is a terminal, once the work has
// taken a second.
class Progress {
 public:
  // Drawn only when standard error is a terminal, so a redirected log never receives the carriage
  // returns and escape codes.
  explicit Progress(const char* what) : what_(what), shown_(isatty(STDERR_FILENO)) {}
  ~Progress() {
    // Erases the bar's line on the way out, whether the work ended or threw, so later messages
    // start on a clean line.
    if (drawn_) std::fputs("\r\x1b[K", stderr);
  }
  void update(double done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // Nothing is drawn in the first second, so short work shows no bar, and after that the bar is
    // redrawn at most every 100 ms.
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr int kWidth = 40;
    // Forty cells in all: a share of 0.3 fills 12 with '#' and leaves 28 as '.'.
    const int filled = static_cast<int>(std::clamp(done, 0.0, 1.0) * kWidth);
    std::string bar = "\r";
    bar.append(what_).append(" [");
    bar.append(static_cast<std::size_t>(filled), '#').append(static_cast<std::size_t>(kWidth - filled), '.');
    bar.append("] ").append(std::to_string(static_cast<int>(done * 100))).append("%");
    // Elapsed, and what is left at the pace so far.
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // A linear estimate from the pace so far: 10 s elapsed at a share of 0.25 leaves 10 × 0.75 /
    // 0.25 = 30 s.
    const double left = done > 0 ? elapsed * (1 - std::clamp(done, 0.0, 1.0)) / done : 0;
    bar.append(" ").append(clock(elapsed)).append(" elapsed, ").append(clock(left)).append(" left\x1b[K");
    std::fputs(bar.c_str(), stderr);
    drawn_ = true;
  }

 private:
  // "1:05"
  static std::string clock(double seconds) {
    // Rounds to the nearest whole second: 64.6 s becomes 65, shown as "1:05".
    const auto s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
  }
  const char* what_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

// Everything that can be judged from the options alone (output name, format, rate, channel lists)
// is checked before the input is read, and the output's writability before any sound is made, so a
// mistake costs no rendering.
int runRender(SoundRequest request) {
  namespace audio = drift::audio;
  if (request.output.empty()) request.output = defaultRenderOutput(request);
  checkOutput(request.output, "WAV", {"wav", "flac"},
              "render writes WAV or FLAC as the name says, and WAV to - (standard output)");
  // A device (/dev/null) or standard output, whose name says nothing, gets WAV.
  audio::SoundFormat format = audio::SoundFormat::Wav;
  // Its result is not used: a name that names no format leaves the WAV set above.
  audio::soundFormatFor(request.output, format);
  // The rate is checked against the format now, because only here is it known whether the output
  // is FLAC.
  if (!audio::formatTakesRate(format, request.rate)) {
    throw UsageError{"--rate " + std::to_string(request.rate) + ": a FLAC file takes rates up to 65,535 Hz, or "
                     "multiples of 10 up to 192,000 Hz; give another rate or write .wav"};
  }
  const std::uint16_t heard = heardChannels(request);
  const auto input = playableInput(request.image, "nothing rendered");
  // playableInput has reported the problem already; only the exit status is left to give.
  if (!input) return cli::kBadInput;
  // Standard output is not a path, so there is nothing to check for writability.
  if (request.output != files::kStandardStream) {
    const std::string why = files::checkWritable(request.output);
    if (!why.empty()) throw files::FileError(request.output, "cannot write: " + why);
  }

  songsound::StreamOptions streamOptions;
  streamOptions.rate = request.rate;
  streamOptions.heard = heard;
  std::unique_ptr<songsound::SongStream> stream;
  songrun::Nanos body = 0;
  audio::SoundTags tags;
  if (input->capture) {
    const capture::CaptureFile& file = *input->capture;
    // A capture's length is worked out before its stream is made, so a capture too long for one
    // file stops here.
    body = captureLength(request, file);
    stream = std::make_unique<songsound::SongStream>(file, streamOptions);
    tags.title = request.title.value_or(captureTitle(request.image, file));
    tags.artist = request.author.value_or(captureAuthor(file));
  } else {
    songrun::SongRun run;
    body = songLength(request, input->image, run);
    stream = std::make_unique<songsound::SongStream>(input->image.bytes, streamOptions);
    tags.title = request.title.value_or(songTitle(request.image, input->image));
    tags.artist = request.author.value_or(songAuthor(request.image, input->image));
    // Only a song carries a comment tag; a capture's output leaves it empty.
    tags.comment = input->image.tags.comment;
  }
  tags.software = std::string("drift-song ") + DRIFT_VERSION;
  // A regular file is encoded straight into its temporary file as the
  // samples come; standard output, a pipe or a terminal gets the file whole
  // from memory at the end (libsndfile completes a WAV header by seeking).
  // Signals are caught before the temporary file exists, and until it is gone.
  const stop::StopSignals signals;
  files::OutputFile out(request.output, io(), files::OutputFile::Access::Seek);
  audio::OutputSink sink(out);
  Progress progress("rendering");
  songsound::encodeStream(
      *stream, body, toNanos(request.fade), format, tags,
      [&](double share) {
        // Called at each piece, so a signal ends the encoding between pieces instead of after the
        // whole body and fade.
        checkStop();
        progress.update(share);
      },
      &sink);
  checkStop();  // a signal since the last piece stops the file all the same
  // Runs only once the stop check after the last piece has passed, so an interrupted render
  // commits nothing under the output name.
  out.commit();
  return cli::kSuccess;
}

// A capture's writes to draw: once through, then its loop again and again
// (each pass later by the loop's length) up to `end`.
songsound::RollSong captureForRoll(const capture::CaptureFile& file, songrun::Nanos end) {
  songsound::RollSong song;
  song.end = end;
  const auto& writes = file.capture.writes;
  // The time from the loop target to the capture's end; for example, a 10 s capture looping at 4 s
  // repeats 6 s at a time.
  const std::uint64_t loopLength = file.loop ? file.capture.length - file.loop->time : 0;
  for (std::uint64_t pass = 0, shift = 0;; ++pass, shift += loopLength) {
    // The first pass starts at the first write; later passes start at the loop's first write. The
    // loop is dereferenced only once pass is above 0, which the return below allows only when a
    // loop exists.
    for (std::size_t i = pass == 0 ? 0 : file.loop->write; i < writes.size(); ++i) {
      // The first write at or past `end` ends the drawing, which relies on the writes being in
      // time order.
      if (writes[i].time + shift >= end) return song;
      song.writes.push_back({writes[i].time + shift, writes[i].reg, writes[i].value});
    }
    if (!file.loop || loopLength == 0) return song;
    // One mark each time the loop target is reached; with the 10 s capture looping at 4 s, marks
    // fall at 4, 10, 16 s and so on.
    song.loopPlays.push_back(file.loop->time + shift);
    // A loop without writes repeats nothing: its marks go on up to `end`.
    if (file.loop->write >= writes.size() && file.loop->time + shift >= end) return song;
  }
}

// -o is required for roll, so the output name is never derived here as render's is.
int runRoll(const SoundRequest& request) {
  checkOutput(request.output, "PNG", {"png"}, "roll draws a PNG picture");
  const auto input = playableInput(request.image, "no picture drawn");
  if (!input) return cli::kBadInput;
  if (request.output != files::kStandardStream) {
    const std::string why = files::checkWritable(request.output);
    if (!why.empty()) throw files::FileError(request.output, "cannot write: " + why);
  }
  songsound::RollSong song;
  songsound::RollOptions options;
  if (input->capture) {
    // captureLength may throw, so a capture too long for the limit draws no picture.
    song = captureForRoll(*input->capture, captureLength(request, *input->capture));
    options.title = request.title.value_or(captureTitle(request.image, *input->capture));
  } else {
    songrun::SongRun run;
    const songrun::Nanos end = songLength(request, input->image, run);
    song = songsound::playForRoll(input->image.bytes, end, run);
    options.title = request.title.value_or(songTitle(request.image, input->image));
  }
  options.pixelsPerSecond = request.pixelsPerSecond;
  const songsound::RollPicture picture = songsound::drawRoll(song, options);
  // drawRoll reports the scale it used; a lower one means the requested scale would have passed
  // options.maxWidth.
  if (picture.layout.pixelsPerSecond < request.pixelsPerSecond) {
    say() << "the roll would be wider than " << options.maxWidth << " pixels; drawn at "
          << picture.layout.pixelsPerSecond << " pixels a second\n";
  }
  writeOutput(request.output, image::encodePng(picture.pixels.data(), picture.width, picture.height));
  return cli::kSuccess;
}

int runPlay(const SoundRequest& request, const std::vector<std::string>& paths, bool loopsGiven) {
  songsound::PlayOptions options;
  options.stream.heard = heardChannels(request);
  // A length of 0 loops is passed when --loops was not given, which the play help describes as
  // playing on until q.
  options.loops = loopsGiven ? request.loops : 0;
  options.fade = toNanos(request.fade);
  if (request.seconds) options.seconds = toNanos(*request.seconds);

  // Each file is read when its turn comes and let go when it is done, so
  // that memory holds one file whatever the list; one that cannot be played
  // is said then and passed over, and the status says so at the end.
  // Standard input, which can be read once, is kept.
  std::vector<std::optional<std::string>> list(paths.begin(), paths.end());
  // An empty list gets one entry with no path: the built-in song.
  if (list.empty()) list.emplace_back();
  int failure = cli::kSuccess;
  std::shared_ptr<const songsound::PlayTrack> standardInput;
  // Captures by reference, so `failure` and the standard-input cache outlive each call and are
  // read after the play ends.
  auto load = [&](std::size_t index) -> std::shared_ptr<const songsound::PlayTrack> {
    const std::optional<std::string>& path = list[index];
    const bool stdinPath = path && *path == files::kStandardStream;
    // Standard input can be read once; listing "-" again, or coming back to it with the keys,
    // reuses the track read the first time.
    if (stdinPath && standardInput) return standardInput;
    std::optional<SoundInput> input;
    try {
      input = playableInput(path, "nothing played");
    } catch (const files::FileError& e) {
      std::cerr << files::fault(e) << "\n";
      failure = cli::kBadInput;
      return nullptr;
    }
    if (!input) {
      failure = cli::kBadInput;
      return nullptr;
    }
    auto track = std::make_shared<songsound::PlayTrack>();
    track->name = input->image.name;
    track->options = options;
    if (input->capture) {
      track->title = captureTitle(path, *input->capture);
      track->author = captureAuthor(*input->capture);
      track->capture = std::move(input->capture);
    } else {
      track->title = songTitle(path, input->image);
      track->author = songAuthor(path, input->image);
      // The loop position and row found here let the play session loop a song as its measured run
      // does.
      const songrun::SongRun run = measureSong(input->image);
      track->options.looping = run.returned();
      track->options.loopPosition = run.loopPosition;
      track->options.loopRow = run.loopRow;
      // The bytes are moved into the track after measureSong has used the image.
      track->image = std::move(input->image.bytes);
    }
    if (stdinPath) standardInput = track;
    return track;
  };
#ifdef DRIFT_HAVE_SDL
  const stop::StopSignals signals;
  const int status = playOnSpeakers(list.size(), load, options.stream.rate);
  checkStop();  // the play has ended, the terminal restored
  // An audio device that could not open is reported first; otherwise any file that could not be
  // played turns a finished play into kBadInput.
  return status != cli::kSuccess ? status : failure;
#else
  (void)load;
  // The loader is built but not called, so no file is read in a build without SDL2.
  say() << "this build has no SDL2: play cannot reach the speakers; use render\n";
  return cli::kFailure;
#endif
}

}  // namespace

// A plain render of an image for a fixed number of seconds: default stream options, all channels,
// no fade and no loop search, with the same commit-after-check order as runRender.
int renderSong(const std::vector<std::uint8_t>& image, double seconds, const std::string& output,
               const std::string& title, const std::string& author) {
  checkOutput(output, "WAV", {"wav", "flac"}, "audition writes WAV or FLAC as the name says, and WAV to -");
  audio::SoundFormat format = audio::SoundFormat::Wav;
  audio::soundFormatFor(output, format);
  if (output != files::kStandardStream) {
    const std::string why = files::checkWritable(output);
    if (!why.empty()) throw files::FileError(output, "cannot write: " + why);
  }
  // Default stream options, so the sample rate is whatever StreamOptions gives by default and is
  // not checked against FLAC as runRender's is.
  songsound::SongStream stream(image, songsound::StreamOptions{});
  audio::SoundTags tags{title, author, "", std::string("drift-song ") + DRIFT_VERSION};
  const stop::StopSignals signals;
  files::OutputFile out(output, io(), files::OutputFile::Access::Seek);
  audio::OutputSink sink(out);
  songsound::encodeStream(stream, toNanos(seconds), 0, format, tags, [&](double) { checkStop(); }, &sink);
  checkStop();
  out.commit();
  return cli::kSuccess;
}

// Plays one image through playOnSpeakers: the loader returns the same track for any index, and the
// title doubles as the shown name.
int playSong(const std::vector<std::uint8_t>& image, double seconds, const std::string& title,
             const std::string& author) {
#ifdef DRIFT_HAVE_SDL
  auto track = std::make_shared<songsound::PlayTrack>();
  track->name = title;
  track->title = title;
  track->author = author;
  track->image = image;
  // The fixed length is all that ends the track apart from the keys and signals.
  track->options.seconds = toNanos(seconds);
  const stop::StopSignals signals;
  const int status = playOnSpeakers(1, [&](std::size_t) { return track; }, track->options.stream.rate);
  checkStop();
  return status;
#else
  (void)image, (void)seconds, (void)title, (void)author;
  say() << "this build has no SDL2: nothing can reach the speakers; write a file with -o\n";
  return cli::kFailure;
#endif
}

void addSoundCommands(CLI::App& app, Commands& commands) {
  // One request is shared by render, play and roll, since a single subcommand runs per invocation;
  // the handlers hold the shared pointer, so it outlives this function while CLI11 writes the
  // parsed options into it.
  const auto sound = std::make_shared<SoundRequest>();
  // Length options are added to all three subcommands, and --seconds, when given, takes the place
  // of --loops.
  auto addLength = [&](CLI::App* sub, const char* loopsHelp) {
    sub->add_option("--loops", sound->loops, loopsHelp)
        ->type_name("N")
        ->transform(cli::numberFrom(1, kMaxLoops, true));
    sub->add_option("--seconds", sound->seconds, "A fixed length of song instead, up to 3600 (overrides --loops)")
        ->type_name("SECONDS")
        ->transform(cli::numberFrom(0.001, kMaxSeconds));
  };
  auto addMix = [&](CLI::App* sub) {
    sub->add_option("--fade", sound->fade, "A fade-out of this many seconds after the end, up to 60 (default 0)")
        ->type_name("SECONDS")
        ->transform(cli::numberFrom(0, kMaxFade));
    sub->add_option("--mute", sound->mute, "Channels left out of the mix, like 0,3-5 (channels 0 to 8)")
        ->type_name("CHANNELS");
    sub->add_option("--solo", sound->solo, "The only channels in the mix (less any --mute)")->type_name("CHANNELS");
  };

  auto* render = app.add_subcommand(
      "render", "Render a song or a capture (VGM, VGZ, DRO) as the chip sounds it, to a WAV or FLAC file");
  render->add_option("FILE", sound->image,
                     "The song image, its source or a capture (default: the built-in song; - for standard input)");
  render
      ->add_option("-o,--output", sound->output,
                   "OUT.wav or OUT.flac (by the extension; - for WAV on standard output; default: NAME.wav "
                   "beside the input, never over a file without --force)")
      ->type_name("OUT");
  render->add_flag("--force", sound->force, "Without -o: write over NAME.wav when it exists");
  addLength(render,
            "End at the loop target's N-th return, 1 to 1000, as vgm does: the first pass is loop 1 (default 1)");
  addMix(render);
  render->add_option("--rate", sound->rate, "Samples a second, 8000 to 192000 (default 48000; 49716: the chip's own)")
      ->type_name("HZ")
      ->transform(cli::numberFrom(songsound::kMinRate, songsound::kMaxRate, true));
  render->add_option("--title", sound->title, "The title tag (default: the song's own, else the file name)")
      ->type_name("TITLE");
  render->add_option("--author", sound->author, "The artist tag (default: the song's own, else unknown)")
      ->type_name("NAME");
  render->footer(statuses("rendered",
                          ", more than an hour of sound, a name not ending in .wav or .flac, a rate FLAC cannot "
                          "hold, WAV to standard output on a terminal",
                          "the input cannot be read, is not a valid image, its source does not compile or the "
                          "capture cannot be read as one; the output cannot be made where it is named",
                          "an error of the encoder"));
  commands.push_back({render, [sound] { return runRender(*sound); }});

  // play takes several files, so they go into a list of their own instead of the single `image`
  // that render and roll use.
  const auto playFiles = std::make_shared<std::vector<std::string>>();
  auto* play = app.add_subcommand(
      "play", "Play songs and captures through the speakers in turn, with keys and a level meter");
  play->add_option("FILE", *playFiles,
                   "Song images, their sources or captures (VGM, VGZ, DRO) to play in turn (default: the built-in "
                   "song; - for standard input)");
  addLength(play, "End at the loop target's N-th return, 1 to 1000 (default: play on until q)");
  addMix(play);
  play->footer("Keys: space pauses and resumes; n or right arrow, p or left arrow: the next, the\n"
               "previous position (a capture: file); > and <: the next, the previous file;\n"
               "q, Esc or Ctrl-C quits.\n\n" +
               statuses("played", "",
                        "a file cannot be read, is not a valid image, a source that compiles or a readable "
                        "capture (the others are played)",
                        "no audio device can be opened; a build without sound"));
  commands.push_back({play, [sound, playFiles, play] {
                        // The count tells an explicit --loops from its default of 1, so play
                        // without it plays on until it is stopped.
                        return runPlay(*sound, *playFiles, play->count("--loops") > 0);
                      }});

  auto* roll = app.add_subcommand("roll", "Draw the piano roll of a song or a capture (VGM, VGZ, DRO) as a PNG picture");
  roll->add_option("FILE", sound->image,
                   "The song image, its source or a capture (default: the built-in song; - for standard input)");
  // Roll has no default output name, so the option is required.
  roll->add_option("-o,--output", sound->output, "The PNG file to write (.png; - for standard output)")
      ->required()
      ->type_name("OUT.png");
  addLength(roll, "End at the loop target's N-th return, 1 to 1000, as vgm does (default 1)");
  roll->add_option("--pps", sound->pixelsPerSecond,
                   "Pixels a second across, 1 to 1000 (default 20; wider than 20000 pixels shrinks)")
      ->type_name("N")
      ->transform(cli::numberFrom(1, 1000));
  roll->add_option("--title", sound->title, "The title at the top (default: the song's own, else the file name)")
      ->type_name("TITLE");
  roll->footer(statuses("drawn", ", more than an hour of song, a name not ending in .png, PNG to standard output on a terminal",
                        "the file cannot be read, is not a valid image, its source does not compile, or the capture "
                        "cannot be read as one; the picture cannot be made where it is named"));
  commands.push_back({roll, [sound] { return runRoll(*sound); }});
}

}  // namespace drift::songtool
