/*
 * Runs the program on its own emulated machine, one display frame per step. The constructor points
 * the program at this run's data, if any is given, and hooks the machine's frame starts and
 * console output. The machine calls frameStart from inside the program's frame loop; it runs the
 * watchers, may throw Unwind to stop the run, then sends keys and takes samples. step catches
 * ProgramExit and Unwind and hands both to end, which unhooks the machine, drops the platform
 * binding and restores the built-in data. The data choice and the binding are global, so only one
 * run can exist at a time.
 */
#include "stepped_run.h"

#include <optional>
#include <string_view>
#include <utility>

#include "platform_emu.h"
#include "viewer.h"

namespace drift::runcore {

using machine::Machine;

// The platform's operations bound to this run's machine while the program runs.
struct SteppedRun::Binding {
  explicit Binding(Machine& machine) : binding(machine) {}
  platform::emu::Binding binding;
};

SteppedRun::SteppedRun(RunSetup setup)
    : setup_(std::move(setup)), machine_(std::make_unique<Machine>()), scriptKeys_(setup_.keys) {
  // The program takes its data through its data description, resolved at
  // its start: this run's own where given, the build's otherwise.
  if (setup_.documentBlock || setup_.song) {
    // Starting from the build's data means a setup that gives only a document, or only a song,
    // keeps the built-in other one.
    data_ = viewer::programDataOfBuild();
    if (setup_.documentBlock) {
      data_.document = {setup_.documentBlock->data(), static_cast<std::uint16_t>(setup_.documentBlock->size())};
      data_.format = setup_.documentFormat;
    }
    if (setup_.song) data_.song = {setup_.song->data(), static_cast<std::uint16_t>(setup_.song->size())};
    // The pointer to data_ is stored globally, so end and the destructor must clear it before
    // data_ is gone.
    viewer::chooseProgramData(&data_);
    dataChosen_ = true;
  }
  machine_->setFmChipFitted(setup_.fmChip);
  if (setup_.sound) machine_->enableFmSound();
  if (setup_.keepPicture) picture_.assign(static_cast<std::size_t>(kWidth) * kHeight, 0);
  machine_->onFrameStart([this](std::uint64_t frame) { frameStart(frame); });
  machine_->onConsoleOutput([this](std::string_view text) { console_.append(text); });
  binding_ = std::make_unique<Binding>(*machine_);
}

SteppedRun::~SteppedRun() {
  binding_.reset();
  if (dataChosen_) viewer::chooseProgramData(nullptr);
}

void SteppedRun::onFrameStart(std::function<void(std::uint64_t)> watcher) { watchers_.push_back(std::move(watcher)); }

void SteppedRun::frameStart(std::uint64_t frame) {
  frame_ = frame;
  ++framesStarted_;
  inFrameStart_ = true;
  for (const auto& watcher : watchers_) watcher(frame);
  inFrameStart_ = false;
  // A stop() made by a watcher is acted on here, after every watcher has run, by unwinding out of
  // the program to step.
  if (stopAsked_) throw Unwind{};
  // With frameLimit 100, the start of frame 100 ends the run before that frame's keys are sent.
  if (setup_.frameLimit && frame >= *setup_.frameLimit) {
    ending_ = Ending::kFrameLimit;
    throw Unwind{};
  }
  keepPicture();
  const machine::Nanos at = Machine::frameStartTime(frame);
  if (const auto* batch = scriptKeys_.batchFor(frame)) machine_->keyboardSend(*batch, at);
  if (const std::vector<keys::KeyChange> changes = feed_.takeChanges(); !changes.empty()) {
    machine_->keyboardSend(keys::KeyFeed::bytesOf(changes), at);
    if (keysSent_) keysSent_(frame, changes);
  }
  machine_->takeFmSamples(samples_);
}

void SteppedRun::keepPicture() {
  if (!setup_.keepPicture) return;
  const std::uint64_t version = machine_->pictureVersion();
  // pictureVersion_ starts at all ones, so the first version seen is almost surely rendered.
  if (version == pictureVersion_) return;
  pictureVersion_ = version;
  machine_->render(picture_.data());
  ++pictureCount_;
}

void SteppedRun::end(Ending ending, std::uint8_t code) {
  // Only the first ending counts: after a frame limit sets kFrameLimit, the kStopped passed in for
  // the Unwind does not overwrite it.
  if (ending_ == Ending::kRunning) ending_ = ending;
  exitCode_ = code;
  // The sound up to the last moment, and the screen the program left.
  machine_->takeFmSamples(samples_);
  keepPicture();
  // The run is over: what the machine does from here (a host letting time
  // pass) starts frames for no one.
  machine_->onFrameStart(nullptr);
  binding_.reset();
  if (dataChosen_) viewer::chooseProgramData(nullptr);
  dataChosen_ = false;
}

bool SteppedRun::step() {
  if (over()) return false;
  samples_.clear();
  try {
    if (!started_) {
      started_ = true;
      viewer::programStart();
    } else {
      const std::uint64_t before = framesStarted_;
      // When programFrame returns false, programEnd runs; the loop is left only by a new frame
      // start or by an exception.
      while (framesStarted_ == before) {
        if (!viewer::programFrame()) viewer::programEnd();
      }
    }
  } catch (const machine::ProgramExit& exit) {
    end(Ending::kExited, exit.code);
    return false;
  } catch (const Unwind&) {
    end(Ending::kStopped, 0);
    return false;
  } catch (...) {
    // A watcher's exception skips the reset in frameStart.
    inFrameStart_ = false;
    end(Ending::kStopped, 0);
    throw;
  }
  return true;
}

void SteppedRun::stop() {
  if (over()) return;
  stopAsked_ = true;
  // Ending during a frame start would pull the machine out from under the running program, so only
  // the flag is set and frameStart throws.
  if (!inFrameStart_) end(Ending::kStopped, 0);
}

void SteppedRun::keyEvent(const keys::Key& key, bool down) {
  if (down) {
    feed_.press(key);
  } else {
    feed_.release(key);
  }
}

}  // namespace drift::runcore
