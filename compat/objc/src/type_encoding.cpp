#include "type_encoding.h"

#include <cstring>

namespace tesk_objc {
namespace {

bool isQualifier(char c) {
  return c != '\0' && std::strchr("rnNoORVAj", c) != nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char *skipDigits(const char *p) {
  while (isDigit(*p)) ++p;
  return p;
}

const char *skipType(const char *p, int depth);

// A bracketed type: an array "[4i]", a structure "{name=ii}" or a union
// "(name=if)". Returns the character after the closing bracket, or null.
const char *skipBracketed(const char *p, char close, int depth) {
  ++p;
  if (close == ']') p = skipDigits(p);
  // A structure or union may name itself before '=' or carry only its name.
  if (close != ']') {
    const char *name = p;
    while (*name != '\0' && *name != '=' && *name != close) ++name;
    if (*name == '\0') return nullptr;
    p = (*name == '=') ? name + 1 : name;
  }
  while (*p != close) {
    if (*p == '\0') return nullptr;
    if (*p == '"') {  // a member name
      const char *end = std::strchr(p + 1, '"');
      if (end == nullptr) return nullptr;
      p = end + 1;
      continue;
    }
    p = skipType(p, depth + 1);
    if (p == nullptr) return nullptr;
  }
  return p + 1;
}

const char *skipType(const char *p, int depth) {
  // Deeply nested text is no type the compiler makes; stop rather than recurse.
  if (depth > 64) return nullptr;
  while (isQualifier(*p)) ++p;
  switch (*p) {
    case '\0':
      return nullptr;
    case '[':
      return skipBracketed(p, ']', depth);
    case '{':
      return skipBracketed(p, '}', depth);
    case '(':
      return skipBracketed(p, ')', depth);
    case '^':
      return skipType(p + 1, depth + 1);
    case 'b': {  // a bit field: 'b' and its width
      const char *end = skipDigits(p + 1);
      return end == p + 1 ? nullptr : end;
    }
    case '@':
      if (p[1] == '?') return p + 2;  // a block
      if (p[1] == '"') {              // an object of a named class
        const char *end = std::strchr(p + 2, '"');
        return end == nullptr ? nullptr : end + 1;
      }
      return p + 1;
    default:
      if (isDigit(*p)) return nullptr;
      return p + 1;
  }
}

}  // namespace

std::size_t firstTypeLength(const char *encoding) {
  if (encoding == nullptr) return 0;
  const char *end = skipType(encoding, 0);
  return end == nullptr ? 0 : static_cast<std::size_t>(end - encoding);
}

}  // namespace tesk_objc
