// The sound device through SDL's disk driver, which plays in real time into a
// file: what is queued comes out whole and in order, drain() waits for it,
// and a queue found empty while playing counts as an underrun.
#include "speaker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace drift::speaker {
namespace {

namespace fs = std::filesystem;

class DiskSpeaker : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = (fs::path(::testing::TempDir()) / ("speaker-" + std::to_string(::getpid()) + ".raw")).string();
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
  }
  void TearDown() override { fs::remove(file_); }

  // The samples the device wrote, without the silence before the first sound.
  std::vector<std::int16_t> played() const {
    std::ifstream in(file_, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    std::size_t first = 0;
    while (first < samples.size() && samples[first] == 0) ++first;
    return {samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end()};
  }

  std::string file_;
};

TEST_F(DiskSpeaker, PlaysWhatIsQueuedWholeAndCountsARunDry) {
  std::string why;
  const auto speaker = Speaker::open(48'000, 1024, why);
  ASSERT_NE(speaker, nullptr) << why;
  EXPECT_EQ(speaker->rate(), 48'000);
  EXPECT_EQ(speaker->period(), 1024);

  // Two pieces of 0.1 s, a ramp that never passes 0 after its start.
  std::vector<std::int16_t> sound(9600);
  for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<std::int16_t>(1 + i % 20'000);
  const std::span<const std::int16_t> all(sound);
  speaker->queue(all.first(4800));
  EXPECT_EQ(speaker->queued(), 4800u);
  EXPECT_FALSE(speaker->playing());
  speaker->play();
  // Until the device has taken it all (0.1 s; 5 s at the most on a busy
  // machine): the next piece finds the queue empty, a run dry.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (speaker->queued() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(speaker->queued(), 0u);
  speaker->queue(all.subspan(4800));
  speaker->drain(2.0);
  EXPECT_EQ(speaker->queued(), 0u);
  EXPECT_EQ(speaker->levels().underruns, 1u);

  std::vector<std::int16_t> out = played();
  // The run dry is silence between the two pieces; the rest is the sound.
  std::vector<std::int16_t> heard;
  for (const std::int16_t s : out) if (s != 0) heard.push_back(s);
  EXPECT_EQ(heard, sound);
}

TEST_F(DiskSpeaker, ClearDropsTheQueue) {
  std::string why;
  const auto speaker = Speaker::open(48'000, 1024, why);
  ASSERT_NE(speaker, nullptr) << why;
  const std::vector<std::int16_t> sound(4800, 1000);
  speaker->queue(sound);
  speaker->clear();
  EXPECT_EQ(speaker->queued(), 0u);
  speaker->drain(1.0);
  EXPECT_TRUE(played().empty());
}

TEST(Speaker, NoDriverSaysWhy) {
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  std::string why;
  EXPECT_EQ(Speaker::open(48'000, 1024, why), nullptr);
  EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace drift::speaker
