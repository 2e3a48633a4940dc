// The viewer: the program's entry, its text screen and document window, and
// the scroll control that makes the document glide by scan lines.
//
// Freestanding: no heap, no exceptions, no I/O library. Reaches the hardware
// only through platform.h.
#pragma once

#include <stdint.h>

namespace viewer {

// ---- entry, frame loop and exit -------------------------------------------------
// The program's entry point. Never returns: it ends through DOS function 4Ch.
// It is the three parts below in order, and a host that cannot block in the
// frame loop (a web page, which must return to the browser between frames)
// calls them itself, with the platform bound to its machine throughout.
[[noreturn]] void programEntry();
// Start-up: the music, the screen and the document's first window.
void programStart();
// One pass of the frame loop: waits for the next vertical retrace, moves the
// window, samples the keyboard. false when the key was Esc: the loop is over.
bool programFrame();
// The exit sequence: music off, text mode 3, the document on the console, and
// DOS function 4Ch with the waiting key's character. Never returns.
[[noreturn]] void programEnd();

// ---- text screen and document window ----------------------------------------------
constexpr uint16_t kTextSegment = 0xB800;
constexpr uint16_t kWindowRows = 27;
constexpr uint16_t kWindowCells = kWindowRows * 80;  // 2160
constexpr uint8_t kTextAttribute = 0x01;             // colour 1 on colour 0, no blink

// Text mode 2, cursor hidden; for a plain document colour registers 0 and 1
// programmed, for a coloured one the standard colours kept, with blinking
// turned off when it asks for iCE colours.
void setupScreen();
// The windowOffset at which downward motion stops: a multiple of 80. For a
// coloured document of R rows, a plain document's of R full rows.
uint16_t computeBottomLimit();
// The same for any document: counts the bytes up to and including its first
// 0x00, looking at no more than `available` bytes (a document without a 0x00
// among them counts as `available` bytes).
uint16_t bottomLimitOf(const uint8_t* document, uint16_t available);
// Draws the 27-row window whose row 0 is the document row at offset
// `windowOffset` (a multiple of 80, at least -80; bytes of a plain document,
// cells of a coloured one) into text memory.
void renderWindow(int16_t windowOffset);

// ---- scroll control --------------------------------------------------------------------
struct ScrollState {
  uint8_t fineScroll;        // scan line of window row 0 at the top of the screen, 0..15
  uint8_t downSpeed;         // scan lines per frame, 0..16
  uint8_t upSpeed;           // scan lines per frame, 0..16
  uint8_t releaseCountdown;  // frames without a scroll key before the ebb starts
  uint8_t direction;         // 1 down, 0 up
  uint8_t accelDivider;      // 2, 1, 0: paces acceleration and ebb
  int16_t windowOffset;      // byte offset of window row 0 in the document, -80..bottomLimit
  uint16_t bottomLimit;
};
constexpr ScrollState kInitialScrollState = {0, 0, 0, 2, 1, 2, 0, 0};

// The one scroll record, owned by the frame loop.
extern ScrollState scrollState;

// Returns at the end of a vertical retrace.
void waitRetrace();
// One frame's motion: waits for the retrace, writes the preset row scan, and
// redraws the window when the motion crosses a text row.
void scrollStep();
// The response to the scan code sampled in this frame (any code but Esc).
void applyKey(uint8_t scanCode);

}  // namespace viewer
