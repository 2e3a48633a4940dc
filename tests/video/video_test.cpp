// src/video in-process: which display frame each output frame shows, the
// scaler's nearest and linear sampling, GIF's palette, the formats' names and
// sizes, and a writer whose file fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <optional>
#include <vector>

#include "files.h"
#include "frame_times.h"
#include "palette_map.h"
#include "scale_picture.h"
#include "video_backend.h"
#include "video_format.h"
#include "video_writer.h"

namespace drift::video {
namespace {

// The emulated VGA: 28,322,000 dots a second, 900 x 449 dots a frame.
constexpr Rate kDisplay{28'322'000, 900 * 449};

TEST(FrameTimes, AtTheDisplaysRateEachFrameShowsItsOwn) {
  const FrameTimes times(kDisplay, reduced(kDisplay));
  EXPECT_EQ(reduced(kDisplay), (Rate{283'220, 4'041}));
  for (const std::uint64_t frame : {0ull, 1ull, 2ull, 70ull, 1'000'000'000ull}) {
    EXPECT_EQ(times.framesBefore(frame), frame);
    EXPECT_EQ(times.displayFrameOf(frame), frame);
  }
  // A run that ends just before frame 10 starts (at 142,680,601.6 ns), or just after.
  EXPECT_EQ(times.framesBeforeTime(142'680'601), 10u);
  EXPECT_EQ(times.framesBeforeTime(142'680'602), 11u);
}

TEST(FrameTimes, AnotherRateShowsTheFrameCurrentAtEachTime) {
  const FrameTimes times(kDisplay, {50, 1});
  // Output frame k at k / 50 s shows floor(k / 50 * 70.086...): the steps
  // between shown frames are 1 or 2, in the pattern the times give, and
  // over 50 frames exactly the display frames of one second go by.
  std::vector<std::uint64_t> shown;
  for (std::uint64_t k = 0; k < 8; ++k) shown.push_back(times.displayFrameOf(k));
  EXPECT_EQ(shown, (std::vector<std::uint64_t>{0, 1, 2, 4, 5, 7, 8, 9}));
  EXPECT_EQ(times.displayFrameOf(50), 70u);
  EXPECT_EQ(times.displayFrameOf(5000), 7008u);  // 100 s: 7008.66 display frames
  // framesBefore agrees with displayFrameOf: the frames before display
  // frame f are exactly those showing earlier ones.
  for (std::uint64_t f = 0; f < 300; ++f) {
    const std::uint64_t before = times.framesBefore(f);
    if (before > 0) {
      EXPECT_LT(times.displayFrameOf(before - 1), f) << f;
    }
    EXPECT_GE(times.displayFrameOf(before), f) << f;
  }
  // One a second: the frame current at each whole second.
  const FrameTimes slow(kDisplay, {1, 1});
  EXPECT_EQ(slow.displayFrameOf(3), 210u);
  EXPECT_EQ(slow.framesBeforeTime(2'000'000'001), 3u);
}

std::vector<std::uint32_t> scaled(const std::vector<std::uint32_t>& source, int width, int height, int toWidth,
                                  int toHeight, bool smooth) {
  PictureScaler scaler(width, height, toWidth, toHeight, smooth);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(toWidth) * toHeight, 0xDEADBEEF);
  scaler.scale(source.data(), out.data(), toWidth);
  return out;
}

TEST(PictureScaler, NearestMakesEachPixelABlock) {
  const std::vector<std::uint32_t> source{0x000001, 0x000002, 0x000003, 0x000004, 0x000005, 0x000006};  // 3 x 2
  EXPECT_EQ(scaled(source, 3, 2, 6, 4, false),
            (std::vector<std::uint32_t>{1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6}));
  EXPECT_EQ(scaled(source, 3, 2, 3, 2, false), source);
  EXPECT_EQ(scaled(source, 3, 2, 3, 2, true), source);
}

TEST(PictureScaler, LinearBlendsNeighboursAtPixelCentres) {
  // Two rows, black over white, to four: the centres fall at -0.25, 0.25,
  // 0.75 and 1.25 source rows: black, 3/4 black, 1/4 black, white (the edges
  // clamped).
  const std::vector<std::uint32_t> source{0x000000, 0xFFFFFF};  // 1 x 2
  EXPECT_EQ(scaled(source, 1, 2, 1, 4, true), (std::vector<std::uint32_t>{0x000000, 0x404040, 0xBFBFBF, 0xFFFFFF}));
  // Each channel on its own: red and blue across.
  const std::vector<std::uint32_t> across{0xFF0000, 0x0000FF};
  EXPECT_EQ(scaled(across, 2, 1, 4, 1, true), (std::vector<std::uint32_t>{0xFF0000, 0xBF0040, 0x4000BF, 0x0000FF}));
  // 400 rows to 540 (the 4:3 box): a flat picture stays flat.
  const std::vector<std::uint32_t> flat(720 * 400, 0x123456);
  const std::vector<std::uint32_t> box = scaled(flat, 720, 400, 720, 540, true);
  for (const std::uint32_t pixel : box) ASSERT_EQ(pixel, 0x123456u);
}

TEST(PaletteMap, IndicesKeepTheirColoursAndAFullPaletteTakesTheNearest) {
  PaletteMap map;
  std::vector<std::uint8_t> indices(4);
  const std::vector<std::uint32_t> first{0x000018, 0x10103D, 0x000018, 0xFF000000 | 0x10103D};
  map.map(first.data(), first.size(), indices.data());
  EXPECT_EQ(indices, (std::vector<std::uint8_t>{0, 1, 0, 1}));  // the top byte is not colour
  EXPECT_EQ(map.palette()[0], 0xFF000018u);
  EXPECT_EQ(map.palette()[1], 0xFF10103Du);
  // Unused entries are opaque, so that the encoder's transparent index (the
  // first transparent entry) is the last one in every frame, never a colour
  // that comes later.
  EXPECT_EQ(map.palette()[2], 0xFF000000u);
  EXPECT_EQ(map.palette()[PaletteMap::kTransparent], 0u);
  // 253 more colours fill the palette's 255 colours; one beyond takes the nearest.
  std::vector<std::uint32_t> grey;
  for (std::uint32_t i = 0; i < 253; ++i) grey.push_back(0x010101 * (i + 1));
  std::vector<std::uint8_t> greyIndices(grey.size());
  map.map(grey.data(), grey.size(), greyIndices.data());
  EXPECT_EQ(map.used(), 255u);
  EXPECT_EQ(greyIndices.back(), 254);
  EXPECT_EQ(map.palette()[PaletteMap::kTransparent], 0u);
  const std::uint32_t beyond = 0x000019;
  std::uint8_t index = 0;
  map.map(&beyond, 1, &index);
  EXPECT_EQ(index, 0);
  // The first colours still have their indices.
  map.map(first.data(), first.size(), indices.data());
  EXPECT_EQ(indices, (std::vector<std::uint8_t>{0, 1, 0, 1}));
}

TEST(VideoFormat, NamesSizesAndRates) {
  struct Case {
    const char* path;
    std::optional<Format> format;
  };
  for (const Case& c : {Case{"a.mp4", Format::kMp4}, Case{"dir.gif/A.WebM", Format::kWebm}, Case{"x.MKV", Format::kMkv},
                        Case{"x.gif", Format::kGif}, Case{"x.webp", Format::kWebp}, Case{"x.avi", std::nullopt},
                        Case{"mp4", std::nullopt}, Case{".mp4", std::nullopt}, Case{"dir.mp4/x", std::nullopt},
                        Case{"-", std::nullopt}}) {
    EXPECT_EQ(formatOf(c.path), c.format) << c.path;
  }
  EXPECT_TRUE(hasSound(Format::kMkv));
  EXPECT_FALSE(hasSound(Format::kGif));
  EXPECT_EQ(defaultRate(Format::kMp4, kDisplay), (Rate{283'220, 4'041}));
  EXPECT_EQ(defaultRate(Format::kGif, kDisplay), (Rate{50, 1}));
  EXPECT_EQ(sizeFault(Format::kMp4, 7200, 4000), "");
  EXPECT_NE(sizeFault(Format::kMp4, 721, 400), "");
  EXPECT_EQ(sizeFault(Format::kGif, 721, 400), "");
  EXPECT_NE(sizeFault(Format::kMkv, 7920, 4400), "");
  // Debian's FFmpeg has every encoder and muxer drift uses.
  for (const Format format : {Format::kMp4, Format::kWebm, Format::kMkv, Format::kGif, Format::kWebp}) {
    EXPECT_EQ(missingCodecs(format), "");
  }
}

TEST(VideoWriter, AFullDiskIsAFileErrorWhileWriting) {
  files::OutputFile file("/dev/full", files::OutputFile::Access::Seek);
  const std::vector<std::uint32_t> picture(720 * 400, 0x123456);
  const VideoSettings settings{.format = Format::kMkv, .width = 720, .height = 400, .frameRate = {50, 1},
                               .sampleRate = 48'000};
  try {
    VideoWriter writer(file, settings, 720, 400);
    for (int i = 0; i < 10; ++i) writer.addFrame(picture.data());
    writer.finish();
    ADD_FAILURE() << "no error";
  } catch (const files::FileError& e) {
    EXPECT_TRUE(e.whileWriting()) << e.what();
    EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
  }
}

// drift's video library is looked for in order, and each way it can be
// unusable is named with the place: nowhere to be found, a file that is no
// library, a library that is not drift's. The build's own loads by its bare
// name (the test's run path), as the build's drift finds it.
TEST(VideoLibrary, LoadsFromTheFirstUsablePlaceAndNamesWhatIsWrong) {
  const std::string folder = ::testing::TempDir();
  const std::string missing = folder + "/no-such-folder/libdrift-video.so";
  const std::string text = folder + "/not-a-library.so";
  if (std::FILE* f = std::fopen(text.c_str(), "w")) {
    std::fputs("not a library\n", f);
    std::fclose(f);
  }
  const struct {
    std::vector<std::string> places;
    bool loads;
    std::vector<std::string> fault;  // each in the fault
  } cases[] = {
      {{missing}, false, {"libdrift-video.so (FFmpeg's encoders for --video) is not installed", missing}},
      {{missing, "libdrift-video-none.so"}, false, {"not installed", missing, "libdrift-video-none.so on the library path"}},
      {{text}, false, {"drift's video library " + text + " cannot be loaded"}},
      {{"libz.so.1"}, false, {"libz.so.1 is not drift's video library"}},
      {{missing, kBackendLibrary}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.places.front());
    std::string fault;
    const Backend* table = loadBackend(c.places, fault);
    EXPECT_EQ(table != nullptr, c.loads) << fault;
    for (const std::string& part : c.fault) EXPECT_NE(fault.find(part), std::string::npos) << fault;
  }
  std::filesystem::remove(text);
}

}  // namespace
}  // namespace drift::video
