/*
 * Turns drift's arguments into a checked Command, or into text and an exit status, and then runs
 * that command headless or in a window. parseCommandLine registers every flag with CLI11 and
 * parses the arguments. It then turns the raw strings into RunOptions through small helpers that
 * throw UsageError. One catch turns each such error into a line on standard error and
 * kUsageStatus. The intro files are loaded before checkRunOptions checks the output paths.
 * runCommand warns about a headless run that cannot end, then hands over to runHeadless or the
 * window runner; hostMain writes the parse's text first and then runs.
 */
#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "files.h"
#include "intro.h"
#include "keys.h"
#include "keyscript.h"
#include "licence.h"
#include "sound.h"
#include "stop_signal.h"
#include "video_recorder.h"
#include "window_layout.h"

#ifndef DRIFT_VERSION
#error "DRIFT_VERSION must be defined by the build"
#endif

namespace drift::host {

using namespace keys;

namespace {

// A fault in the command line: the message names the flag and the rule; or
// one in a file it names, said as a compiler says it ("FILE:LINE:COLUMN:
// error: RULE"), without the program's name.
struct UsageError {
  // The finished text of the fault, without a trailing newline; the catch in parseCommandLine adds
  // the newline and, unless inFile is set, the "drift: " prefix.
  std::string message;
  // Set when the message already starts with a file and place from files::fault, so that it keeps
  // a compiler's form and gets no "drift: " prefix.
  bool inFile = false;
};

// Builds the key names for the help footer, each indented by two spaces, and starts a new line
// when the next name would pass the check against 76 columns. For example, with lineLength 70 a
// name of 4 letters passes (70 + 4 + 1 = 75) and lineLength becomes 76; a following 3-letter name
// fails (76 + 3 + 1 = 80 > 76) and goes on a new line.
std::string keyNameList() {
  std::string list;
  std::size_t lineLength = 0;
  for (const Key& key : allKeys()) {
    if (lineLength + key.name.size() + 1 > 76) {
      list += "\n";
      lineLength = 0;
    }
    list += "  ";
    list += key.name;
    lineLength += key.name.size() + 2;
  }
  return list;
}

// The help text shown after the option list; it is assembled at each call from fixed text,
// videoHelp() and keyNameList(), so the key names always match allKeys().
std::string footer() {
  return "Run options (--keys, --frames, --screenshot, --io-log, --vgm, --wav, --volume,\n"
         "--no-fm) work in both modes; a headless run with the same options always gives\n"
         "the same output bytes. Without --frames a run lasts until the program ends (Esc).\n"
         "\n"
         "Sound: the player drives the emulated FM chip (OPL2), and the window plays it\n"
         "(at 48,000 Hz or the rate the sound device asks for), paced by the sound\n"
         "device; --mute opens no sound device and paces by the clock. --volume PERCENT\n"
         "(0 to 200, default 100; the built-in song's loudest notes clip from about 160)\n"
         "scales what is played and recorded. --wav records exactly the samples played,\n"
         "as a 16-bit mono WAV file, in place when the run ends; headless it records the\n"
         "same stream at 48,000 Hz, so a headless run gives the samples a window run of\n"
         "the same keys plays.\n"
         "Headless, --rate HZ records at another rate; --rate 49716 records the chip's\n"
         "own samples, unconverted.\n"
         "--vgm records the chip's register writes as a VGM file (YM3812, times from\n"
         "the start of the run); --io-log shows them among the other port traffic.\n"
         "--no-fm runs the PC without the chip (its ports read 0xFF): the program runs\n"
         "silent, the player still owns the timer.\n"
         "\n" +
         videoHelp() +
         "\n"
         "Key script (--keys): tokens separated by white space, '#' comments to the end\n"
         "of a line. FRAME is a display frame number (70.086 frames a second):\n"
         "  FRAME:KEY+   key goes down (make code) at the start of FRAME\n"
         "  FRAME:KEY-   key comes up (break code)\n"
         "  FRAME:KEY    tap: down in FRAME, up in FRAME+1\n"
         "  FRAME:0xNN   one raw scan code byte\n"
         "e.g. --keys '40:pgdn+ 100:pgdn- 300:esc', or --keys @FILE to read a file.\n"
         "Bytes of one frame are sent in script order.\n"
         "\n"
         "Key names (any case; also escape, return, pageup, pagedown, insert, delete,\n"
         "ctrl, shift, alt):\n" +
         keyNameList() +
         "\n\n"
         "Any text: drift FILE shows FILE (the same as --document FILE). A file whose last\n"
         "line that is neither blank nor an '@ ' comment is '@end' is in the intro format\n"
         "below; any other is plain text: UTF-8 (with or without its byte order mark),\n"
         "UTF-16 with its byte order mark, otherwise code page 437 bytes as they are (as\n"
         "NFO files are), or as --encoding says. Lines end with CR LF, LF or CR; tabs\n"
         "stop every 8 columns; a DOS end-of-file byte (0x1A) ends the text, and a SAUCE\n"
         "record after it is read, not shown: its title and author name the window.\n"
         "Lines wider than 80 columns are cut (--wrap wraps them), rows past 433 are\n"
         "left out, characters code page 437 lacks show as '?', each with a note on\n"
         "standard error. An empty file and one that is no text (0x00 bytes, many\n"
         "control bytes) are refused.\n"
         "Coloured art: a file named .ans or .bin (any case), or one whose SAUCE record\n"
         "says ANSi or BinaryText, is shown in its colours, 80 cells a row, at most 407\n"
         "rows. ANSi: code page 437 bytes with ANSI.SYS's escape sequences (colours,\n"
         "cursor moves, erase; others skipped with a note), wrapped at the SAUCE width.\n"
         "BinaryText: character and attribute pairs, as wide as SAUCE says (else 160,\n"
         "or 80 when that makes whole rows; a .bin of no whole rows is read as any file).\n"
         "SAUCE's iCE flag makes blinking a bright background. Columns past 80 and rows\n"
         "past 407 are cut with a note; --encoding and --wrap do not apply.\n"
         "\n"
         "Your own intro: --document, --song and --credits (each optional) replace the\n"
         "built-in document, song and exit message; all three are checked before the run\n"
         "starts, and a fault names its file, line and column (or offset) and the rule.\n"
         "An intro format document or credits file is UTF-8 text, or code page 437 bytes\n"
         "as they are when it is not valid UTF-8 throughout, in the format of\n"
         "data/README.md (lines up to '@end'); a document holds at most 34,718 bytes (433\n"
         "rows of 80 and 78);\n"
         "credits are three lines of at most 79 characters, 85 in all, without '$' or\n"
         "control characters. A song file is a source or an image, told apart by content\n"
         "as drift-song does (a source holds none of the bytes 0x00 to 0x02).\n"
         "\n"
         "A fault in a file is said as a compiler says it, at the start of the line:\n"
         "FILE:LINE:COLUMN: error: RULE (FILE:0xOFFSET in a song image).\n"
         "\n"
         "Exit status: the program's own when it ends (0, or the code of a key left\n"
         "waiting), else:\n"
         "  1    no window can be opened (or this drift has none), or an output failed as\n"
         "       it was written (a full disk, the longest WAV or VGM file)\n"
         "  2    a wrong command line or key script; a document, song or credits file\n"
         "       that cannot be read or breaks its rules; an output that cannot be made\n"
         "       where it is named\n"
         "  124  --frames stopped the run\n"
         "Without a sound device the window runs silent, paced by the clock. SIGINT,\n"
         "SIGTERM or SIGHUP stops a run at the next frame: the files still to come are\n"
         "not written (screenshots already taken stay, and the message names both), and\n"
         "drift ends by that signal (128 + its number in a shell).\n"
         "\n"
         "In the window: Down, Up, Page Down, Page Up (and keypad 2, 8, 3, 9) move the\n"
         "document, Esc ends; a wheel notch glides three rows (Down or Up held 24\n"
         "frames), a fast spin holds Page Down or Page Up while it spins; F11 or\n"
         "Alt+Enter toggles fullscreen, M the sound, F1 a help panel. --key-log PATH\n"
         "writes the keys the program got, for --headless --keys @PATH.\n"
         "Drop a file on the window: a text or art starts a new run that shows it (the\n"
         "song and credits kept; --encoding and --wrap apply), a song source or image one\n"
         "that plays it (the document kept). Anything else (a VGM capture, a binary\n"
         "or empty file, a folder) is refused in the title bar and the run goes on.\n"
         "--keys, --frames and the outputs belong to the run the command line starts:\n"
         "while one of them is given, drops are refused. The exit status is the last\n"
         "run's.\n";
}

// Reads a key script file whole, turning every failure into a UsageError that names the file after
// "--keys @".
std::string readScriptFile(const std::string& path) {
  struct stat info;
  // stat is checked first so that a folder gets its own message rather than whatever fopen or
  // fread would report for it.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw UsageError{"--keys @" + path + ": cannot read: is a folder"};
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw UsageError{"--keys @" + path + ": cannot read: " + std::strerror(errno)};
  std::string text;
  char buffer[4096];
  std::size_t n;
  // A key script is text of a few lines; the cap keeps a device such as
  // /dev/zero from filling memory.
  constexpr std::size_t kMaxScriptBytes = 1 << 20;
  // fread returning 0 means either end of file or a failure; ferror after the loop tells the two
  // apart.
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, n);
    // The size is tested after each append, so a file of exactly 1 MiB passes and one byte more is
    // refused, with the file closed before the throw.
    if (text.size() > kMaxScriptBytes) {
      std::fclose(file);
      throw UsageError{"--keys @" + path + ": a key script may be at most 1 MiB"};
    }
  }
  const bool failed = std::ferror(file) != 0;
  // errno is saved before fclose, which may change it, so that the message reports the read
  // failure itself.
  const int error = errno;
  std::fclose(file);
  if (failed) throw UsageError{"--keys @" + path + ": cannot read: " + std::strerror(error)};
  return text;
}

