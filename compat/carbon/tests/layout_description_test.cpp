/*
 * Checks layout descriptions from text to served result, calling the parser, the state lookup, the
 * key translation and the UTF-8 conversion directly. Most parser tests feed a short description
 * through one helper and then read the states, following their pointers into the storage the
 * description owns, so the description must outlive every reference taken from it. The translation
 * tests share a fixture that parses one small key table and carries the dead-key state from call
 * to call. The conversion tests need no description and work on plain code units.
 */
#include "layout_description.h"

#include <gtest/gtest.h>

#include <string>

namespace compat_carbon {
namespace {

// Parses text that is expected to be valid. A parse error is reported with its line but does not
// stop the test: the caller then gets a description with no states, on which `states.at(0)`
// throws.
LayoutDescription parsed(std::string_view text) {
  ParseResult result = parseLayoutDescription(text);
  EXPECT_EQ(result.error, "") << "line " << result.errorLine;
  // The description has no copy constructor, so it is moved out. Its states hold pointers into its
  // deques, and those pointers stay good because moving a deque keeps its elements where they are.
  return result.description ? std::move(*result.description) : LayoutDescription{};
}

// One text covers the accepted syntax: comments, blank lines, a CRLF ending, leading spaces,
// decimal and hex numbers, and quoted strings with escapes. The expected identifier has no
// trailing carriage return, so the parser must drop it.
TEST(ParseLayoutDescription, ReadsSourcesKeysAndStates) {
  LayoutDescription description = parsed(
      "# comment\n"
      "\n"
      "input-source id com.example.in\r\n"
      "layout-source unnamed\n"
      "layout-data null\n"
      "keyboard-type 0x2A\n"
      "key 0 a A\n"
      "  key 0x5D \"\" \"\\u00e9\\\"\\\\\\t\" dead-shifted\n"
      "key 50 ` ~ dead\n"
      "after 2\n"
      "input-source absent\n"
      "after 10\n"
      "layout-source id \"a b\"\n"
      "layout-data absent\n");
  const KeyLayout &layout = *description.states.at(0).layout;
  EXPECT_EQ(layout.keyboardType, 42);
  ASSERT_EQ(layout.keys.size(), 3u);
  EXPECT_EQ(layout.keys[0]->keyCode, 0);
  EXPECT_EQ(layout.keys[0]->unshifted, u"a");
  EXPECT_EQ(layout.keys[1]->keyCode, 0x5D);
  EXPECT_EQ(layout.keys[1]->unshifted, u"");
  EXPECT_EQ(layout.keys[1]->shifted, u"\u00e9\"\\\t");
  EXPECT_FALSE(layout.keys[1]->deadUnshifted);
  EXPECT_TRUE(layout.keys[1]->deadShifted);
  // A plain `dead` flag marks both outputs of a key, while `dead-shifted` above marks the shifted
  // one alone.
  EXPECT_TRUE(layout.keys[2]->deadUnshifted && layout.keys[2]->deadShifted);

  ASSERT_EQ(description.states.size(), 3u);
  const SourceState &first = description.states[0];
  EXPECT_EQ(first.inputSource.presence, SourceSetting::Presence::named);
  EXPECT_EQ(first.inputSource.identifier(), "com.example.in");
  EXPECT_EQ(first.layoutSource.presence, SourceSetting::Presence::unnamed);
  EXPECT_EQ(first.layoutData, LayoutData::nullBytes);
  // Each state starts from the one before it.
  const SourceState &second = description.states[1];
  EXPECT_EQ(second.afterCopies, 2u);
  EXPECT_EQ(second.inputSource.presence, SourceSetting::Presence::absent);
  EXPECT_EQ(second.layoutSource.presence, SourceSetting::Presence::unnamed);
  const SourceState &third = description.states[2];
  EXPECT_EQ(third.afterCopies, 10u);
  EXPECT_EQ(third.layoutSource.identifier(), "a b");
  EXPECT_EQ(third.layoutData, LayoutData::absent);
  EXPECT_EQ(third.inputSource.presence, SourceSetting::Presence::absent);
  EXPECT_EQ(third.layout->keyboardType, 42);
  EXPECT_EQ(third.layout->keys.size(), 3u);

  // Addresses are compared, so the lookup must return the element inside `states`. With states at
  // 0, 2 and 10, earlier counts 0 and 1 give the first, 2 to 9 the second, and 10 or more the
  // third.
  EXPECT_EQ(&stateForCopy(description, 0), &first);
  EXPECT_EQ(&stateForCopy(description, 1), &first);
  EXPECT_EQ(&stateForCopy(description, 2), &second);
  EXPECT_EQ(&stateForCopy(description, 9), &second);
  EXPECT_EQ(&stateForCopy(description, 10), &third);
  EXPECT_EQ(&stateForCopy(description, 1000), &third);
}

// Even an empty text yields one state with a non-null layout, so code that serves a description
// can follow `layout` without a check.
TEST(ParseLayoutDescription, EmptyTextHasNoSources) {
  LayoutDescription description = parsed("");
  ASSERT_EQ(description.states.size(), 1u);
  EXPECT_EQ(description.states[0].inputSource.presence, SourceSetting::Presence::absent);
  EXPECT_EQ(description.states[0].layoutSource.presence, SourceSetting::Presence::absent);
  EXPECT_EQ(description.states[0].layoutData, LayoutData::present);
  EXPECT_EQ(description.states[0].layout->keyboardType, 40);
  EXPECT_TRUE(description.states[0].layout->keys.empty());
}

TEST(ParseLayoutDescription, LaterStatesChangeKeysAndTheKeyboardType) {
  LayoutDescription description = parsed(
      "key 0 a A\n"
      "key 1 s S dead\n"
      "after 2\n"
      "keyboard-type 41\n"
      "key 0 q Q\n"
      "key 12 \"\" \"\"\n"
      "after 4\n"
      "key 0 x X\n");
  ASSERT_EQ(description.states.size(), 3u);
  // Writes a state's key table as one string, in table order: the last digit of the key code, both
  // outputs, and "!" when the unshifted output is dead. Key 12 with two empty outputs therefore
  // shows as "2 ".
  auto keys = [&](size_t state) {
    std::u16string text;
    for (const auto &key : description.states[state].layout->keys)
      text += std::u16string(1, static_cast<char16_t>(u'0' + key->keyCode % 10)) + key->unshifted +
              key->shifted + (key->deadUnshifted ? u"!" : u"") + u" ";
    return text;
  };
  EXPECT_EQ(keys(0), u"0aA 1sS! ");
  // A changed key keeps its place in the table and a new one goes to the end; key 1 is inherited
  // with its dead flag.
  EXPECT_EQ(keys(1), u"0qQ 1sS! 2 ");
  EXPECT_EQ(keys(2), u"0xX 1sS! 2 ");
  EXPECT_EQ(description.states[0].layout->keyboardType, 40);
  EXPECT_EQ(description.states[1].layout->keyboardType, 41);
  EXPECT_EQ(description.states[2].layout->keyboardType, 41);
}

// A long identifier and a key table kept through many states are held once:
// each state shares what it does not change with the state before it.
TEST(ParseLayoutDescription, StatesShareWhatTheyDoNotChange) {
  // The sizes make copying costly: two 1 MiB identifiers in each of 2001 states would take about 4
  // GB if every state held its own.
  const std::string identifier(1 << 20, 'x');
  std::string text = "input-source id " + identifier + "\nlayout-source id " + identifier +
                     "\nkey 0 a A\nkey 1 " + std::string(1 << 16, 'b') + " B\n";
  for (int i = 1; i <= 2000; ++i) text += "after " + std::to_string(i) + "\n";
  // Directives apply to the latest `after`, so this changes key 0 from the 2000th copy on and
  // leaves the 2000 earlier states alone.
  text += "key 0 q Q\n";
  LayoutDescription description = parsed(text);
  ASSERT_EQ(description.states.size(), 2001u);
  const SourceState &first = description.states.front();
  EXPECT_EQ(first.inputSource.identifier().size(), identifier.size());
  for (const SourceState &state : description.states) {
    // These compare pointers, not contents: an equal copy held by a later state would fail.
    EXPECT_EQ(state.inputSource.text, first.inputSource.text);
    EXPECT_EQ(state.layoutSource.text, first.layoutSource.text);
    EXPECT_EQ(state.layout->keys.at(1), first.layout->keys.at(1));
    if (&state != &description.states.back()) {
      EXPECT_EQ(state.layout, first.layout);
    }
  }
  // Only the last state changed a key: it has a table of its own, which still
  // shares the key that it did not change.
  const KeyLayout &last = *description.states.back().layout;
  EXPECT_NE(&last, first.layout);
  EXPECT_EQ(last.keys.at(0)->unshifted, u"q");
  EXPECT_EQ(first.layout->keys.at(0)->unshifted, u"a");
  // One copy of each text, of each key's output and of each table.
  EXPECT_EQ(description.texts.size(), 2u);
  // The three outputs are the first key 0, key 1 and the replacement key 0. The replaced one stays
  // because earlier states still point to it.
  EXPECT_EQ(description.keyOutputs.size(), 3u);
  EXPECT_EQ(description.keyLayouts.size(), 2u);
}

TEST(ParseLayoutDescription, TheBuiltInUsLayoutParses) {
  LayoutDescription description = parsed(builtInUsLayout());
  EXPECT_EQ(description.states[0].inputSource.identifier(), "com.apple.keylayout.US");
  EXPECT_EQ(description.states[0].layout->keys.size(), 53u);
}

TEST(ParseLayoutDescription, RejectsMalformedLinesWithTheirNumber) {
  struct Case {
    std::string_view text;
    size_t line;
    std::string_view error;
  } cases[] = {
      {"frobnicate", 1, "unknown directive"},
      {"\"input-source\" absent", 1, "unknown directive"},
      {"input-source", 1, "expected absent"},
      {"input-source id", 1, "expected absent"},
      {"input-source id a b", 1, "expected absent"},
      {"input-source id \"\\ud800\"", 1, "well-formed"},
      {"layout-source maybe", 1, "expected absent"},
      {"layout-data", 1, "expected present"},
      {"\nkeyboard-type 256", 2, "keyboard type"},
      {"keyboard-type -1", 1, "keyboard type"},
      {"key 65536 a A", 1, "expected key"},
      {"key 0x a A", 1, "expected key"},
      {"key 99999999999999999999999 a A", 1, "expected key"},
      {"key 0 a", 1, "expected key"},
      {"key 0 a A deadly", 1, "unknown key flag"},
      {"key 0 a A\nkey 0x0 b B", 2, "given twice"},
      {"key 0 a A\nafter 1\nkey 0 b B\nkey 0 c C", 4, "given twice"},
      {"key 0 \"a", 1, "unterminated"},
      {"key 0 \"a\\", 1, "unterminated"},
      {"key 0 \"a\"b B", 1, "followed by a space"},
      {"key 0 \"\\q\" A", 1, "unknown escape"},
      {"key 0 \"\\u12g4\" A", 1, "four hex digits"},
      {"key 0 \"\\u12", 1, "four hex digits"},
      {"key 0 \xC3 A", 1, "malformed UTF-8"},
      {"key 0 \"\xED\xA0\x80\" A", 1, "malformed UTF-8"},
      {"after 0", 1, "more copy calls"},
      {"after 3\nafter 3", 2, "more copy calls"},
      {"after x", 1, "expected after"},
      {"after 4294967296", 1, "expected after"},
  };
  for (const Case &c : cases) {
    ParseResult result = parseLayoutDescription(c.text);
    EXPECT_FALSE(result.description.has_value()) << c.text;
    EXPECT_EQ(result.errorLine, c.line) << c.text;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << c.text << ": " << result.error;
  }
}

class TranslateKey : public ::testing::Test {
 protected:
  // Must be declared before `layout`, which is bound to a table inside it; members are initialized
  // in declaration order. Key 2 has outputs of 8 and 9 units, to sit on either side of the default
  // room of 8.
  LayoutDescription description = parsed(
      "keyboard-type 40\n"
      "key 0 a A\n"
      "key 50 ` ~ dead\n"
      "key 1 \"\" S\n"
      "key 2 12345678 123456789\n");
  const KeyLayout &layout = *description.states.at(0).layout;

