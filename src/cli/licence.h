// The line each program's --version prints under its name and version: the
// licence of the code, and that of the glyph table every program carries
// (drift and drift-song draw with it; drift-pack's page runs drift). The
// whole text: LICENSE and docs/CREDITS.md.
#pragma once

namespace drift::cli {

inline constexpr const char* kLicenceLine =
    "MIT License; the VGA glyph table comes from Px IBM VGA8 by VileR, CC BY-SA 4.0";

}  // namespace drift::cli
