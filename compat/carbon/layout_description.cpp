// Parsing of layout descriptions and key translation over them. The format is
// described in compat/carbon/README.md.
#include "layout_description.h"

#include <algorithm>
#include <cstring>

namespace compat_carbon {
namespace {

// One word of a description line, kept in both encodings: directives, numbers and flags are
// compared through text, while key outputs are taken from units. When valid is false, text stays
// empty and units still holds the unpaired surrogate, which source() refuses and key() accepts.
struct Token {
  std::string text;      // the bytes as written (bare) or after escapes (quoted, UTF-8)
  std::u16string units;  // the token as UTF-16
  bool quoted = false;
  bool valid = true;     // false when the UTF-16 form has unpaired surrogates
};

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Gives 0 to 15, or -1 for any other character. parseNumber also uses it for decimal digits and
// rejects results that reach its base.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the UTF-16 form of well-formed UTF-8; false on any malformed,
// overlong or surrogate sequence.
bool appendUtf8AsUtf16(std::string_view utf8, std::u16string &out) {
  // On failure the units appended so far stay in `out`. Both callers then give up the whole line,
  // so the partial result is not used.
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    uint32_t code = 0;
    size_t extra = 0;
    // The lead byte fixes the number of bytes that follow. 0x80 to 0xBF are continuation bytes,
    // 0xC0 and 0xC1 could only start overlong forms, and anything above 0xF4 would exceed
    // U+10FFFF, so these all fall through to the failure.
    if (lead < 0x80) { code = lead; }
    else if (lead >= 0xC2 && lead <= 0xDF) { code = lead & 0x1Fu; extra = 1; }
    else if (lead >= 0xE0 && lead <= 0xEF) { code = lead & 0x0Fu; extra = 2; }
    else if (lead >= 0xF0 && lead <= 0xF4) { code = lead & 0x07u; extra = 3; }
    else return false;
    // The sequence needs extra + 1 bytes. This rejects one cut off by the end of the text before
    // the loop below would read past it.
    if (utf8.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Two-byte sequences need no overlong test, because the smallest accepted lead, 0xC2, already
    // gives at least U+0080.
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    // Beyond the 16-bit range the value is split into a surrogate pair: U+1F600 leaves 0xF600,
    // whose upper ten bits give 0xD83D and whose lower ten give 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FFu)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += extra + 1;
  }
  return true;
}

// Writes the UTF-8 form of one Unicode scalar value into `out` (room for four
// bytes) and returns its length.
size_t encodeUtf8(uint32_t code, UInt8 *out) {
  // Surrogates are not checked for here, so callers must filter them out first. As an example,
  // U+00A7 takes the two-byte form: 0xC0 | 2 gives 0xC2, and 0x80 | 0x27 gives 0xA7.
  if (code < 0x80) {
    out[0] = static_cast<UInt8>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<UInt8>(0xC0 | (code >> 6));
    out[1] = static_cast<UInt8>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<UInt8>(0xE0 | (code >> 12));
    out[1] = static_cast<UInt8>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<UInt8>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<UInt8>(0xF0 | (code >> 18));
  out[1] = static_cast<UInt8>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<UInt8>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<UInt8>(0x80 | (code & 0x3F));
  return 4;
}

void appendCodePointAsUtf8(uint32_t code, std::string &out) {
  UInt8 bytes[4];
  // The array is filled while the arguments are evaluated, which is complete before append reads
  // from it.
  out.append(reinterpret_cast<const char *>(bytes), encodeUtf8(code, bytes));
}

// UTF-8 of well-formed UTF-16; nothing when a surrogate is unpaired.
std::optional<std::string> utf16AsUtf8(std::u16string_view units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t code = units[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() &&
        units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // The inverse of the split in appendUtf8AsUtf16: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
      // 0x200, which is U+1F600. The extra ++i steps over the low half.
      code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      return std::nullopt;
    }
    appendCodePointAsUtf8(code, out);
  }
  return out;
}

// A quoted token starting at line[pos] == '"'. Escapes: \\ \" \n \r \t and
// \uXXXX (one UTF-16 code unit, so a test can write an unpaired surrogate).
bool readQuoted(std::string_view line, size_t &pos, Token &token, std::string &error) {
  token.quoted = true;
  ++pos;
  std::string pendingUtf8;
  auto flush = [&]() {
    if (!appendUtf8AsUtf16(pendingUtf8, token.units)) return false;
    pendingUtf8.clear();
    return true;
  };
  while (pos < line.size()) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      if (!flush()) { error = "malformed UTF-8 in a quoted text"; return false; }
      // Only a blank or the end of the line may follow the closing quote, so "a"b is an error
      // rather than two tokens.
      if (pos < line.size() && !isSpace(line[pos])) {
        error = "a quoted text must be followed by a space";
        return false;
      }
      auto utf8 = utf16AsUtf8(token.units);
      token.valid = utf8.has_value();
      if (utf8) token.text = *utf8;
      return true;
    }
    if (c != '\\') { pendingUtf8.push_back(c); ++pos; continue; }
    // A backslash as the last character has nothing to escape, and leaving the loop reports the
    // text as unterminated.
    if (pos + 1 >= line.size()) break;
    char escape = line[pos + 1];
    pos += 2;
    switch (escape) {
      case '\\': pendingUtf8.push_back('\\'); break;
      case '"': pendingUtf8.push_back('"'); break;
      case 'n': pendingUtf8.push_back('\n'); break;
      case 'r': pendingUtf8.push_back('\r'); break;
      case 't': pendingUtf8.push_back('\t'); break;
      case 'u': {
        // pos is already past the u and at most line.size(), so the subtraction cannot wrap.
        if (line.size() - pos < 4) { error = "\\u needs four hex digits"; return false; }
        uint32_t unit = 0;
        for (int k = 0; k < 4; ++k) {
          int digit = hexDigit(line[pos + static_cast<size_t>(k)]);
          if (digit < 0) { error = "\\u needs four hex digits"; return false; }
          unit = (unit << 4) | static_cast<uint32_t>(digit);
        }
        pos += 4;
        if (!flush()) { error = "malformed UTF-8 in a quoted text"; return false; }
        token.units.push_back(static_cast<char16_t>(unit));
        break;
      }
      default: error = "unknown escape in a quoted text"; return false;
    }
  }
  error = "unterminated quoted text";
  return false;
}

