/*
 * Covers the comparison of identifiers, the JSON text of hand-built snapshots and the contents of
 * the key table. No input source is read, so the expected values do not depend on the machine's
 * current layout.
 */
#include "key_table.h"
#include "snapshot.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// An empty identifier is a present value, so it differs from an absent one, and letter case
// counts.
TEST(SameIdentifier, AbsentEqualsOnlyAbsent) {
  using Id = std::optional<std::string>;
  struct Case {
    Id first, second;
    bool same;
  } cases[] = {
      {std::nullopt, std::nullopt, true},
      {Id("com.apple.keylayout.US"), Id("com.apple.keylayout.US"), true},
      {Id(""), Id(""), true},
      {std::nullopt, Id(""), false},
      {Id(""), std::nullopt, false},
      {Id("com.apple.keylayout.US"), std::nullopt, false},
      {Id("com.apple.keylayout.US"), Id("com.apple.keylayout.German"), false},
      {Id("a"), Id("A"), false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sameIdentifier(c.first, c.second), c.same);
    // The arguments are swapped as well, because the rule must not depend on which reading came
    // first.
    EXPECT_EQ(sameIdentifier(c.second, c.first), c.same);
  }
}

TEST(SnapshotJson, LeavesOutAbsentMembersAndKeepsKeyCharacters) {
  // With nothing set, keyCharacters remains as an empty object while both identifiers disappear.
  EXPECT_EQ(snapshotJson({}), R"({"keyCharacters":{}})");
  KeyboardLayoutSnapshot layoutOnly;
  layoutOnly.layoutSourceId = "L";
  EXPECT_EQ(snapshotJson(layoutOnly), R"({"layoutSourceId":"L","keyCharacters":{}})");
}

// The keys are deliberately not in table order: the output must follow the vector. They cover both
// values, either one alone and none, plus a slash and a double quote that need escaping.
TEST(SnapshotJson, WritesEachKeyWithTheValuesItHas) {
  KeyboardLayoutSnapshot snapshot;
  snapshot.inputSourceId = "com.example/ü";
  snapshot.layoutSourceId = "com.example.layout";
  snapshot.keyCharacters = {
      {"Slash", {"/", "?"}},
      {"KeyQ", {"q", std::nullopt}},
      {"KeyW", {std::nullopt, "W"}},
      {"IntlYen", {std::nullopt, std::nullopt}},
      {"Quote", {"'", "\""}},
  };
  EXPECT_EQ(snapshotJson(snapshot),
            R"({"inputSourceId":"com.example\/ü","layoutSourceId":"com.example.layout",)"
            R"("keyCharacters":{"Slash":{"unmodified":"\/","shifted":"?"},)"
            R"("KeyQ":{"unmodified":"q"},"KeyW":{"shifted":"W"},"IntlYen":{},)"
            R"("Quote":{"unmodified":"'","shifted":"\""}}})");
}

// Duplicates collapse in a set, so a repeated name or code would make its size fall below 51.
TEST(DomKeyCodes, NamesAndKeyCodesAreUnique) {
  std::set<std::string_view> names;
  std::set<uint16_t> codes;
  for (const DomKeyCode &key : domKeyCodes) {
    names.insert(key.name);
    codes.insert(key.keyCode);
  }
  EXPECT_EQ(names.size(), 51u);
  EXPECT_EQ(codes.size(), 51u);
  // The keys beyond the letter, digit and punctuation block come last.
  EXPECT_EQ(domKeyCodes.front().name, "KeyA");
  // Index 48 is the first of the last three entries, 51 - 3.
  EXPECT_EQ(domKeyCodes[48].name, "IntlBackslash");
  EXPECT_EQ(domKeyCodes[48].keyCode, 0x0A);
  EXPECT_EQ(domKeyCodes.back().name, "IntlRo");
  EXPECT_EQ(domKeyCodes.back().keyCode, 0x5E);
}

}  // namespace
