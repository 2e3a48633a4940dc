// drift-pack --web: your own intro as a web page. The folder holds the built
// page (src/web: index.html, page.js, sound-worklet.js, drift.js, drift.wasm)
// and the intro's data, which the page fetches at its start:
//
//   document.bin   the DocumentBlock (the credits in its exit message region)
//   song.bin       the song image
//   intro.json     what the page fetches: {"document": "document.bin", "song": "song.bin"}
//                  (make web's page holds {}: drift's own, nothing to fetch)
//
// The folder is written whole or not at all: into a temporary folder beside
// it, renamed into place at the end. An existing folder is replaced only when
// it is empty or holds nothing but a packed page's files.
#pragma once

#include <string>
#include <vector>

#include "intro.h"

namespace drift::pack {

// The page's own files, all of which a page folder needs.
inline constexpr const char* kPageFiles[] = {"index.html", "page.js", "sound-worklet.js", "drift.js", "drift.wasm"};
inline constexpr const char* kDocumentFile = "document.bin";
inline constexpr const char* kSongFile = "song.bin";
inline constexpr const char* kIntroFile = "intro.json";

// The built page to copy: `given` (--page) when not empty; else the folder
// "page" beside this program, then the one `make web` builds
// (DRIFT_WEB_PAGE_DIR); an empty string when none holds a page.
std::string findPage(const std::string& given);

// Why `folder` cannot be written as a page folder (it is a file, or a folder
// holding other files than a packed page's, or the page folder itself), or
// an empty string when it can.
std::string checkFolder(const std::string& folder, const std::string& page);

// Writes the page folder. Throws files::FileError (a file that cannot be read
// or written); false when a stop signal came before the folder was in place
// (nothing is left then).
bool writeWebFolder(const std::string& folder, const std::string& page, const intro::IntroData& data);

}  // namespace drift::pack
