#include "speaker.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace drift::speaker {

std::unique_ptr<Speaker> Speaker::open(int rate, int period, std::string& why) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    why = SDL_GetError();
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = static_cast<Uint16>(period);
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device == 0) {
    why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  return std::unique_ptr<Speaker>(new Speaker(device, have.freq, have.samples));
}

Speaker::~Speaker() {
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const char* Speaker::driver() const {
  const char* name = SDL_GetCurrentAudioDriver();
  return name ? name : "";
}

std::size_t Speaker::queued() const { return SDL_GetQueuedAudioSize(device_) / sizeof(std::int16_t); }

void Speaker::queue(std::span<const std::int16_t> samples) {
  if (playing_) {
    const std::size_t before = queued();
    if (before == 0) ++underruns_;
    lowest_ = std::min(lowest_, before);
  }
  if (!samples.empty()) SDL_QueueAudio(device_, samples.data(), static_cast<Uint32>(samples.size_bytes()));
  highest_ = std::max(highest_, queued());
}

void Speaker::clear() { SDL_ClearQueuedAudio(device_); }

void Speaker::play() {
  SDL_PauseAudioDevice(device_, 0);
  playing_ = true;
}

void Speaker::pause() {
  SDL_PauseAudioDevice(device_, 1);
  playing_ = false;
}

void Speaker::drain(double longest) {
  using Clock = std::chrono::steady_clock;
  if (!playing_ && queued() > 0) play();
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(longest));
  while (queued() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The device's own buffer, the last of it.
  std::this_thread::sleep_for(std::chrono::duration<double>(2.0 * period_ / rate_));
}

Speaker::Levels Speaker::levels() const {
  return {underruns_, lowest_ == SIZE_MAX ? 0 : lowest_, highest_};
}

}  // namespace drift::speaker
