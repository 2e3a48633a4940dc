// Key scripts: what good scripts send in which frame, and where bad ones fail.
#include "keyscript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys.h"

namespace drift::keys {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct GoodCase {
  const char* script;
  KeyScript expected;
};

TEST(HostKeyScript, GoodScriptsSendTheirBytesInTheirFrames) {
  const GoodCase cases[] = {
      {"", {}},
      {"  # only a comment\n\n", {}},
      // Make, break and tap; grey keys carry 0xE0, keypad digits do not.
      {"40:pgdn+ 100:pgdn-", {{40, {0xE0, 0x51}}, {100, {0xE0, 0xD1}}}},
      {"7:kp3+ 9:kp3-", {{7, {0x51}}, {9, {0xD1}}}},
      {"300:esc", {{300, {0x01}}, {301, {0x81}}}},
      {"1:UP+ 2:PageDown+ 3:Escape", {{1, {0xE0, 0x48}}, {2, {0xE0, 0x51}}, {3, {0x01}}, {4, {0x81}}}},
      // Raw bytes, any case, one or two digits.
      {"50:0xe0 50:0x48 51:0X5 52:0xFf", {{50, {0xE0, 0x48}}, {51, {0x05}}, {52, {0xFF}}}},
      // One frame's bytes in token order, a tap's break at the tap's place.
      {"5:a 6:b+", {{5, {0x1E}}, {6, {0x9E, 0x30}}}},
      {"6:b+ 5:a", {{5, {0x1E}}, {6, {0x30, 0x9E}}}},
      // Tokens out of frame order; comments cut tokens; tabs, CR LF, leading zeros.
      {"9:x+ 2:y+#comment 3:z+\r\n\t007:c+ # 8:d+", {{2, {0x15}}, {7, {0x2E}}, {9, {0x2D}}}},
      {"0:space+ 1000000000:enter+", {{0, {0x39}}, {1000000000, {0x1C}}}},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(parseKeyScript(c.script), c.expected);
  }
}

struct BadCase {
  const char* script;
  int line;
  int column;
  const char* rule;  // part of the message
};

TEST(HostKeyScript, BadScriptsFailAtTheFaultWithTheRule) {
  const BadCase cases[] = {
      {"40:pgdn+ 100:pgdn- 300:foo+", 1, 24, "unknown key 'foo'"},
      {"40pgdn", 1, 1, "expected FRAME:KEY"},
      {"1:esc\n  # fine\n   :esc", 3, 4, "missing frame number"},
      {"x1:esc", 1, 1, "decimal digits"},
      {"-1:esc", 1, 1, "decimal digits"},
      {"1000000001:esc", 1, 1, "above the largest"},
      {"99999999999999999999999:esc", 1, 1, "above the largest"},
      {"5:", 1, 3, "missing key name"},
      {"5:+", 1, 3, "missing key name"},
      {"5:esc++", 1, 3, "unknown key 'esc+'"},
      {"5:6:esc", 1, 3, "unknown key '6:esc'"},
      {"5:0x", 1, 3, "0x00 to 0xff"},
      {"5:0x100", 1, 3, "0x00 to 0xff"},
      {"5:0xg1", 1, 3, "0x00 to 0xff"},
      {"5:0x48+", 1, 3, "takes no + or -"},
      {"5:\x01\xff", 1, 3, "unknown key '\\x01\\xff'"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.script);
    try {
      parseKeyScript(c.script);
      ADD_FAILURE() << "accepted";
    } catch (const KeyScriptError& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.column(), c.column);
      EXPECT_NE(std::string(e.what()).find(c.rule), std::string::npos) << e.what();
    }
  }
}

TEST(HostKeys, EveryNameFindsItsKeyAndMakeAndBreakDifferInBit7) {
  for (const Key& key : allKeys()) {
    SCOPED_TRACE(std::string(key.name));
    const auto found = findKey(key.name);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, key.name) << "two keys share a name";
    const Bytes make = makeBytes(key);
    const Bytes brk = breakBytes(key);
    ASSERT_EQ(make.size(), key.extended ? 2u : 1u);
    EXPECT_EQ(make.front() == 0xE0, key.extended);
    EXPECT_EQ(brk.back(), make.back() | 0x80);
    EXPECT_LT(key.code, 0x80);
  }
  // No two keys send the same bytes.
  for (const Key& a : allKeys()) {
    for (const Key& b : allKeys()) {
      if (a.name != b.name) {
        EXPECT_NE(makeBytes(a), makeBytes(b)) << a.name << " and " << b.name;
      }
    }
  }
}

}  // namespace
}  // namespace drift::keys
