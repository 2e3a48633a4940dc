// docs/song-format.md's table of effects against the effects the compiler
// and the player know: every effect name the compiler reads, and every
// Extended sub-command the player's table names, has its row.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "songcheck.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in the first column of the doc's table of effects: "| `Name` (N) | ...".
std::set<std::string> documentedEffects() {
  const std::string doc = readFile(DRIFT_SOURCE_DIR "/docs/song-format.md");
  const std::size_t start = doc.find("\n## Effects\n");
  EXPECT_NE(start, std::string::npos) << "docs/song-format.md has no section '## Effects'";
  const std::size_t end = doc.find("\n## ", start + 1);
  const std::string section = doc.substr(start, end - start);
  std::set<std::string> names;
  const std::regex row(R"(\n\| `([A-Za-z]+)` \([0-9, x]+\) \|[^\n]*\|[^\n]*\|[^\n]*\|)");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), row); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

// The Extended sub-commands the player's row table names: "    handler,  // 4 FineVolumeUp".
std::set<std::string> playerSubCommands() {
  const std::string code = readFile(DRIFT_SOURCE_DIR "/src/player/effects.cpp");
  const std::size_t start = code.find("const EffectHandler ExtendedRowTable[10] = {");
  EXPECT_NE(start, std::string::npos);
  const std::string table = code.substr(start, code.find("};", start) - start);
  std::set<std::string> names;
  const std::regex entry(R"(\w+,\s*// \d ([A-Za-z]+))");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), entry); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

TEST(EffectsReference, EveryEffectHasARowInTheDocsTable) {
  const std::set<std::string> documented = documentedEffects();
  for (std::string_view name : drift::song::kEffectNames) {
    EXPECT_TRUE(documented.contains(std::string(name))) << "docs/song-format.md has no row for " << name;
  }
  const std::set<std::string> subs = playerSubCommands();
  EXPECT_GE(subs.size(), 6u) << "the player's Extended table was not read";
  for (const std::string& name : subs) {
    EXPECT_TRUE(documented.contains(name)) << "docs/song-format.md has no row for Extended's " << name;
  }
}

}  // namespace
