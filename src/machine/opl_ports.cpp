#include "opl_ports.h"

#include <stdexcept>

#include "timed_opl2.h"

namespace drift::machine {

FmChip::FmChip(bool fitted) : fitted_(fitted) {}
FmChip::~FmChip() = default;

void FmChip::updateFlagTimes() {
  flagFrom_[0] = sampleStart(timers_.timer1.flagFrom());
  flagFrom_[1] = sampleStart(timers_.timer2.flagFrom());
}

void FmChip::writeData(std::uint8_t value, Nanos now) {
  const std::uint8_t reg = address_;
  written_ = true;
  if (opl2::Timers::isTimerRegister(reg)) {
    timers_.write(reg, value, chipclock::chipSampleAt(now));
    updateFlagTimes();
  }
  // An IRQ reset leaves the control bits as they were.
  if (!(reg == 0x04 && (value & 0x80))) registers_[reg] = value;
  if (synth_) synth_->write(now, reg, value);
  if (sink_) sink_({now, reg, value});
}

void FmChip::enableSound() {
  if (synth_) return;
  if (written_) throw std::logic_error("FmChip::enableSound: the chip has been written to already");
  synth_ = std::make_unique<opl2::TimedOpl2>(
      [this](const std::int16_t* samples, std::size_t n) { rendered_.insert(rendered_.end(), samples, samples + n); });
}

void FmChip::takeSamples(Nanos upTo, std::vector<std::int16_t>& out) {
  if (!synth_) return;
  synth_->renderTo(upTo);
  out.insert(out.end(), rendered_.begin(), rendered_.end());
  rendered_.clear();
}

}  // namespace drift::machine