// Splits a line at blanks and appends its tokens in order. A line of blanks alone gives none and
// still succeeds.
bool tokenize(std::string_view line, std::vector<Token> &tokens, std::string &error) {
  size_t pos = 0;
  while (true) {
    while (pos < line.size() && isSpace(line[pos])) ++pos;
    if (pos >= line.size()) return true;
    Token token;
    if (line[pos] == '"') {
      if (!readQuoted(line, pos, token, error)) return false;
    } else {
      size_t start = pos;
      while (pos < line.size() && !isSpace(line[pos])) ++pos;
      token.text = std::string(line.substr(start, pos - start));
      if (!appendUtf8AsUtf16(token.text, token.units)) {
        error = "malformed UTF-8";
        return false;
      }
    }
    tokens.push_back(std::move(token));
  }
}

// A decimal or 0x-prefixed hexadecimal number no larger than `limit`.
bool parseNumber(const Token &token, unsigned long limit, unsigned long &value) {
  if (token.quoted || token.text.empty()) return false;
  std::string_view digits = token.text;
  unsigned base = 10;
  // A bare 0x has no digits after the prefix, so it is read as decimal and fails at the x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  value = 0;
  for (char c : digits) {
    int digit = hexDigit(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
    // Tests the next step before taking it, so value cannot overflow. With limit 255 and value 25,
    // digit 5 passes because 250 / 10 is 25, while digit 6 fails because 249 / 10 is 24. The limit
    // must be at least as large as any digit, or the subtraction would wrap.
    if (value > (limit - static_cast<unsigned long>(digit)) / base) return false;
    value = value * base + static_cast<unsigned long>(digit);
  }
  return true;
}

// Quoting a word takes away its keyword meaning, so "dead" in quotes is not a key flag.
bool isWord(const Token &token, const char *word) {
  return !token.quoted && token.text == word;
}

// Applies one tokenized line at a time to the last state of the description. It holds references
// to the caller's description and error text, so both must outlive it. keysOfThisState and
// ownLayout concern the current state only, and after() resets them.
struct LineParser {
  LayoutDescription &description;
  std::string &error;
  std::vector<uint16_t> keysOfThisState;  // the key codes given since the last `after`
  // The key table of this state once a line of it has changed the table; until
  // then the state shares the table of the one before it.
  KeyLayout *ownLayout = nullptr;

  KeyLayout &layoutToChange() {
    if (ownLayout == nullptr) {
      // The copy duplicates the list of key pointers, not the key outputs, so the tables share
      // entries until one is replaced. Pointers to elements of keyLayouts, keyOutputs and texts
      // are kept while more are added, so those containers must not move their elements when they
      // grow.
      ownLayout = &description.keyLayouts.emplace_back(*description.states.back().layout);
      description.states.back().layout = ownLayout;
    }
    return *ownLayout;
  }

  bool source(const std::vector<Token> &args, SourceSetting &setting) {
    if (args.size() == 1 && isWord(args[0], "absent")) {
      setting = SourceSetting{};
      return true;
    }
    if (args.size() == 1 && isWord(args[0], "unnamed")) {
      setting = SourceSetting{SourceSetting::Presence::unnamed, {}};
      return true;
    }
    if (args.size() == 2 && isWord(args[0], "id")) {
      // An identifier is also served as UTF-8, which an unpaired surrogate does not have. Key
      // outputs carry no such condition.
      if (!args[1].valid) { error = "an identifier must be well-formed text"; return false; }
      setting = SourceSetting{SourceSetting::Presence::named,
                              &description.texts.emplace_back(SourceText{args[1].text, args[1].units})};
      return true;
    }
    error = "expected absent, unnamed or id <text>";
    return false;
  }

  // "absent" and "null" differ for the caller: with the first the source has no data object at
  // all, with the second it has one whose byte pointer is null.
  bool layoutData(const std::vector<Token> &args, LayoutData &data) {
    if (args.size() == 1 && isWord(args[0], "present")) { data = LayoutData::present; return true; }
    if (args.size() == 1 && isWord(args[0], "absent")) { data = LayoutData::absent; return true; }
    if (args.size() == 1 && isWord(args[0], "null")) { data = LayoutData::nullBytes; return true; }
    error = "expected present, absent or null";
    return false;
  }

  bool keyboardType(const std::vector<Token> &args) {
    unsigned long value = 0;
    if (args.size() != 1 || !parseNumber(args[0], 255, value)) {
      error = "expected a keyboard type from 0 to 255";
      return false;
    }
    // The type is part of the key table, so changing it alone is enough to give the state a table
    // of its own. translateKey accepts no other type for that table.
    layoutToChange().keyboardType = static_cast<uint8_t>(value);
    return true;
  }

  // A key code may be given once per state. A state starts with the keys of
  // the one before it, and a key given again there replaces the earlier one.
  bool key(const std::vector<Token> &args) {
    unsigned long code = 0;
    if (args.size() < 3 || !parseNumber(args[0], 0xFFFF, code)) {
      error = "expected key <code> <unshifted> <shifted> [dead|dead-unshifted|dead-shifted]";
      return false;
    }
    KeyOutput key;
    key.keyCode = static_cast<uint16_t>(code);
    key.unshifted = args[1].units;
    key.shifted = args[2].units;
    // Flags may be combined or repeated, and each one only adds to the earlier ones.
    for (size_t i = 3; i < args.size(); ++i) {
      if (isWord(args[i], "dead")) { key.deadUnshifted = key.deadShifted = true; }
      else if (isWord(args[i], "dead-unshifted")) { key.deadUnshifted = true; }
      else if (isWord(args[i], "dead-shifted")) { key.deadShifted = true; }
      else { error = "unknown key flag"; return false; }
    }
    // The check looks at the codes given in this state, not at the table, because the table also
    // holds inherited keys that may be replaced.
    if (std::find(keysOfThisState.begin(), keysOfThisState.end(), key.keyCode) !=
        keysOfThisState.end()) {
      error = "key code given twice";
      return false;
    }
    keysOfThisState.push_back(key.keyCode);
    KeyLayout &layout = layoutToChange();
    auto earlier = std::find_if(layout.keys.begin(), layout.keys.end(),
                                [&](const KeyOutput *other) { return other->keyCode == key.keyCode; });
    // The new output is stored separately and only the pointer in this state's table is switched.
    // Overwriting the old output in place would also change earlier states that still point to it.
    const KeyOutput *held = &description.keyOutputs.emplace_back(std::move(key));
    if (earlier != layout.keys.end()) *earlier = held;
    else layout.keys.push_back(held);
    return true;
  }

  bool after(const std::vector<Token> &args) {
    unsigned long copies = 0;
    if (args.size() != 1 || !parseNumber(args[0], 0xFFFFFFFFul, copies)) {
      error = "expected after <number of copy calls>";
      return false;
    }
    // Counts must rise strictly, because stateForCopy takes the last state whose count has been
    // reached.
    if (copies <= description.states.back().afterCopies) {
      error = "after must count more copy calls than the state before";
      return false;
    }
    // The new state begins as a full copy, including the pointer to the same key table. Clearing
    // ownLayout below makes the next change copy that table first, so the state before it stays as
    // it was.
    SourceState next = description.states.back();
    next.afterCopies = copies;
    description.states.push_back(std::move(next));
    keysOfThisState.clear();
    ownLayout = nullptr;
    return true;
  }

  bool line(const std::vector<Token> &tokens) {
    // Needs at least one token. parseLayoutDescription ensures that by skipping blank lines with
    // isComment.
    const Token &directive = tokens.front();
    std::vector<Token> args(tokens.begin() + 1, tokens.end());
    // This reference must not be used once after() has run, since adding a state can move the
    // existing ones.
    SourceState &state = description.states.back();
    if (isWord(directive, "input-source")) return source(args, state.inputSource);
    if (isWord(directive, "layout-source")) return source(args, state.layoutSource);
    if (isWord(directive, "layout-data")) return layoutData(args, state.layoutData);
    if (isWord(directive, "keyboard-type")) return keyboardType(args);
    if (isWord(directive, "key")) return key(args);
    if (isWord(directive, "after")) return after(args);
    error = "unknown directive";
    return false;
  }
};

// A # starts a comment only as the first character that is not a blank. Later in a line it is an
// ordinary token, as in "key 20 3 #".
bool isComment(std::string_view line) {
  size_t first = 0;
  while (first < line.size() && isSpace(line[first])) ++first;
  return first == line.size() || line[first] == '#';
}

const KeyOutput *findKey(const KeyLayout &layout, UInt16 keyCode) {
  for (const KeyOutput *key : layout.keys) {
    if (key->keyCode == keyCode) return key;
  }
  return nullptr;
}

// A pending dead key is kept in the dead-key state as its key code and its
// modifier state, plus one so that 0 stays "no sequence".
UInt32 deadKeyStateFor(UInt16 keyCode, bool shifted) {
  // Key code 14 gives 29 unshifted and 30 shifted. The largest result is 0x20000, for code 0xFFFF
  // with Shift.
  return ((static_cast<UInt32>(keyCode) << 1) | (shifted ? 1u : 0u)) + 1u;
}

const std::u16string *pendingDeadOutput(const KeyLayout &layout, UInt32 state) {
  UInt32 packed = state - 1;
  // A key code and the Shift bit fill 17 bits, so anything higher was not made by deadKeyStateFor.
  // The checks below also refuse a state whose key is missing from this layout or is not dead
  // there.
  if (packed >> 17) return nullptr;
  const KeyOutput *key = findKey(layout, static_cast<UInt16>(packed >> 1));
  if (key == nullptr) return nullptr;
  bool shifted = (packed & 1u) != 0;
  if (!(shifted ? key->deadShifted : key->deadUnshifted)) return nullptr;
  return shifted ? &key->shifted : &key->unshifted;
}

}  // namespace

