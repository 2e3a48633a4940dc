#include "session.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>

#include "docconv.h"
#include "songcheck.h"

namespace drift::web {

std::string checkStartData(const StartData& data) {
  if (data.document) {
    if (std::string fault = docconv::checkBlockOf({data.document, data.documentSize}, data.format); !fault.empty()) {
      return fault;
    }
  } else if (data.format.kind != viewer::kPlainDocument || data.format.flags != 0) {
    return "a document format is given without a document block";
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

namespace {

runcore::RunSetup setupOf(const StartData& data, keys::KeyScript script) {
  if (std::string fault = checkStartData(data); !fault.empty()) throw std::invalid_argument(fault);
  runcore::RunSetup setup{.keys = std::move(script), .sound = true};
  if (data.document) {
    setup.documentBlock.emplace(data.document, data.document + data.documentSize);
    setup.documentFormat = data.format;
  }
  if (data.song) setup.song.emplace(data.song, data.song + data.songSize);
  return setup;
}

}  // namespace

Session::Session(const StartData& data, keys::KeyScript script) : run_(setupOf(data, std::move(script))) {
  run_.onKeysSent([this](std::uint64_t frame, const std::vector<keys::KeyChange>& changes) {
    for (const keys::KeyChange& change : changes) {
      keyLog_ += keys::keyChangeToken(frame, change);
      keyLog_ += '\n';
    }
  });
  run_.onFrameStart([this](std::uint64_t) { keepPicture(); });
  run_.step();  // the start-up
}

bool Session::step() {
  if (!run_.over()) {
    const std::uint64_t next = run_.frame() + 1;
    for (const keys::KeyChange& change : wheel_.frame(next)) run_.keyEvent(change.key, change.down);
    for (const keys::KeyChange& change : touch_.frame(next)) run_.keyEvent(change.key, change.down);
  }
  if (run_.step()) return true;
  keepPicture();  // the screen the program left
  return false;
}

void Session::touch(Touch what, double y) {
  const std::uint64_t next = run_.frame() + 1;
  switch (what) {
    case Touch::kDown: touch_.touch(next, y); break;
    case Touch::kMove: touch_.move(next, y); break;
    case Touch::kUp: touch_.lift(next, y); break;
    case Touch::kCancel: touch_.cancel(next); break;
  }
}

void Session::keepPicture() {
  const machine::Machine& machine = run_.machine();
  const std::uint64_t version = machine.pictureVersion();
  if (pictureCount_ > 0 && version == pictureVersion_) return;
  pictureVersion_ = version;
  ++pictureCount_;
  const machine::Vga& vga = machine.vga();
  shift_ = vga.presetRowScan();
  const Drawn drawn{machine.memory().videoChanges(), vga.unshiftedRegisterChanges(),
                    vga.unshiftedPhase(machine.frame())};
  if (drawn_ == drawn) return;
  drawn_ = drawn;
  vga.renderUnshifted(tall_.data(), machine.frame());
  // 0x00RRGGBB to the canvas's R, G, B, A bytes in place, two pixels a
  // 64-bit word on a little-endian machine (as WebAssembly's).
  if constexpr (std::endian::native == std::endian::little) {
    static_assert(kWidth % 2 == 0);
    constexpr std::uint64_t kBlue = 0x000000FF000000FFu;
    for (std::size_t i = 0; i < tall_.size(); i += 2) {
      std::uint64_t pair;
      std::memcpy(&pair, &tall_[i], 8);
      pair = 0xFF000000FF000000u | (pair & kBlue) << 16 | (pair & 0x0000FF000000FF00u) | (pair >> 16 & kBlue);
      std::memcpy(&tall_[i], &pair, 8);
    }
  } else {
    for (std::uint32_t& pixel : tall_) {
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                                     static_cast<std::uint8_t>(pixel), 0xFF};
      std::memcpy(&pixel, bytes, 4);
    }
  }
}

void Runs::start(intro::IntroData data, keys::KeyScript script) {
  session_.reset();
  const auto part = [](const std::vector<std::uint8_t>& bytes) {
    return bytes.empty() ? nullptr : bytes.data();
  };
  const StartData given{part(data.documentBlock), static_cast<std::uint32_t>(data.documentBlock.size()),
                        part(data.song), static_cast<std::uint32_t>(data.song.size()), data.documentFormat};
  session_ = std::make_unique<Session>(given, std::move(script));
  data_ = std::move(data);
  data_.notes.clear();
}

void Runs::again(keys::KeyScript script) { start(data_, std::move(script)); }

intro::Dropped Runs::open(std::span<const std::uint8_t> bytes, bool longer, const std::string& name) {
  intro::Dropped dropped = intro::readDropped(bytes, longer, name, data_);
  if (dropped.kind != intro::Dropped::Kind::kRefused) start(dropped.data);
  return dropped;
}

}  // namespace drift::web
