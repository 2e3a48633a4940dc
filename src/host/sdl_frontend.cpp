#include "sdl_frontend.h"

#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files.h"
#include "intro.h"
#include "cp437.h"
#include "utf8.h"
#include "keys.h"
#include "sdl_keymap.h"
#include "sdl_window.h"
#include "vga_font.h"
#include "wheel_glide.h"
#include "sound.h"
#include "sound_clock.h"
#include "speaker.h"
#include "window_layout.h"

namespace drift::host {

using namespace keys;

namespace {

using machine::Machine;
using machine::Vga;
using Clock = std::chrono::steady_clock;

// Further behind real time than this, pacing starts afresh instead of racing
// to catch up.
constexpr Clock::duration kResyncThreshold = std::chrono::milliseconds(100);
// Frames the program gets to end after the window is closed (5 s).
constexpr std::uint64_t kCloseGrace = 350;
// Frames a refused drop's message stays in the title bar (4 s).
constexpr std::uint64_t kMessageFrames = 280;

// The sound device's period: 1,024 samples, 21.3 ms at 48 kHz, as
// drift-song play asks for. SDL's sound thread wakes once a period, 47 times
// a second (with 480-sample periods it woke 100 times and took 0.3 % of a
// core, now 0.19 %). SDL's dummy and disk drivers, which the tests use, run
// off the true rate by an amount that depends on the period: measured, 1,024
// samples 1 % fast, 480 1.2 % slow, 960 6 % slow, 720 29 % slow.
constexpr int kDeviceBuffer = 1024;
// Sound kept queued ahead of the device (speaker::SoundClock): the emulation
// runs until the queue holds this much, then waits for the device to take it
// down again. Each frame adds 14.3 ms; the device takes a period at a time,
// so the level the run sees is up to a period stale, and just before a
// frame's sound is added the queue holds the target less up to two periods:
// measured on a loaded machine, gliding or still, never below 24 ms (10 ms
// periods with 40 ms queued went down to 11 ms), so a stall of 20 ms goes
// unheard. With the device's 21 ms period a frame's sound is heard about
// 85 ms after its picture is shown.
constexpr double kQueueTarget = 0.064;

// The default sound device for mono 16-bit sound at kSoundRate (or the rate
// the device insists on) as the run's clock; null, with the reason, when
// there is none.
std::unique_ptr<speaker::SoundClock> openSpeaker(std::string& why) {
  std::unique_ptr<speaker::Speaker> device = speaker::Speaker::open(kSoundRate, kDeviceBuffer, why);
  return device ? std::make_unique<speaker::SoundClock>(std::move(device), kQueueTarget) : nullptr;
}

// The window's name: the run's plain text document's SAUCE title and author,
// else its song's own title and author.
std::string titleOf(const RunOptions& run) {
  if (!run.data) return "drift";
  const std::string& title = run.data->title.empty() ? run.data->songTitle : run.data->title;
  return title.empty() ? "drift" : "drift - " + title;
}

// The document's file, empty for the built-in one.
std::string documentOf(const RunOptions& run) {
  std::string document;
  for (const auto& [flag, path] : run.dataFiles) {
    if (flag == "--document") document = path;
  }
  return document;
}

std::string fileName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

// UTF-8 text as code page 437 bytes for the help panel: a character the code
// page lacks, or a broken sequence, shows as '?'.
std::string cp437Of(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto cp = utf8::next(text, at);
    const auto byte = cp && *cp >= 0x20 ? cp437::fromUnicode(*cp) : std::nullopt;
    out += byte ? static_cast<char>(*byte) : '?';
  }
  return out;
}

// The help panel's lines (F1), code page 437, what the document is last:
// its file's name and size (or the built-in one), and its SAUCE title and
// author when it has them.
std::vector<std::string> helpLines(const std::string& document, const std::string& title) {
  std::vector<std::string> lines = {
      "drift",
      "",
      "Down, Up            glide down, up",
      "Page Down, Page Up  faster while held; let go, it ebbs",
      "Wheel               a notch glides three rows;",
      "                    a fast spin is Page Down or Up",
      "Touchpad            glides by its amount",
      "F11, Alt+Enter      fullscreen on and off",
      "M                   sound off and on",
      "F1                  this help",
      "Drop a file         a text to show, a song to play",
      "Esc                 quit",
      "",
  };
  std::string name = document;
  if (const auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 38) name = name.substr(0, 37) + "~";
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  std::string line = "Document: " + (name.empty() ? std::string("built-in") : name);
  struct stat status {};
  if (!document.empty() && stat(document.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    line += " (" + std::to_string(status.st_size) + " bytes)";
  }
  lines.push_back(line);
  if (!title.empty()) {
    std::string sauce = cp437Of(title);
    if (sauce.size() > 48) sauce = sauce.substr(0, 47) + "~";
    lines.push_back("SAUCE: " + sauce);
  }
  lines.push_back("");
  lines.push_back("Any key closes this help.");
  return lines;
}

// The window's devices around a stepped run: at the start of every frame the
// picture goes into the texture (draw, the machine as it is at that moment);
// after the step the frame's sound is queued, the run waits for its time
// (the sound device, or the clock without one), shows the picture and hands
// the keys of the events it pumps to the run for the next frame. A file
// dropped on the window replaces the run with a new one from frame 0 that
// shows or plays it, the rest of the data kept (intro::readDropped); the
// outputs, the key script and the frame limit belong to the command line's
// run, which then takes no drops (dropsHeldBy).
class Window {
 public:
  Window(const WindowOptions& options, const RunOptions& command, SDL_Window* window, SDL_Renderer* renderer,
         SDL_Texture* texture, speaker::SoundClock* sound, std::ostream& console, std::ostream& diagnostics)
      : options_(options), command_(command), window_(window), renderer_(renderer), texture_(texture), sound_(sound),
        console_(console), diagnostics_(diagnostics),
        picture_(static_cast<std::size_t>(Vga::kWidth) * Vga::kTallHeight), fullscreen_(options.fullscreen) {
    SDL_RendererInfo info;
    softwareRenderer_ = SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    // Files dropped on the window come as SDL_DROPFILE events.
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    begin(command_);
  }

  // The run shown now: the command line's, or the last dropped file's.
  Run& run() { return *run_; }

  // Steps the run one frame, plays and shows it, and takes the events that
  // came meanwhile; false once the run is over.
  bool frame() {
    Run& run = *run_;
    const bool more = run.step();
    if (sound_) {
      if (muted_) {
        // The device plays silence; the run and its recordings go on.
        silence_.assign(run.sound().size(), 0);
        sound_->queue(silence_);
      } else {
        sound_->queue(run.sound());
      }
    }
    if (!more) return false;
    const std::uint64_t frame = run.core().frame();
    ++frames_;
    if (sound_) {
      sound_->pace();
      // While the queue first fills, the clock's pacing has nothing to do;
      // should the device be dropped for stalling, the clock takes over
      // afresh once it plays again.
      anchored_ = false;
    } else {
      pace(frame);
    }
    show();
    pumpEvents(run, frame);
    if (dropped_) {
      // A window closed in the same events ends the run it closed.
      if (closing_) {
        dropped_.reset();
      } else {
        beginDropped();
      }
    }
    if (messageUntil_ && frames_ >= *messageUntil_) {
      messageUntil_.reset();
      SDL_SetWindowTitle(window_, title_.c_str());
    }
    return true;
  }

  ~Window() {
    run_.reset();
    if (help_) SDL_DestroyTexture(help_);
  }

  // A window opened fullscreen leaves it at the size it would have opened at
  // (it was opened over the whole display), centred.
  void leaveFullscreenAt(Size size) { windowed_ = size; }

  // Once the run's files are written: lets the device play out its queue.
  void ended() {
    if (!sound_) return;
    sound_->drain(1.0);
    if (const char* stats = std::getenv("DRIFT_SOUND_STATS"); stats && *stats) report();
  }

 private:
  void report() const {
    const int rate = sound_->rate();
    const auto ms = [rate](std::size_t samples) { return 1000.0 * static_cast<double>(samples) / rate; };
    const speaker::Speaker& device = sound_->speaker();
    const speaker::Speaker::Levels levels = device.levels();
    diagnostics_ << "drift: sound: " << device.driver() << " driver, " << rate << " Hz, buffer " << device.period()
                 << " samples; queue target " << ms(sound_->ahead()) << " ms, min " << ms(levels.lowest)
                 << " ms, max " << ms(levels.highest) << " ms; " << levels.underruns << " underruns, "
                 << sound_->restarts() << " restarts; " << frames_ << " frames, " << sound_->waits() << " waits\n";
  }

  // Sleeps until frame `frame` is due in real time.
  void pace(std::uint64_t frame) {
    const auto now = Clock::now();
    const auto virtualTime = std::chrono::nanoseconds(Machine::frameStartTime(frame));
    if (!anchored_) {
      anchored_ = true;
      anchorReal_ = now;
      anchorVirtual_ = virtualTime;
      return;
    }
    const auto due = anchorReal_ + std::chrono::duration_cast<Clock::duration>(virtualTime - anchorVirtual_);
    if (now > due + kResyncThreshold) {
      anchorReal_ = now;
      anchorVirtual_ = virtualTime;
      return;
    }
    if (now < due) std::this_thread::sleep_until(due);
  }

  // Puts the frame's picture into the texture at the start of the frame, when
  // its picture is fixed, only when what it is drawn from has changed or the
  // window needs redrawing; show() then puts it on the screen. The renderer
  // scales the picture to its box in one copy: whole scales with nearest
  // sampling; other boxes (4:3, or a window smaller than scale 1) with linear
  // filtering, which keeps every scan line its weight (window_layout.h), on a
  // renderer that filters in hardware. SDL's software renderer filters at
  // about three times the cost of the whole nearest path (a 1440 x 1080
  // window gliding: 23 % of a core against 7 %), so there the 4:3 box is
  // sampled nearest too, its scan lines 2 or 3 lines high at scale 2.
  //
  // Sampled nearest, the texture holds the unshifted picture
  // (Vga::renderUnshifted), 431 lines, and the copy takes the 400 of them the
  // preset row scan selects: the very pixels of the frame's picture. A glide
  // by scan lines moves only the preset row scan, so the texture is drawn
  // again only when the start address moves on a text row (every 8 frames at
  // 2 scan lines a frame) or the text changes. Filtered, the texture holds
  // the frame's own picture with its last line repeated below it, so that
  // the filter at the bottom edge sees the same line as at an edge.
  void draw(const Machine& machine) {
    const std::uint64_t version = machine.pictureVersion();
    if (!redraw_ && rendered_ && version == renderedVersion_) return;

    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    const Layout layout = layoutPicture(width, height, options_.aspect);
    box_ = SDL_Rect{layout.box.x, layout.box.y, layout.box.width, layout.box.height};
    bars_ = box_.x > 0 || box_.y > 0 || box_.w < width || box_.h < height;
    const bool nearest = layout.nearest || softwareRenderer_;
    if (!scaleModeSet_ || nearest != nearest_) {
      SDL_SetTextureScaleMode(texture_, nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
      scaleModeSet_ = true;
      nearest_ = nearest;
    }
    source_ = SDL_Rect{0, 0, Vga::kWidth, Vga::kHeight};
    if (nearest) {
      const Vga& vga = machine.vga();
      const Drawn drawn{Drawn::kUnshifted, machine.memory().videoChanges(), vga.unshiftedRegisterChanges(),
                        vga.unshiftedPhase(machine.frame())};
      if (drawn != drawn_) {
        upload([&](std::uint32_t* pixels) { vga.renderUnshifted(pixels, machine.frame()); });
        drawn_ = drawn;
      }
      source_.y = static_cast<int>(vga.presetRowScan());
    } else {
      const Drawn drawn{Drawn::kPicture, version, 0, 0};
      if (drawn != drawn_) {
        upload([&](std::uint32_t* pixels) {
          machine.render(pixels);
          std::memcpy(pixels + Vga::kWidth * Vga::kHeight, pixels + Vga::kWidth * (Vga::kHeight - 1),
                      Vga::kWidth * sizeof(std::uint32_t));
        });
        drawn_ = drawn;
      }
    }
    rendered_ = true;
    renderedVersion_ = version;
    redraw_ = false;
    changed_ = true;
  }

  // The picture drawn at the frame's start, on the screen, when it changed.
  void show() {
    if (!changed_) return;
    changed_ = false;
    // Black bars only where the picture leaves room for them.
    if (bars_) {
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
      SDL_RenderClear(renderer_);
    }
    SDL_RenderCopy(renderer_, texture_, &source_, &box_);
    if (helpShown_) showHelp();
    SDL_RenderPresent(renderer_);
  }

  // Draws the texture's kTallHeight lines with `draw`, straight into it when
  // its rows are not padded.
  template <typename Draw>
  void upload(Draw draw) {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) == 0 && pitch == Vga::kWidth * 4) {
      draw(static_cast<std::uint32_t*>(pixels));
      SDL_UnlockTexture(texture_);
      return;
    }
    if (pixels) SDL_UnlockTexture(texture_);
    draw(picture_.data());
    SDL_UpdateTexture(texture_, nullptr, picture_.data(), Vga::kWidth * 4);
  }

  // The help panel over the picture, at the picture's scale, centred in its
  // box: the emulated adapter's glyphs in a texture of the window's own,
  // nothing of it in the emulated video memory.
  void showHelp() {
    if (!help_) {
      const std::vector<std::string> lines = helpLines(document_, runTitle_);
      std::size_t columns = 0;
      for (const std::string& line : lines) columns = std::max(columns, line.size());
      constexpr int kMargin = 16;
      helpWidth_ = static_cast<int>(columns) * 8 + 2 * kMargin;
      helpHeight_ = static_cast<int>(lines.size()) * 16 + 2 * kMargin;
      std::vector<std::uint32_t> pixels(static_cast<std::size_t>(helpWidth_) * helpHeight_, 0xE0101010u);
      for (std::size_t row = 0; row < lines.size(); ++row) {
        for (std::size_t column = 0; column < lines[row].size(); ++column) {
          const auto glyph = machine::kVgaFont8x16[static_cast<unsigned char>(lines[row][column])];
          for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 8; ++x) {
              if ((glyph[y] & (0x80 >> x)) == 0) continue;
              const int px = kMargin + static_cast<int>(column) * 8 + x;
              const int py = kMargin + static_cast<int>(row) * 16 + y;
              pixels[static_cast<std::size_t>(py) * helpWidth_ + px] = row == 0 ? 0xFFFFFF55u : 0xFFE0E0E0u;
            }
          }
        }
      }
      help_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, helpWidth_,
                                helpHeight_);
      if (!help_) return;
      SDL_SetTextureBlendMode(help_, SDL_BLENDMODE_BLEND);
      SDL_UpdateTexture(help_, nullptr, pixels.data(), helpWidth_ * 4);
    }
    // The picture's scale, down to what the box holds.
    const double scale = std::min(static_cast<double>(box_.w) / Vga::kWidth, static_cast<double>(box_.h) / Vga::kHeight);
    const int width = std::min(box_.w, static_cast<int>(helpWidth_ * scale));
    const int height = std::min(box_.h, static_cast<int>(helpHeight_ * scale));
    const SDL_Rect place{box_.x + (box_.w - width) / 2, box_.y + (box_.h - height) / 2, width, height};
    SDL_RenderCopy(renderer_, help_, nullptr, &place);
  }

  // Fullscreen on or off. As at the start with --fullscreen, the window is
  // put over the whole display first: with no window manager to make it
  // cover the display, SDL would lay the picture out for a display the
  // window does not cover. Off, it goes back where it was.
  void toggleFullscreen() {
    fullscreen_ = !fullscreen_;
    if (fullscreen_) {
      SDL_Rect display;
      SDL_GetWindowPosition(window_, &windowedPlace_.x, &windowedPlace_.y);
      SDL_GetWindowSize(window_, &windowedPlace_.w, &windowedPlace_.h);
      const int index = SDL_GetWindowDisplayIndex(window_);
      if (SDL_GetDisplayBounds(index < 0 ? 0 : index, &display) == 0) {
        SDL_SetWindowPosition(window_, display.x, display.y);
        SDL_SetWindowSize(window_, display.w, display.h);
      }
      SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
      SDL_SetWindowFullscreen(window_, 0);
      if (windowed_) {
        SDL_SetWindowSize(window_, windowed_->width, windowed_->height);
        SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        windowed_.reset();
      } else {
        SDL_SetWindowSize(window_, windowedPlace_.w, windowedPlace_.h);
        SDL_SetWindowPosition(window_, windowedPlace_.x, windowedPlace_.y);
      }
    }
    SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
    redraw_ = true;
  }

  // The window's own keys, which never reach the program: F11 and Alt+Enter
  // (fullscreen), M (mute), F1 (help), and while the help is shown any key,
  // which closes it. A key taken so is taken until it comes up.
  bool takeKey(const SDL_KeyboardEvent& key) {
    const SDL_Scancode code = key.keysym.scancode;
    if (key.type == SDL_KEYUP) {
      const auto taken = std::find(taken_.begin(), taken_.end(), code);
      if (taken == taken_.end()) return false;
      taken_.erase(taken);
      return true;
    }
    if (std::find(taken_.begin(), taken_.end(), code) != taken_.end()) return true;  // a repeat
    if (helpShown_) {
      helpShown_ = false;
      changed_ = true;
      redraw_ = true;
    } else if (code == SDL_SCANCODE_F11 ||
               ((code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) && (key.keysym.mod & KMOD_ALT))) {
      toggleFullscreen();
    } else if (code == SDL_SCANCODE_M && (key.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) == 0) {
      muted_ = !muted_;
    } else if (code == SDL_SCANCODE_F1) {
      helpShown_ = true;
      changed_ = true;
    } else {
      return false;
    }
    taken_.push_back(code);
    return true;
  }

  // The events since the last frame; their keys go to the run for the next
  // frame that starts.
  void pumpEvents(Run& run, std::uint64_t frame) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      switch (event.type) {
        case SDL_QUIT:
          close(run, frame);
          break;
        case SDL_WINDOWEVENT:
          if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            close(run, frame);
          } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                     event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            redraw_ = true;
          }
          break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
          redraw_ = true;
          drawn_ = Drawn{};
          break;
        case SDL_MOUSEWHEEL: {
          // Away from the user is toward the document's start; a touchpad
          // gives fractions of a notch.
          double notches = -static_cast<double>(event.wheel.preciseY);
          if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
          glide_.turn(frame + 1, notches);
          break;
        }
        case SDL_DROPFILE:
          if (event.drop.file) {
            const std::string path = event.drop.file;
            SDL_free(event.drop.file);
            drop(path);
          }
          break;
        case SDL_DROPTEXT:
          SDL_free(event.drop.file);
          break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
          if (takeKey(event.key)) break;
          // The emulated keyboard repeats held keys itself.
          if (event.key.repeat) break;
          const auto key = keyForScancode(event.key.keysym.scancode);
          if (!key) break;
          // A tap within one pump still reaches the program: the run's key
          // feed holds the release back to the next frame.
          run.core().keyEvent(*key, event.type == SDL_KEYDOWN);
          break;
        }
        default:
          break;
      }
    }
    // What the wheel became, in the frame that starts next.
    for (const KeyChange& change : glide_.frame(frame + 1)) run.core().keyEvent(change.key, change.down);
    if (closing_ && frame >= closeFrame_ + kCloseGrace) {
      run.stop(1, "the program did not end after the window was closed");
    }
  }

  // Closing the window taps Esc (make in the next frame, break in the one
  // after, as for any tap), and the program's own exit sequence runs.
  void close(Run& run, std::uint64_t frame) {
    if (closing_) return;
    closing_ = true;
    closeFrame_ = frame;
    const Key esc = *findKey("esc");
    run.core().keyEvent(esc, true);
    run.core().keyEvent(esc, false);
  }

  // The run `options` describe, in place of the one before it (one run at a
  // time: the old one's PC goes first), shown from its frame 0.
  void begin(const RunOptions& options) {
    run_ = std::make_unique<Run>(options, console_, diagnostics_, sound_ ? sound_->rate() : 0);
    run_->core().onFrameStart([this](std::uint64_t) { draw(run_->core().machine()); });
    document_ = documentOf(options);
    title_ = titleOf(options);
    runTitle_ = options.data ? options.data->title : std::string();
    // A refused drop's message stays its time (files dropped together).
    if (!messageUntil_) SDL_SetWindowTitle(window_, title_.c_str());
    // A new machine counts its changes from 0 again, and its frames.
    drawn_ = Drawn{};
    rendered_ = false;
    redraw_ = true;
    anchored_ = false;
    glide_ = WheelGlide{};
    if (help_) SDL_DestroyTexture(help_);
    help_ = nullptr;
  }

  // The options of the run now shown.
  const RunOptions& shown() const { return runOptions_ ? *runOptions_ : command_; }

  // A file dropped on the window: read now, refused with a message in the
  // title bar, or the data of the run that starts after this frame. Files
  // dropped together go in order, each on what the one before made.
  void drop(const std::string& path) {
    if (closing_) return;
    const auto refuse = [&](const std::string& reason, const std::vector<std::string>& faults) {
      for (const std::string& fault : faults) diagnostics_ << fault << '\n';
      const std::string message = "drift - cannot open " + fileName(path) + ": " + reason;
      SDL_SetWindowTitle(window_, message.c_str());
      messageUntil_ = frames_ + kMessageFrames;
    };
    if (const std::optional<std::string> held = dropsHeldBy(command_)) {
      refuse(*held, {"drift: " + path + ": " + *held});
      return;
    }
    std::vector<std::uint8_t> bytes;
    bool longer = false;
    try {
      // A FIFO or a device would block the window, or never end.
      if (struct stat info; ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        throw files::FileError(path, S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a regular file");
      }
      bytes = files::readFile(path, intro::kMaxDroppedBytes, longer);
    } catch (const files::FileError& e) {
      refuse(e.reason(), {files::fault(e)});
      return;
    }
    const RunOptions& before = dropped_ ? *dropped_ : shown();
    intro::Dropped file =
        intro::readDropped(bytes, longer, path, before.data.value_or(intro::IntroData{}), command_.text);
    if (file.kind == intro::Dropped::Kind::kRefused) {
      refuse(file.reason, file.faults);
      return;
    }
    if (!dropped_) dropped_ = std::make_unique<RunOptions>(shown());
    for (const std::string& note : file.data.notes) diagnostics_ << note << '\n';
    const std::string flag = file.kind == intro::Dropped::Kind::kSong ? "--song" : "--document";
    std::erase_if(dropped_->dataFiles, [&](const auto& entry) { return entry.first == flag; });
    dropped_->dataFiles.emplace_back(flag, path);
    if (file.kind == intro::Dropped::Kind::kSong) dropped_->ownSong = true;
    dropped_->data = std::move(file.data);
  }

  // The run of the files dropped in this frame's events.
  void beginDropped() {
    run_.reset();
    runOptions_ = std::move(dropped_);
    begin(*runOptions_);
  }

  WindowOptions options_;
  const RunOptions& command_;  // the command line's run
  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_;
  speaker::SoundClock* sound_;  // null: no sound played, paced by the clock
  std::ostream& console_;
  std::ostream& diagnostics_;
  // The run shown, and its options when a drop made it; the options of the
  // run the files dropped in this frame make.
  std::unique_ptr<Run> run_;
  std::unique_ptr<RunOptions> runOptions_;
  std::unique_ptr<RunOptions> dropped_;
  std::string document_;  // its file, empty for the built-in one
  std::string title_;     // the run's name for the title bar
  std::string runTitle_;  // the document's SAUCE title and author (UTF-8), or ""
  std::optional<std::uint64_t> messageUntil_;  // a refused drop's message in the title bar until this frame
  std::uint64_t frames_ = 0;  // shown, of every run
  std::vector<std::uint32_t> picture_;  // for a texture whose rows are padded
  // What the texture holds: the unshifted picture as of these change counts
  // and blink phases, or the picture of this version.
  struct Drawn {
    enum What : std::uint8_t { kNothing, kUnshifted, kPicture } what = kNothing;
    std::uint64_t changes = 0;
    std::uint64_t registerChanges = 0;
    unsigned phase = 0;
    bool operator==(const Drawn&) const = default;
  };
  Drawn drawn_;
  bool rendered_ = false;
  std::uint64_t renderedVersion_ = 0;
  bool redraw_ = true;
  bool changed_ = false;  // drawn since last shown
  SDL_Rect source_{0, 0, Vga::kWidth, Vga::kHeight};  // of the texture
  SDL_Rect box_{0, 0, Vga::kWidth, Vga::kHeight};     // in the window
  bool bars_ = false;
  bool softwareRenderer_ = false;
  bool scaleModeSet_ = false;
  bool nearest_ = true;

  bool anchored_ = false;
  Clock::time_point anchorReal_;
  std::chrono::nanoseconds anchorVirtual_{0};

  bool closing_ = false;
  std::uint64_t closeFrame_ = 0;

  WheelGlide glide_;
  std::vector<SDL_Scancode> taken_;  // the window's own keys, down
  bool fullscreen_;
  std::optional<Size> windowed_;
  SDL_Rect windowedPlace_{};  // the window's place before fullscreen
  bool muted_ = false;
  std::vector<std::int16_t> silence_;
  bool helpShown_ = false;
  SDL_Texture* help_ = nullptr;
  int helpWidth_ = 0;
  int helpHeight_ = 0;
};