  struct Result {
    OSStatus status;
    std::u16string text;
  };

  // Makes one call with the fixture's table. `deadKeyState` is a reference so that a test can
  // carry a dead-key sequence over several calls.
  Result translate(UInt16 keyCode, UInt32 modifiers, OptionBits options, UInt32 &deadKeyState,
                   UniCharCount maxLength = 8, UInt32 keyboardType = 40,
                   UInt16 action = kUCKeyActionDown) {
    UniChar buffer[16] = {};
    // Starts above any room used here, so a call that returns without storing a length fails the
    // check below, even when it returns an error.
    UniCharCount length = 99;
    OSStatus status = translateKey(layout, keyCode, action, modifiers, keyboardType, options,
                                   &deadKeyState, maxLength, &length, buffer);
    EXPECT_LE(length, maxLength);
    return {status, std::u16string(reinterpret_cast<const char16_t *>(buffer), length)};
  }
};

// Dead keys are off, and the shared state must stay 0 after every case, including the one that
// runs out of room. A missing key or an unsupported modifier state is a success with no output,
// not an error.
TEST_F(TranslateKey, GivesEachModifierStateItsOutput) {
  UInt32 dead = 0;
  struct Case {
    UInt16 keyCode;
    UInt32 modifiers;
    OSStatus status;
    std::u16string text;
  } cases[] = {
      {0, 0, noErr, u"a"},
      {0, shiftKey >> 8, noErr, u"A"},
      {0, shiftKey, noErr, u""},       // the event form, not shifted right
      {0, 4, noErr, u""},              // no table for other modifiers
      {1, 0, noErr, u""},
      {1, 2, noErr, u"S"},
      {2, 0, noErr, u"12345678"},
      {2, 2, outputBufferTooSmall, u""},
      {77, 0, noErr, u""},             // a key the layout does not have
  };
  for (const Case &c : cases) {
    Result result = translate(c.keyCode, c.modifiers, kUCKeyTranslateNoDeadKeysMask, dead);
    EXPECT_EQ(result.status, c.status) << c.keyCode << "/" << c.modifiers;
    EXPECT_EQ(result.text, c.text) << c.keyCode << "/" << c.modifiers;
    EXPECT_EQ(dead, 0u);
  }
}

TEST_F(TranslateKey, DeadKeysStartASequenceUnlessSwitchedOff) {
  UInt32 dead = 0;
  EXPECT_EQ(translate(50, 0, kUCKeyTranslateNoDeadKeysMask, dead).text, u"`");
  EXPECT_EQ(dead, 0u);

  Result started = translate(50, 2, 0, dead);
  EXPECT_EQ(started.status, noErr);
  EXPECT_EQ(started.text, u"");
  EXPECT_NE(dead, 0u);
  // The pending output is put in front of the next key's own; the two are not combined into one
  // accented character.
  Result next = translate(0, 0, 0, dead);
  EXPECT_EQ(next.text, u"~a");
  EXPECT_EQ(dead, 0u);

  translate(50, 0, 0, dead);
  EXPECT_EQ(translate(50, 0, 0, dead).text, u"``");  // a dead key twice
  EXPECT_EQ(dead, 0u);

  translate(50, 0, 0, dead);
  // The option stops a new sequence from starting, but one already pending is still given out.
  EXPECT_EQ(translate(0, 0, kUCKeyTranslateNoDeadKeysMask, dead).text, u"`a");
}

TEST_F(TranslateKey, RejectsWhatItCannotServe) {
  UInt32 dead = 0;
  EXPECT_EQ(translate(0, 0, 1, dead, 8, 41).status, paramErr);
  EXPECT_EQ(translate(0, 0, 1, dead, 8, 40, 1).status, paramErr);
  // A nonzero state that no dead key of this layout left behind is refused, not ignored. It is set
  // back to 0 below so that the later calls fail for their own reasons.
  dead = 12345;
  EXPECT_EQ(translate(0, 0, 1, dead).status, paramErr);
  dead = 0;
  UniCharCount length = 0;
  // Leaves out one pointer per call: the dead-key state, the length, then the output buffer.
  EXPECT_EQ(translateKey(layout, 0, 0, 0, 40, 1, nullptr, 8, &length, nullptr), paramErr);
  EXPECT_EQ(translateKey(layout, 0, 0, 0, 40, 1, &dead, 8, nullptr, nullptr), paramErr);
  EXPECT_EQ(translateKey(layout, 0, 0, 0, 40, 1, &dead, 8, &length, nullptr), paramErr);
  // No room is a matter of size, not a bad argument, so the status differs from those above.
  EXPECT_EQ(translate(0, 0, 1, dead, 0).status, outputBufferTooSmall);
}

TEST(ConvertToUtf8, ConvertsWholeCharactersIntoTheRoomGiven) {
  // "x", U+0000, "é" (2 bytes), U+1F600 (a pair, 4 bytes), "y": 6 units, 9 bytes.
  const std::u16string text(u"x\u0000\u00e9\U0001F600y", 6);
  // With room 7, the first three characters take 1 + 1 + 2 = 4 bytes and the pair needs 4 more, 8
  // in all, so conversion stops after 3 units. The buffer-less case expects nine bytes of filler
  // because its length alone is checked.
  struct Case {
    std::u16string_view units;
    CFIndex room;  // -1: no buffer
    UInt8 lossByte;
    CFIndex converted;
    std::string bytes;
  } cases[] = {
      {text, 16, 0, 6, std::string("x\0\xC3\xA9\xF0\x9F\x98\x80y", 9)},
      {text, -1, 0, 6, std::string(9, '?')},  // only counted
      {text, 3, 0, 2, std::string("x\0", 2)},
      {text, 4, 0, 3, std::string("x\0\xC3\xA9", 4)},
      {text, 7, 0, 3, std::string("x\0\xC3\xA9", 4)},  // the pair does not fit
      {text, 0, 0, 0, ""},
      {std::u16string_view(text).substr(0, 4), 16, 0, 3, std::string("x\0\xC3\xA9", 4)},  // pair cut
      {std::u16string_view(text).substr(0, 4), 16, '?', 4, std::string("x\0\xC3\xA9?", 5)},
      {u"a\xDC00" u"b", 16, 0, 1, "a"},  // an unpaired low surrogate
  };
  for (const Case &c : cases) {
    UInt8 buffer[16];
    // Starts at -1 so that a call that forgets to store a count is caught even where 0 is
    // expected.
    CFIndex used = -1;
    // A room of -1 becomes a null buffer with a limit of 0, and the full count is still expected:
    // the limit does not apply when only counting.
    CFIndex converted = convertToUtf8(c.units, c.lossByte, c.room < 0 ? nullptr : buffer,
                                      c.room < 0 ? 0 : c.room, &used);
    EXPECT_EQ(converted, c.converted) << c.room;
    // Stops the test on a mismatch, because `used` sets how many bytes are read from the buffer
    // next.
    ASSERT_EQ(used, static_cast<CFIndex>(c.bytes.size())) << c.room;
    if (c.room >= 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), static_cast<size_t>(used)), c.bytes);
    }
  }
  // The byte count may be left out as well; the converted units are still returned.
  EXPECT_EQ(convertToUtf8(u"ab", 0, nullptr, 0, nullptr), 2);
}

}  // namespace
}  // namespace compat_carbon
