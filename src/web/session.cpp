#include "session.h"

#include <cstdio>
#include <span>
#include <stdexcept>
#include <utility>

#include "docconv.h"
#include "document_block.h"
#include "songcheck.h"
#include "viewer.h"

namespace drift::web {

using machine::Machine;

namespace {

// A block holds the message region, at most docconv::kMaxDocumentBytes (what
// the viewer scrolls through) and the trailer.
constexpr std::uint32_t kTrailerBytes = docconv::kTrailerSize;
constexpr std::uint32_t kMessageDollar = 91;

std::string documentFault(std::span<const std::uint8_t> block) {
  const std::size_t least = viewer::kMessageRegionSize + kTrailerBytes;
  if (block.size() < least || block.size() > least + docconv::kMaxDocumentBytes) {
    return "the document block has " + std::to_string(block.size()) + " bytes; it must have from " +
           std::to_string(least) + " to " + std::to_string(least + docconv::kMaxDocumentBytes);
  }
  std::uint32_t dollar = 0;
  while (dollar < kMessageDollar && block[dollar] != '$') ++dollar;
  if (dollar != kMessageDollar || block[dollar] != '$' || block[92] != '\r' || block[93] != '\n') {
    return "the document block's exit message region (bytes 0 to 93) does not end with '$', CR, LF at byte 91";
  }
  const std::uint32_t end = static_cast<std::uint32_t>(block.size()) - kTrailerBytes;
  for (std::uint32_t at = viewer::kMessageRegionSize; at < end; ++at) {
    if (block[at] == 0) return "the document block's document holds a 0x00 byte at " + std::to_string(at);
  }
  if (block[end] != 0) return "the document block has no 0x00 terminator at byte " + std::to_string(end);
  for (std::uint32_t at = end + 1; at < block.size(); ++at) {
    if (block[at] != ' ') return "the document block does not end with two blank rows (byte " + std::to_string(at) + ")";
  }
  return {};
}

}  // namespace

std::string checkStartData(const StartData& data) {
  if (data.document) {
    if (std::string fault = documentFault({data.document, data.documentSize}); !fault.empty()) return fault;
  }
  if (data.song) {
    const std::span<const std::uint8_t> song(data.song, data.songSize);
    if (const auto problems = song::validate(song); !problems.empty()) {
      // The first problem at its offset, as drift-song check writes it.
      char offset[16];
      std::snprintf(offset, sizeof offset, "0x%04x", static_cast<unsigned>(problems.front().offset));
      return "the song image is not valid: " + std::string(offset) + ": " + problems.front().message +
             (problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) + " more)" : "");
    }
  }
  return {};
}

Session::Session(const StartData& data, keys::KeyScript script) : script_(std::move(script)) {
  if (std::string fault = checkStartData(data); !fault.empty()) throw std::invalid_argument(fault);
  // The program takes its data through its data description (programData),
  // resolved at its start: this run's own, or the built-in ones.
  if (data.document || data.song) {
    data_ = viewer::programDataOfBuild();
    if (data.document) {
      document_.assign(data.document, data.document + data.documentSize);
      data_.document = {document_.data(), static_cast<std::uint16_t>(document_.size())};
    }
    if (data.song) {
      song_.assign(data.song, data.song + data.songSize);
      data_.song = {song_.data(), static_cast<std::uint16_t>(song_.size())};
    }
    viewer::chooseProgramData(&data_);
    choice_.made = true;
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

Session::Choice::~Choice() {
  if (made) viewer::chooseProgramData(nullptr);
}

void Session::frameStart(std::uint64_t frame) {
  frame_ = frame;
  ++framesStarted_;
  keepPicture();
  if (const auto* batch = scriptKeys_.batchFor(frame)) machine_->keyboardSend(*batch, Machine::frameStartTime(frame));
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