// An argument starting with '@' names a file to read, and anything else is the script text itself.
// A parse fault in inline text reads "--keys:LINE:COLUMN: rule" behind "drift: ". A fault in a
// file comes from files::fault and is marked inFile. For example, "@keys.txt" reads keys.txt, and
// "@" alone is refused before any read.
KeyScript loadKeyScript(const std::string& argument) {
  std::string origin = "--keys";
  std::string text = argument;
  if (!argument.empty() && argument[0] == '@') {
    origin = argument.substr(1);
    if (origin.empty()) throw UsageError{"--keys @: missing file name after '@'"};
    text = readScriptFile(origin);
  }
  try {
    return parseKeyScript(text);
  } catch (const KeyScriptError& e) {
    const std::string place = std::to_string(e.line()) + ":" + std::to_string(e.column());
    if (origin == "--keys") throw UsageError{origin + ":" + place + ": " + e.what()};
    throw UsageError{files::fault(origin, place, e.what()), true};
  }
}

// Wraps parseFrameNumber so that its invalid_argument becomes a usage error naming the flag and
// value, e.g. "--frames abc: ..."; any other exception passes on unchanged.
std::uint64_t frameOption(const std::string& flag, const std::string& value) {
  try {
    return parseFrameNumber(value);
  } catch (const std::invalid_argument& e) {
    throw UsageError{flag + " " + value + ": " + e.what()};
  }
}

