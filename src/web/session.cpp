#include "session.h"

#include <stdexcept>
#include <utility>

#include "viewer.h"

namespace drift::web {

using machine::Machine;

Session::Session(const StartData& data, keys::KeyScript script) : script_(std::move(script)) {
  // The program reads its document block and song from its own image; one
  // given here needs the program built to take it.
  if (data.document || data.song) {
    throw std::invalid_argument("this build runs the built-in document and song only");
  }
  machine_->enableFmSound();
  machine_->onFrameStart([this](std::uint64_t frame) { frameStart(frame); });
  machine_->onConsoleOutput([this](std::string_view text) { console_.append(text); });
  binding_.emplace(*machine_);
  try {
    viewer::programStart();
  } catch (const machine::ProgramExit& exit) {
    end(exit.code);
  }
}

Session::~Session() = default;

void Session::frameStart(std::uint64_t frame) {
  frame_ = frame;
  ++framesStarted_;
  keepPicture();
  while (nextKeys_ < script_.size() && script_[nextKeys_].frame < frame) ++nextKeys_;
  if (nextKeys_ < script_.size() && script_[nextKeys_].frame == frame) {
    machine_->keyboardSend(script_[nextKeys_].bytes, Machine::frameStartTime(frame));
    ++nextKeys_;
  }
  if (const std::vector<std::uint8_t> bytes = feed_.takeFrame(); !bytes.empty()) {
    machine_->keyboardSend(bytes, Machine::frameStartTime(frame));
  }
  machine_->takeFmSamples(samples_);
}

void Session::keepPicture() {
  const std::uint64_t version = machine_->pictureVersion();
  if (version == pictureVersion_) return;
  pictureVersion_ = version;
  machine_->render(pixels_.data());
  // 0x00RRGGBB to the canvas's R, G, B, A bytes.
  std::uint8_t* out = rgba_.data();
  for (const std::uint32_t pixel : pixels_) {
    *out++ = static_cast<std::uint8_t>(pixel >> 16);
    *out++ = static_cast<std::uint8_t>(pixel >> 8);
    *out++ = static_cast<std::uint8_t>(pixel);
    *out++ = 0xFF;
  }
  ++pictureCount_;
}

void Session::end(std::uint8_t code) {
  ended_ = true;
  exitCode_ = code;
  // The sound up to the last moment, and the screen the program left.
  machine_->takeFmSamples(samples_);
  keepPicture();
  binding_.reset();
}

bool Session::step() {
  if (ended_) return false;
  samples_.clear();
  const std::uint64_t before = framesStarted_;
  try {
    while (framesStarted_ == before) {
      if (!viewer::programFrame()) viewer::programEnd();
    }
  } catch (const machine::ProgramExit& exit) {
    end(exit.code);
    return false;
  }
  return true;
}

void Session::keyEvent(const keys::Key& key, bool down) {
  if (down) {
    feed_.press(key);
  } else {
    feed_.release(key);
  }
}

}  // namespace drift::web
