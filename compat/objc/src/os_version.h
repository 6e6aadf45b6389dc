// Reading a system version text ("27.1", "6.1.0-18-amd64") into its numbers.
#pragma once

namespace tesk_objc {

struct VersionNumbers {
  long major = 0;
  long minor = 0;
  long patch = 0;
};

// Reads "major[.minor[.patch]]", optionally followed by text that does not
// begin with a digit or a dot (a kernel release's "-18-amd64"). Missing parts
// are 0. Returns false, leaving `out` alone, for anything else, and for a
// number above 999999.
bool parseVersionText(const char *text, VersionNumbers &out);

}  // namespace tesk_objc
