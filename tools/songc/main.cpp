// songc: builds the C++ file that carries the built-in song image.
//
//   songc SONG.dsong OUTPUT.cpp
//
// The output defines player::builtInSong[] and player::builtInSongSize
// (declared in src/programdata/built_in_song.h) and includes nothing but
// <stdint.h> and that header, so that the 16-bit DOS build compiles it too.
// Every fault in the source is reported as FILE:LINE:COLUMN: message; songc
// then exits with status 1 and leaves OUTPUT as it was (status 2: bad usage).
// "-" names standard input or output; OUTPUT may not be the source itself.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "files.h"
#include "song_image.h"
#include "songlib.h"

namespace {

constexpr std::size_t kMaxSourceBytes = drift::song::kMaxSourceFileBytes;

std::string basename(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string hexByte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

std::string renderCpp(const std::vector<std::uint8_t>& image, const std::string& source) {
  const std::uint8_t lastPattern = image[player::kLastPatternOffset];
  const std::uint32_t tracksAt = player::trackCountOffset(lastPattern);
  struct Section {
    std::uint32_t from;
    const char* what;
  };
  const Section sections[] = {
      {player::kLeadInOffset, "lead-in"},
      {player::kInstrumentsOffset, "instruments 1..26: name, registers"},
      {player::kSongLengthOffset, "songLength, lastPattern, order list"},
      {player::kPatternTableOffset, "pattern table"},
      {tracksAt, "trackCount, tracks"},
  };
  std::string out = "// Made by songc from " + basename(source) +
                    ". Do not edit: edit the song source instead.\n"
                    "// Layout: see song_image.h.\n"
                    "#include <stdint.h>\n"
                    "\n"
                    "#include \"built_in_song.h\"\n"
                    "\n"
                    "namespace player {\n"
                    "\n"
                    "alignas(2) const uint8_t builtInSong[" + std::to_string(image.size()) + "] = {\n";
  for (std::size_t s = 0; s < std::size(sections); ++s) {
    const std::uint32_t from = sections[s].from;
    const std::uint32_t to = s + 1 < std::size(sections) ? sections[s + 1].from
                                                         : static_cast<std::uint32_t>(image.size());
    out += std::string("    // ") + sections[s].what + "\n";
    for (std::uint32_t i = from; i < to; i += 16) {
      out += "   ";
      for (std::uint32_t j = i; j < std::min(to, i + 16); ++j) {
        out += ' ';
        out += hexByte(image[j]);
        out += ',';
      }
      out += "\n";
    }
  }
  out += "};\n";
  out += "const uint16_t builtInSongSize = " + std::to_string(image.size()) + ";\n";
  out += "\n}  // namespace player\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto isFlag = [](std::string_view arg) { return arg.size() > 1 && arg.starts_with("-"); };
  if (argc != 3 || isFlag(argv[1]) || isFlag(argv[2])) {
    std::cerr << "usage: songc SONG.dsong OUTPUT.cpp\n";
    return 2;
  }
  const std::string sourcePath = argv[1];
  const std::string outputPath = argv[2];
  const std::string sourceName = drift::files::CommandFiles::inputName(sourcePath);
  drift::files::CommandFiles io;
  try {
    bool longer = false;
    const auto bytes = io.read(sourcePath, kMaxSourceBytes, longer);
    if (longer) {
      std::cerr << sourceName << ":1:1: larger than " << kMaxSourceBytes
                << " bytes; not a song source\n";
      return 1;
    }
    const auto result = drift::song::compileSource(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    for (const auto& d : result.errors) std::cerr << drift::song::formatDiagnostic(sourceName, d) << "\n";
    // The compiler refuses an image the player cannot reach whole (above
    // 65,535 bytes), so builtInSongSize always fits its 16 bits.
    if (!result.ok()) return 1;
    io.write(outputPath, renderCpp(result.image, sourceName));
  } catch (const drift::files::FileError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
