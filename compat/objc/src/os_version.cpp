/*
 * Parses dotted version text in one forward pass, holding up to three numbers locally until no
 * check can fail.
 */
#include "os_version.h"

namespace tesk_objc {
namespace {

constexpr long largestPart = 999999;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one decimal number at *p and moves past it.
bool readPart(const char *&p, long &value) {
  if (!isDigit(*p)) return false;
  value = 0;
  while (isDigit(*p)) {
    value = value * 10 + (*p - '0');
    // Tested after every digit, so value never exceeds 9999999 and a long run of digits cannot
    // overflow it.
    if (value > largestPart) return false;
    ++p;
  }
  return true;
}

}  // namespace

bool parseVersionText(const char *text, VersionNumbers &out) {
  if (text == nullptr) return false;
  long parts[3] = {0, 0, 0};
  const char *p = text;
  int count = 0;
  while (true) {
    if (!readPart(p, parts[count])) return false;
    ++count;
    if (*p != '.') break;
    if (count == 3) return false;
    ++p;
  }
  if (isDigit(*p) || *p == '.') return false;
  out.major = parts[0];
  out.minor = parts[1];
  out.patch = parts[2];
  return true;
}

}  // namespace tesk_objc
