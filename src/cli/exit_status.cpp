/*
 * Lays out a program's "Exit status:" help: each status after two spaces, and every meaning
 * starting in one shared column, its words wrapped onto lines indented to that column.
 */
#include "exit_status.h"

#include <algorithm>

namespace drift::cli {

std::string exitStatusHelp(const std::vector<StatusHelp>& statuses) {
  constexpr std::size_t kWidth = 80;
  std::size_t indent = 0;
  for (const StatusHelp& s : statuses) indent = std::max(indent, std::to_string(s.status).size());
  // For statuses 0, 2 and 124 the widest is 3 characters, so every meaning starts at column 7.
  indent += 4;  // "  " before the status, two spaces after the widest
  std::string out = "Exit status:";
  for (const StatusHelp& s : statuses) {
    std::string line = "  ";
    line += std::to_string(s.status);
    line.resize(indent, ' ');
    std::size_t column = line.size();
    bool first = true;
    std::size_t at = 0;
    while (at < s.meaning.size()) {
      std::size_t end = s.meaning.find(' ', at);
      if (end == std::string::npos) end = s.meaning.size();
      const std::string word = s.meaning.substr(at, end - at);
      // A line's first word is never wrapped, however long it is.
      if (!first && column + 1 + word.size() > kWidth) {
        line += '\n';
        line.append(indent, ' ');
        column = indent;
      } else if (!first) {
        line += ' ';
        ++column;
      }
      line += word;
      column += word.size();
      first = false;
      at = end + 1;
    }
    out += '\n';
    out += line;
  }
  return out;
}

}  // namespace drift::cli
