// The song source `drift-song new` writes.
#pragma once

#include <string_view>

namespace drift::songtool {

inline constexpr std::string_view kNewSongSource = R"(drift-song 1
)";

}  // namespace drift::songtool
