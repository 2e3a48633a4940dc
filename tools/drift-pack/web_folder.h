// drift-pack --web: your own intro as a web page. The folder holds the built
// page (src/web: index.html, page.js, sound-worklet.js, drift.js, drift.wasm)
// and the intro's data, which the page fetches at its start:
//
//   document.bin   the DocumentBlock (the credits in its exit message region)
//   song.bin       the song image
//   intro.json     what the page fetches: {"document": "document.bin", "song": "song.bin"},
//                  for a coloured document (art) "format": "colour" and "ice": true or
//                  false (attribute bit 7 a bright background, or blink),
//                  and "title": "TITLE by AUTHOR" when a plain text or art document's SAUCE
//                  record names them, else the song's own title and author (the page's
//                  title is then "drift - " and it)
//                  (make web's page holds {}: drift's own, nothing to fetch)
//
// The folder is written whole or not at all: into a temporary folder beside
// it, renamed into place at the end. An existing folder is replaced only when
// it is empty or holds nothing but a packed page's files, and only when it
// is writable (so that its old files can be removed): its permissions stay.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "intro.h"

namespace drift::pack {

// The page's own files, all of which a page folder needs.
inline constexpr const char* kPageFiles[] = {"index.html", "page.js", "sound-worklet.js", "drift.js", "drift.wasm"};
inline constexpr const char* kDocumentFile = "document.bin";
inline constexpr const char* kSongFile = "song.bin";
inline constexpr const char* kIntroFile = "intro.json";

// `text` (UTF-8) as a JSON string, quotes and all: '"', '\\' and control
// characters escaped.
std::string jsonString(std::string_view text);
// intro.json: the data files, the document's format when it is coloured,
// and the intro's title when it has one.
std::string introJson(const std::string& title, viewer::DocumentFormat format);

// Where the built page is found without --page, relative to this program
// (/proc/self/exe), never at a place of the machine that built it: the
// folder "page" beside it (where the build puts it), then
// "../share/drift/page" from its folder (where it is installed).
struct PageSearch {
  std::string found;                // empty when no place holds a page
  std::vector<std::string> looked;  // the places looked at, in order
};
PageSearch findPage();

// Why `folder` cannot be written as a page folder (it is a file, a folder
// holding other files than a packed page's, a folder not writable, or the
// page folder itself), or an empty string when it can.
std::string checkFolder(const std::string& folder, const std::string& page);

// Writes the page folder, with the permissions of the folder it replaces
// (a new one's as mkdir gives them). Throws files::FileError naming `folder`
// or a page file (a file that cannot be read or written); false when a stop
// signal came before the folder was in place (nothing is left then).
// `leftover` receives why the folder replaced could not be removed once the
// new one was in place, or an empty string.
bool writeWebFolder(const std::string& folder, const std::string& page, const intro::IntroData& data,
                    std::string& leftover);

}  // namespace drift::pack
