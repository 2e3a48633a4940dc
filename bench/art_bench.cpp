// Reading coloured art (src/docconv/art.h): a picture as art files are (407
// rows of colour changes and blocks, 1 MB), and the worst a file of
// drift's read cap (4 MB) can ask of the ANSi reader: erase in display, to
// the end from the top, over 407 drawn rows, again and again.
#include <benchmark/benchmark.h>

#include <string>

#include "art.h"

namespace {

using drift::docconv::convertAnsi;

std::string picture() {
  std::string out;
  for (int row = 0; row < 407; ++row) {
    for (int column = 0; column < 80; ++column) {
      out += "\x1B[" + std::to_string(column % 2) + ";" + std::to_string(30 + (row + column) % 8) + ";" +
             std::to_string(40 + (row * 3 + column) % 8) + "m\xDB\xB1";
      ++column;
    }
    out += "\x1B[0m\r\n";
  }
  while (out.size() < (1u << 20)) out += out.substr(0, out.size() / 2);
  return out;
}

std::string erasing() {
  std::string out;
  for (int row = 0; row < 407; ++row) out += "x\r\n";
  while (out.size() < (4u << 20)) out += "\x1B[44m\x1B[H\x1B[J\x1B[41m\x1B[J";
  return out;
}

void read(benchmark::State& state, const std::string& source) {
  for (auto _ : state) benchmark::DoNotOptimize(convertAnsi(source, "bench.ans").cells.data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void BM_ReadAnsiPicture(benchmark::State& state) { read(state, picture()); }
void BM_ReadAnsiEraseInDisplay(benchmark::State& state) { read(state, erasing()); }

BENCHMARK(BM_ReadAnsiPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAnsiEraseInDisplay)->Unit(benchmark::kMillisecond);

}  // namespace