// Splits at the first colon only, so "100:shots/a:b.png" gives frame 100 and path "shots/a:b.png".
// The path files::kStandardStream skips the .png extension test.
Screenshot screenshotOption(const std::string& value) {
  const auto colon = value.find(':');
  if (colon == std::string::npos) throw UsageError{"--screenshot " + value + ": expected FRAME:PATH.png"};
  Screenshot shot{frameOption("--screenshot", value.substr(0, colon)), value.substr(colon + 1)};
  if (shot.path != files::kStandardStream) {
    if (const std::string why = files::wrongExtension(shot.path, {"png"}); !why.empty()) {
      throw UsageError{"--screenshot " + value + ": " + why};
    }
  }
  return shot;
}

// --video and its --fps, --scale and --aspect (0 for those not given), checked.
VideoOptions videoOptions(bool headless, const std::string& path, int fps, int scale, bool aspect) {
  // An empty path also arrives when only --fps was given, since parseCommandLine calls this for
  // either flag; that case gets the message asking for --video.
  if (path.empty()) {
    if (fps > 0) throw UsageError{"--fps sets the frame rate of a --video: give --video too"};
    throw UsageError{"--video: missing file name"};
  }
  const std::string what = "--video " + path;
  // The checks run in order: headless, then the format from the extension, then the codecs; the
  // first one that fails is the one reported.
  if (!headless) {
    throw UsageError{what + ": a video is made by a headless run (add --headless: the same keys give the window's "
                            "frames and sound)"};
  }
  const std::optional<video::Format> format = video::formatOf(path);
  if (!format) throw UsageError{what + ": " + video::extensionRule()};
  if (const std::string missing = video::missingCodecs(*format); !missing.empty()) {
    throw UsageError{what + ": " + missing};
  }
  // The default frame rate depends on the format and the display rate; a given --fps replaces it
  // with the fraction fps/1.
  VideoOptions options{.path = path, .format = *format, .rate = video::defaultRate(*format, displayRate())};
  if (fps > 0) {
    // The limit comes from video::maxFps for the format, so it is checked only after the format is
    // known.
    if (fps > video::maxFps(*format)) {
      throw UsageError{"--fps " + std::to_string(fps) + ": a GIF holds at most " + std::to_string(video::kMaxGifFps) +
                       " frames a second (its delays are whole hundredths of a second, and players slow down "
                       "delays under 2/100 s)"};
    }
    options.rate = {static_cast<std::uint64_t>(fps), 1};
  }
  // A scale of 0 means --scale was not given and keeps the VideoOptions default; the picture size
  // from windowSize is then checked against the format's limits.
  if (scale > 0) options.scale = scale;
  options.aspect = aspect;
  const Size size = windowSize(options.scale, options.aspect);
  if (const std::string fault = video::sizeFault(*format, size.width, size.height); !fault.empty()) {
    throw UsageError{"--scale " + std::to_string(options.scale) + (aspect ? " --aspect" : "") + ": " + fault};
  }
  // Progress output is turned on only when standard error is a terminal.
  options.progress = ::isatty(STDERR_FILENO) == 1;
  return options;
}

}  // namespace

