// DRIFT.COM as the DOS build made it, built into drift-pack.
#pragma once

#include <cstdint>
#include <span>

namespace drift::pack {

extern const std::span<const std::uint8_t> kDriftCom;

}  // namespace drift::pack
