// Test controls: set by a unit test through compat/libproc_testing.h, or by the
// environment for a test build of a program.
#include <charconv>
#include <cstdlib>

#include "compat/libproc_testing.h"
#include "controls.h"

namespace compat_libproc_testing {
namespace {

// Succeeds only if the whole text is one number: "12" passes, while "12x", " 12" and empty text do
// not. On failure value may already hold the digits read, so use it only after true.
template <typename Number>
bool number(std::string_view text, Number &value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

void applyWord(std::string_view word, Controls &controls) {
  if (word == "list-fails") {
    controls.listingFails = true;
  } else if (word == "kept-ends") {
    controls.closedSocketsKeepEnds = true;
  } else if (word.starts_with("vanish=")) {
    int pid = 0;
    if (number(word.substr(7), pid)) controls.vanished.push_back(pid);
  } else if (word.starts_with("footprint=")) {
    // For "footprint=42:1000", rest is "42:1000" and colon is 2, giving pid 42 and 1000 bytes.
    // Unless both halves parse, nothing is added.
    std::string_view rest = word.substr(10);
    size_t colon = rest.find(':');
    int pid = 0;
    uint64_t bytes = 0;
    if (colon != std::string_view::npos && number(rest.substr(0, colon), pid) &&
        number(rest.substr(colon + 1), bytes))
      controls.footprints.emplace_back(pid, bytes);
  }
}

struct State {
  bool loaded = false;
  Controls controls;
  CallCounts counts;
};

// The first access through any function loads the environment; loaded then stays true, so later
// accesses keep what setControls stored.
State &state() {
  static State instance;
  if (!instance.loaded) {
    instance.loaded = true;
    if (const char *text = std::getenv("TESK_COMPAT_LIBPROC_CONTROLS"))
      instance.controls = parseControls(text);
  }
  return instance;
}

}  // namespace

Controls parseControls(std::string_view text) {
  Controls controls;
  while (!text.empty()) {
    size_t comma = text.find(',');
    applyWord(text.substr(0, comma), controls);
    // The last word has no comma, so the whole text is dropped; npos + 1 would wrap to 0 and the
    // loop would never end.
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
  }
  return controls;
}

// state() reads the environment before the assignment, which then replaces those controls whole;
// the call counts are kept.
void setControls(const Controls &controls) { state().controls = controls; }

CallCounts callCounts() { return state().counts; }

void resetCallCounts() { state().counts = CallCounts{}; }

}  // namespace compat_libproc_testing

namespace compat_libproc {

using compat_libproc_testing::state;

void noteCall(Call call) {
  compat_libproc_testing::CallCounts &counts = state().counts;
  switch (call) {
    case Call::listpids: ++counts.listpids; break;
    case Call::listallpids: ++counts.listallpids; break;
    case Call::pidinfo: ++counts.pidinfo; break;
    case Call::pidfdinfo: ++counts.pidfdinfo; break;
    case Call::pidRusage: ++counts.pidRusage; break;
  }
}

bool listingFails() { return state().controls.listingFails; }

bool processVanished(int pid) {
  for (int vanished : state().controls.vanished)
    if (vanished == pid) return true;
  return false;
}

bool closedSocketsKeepEnds() { return state().controls.closedSocketsKeepEnds; }

// The first entry for a pid wins: with 7:100 before 7:200, pid 7 gets 100. An override of 0 bytes
// still counts as one, unlike nullopt.
std::optional<uint64_t> footprintOverride(int pid) {
  for (const auto &[listed, bytes] : state().controls.footprints)
    if (listed == pid) return bytes;
  return std::nullopt;
}

}  // namespace compat_libproc