// Every path out of this function fills either command, or status and err; nothing is written to a
// stream here, as the caller prints out and err.
CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine result;
  CLI::App app{"drift " DRIFT_VERSION
               " - a code page 437 document on a VGA text screen, gliding by scan lines, on an emulated PC.\n"
               "Without --headless it opens a window; arrows, Page Up/Down and keypad 8/2/9/3 scroll,\n"
               "Esc (or closing the window) ends.",
               "drift"};
  drift::cli::setUp(app, "drift");
  // --version prints the version line followed by the licence line, and CLI11 reports it through
  // the ParseError path below with status 0.
  app.set_version_flag("--version", std::string("drift " DRIFT_VERSION "\n") + drift::cli::kLicenceLine);
  app.footer(footer());

  bool headless = false;
  std::string keys;
  std::string frames;
  std::vector<std::string> screenshots;
  std::string ioLog;
  std::string keyLog;
  std::string vgm;
  std::string wav;
  // The defaults that stand when a flag is absent; scale and fps use 0 to mean "not given", since
  // their accepted ranges start at 1.
  int volume = kDefaultVolume;
  int rate = kSoundRate;
  bool mute = false;
  bool noFm = false;
  int scale = 0;
  bool aspect = false;
  bool fullscreen = false;
  intro::IntroFiles introFiles;
  std::optional<std::string> positionalDocument;
  std::string videoPath;
  int fps = 0;

  app.add_flag("--headless", headless, "No window: run as fast as possible in virtual time");
  // The option pointers are kept so that count() can tell a given flag from one left at its
  // default when the values are checked after parsing.
  auto* keysOption = app.add_option("--keys", keys, "Keyboard input by frame: a key script, or @FILE")
                         ->type_name("SCRIPT");
  auto* framesOption = app.add_option("--frames", frames, "Stop a run that has not ended by frame N (status 124)")
                           ->type_name("N");
  app.add_option("--screenshot", screenshots,
                 "Write the picture of frame F as a 720x400 PNG (repeatable; - for standard output)")
      ->type_name("F:PATH.png")
      ->allow_extra_args(false);
  auto* ioLogOption = app.add_option("--io-log", ioLog,
                                     "Write every port access and service call of the program, one a line "
                                     "(- for standard output)")
                          ->type_name("PATH");
  auto* vgmOption = app.add_option("--vgm", vgm, "Write the FM chip's register writes of the run as a VGM file")
                        ->type_name("PATH.vgm");
  auto* wavOption =
      app.add_option("--wav", wav, "Write the sound played (16-bit mono) as a WAV file at the end of the run")
          ->type_name("PATH.wav");
  auto* videoOption =
      app.add_option("--video", videoPath,
                     "Headless: write the run as a video (.mp4, .webm, .mkv lossless, .gif, .webp): pictures and sound")
          ->type_name("PATH");
  auto* fpsOption = app.add_option("--fps", fps, "--video's frames a second, 1 to 70 (default: the display's 70.086; 50 "
                                                 "for GIF and WebP)")
                        ->type_name("N")
                        ->transform(drift::cli::numberFrom(1, video::kMaxFps, true));
  app.add_option("--volume", volume, "Sound level in per cent of the chip's, 0 to 200 (default 100)")
      ->type_name("PERCENT")
      ->transform(drift::cli::numberFrom(0, kMaxVolume, true));
  auto* rateOption =
      app.add_option("--rate", rate,
                     "Headless: the --wav recording's rate in Hz, and --video's sound's (default 48000; 49716 is the "
                     "chip's own)")
          ->type_name("HZ")
          ->transform(drift::cli::numberFrom(kMinWavRate, kMaxWavRate, true));
  app.add_flag("--no-fm", noFm, "A PC without the FM chip: the program runs silent");
  auto* muteOption = app.add_flag("--mute", mute, "Window: play no sound (pace by the clock); --wav still records");
  auto* scaleOption = app.add_option("--scale", scale,
                                     "Window: whole scale, 1 to 16 (default: the largest that fits); --video: the "
                                     "video's (default 1)")
                          ->type_name("N")
                          ->transform(drift::cli::numberFrom(1, 16, true));
  auto* aspectOption = app.add_flag("--aspect", aspect, "Window and --video: show the picture 4:3, as on a CRT");
  auto* fullscreenOption = app.add_flag("--fullscreen", fullscreen, "Window: fill the screen");
  auto* keyLogOption =
      app.add_option("--key-log", keyLog,
                     "Window: write the keys the program got (keyboard, wheel, closing) as a key script, "
                     "which drift --headless --keys @PATH replays")
          ->type_name("PATH");
  auto* documentOption = app.add_option("--document", introFiles.document,
                                        "Show this document instead of the built-in one (any text or art; as FILE)")
                             ->type_name("FILE");
  // The positional FILE is optional; it is merged with --document after parsing, where naming both
  // is refused.
  app.add_option("FILE", positionalDocument,
                 "The document: any text (an NFO, ASCII art, a README) or coloured art (.ans, .bin); the same as --document FILE")
      ->type_name("FILE");
  app.add_option("--encoding", introFiles.text.encoding,
                 "Read a plain text document as cp437, utf-8, utf-16 or latin-1 (default: guessed)")
      ->type_name("NAME")
      ->check(CLI::IsMember(std::vector<std::string>(std::begin(intro::kEncodings), std::end(intro::kEncodings))));
  app.add_flag("--wrap", introFiles.text.wrap, "Wrap a plain text document's lines wider than 80 columns (default: cut)");
  app.add_option("--song", introFiles.song, "Play this song instead: a song source or a song image")
      ->type_name("FILE");
  app.add_option("--credits", introFiles.credits, "Print these three lines at exit instead of the built-in ones")
      ->type_name("FILE");

  try {
    // --help, --version and every CLI11 fault arrive as ParseError; app.exit writes the text into
    // the two buffers and returns the status.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    const int status = app.exit(e, out, err);
    // A status of 0 (help or version) stays 0, and every other CLI11 status becomes kUsageStatus
    // so that drift's exit codes stay within its own table.
    result.status = status == 0 ? 0 : kUsageStatus;
    result.out = out.str();
    result.err = err.str();
    return result;
  }

  Command command;
  command.headless = headless;
  RunOptions& run = command.run;
  // Adds one "drift: " line per fault and marks the usage status, so several faults from
  // checkRunOptions are all reported together.
  const auto refuse = [&result](const std::string& fault) {
    result.err += "drift: " + fault + "\n";
    result.status = kUsageStatus;
  };
  try {
    if (headless) {
      // Window-only flags are refused in a headless run. --scale and --aspect are let through when
      // --video is given, since the video uses the window's picture size.
      for (const CLI::Option* option : {scaleOption, aspectOption, fullscreenOption, muteOption, keyLogOption}) {
        // A video takes the window's picture size.
        if (videoOption->count() > 0 && (option == scaleOption || option == aspectOption)) continue;
        if (option->count() > 0) {
          throw UsageError{option->get_name() + " applies to the window: drop it or --headless"};
        }
      }
    }
    if (keysOption->count() > 0) {
      run.keys = loadKeyScript(keys);
      // keyScriptPath is set only for "@NAME"; a bare "@" was already refused by loadKeyScript,
      // which threw before this line.
      if (keys.size() > 1 && keys[0] == '@') run.keyScriptPath = keys.substr(1);
    }
    if (framesOption->count() > 0) run.frameLimit = frameOption("--frames", frames);
    // The screenshots are parsed in command-line order, and the first bad one throws, so later
    // ones are not reported.
    for (const std::string& value : screenshots) run.screenshots.push_back(screenshotOption(value));
    if (ioLogOption->count() > 0) run.ioLogPath = ioLog;
    if (keyLogOption->count() > 0) run.keyLogPath = keyLog;
    if (vgmOption->count() > 0) run.vgmPath = vgm;
    if (wavOption->count() > 0) run.wavPath = wav;
    if (videoOption->count() > 0 || fpsOption->count() > 0) {
      // --fps without --video still enters here so that videoOptions can give the message asking
      // for --video.
      run.video = videoOptions(headless, videoPath, fpsOption->count() > 0 ? fps : 0, scale, aspect);
    }
    // --rate is accepted only headless and only with a recording to apply it to; otherwise the
    // value given would have no effect.
    if (rateOption->count() > 0) {
      if (!headless) throw UsageError{"--rate applies to headless runs: the window records at its device's rate"};
      if (!run.wavPath && !run.video) {
        throw UsageError{"--rate sets the rate of the --wav recording (and --video's sound): give --wav or --video too"};
      }
      run.wavRate = rate;
    }
    run.volume = volume;
    run.fmChip = !noFm;
    if (positionalDocument) {
      if (documentOption->count() > 0) {
        // documentOption->count() > 0 means --document was given, so introFiles.document holds its
        // path for this message.
        throw UsageError{"both " + *positionalDocument + " and --document " + *introFiles.document +
                         " name a document: give one"};
      }
      introFiles.document = positionalDocument;
    }
    // The encoding and wrap settings are copied even without a document, since the text settings
    // also reach the window run.
    run.text = introFiles.text;
    if (introFiles.document || introFiles.song || introFiles.credits) {
      try {
        // loadIntro is called only when at least one of the three files was named, and it reads
        // and checks all of them before the run.
        run.data = intro::loadIntro(introFiles);
      } catch (const intro::IntroError& e) {
        // Each names its file and place, as a compiler says it (a file that
        // cannot be read among them).
        for (const std::string& fault : e.messages()) result.err += fault + "\n";
        result.status = kUsageStatus;
        return result;
      }
      // Notes from a successful load, such as characters that code page 437 lacks, go to standard
      // error without changing the status.
      for (const std::string& note : run.data->notes) result.err += note + "\n";
      run.ownSong = introFiles.song.has_value();
      // Each named file is kept with its flag, in the fixed order document, song, credits.
      if (introFiles.document) run.dataFiles.emplace_back("--document", *introFiles.document);
      if (introFiles.song) run.dataFiles.emplace_back("--song", *introFiles.song);
      if (introFiles.credits) run.dataFiles.emplace_back("--credits", *introFiles.credits);
    }
    // The output paths are checked last, after everything they depend on is known; all faults are
    // collected rather than the first one only.
    const auto faults = checkRunOptions(run);
    if (!faults.empty()) {
      for (const std::string& fault : faults) refuse(fault);
      return result;
    }
  } catch (const UsageError& e) {
    result.err += (e.inFile ? "" : "drift: ") + e.message + "\n";
    result.status = kUsageStatus;
    return result;
  }
  // The window's scale is set only when given, so its own default, the largest scale that fits, is
  // kept otherwise.
  if (scaleOption->count() > 0) command.window.scale = scale;
  command.window.aspect = aspect;
  command.window.fullscreen = fullscreen;
  command.window.mute = mute;
  result.command = std::move(command);
  return result;
}