// SDL set up for the length of one run.
struct Sdl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  bool initialised = false;
  ~Sdl() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    if (initialised) SDL_Quit();
  }
};

// Whether the renderer is OpenGL implemented in software.
bool rasterisesOnTheProcessor(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!getString) return false;
  constexpr unsigned int kGlRenderer = 0x1F01;
  const auto* name = reinterpret_cast<const char*>(getString(kGlRenderer));
  if (!name) return false;
  const std::string_view rendererName(name);
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (rendererName.find(software) != std::string_view::npos) return true;
  }
  return false;
}

void reportNoWindow(std::ostream& diagnostics, const std::string& why) {
  diagnostics << "drift: cannot open a window (" << why << "); use --headless to run without one\n";
}

bool environmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

// SDL, the sound device and the window, released in the reverse order.
struct WindowSession::Parts {
  Sdl sdl;
  std::unique_ptr<speaker::SoundClock> speaker;
  std::unique_ptr<Window> window;
};

WindowSession::WindowSession() : parts_(std::make_unique<Parts>()) {}
WindowSession::~WindowSession() = default;

std::unique_ptr<WindowSession> WindowSession::open(const WindowOptions& options, const RunOptions& run,
                                                   std::ostream& console, std::ostream& diagnostics) {
  std::unique_ptr<WindowSession> session(new WindowSession());
  Sdl& sdl = session->parts_->sdl;
  const bool driverChosen = environmentSet("SDL_VIDEODRIVER");
  if (!driverChosen && !environmentSet("WAYLAND_DISPLAY") && !environmentSet("WAYLAND_SOCKET") &&
      !environmentSet("XDG_RUNTIME_DIR")) {
    // No Wayland session can be reached, and probing for one only prints
    // noise from libwayland.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm");
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    if (!driverChosen && !environmentSet("DISPLAY") && !environmentSet("WAYLAND_DISPLAY")) {
      reportNoWindow(diagnostics, "no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    } else if (!driverChosen && !environmentSet("WAYLAND_DISPLAY")) {
      reportNoWindow(diagnostics, std::string("cannot reach the X display ") + std::getenv("DISPLAY"));
    } else {
      reportNoWindow(diagnostics, SDL_GetError());
    }
    return nullptr;
  }
  sdl.initialised = true;
  // Without a display SDL falls back to drivers that show nothing; they are
  // only used when asked for by name (SDL_VIDEODRIVER).
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (!driverChosen && (driver == "offscreen" || driver == "dummy")) {
    reportNoWindow(diagnostics, "no display");
    return nullptr;
  }

  int scale = options.scale.value_or(1);
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
    const ScaleChoice choice = options.scale ? chooseScale(*options.scale, usable.w, usable.h, options.aspect)
                                             : chooseScale(usable.w, usable.h, options.aspect);
    scale = choice.scale;
    if (choice.reduced && !options.fullscreen) {
      const Size asked = windowSize(*options.scale, options.aspect);
      diagnostics << "drift: --scale " << *options.scale << (options.aspect ? " --aspect" : "") << " needs "
                  << asked.width << "x" << asked.height << ", more than the desktop's usable " << usable.w << "x"
                  << usable.h << " holds with a title bar; opening at scale " << scale << '\n';
    }
  }
  const Size size = windowSize(scale, options.aspect);
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  SDL_Rect place{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width, size.height};
  if (options.fullscreen) {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    // Opened over the whole display to begin with. A window manager makes a
    // fullscreen window cover the display; without one nothing does, and
    // SDL, which takes the window for the display's size all the same, would
    // lay the picture out for a display the window does not cover.
    if (SDL_Rect display; SDL_GetDisplayBounds(0, &display) == 0) place = display;
  }
  // A plain text document's SAUCE title and author name the window.
  sdl.window = SDL_CreateWindow(titleOf(run).c_str(), place.x, place.y, place.w, place.h, flags);
  if (sdl.window) {
    // SDL's software renderer asked for by name draws into the window's own
    // surface, which SDL otherwise backs with an OpenGL texture: on a
    // processor-drawn OpenGL (Xvfb, a remote display) that costs five times
    // the plain X11 surface (gliding at scale 1: 15 % of a core against 3 %).
    const char* renderDriver = std::getenv("SDL_RENDER_DRIVER");
    if (renderDriver && SDL_strcasecmp(renderDriver, "software") == 0 &&
        !environmentSet("SDL_FRAMEBUFFER_ACCELERATION")) {
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    // No vsync: the run paces itself to the PC's 70.086 Hz.
    sdl.renderer = SDL_CreateRenderer(sdl.window, -1, SDL_RENDERER_ACCELERATED);
    if (sdl.renderer && !environmentSet("SDL_RENDER_DRIVER") && rasterisesOnTheProcessor(sdl.renderer)) {
      // OpenGL drawn by the processor (Mesa's llvmpipe, e.g. on Xvfb or a
      // remote X display) costs several times what SDL's own software
      // renderer does straight into the window (MIT-SHM on X11).
      SDL_DestroyRenderer(sdl.renderer);
      sdl.renderer = nullptr;
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    if (!sdl.renderer) sdl.renderer = SDL_CreateRenderer(sdl.window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (sdl.renderer) {
    // Nearest sampling from the start, whatever SDL_RENDER_SCALE_QUALITY in
    // the environment says; present() chooses the filter for each box.
    SDL_SetHintWithPriority(SDL_HINT_RENDER_SCALE_QUALITY, "nearest", SDL_HINT_OVERRIDE);
    sdl.texture = SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, Vga::kWidth,
                                    Vga::kTallHeight);
  }
  if (!sdl.texture) {
    reportNoWindow(diagnostics, SDL_GetError());
    return nullptr;
  }
  if (options.fullscreen) SDL_ShowCursor(SDL_DISABLE);

  std::unique_ptr<speaker::SoundClock>& speaker = session->parts_->speaker;
  if (!options.mute) {
    std::string why;
    speaker = openSpeaker(why);
    if (!speaker) diagnostics << "drift: no sound (" << why << "); the window paces itself by the clock\n";
  }
  session->parts_->window = std::make_unique<Window>(options, run, sdl.window, sdl.renderer, sdl.texture,
                                                     speaker.get(), console, diagnostics);
  if (options.fullscreen) session->parts_->window->leaveFullscreenAt(size);
  return session;
}

bool WindowSession::frame() { return parts_->window->frame(); }

Run& WindowSession::run() { return parts_->window->run(); }

std::string WindowSession::title() const {
  const char* title = SDL_GetWindowTitle(parts_->sdl.window);
  return title ? title : "";
}

int WindowSession::finish() {
  const int status = parts_->window->run().finish();
  parts_->window->ended();
  return status;
}

int runWindow(const WindowOptions& options, const RunOptions& run, std::ostream& console, std::ostream& diagnostics) {
  const std::unique_ptr<WindowSession> session = WindowSession::open(options, run, console, diagnostics);
  if (!session) return 1;
  while (session->frame()) {
  }
  return session->finish();
}

}  // namespace drift::host
