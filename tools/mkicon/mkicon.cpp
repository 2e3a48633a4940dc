// mkicon: drift's icon, cut from drift's own picture. It runs the program on
// the emulated PC for a few frames with the built-in document, takes the
// picture (720 x 400, 9 x 16 pixel cells), and cuts out the logo's first
// letter: the "D" of cells 14..22 of rows 1..7, drawn in █ ▄ ▀ ▒ ░ by the VGA
// font in the document's colours. That piece is centred on a 128 x 128 square
// of the screen's background colour, the icon's master picture.
//
//   mkicon OUTDIR
//
// writes OUTDIR/N.png for N in 16, 24, 32, 48, 64, 128, 256 (each pixel the
// average of the master's area it covers; 256 doubles every pixel) and
// OUTDIR/icon.svg (the master picture as one path a colour, pixel for pixel).
// Every file is written whole or not at all; the same build gives the same
// bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "files.h"
#include "png_writer.h"
#include "stepped_run.h"

namespace {

constexpr int kCellWidth = 9;
constexpr int kCellHeight = 16;
// The logo's "D" in the built-in document (data/document.txt): columns 14 to
// 22, rows 1 to 7 (its letter and the two rows of shading below it).
constexpr int kFirstColumn = 14;
constexpr int kColumns = 9;
constexpr int kFirstRow = 1;
constexpr int kRows = 7;
constexpr int kSide = 128;
constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};
// Enough frames for the program to have drawn its first screen.
constexpr std::uint64_t kFrames = 4;

using Picture = std::vector<std::uint32_t>;  // 0x00RRGGBB, row by row

Picture screen() {
  drift::runcore::RunSetup setup;
  setup.frameLimit = kFrames;
  setup.keepPicture = true;
  drift::runcore::SteppedRun run(setup);
  while (run.step()) {
  }
  if (run.picture().size() != static_cast<std::size_t>(drift::runcore::SteppedRun::kWidth) *
                                  drift::runcore::SteppedRun::kHeight) {
    throw std::runtime_error("the run left no picture");
  }
  return run.picture();
}

Picture master(const Picture& shot) {
  const int width = drift::runcore::SteppedRun::kWidth;
  const int x0 = kFirstColumn * kCellWidth;
  const int y0 = kFirstRow * kCellHeight;
  const int pieceWidth = kColumns * kCellWidth;
  const int pieceHeight = kRows * kCellHeight;
  // The screen's background: the top left corner, a blank cell.
  const std::uint32_t background = shot[0];
  Picture icon(kSide * kSide, background);
  const int left = (kSide - pieceWidth) / 2;
  const int top = (kSide - pieceHeight) / 2;
  bool drawn = false;
  for (int y = 0; y < pieceHeight; ++y) {
    for (int x = 0; x < pieceWidth; ++x) {
      const std::uint32_t pixel = shot[(y0 + y) * width + x0 + x];
      icon[(top + y) * kSide + left + x] = pixel;
      drawn = drawn || pixel != background;
    }
  }
  if (!drawn) throw std::runtime_error("the logo's cells are blank: has the built-in document moved it?");
  return icon;
}

// Each pixel of the N x N picture is the average of the part of the master
// it covers, channel by channel.
Picture scaled(const Picture& from, int side) {
  Picture to(side * side);
  const double step = static_cast<double>(kSide) / side;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      double sum[3] = {0, 0, 0};
      double area = 0;
      for (int sy = static_cast<int>(y * step); sy < kSide && sy < (y + 1) * step; ++sy) {
        const double h = std::min<double>(sy + 1, (y + 1) * step) - std::max<double>(sy, y * step);
        for (int sx = static_cast<int>(x * step); sx < kSide && sx < (x + 1) * step; ++sx) {
          const double w = std::min<double>(sx + 1, (x + 1) * step) - std::max<double>(sx, x * step);
          const std::uint32_t p = from[sy * kSide + sx];
          for (int c = 0; c < 3; ++c) sum[c] += w * h * ((p >> (16 - 8 * c)) & 0xFF);
          area += w * h;
        }
      }
      std::uint32_t pixel = 0;
      for (int c = 0; c < 3; ++c) {
        pixel |= static_cast<std::uint32_t>(sum[c] / area + 0.5) << (16 - 8 * c);
      }
      to[y * side + x] = pixel;
    }
  }
  return to;
}

// The master as SVG: the background a square, every other colour one path of
// its runs of pixels along each row, edges kept crisp.
std::string svg(const Picture& icon) {
  char hex[8];
  auto colour = [&](std::uint32_t p) {
    std::snprintf(hex, sizeof hex, "#%06x", static_cast<unsigned>(p & 0xFFFFFF));
    return std::string(hex);
  };
  std::map<std::uint32_t, std::string> paths;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide;) {
      int end = x + 1;
      while (end < kSide && icon[y * kSide + end] == icon[y * kSide + x]) ++end;
      if (icon[y * kSide + x] != icon[0]) {
        char run[48];
        std::snprintf(run, sizeof run, "M%d %dh%dv1h-%dz", x, y, end - x, end - x);
        paths[icon[y * kSide + x]].append(run);
      }
      x = end;
    }
  }
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- drift's icon: the D of its logo, as drift draws it (tools/mkicon). -->\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 128 128\" "
      "shape-rendering=\"crispEdges\">\n";
  out += "<rect width=\"128\" height=\"128\" fill=\"" + colour(icon[0]) + "\"/>\n";
  for (const auto& [pixel, d] : paths) out += "<path fill=\"" + colour(pixel) + "\" d=\"" + d + "\"/>\n";
  out += "</svg>\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkicon OUTDIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  try {
    const Picture icon = master(screen());
    for (const int side : kSizes) {
      const Picture picture = side == kSide ? icon : scaled(icon, side);
      drift::image::writePng(dir + "/" + std::to_string(side) + ".png", picture.data(), side, side);
    }
    drift::files::writeFileAtomically(dir + "/icon.svg", svg(icon));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkicon: %s\n", e.what());
    return 1;
  }
  return 0;
}