// Console output goes to err when toStandardOutput(run) holds, so that it never mixes with an
// output file written to standard output.
int runCommand(const Command& command, std::ostream& out, std::ostream& err, WindowRunner window) {
  const RunOptions& run = command.run;

  // A file on standard output has it to itself: the program's console
  // output goes to standard error then.
  std::ostream& console = toStandardOutput(run) ? err : out;

  // Before the window's SDL, which then leaves SIGINT and SIGTERM to us.
  const stop::StopSignals signals;
  if (command.headless) {
    // runCanEnd holds with --frames, or with an Esc make byte (0x01) in the script that does not
    // follow the 0xE0 prefix. Without one, a note is printed, but the run still goes ahead.
    if (!runCanEnd(run)) {
      // hiddenEscFrames lists the frames where Esc is followed by another key in the same frame;
      // the first such frame is named in the note.
      const std::vector<std::uint64_t> hidden = hiddenEscFrames(run.keys);
      if (hidden.empty()) {
        err << "drift: note: this run ends only with Esc in --keys or at --frames N, and it has neither\n";
      } else {
        err << "drift: note: the Esc of --keys frame " << hidden.front()
            << " is followed by another key in the same frame, and the program reads only the last byte the "
               "keyboard sent in a frame; give Esc a frame of its own, or --frames N, or this run does not end\n";
      }
    }
    return runHeadless(run, console, err);
  }
  // A null runner marks a build without the window front-end; this returns kFailureStatus rather
  // than the usage status, as the command line itself was good.
  if (!window) {
    err << "drift: this drift was built without the window; use --headless\n";
    return kFailureStatus;
  }
  return window(command.window, run, console, err);
}

// Writes the parse's text before running, so that notes and faults appear ahead of the run's own
// output; without a command the parse status (0 for --help or --version) is returned.
int hostMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err, WindowRunner window) {
  const CommandLine line = parseCommandLine(argc, argv);
  out << line.out;
  err << line.err;
  if (!line.command) return line.status;
  return runCommand(*line.command, out, err, window);
}

}  // namespace drift::host
