// Key scripts: keyboard input by display frame, for runs without a keyboard.
//
//   40:pgdn+ 100:pgdn-   # hold Page Down from frame 40 to frame 100
//   300:esc              # tap Esc: make in frame 300, break in frame 301
//   50:0xe0 50:0x48      # raw scan code bytes
//
// Tokens are separated by white space; '#' starts a comment that runs to the
// end of the line. A token is FRAME:KEY+ (make), FRAME:KEY- (break), FRAME:KEY
// (make in FRAME, break in FRAME + 1) or FRAME:0xNN (one raw byte). FRAME is a
// decimal frame number, KEY a name from keys.h (any case). Tokens need not be
// in frame order; the bytes of one frame go in the order of their tokens, the
// break of a tap counting at the tap's place.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace drift::keys {

// Frame numbers given to drift (scripts, --frames, --screenshot) go up to here:
// about 165 days of display.
inline constexpr std::uint64_t kMaxFrame = 1'000'000'000;

// A decimal frame number, 0..kMaxFrame. Throws std::invalid_argument whose
// what() names the rule the text breaks.
std::uint64_t parseFrameNumber(std::string_view text);

// The bytes a script sends at the start of one frame.
struct KeyBatch {
  std::uint64_t frame;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const KeyBatch&, const KeyBatch&) = default;
};

// A script's input: one batch per frame that has bytes, in ascending frame order.
using KeyScript = std::vector<KeyBatch>;

// A script played frame by frame: the batch of each frame, once. Frames come
// in rising order; a batch whose frame was passed over is not sent.
class KeyScriptCursor {
 public:
  explicit KeyScriptCursor(const KeyScript& script) : script_(script) {}
  // The bytes to send at the start of `frame`, or null.
  const std::vector<std::uint8_t>* batchFor(std::uint64_t frame) {
    while (next_ < script_.size() && script_[next_].frame < frame) ++next_;
    if (next_ < script_.size() && script_[next_].frame == frame) return &script_[next_++].bytes;
    return nullptr;
  }

 private:
  const KeyScript& script_;
  std::size_t next_ = 0;
};

// What is wrong with a script and where: line and column (from 1, in bytes).
class KeyScriptError : public std::runtime_error {
 public:
  KeyScriptError(int line, int column, const std::string& rule)
      : std::runtime_error(rule), line_(line), column_(column) {}
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  int line_;
  int column_;
};

// Throws KeyScriptError at the first fault.
KeyScript parseKeyScript(std::string_view text);

}  // namespace drift::keys