// Reads the text line by line and stops at the first error, leaving the description unset and
// errorLine counted from 1. Callers tell success from failure by whether the description is set.
ParseResult parseLayoutDescription(std::string_view text) {
  ParseResult result;
  LayoutDescription description;
  description.states.emplace_back();
  KeyLayout *firstLayout = &description.keyLayouts.emplace_back();
  description.states.back().layout = firstLayout;
  // The first state's table is passed as already its own, so its lines fill that table directly
  // instead of a copy.
  LineParser parser{description, result.error, {}, firstLayout};
  size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The rest becomes empty after the last line, so a final newline does not count as one more
    // line.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Lines that end in CR LF are accepted too. Without this the CR would become part of the last
    // token.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (isComment(line)) continue;
    std::vector<Token> tokens;
    if (!tokenize(line, tokens, result.error) || !parser.line(tokens)) {
      result.errorLine = lineNumber;
      return result;
    }
  }
  result.description = std::move(description);
  return result;
}

std::string_view builtInUsLayout() {
  // In a raw string the backslashes reach the parser as written, so "\r" is decoded by readQuoted,
  // not by the compiler. No line may contain a closing parenthesis directly followed by a quote,
  // as that would end the literal.
  return R"(# U.S. layout on an ANSI keyboard
input-source id com.apple.keylayout.US
layout-source id com.apple.keylayout.US
layout-data present
keyboard-type 40
key 0 a A
key 1 s S
key 2 d D
key 3 f F
key 4 h H
key 5 g G
key 6 z Z
key 7 x X
key 8 c C
key 9 v V
key 10 § ±
key 11 b B
key 12 q Q
key 13 w W
key 14 e E
key 15 r R
key 16 y Y
key 17 t T
key 18 1 !
key 19 2 @
key 20 3 #
key 21 4 $
key 22 6 ^
key 23 5 %
key 24 = +
key 25 9 (
key 26 7 &
key 27 - _
key 28 8 *
key 29 0 )
key 30 ] }
key 31 o O
key 32 u U
key 33 [ {
key 34 i I
key 35 p P
key 36 "\r" "\r"
key 37 l L
key 38 j J
key 39 ' "\""
key 40 k K
key 41 ; :
key 42 \ |
key 43 , <
key 44 / ?
key 45 n N
key 46 m M
key 47 . >
key 48 "\t" "\t"
key 49 " " " "
key 50 ` ~
key 51 "\u0008" "\u0008"
key 53 "\u001b" "\u001b"
)";
}

// An absent or unnamed source gives a reference to a shared empty string, so callers always get
// something valid to refer to.
const std::string &SourceSetting::identifier() const {
  static const std::string none;
  return text ? text->utf8 : none;
}

const std::u16string &SourceSetting::identifierUnits() const {
  static const std::u16string none;
  return text ? text->units : none;
}

const SourceState &stateForCopy(const LayoutDescription &description,
                                unsigned long copiesSoFar) {
  // The first state is the fallback, so the description must have at least one. copiesSoFar
  // excludes the call being served: a state with "after 2" begins with the third copy call, when
  // the count is 2.
  const SourceState *current = &description.states.front();
  for (const SourceState &state : description.states) {
    if (state.afterCopies <= copiesSoFar) current = &state;
  }
  return *current;
}

OSStatus translateKey(const KeyLayout &layout, UInt16 keyCode,
                      UInt16 keyAction, UInt32 modifiers, UInt32 keyboardType,
                      OptionBits options, UInt32 *deadKeyState,
                      UniCharCount maxLength, UniCharCount *actualLength,
                      UniChar *output) {
  // A null output is accepted only together with a maxLength of 0.
  if (deadKeyState == nullptr || actualLength == nullptr ||
      (maxLength > 0 && output == nullptr))
    return paramErr;
  *actualLength = 0;
  // The stand-in's layouts hold one key table, for key-down, for the keyboard
  // type that LMGetKbdType reports while their source is current.
  if (keyAction != kUCKeyActionDown || keyboardType != layout.keyboardType)
    return paramErr;
  // A state that does not name a dead key of this layout is refused before anything is produced,
  // and the caller's state is left as it was.
  const std::u16string *pending = nullptr;
  if (*deadKeyState != 0) {
    pending = pendingDeadOutput(layout, *deadKeyState);
    if (pending == nullptr) return paramErr;
  }
  std::u16string produced;
  const KeyOutput *key = findKey(layout, keyCode);
  // Only the Shift bit selects a table; other modifier states have no output.
  bool shifted = modifiers == (shiftKey >> 8);
  // A key that is not in the table, or a modifier state other than none or Shift alone, is no
  // error: it adds no output, and the call still succeeds.
  bool known = key != nullptr && (modifiers == 0 || shifted);
  if (known) {
    bool dead = shifted ? key->deadShifted : key->deadUnshifted;
    // A dead key on its own gives length 0 and is remembered for the next call. If another is
    // already pending, this one counts as an ordinary key, so two dead keys in a row give both of
    // their outputs and end the sequence.
    if (dead && (options & kUCKeyTranslateNoDeadKeysMask) == 0 && pending == nullptr) {
      *deadKeyState = deadKeyStateFor(keyCode, shifted);
      return noErr;
    }
    produced = shifted ? key->shifted : key->unshifted;
  }
  // A key after a dead key that composes with nothing gives both outputs.
  if (pending != nullptr) produced.insert(0, *pending);
  *deadKeyState = 0;
  // Output that does not fit is not cut short: nothing is written and the reported length stays 0.
  if (produced.size() > maxLength) return outputBufferTooSmall;
  std::copy(produced.begin(), produced.end(), output);
  *actualLength = produced.size();
  return noErr;
}

CFIndex convertToUtf8(std::u16string_view units, UInt8 lossByte, UInt8 *buffer,
                      CFIndex maxBufLen, CFIndex *usedBufLen) {
  size_t index = 0;
  size_t used = 0;
  // A negative size counts as no room. With a null buffer the room is ignored, so used grows to
  // the full size needed.
  size_t room = maxBufLen > 0 ? static_cast<size_t>(maxBufLen) : 0;
  while (index < units.size()) {
    uint32_t code = units[index];
    size_t width = 1;
    bool high = code >= 0xD800 && code <= 0xDBFF;
    if (high && index + 1 < units.size() && units[index + 1] >= 0xDC00 &&
        units[index + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[index + 1] - 0xDC00u);
      width = 2;
    }
    UInt8 bytes[4];
    size_t count = 0;
    if (width == 1 && code >= 0xD800 && code <= 0xDFFF) {
      // With no loss byte, conversion ends before the unpaired surrogate. Otherwise that one byte
      // takes its place and the unit counts as converted.
      if (lossByte == 0) break;
      bytes[count++] = lossByte;
    } else {
      count = encodeUtf8(code, bytes);
    }
    if (buffer != nullptr) {
      // Stops before a character that would be split. With three bytes of room, "a€" writes only
      // the a, because the euro sign needs three bytes and two are left: the result is 1 unit and
      // 1 byte used. used never exceeds room here, so the subtraction cannot wrap.
      if (count > room - used) break;
      std::memcpy(buffer + used, bytes, count);
    }
    used += count;
    index += width;
  }
  if (usedBufLen != nullptr) *usedBufLen = static_cast<CFIndex>(used);
  // A result smaller than the number of units passed in tells the caller that conversion stopped
  // early.
  return static_cast<CFIndex>(index);
}

}  // namespace compat_carbon
