// tesk-keyboard-layout: prints, as one JSON line, what the keys of the current
// keyboard layout produce unshifted and shifted, with the identifiers of the
// current input sources, from a reading during which the sources did not change.
// It reads no arguments and no input and writes no messages; exit status 1
// means no stable reading was possible (or the line could not be written).
#include "exit_statuses.h"
#include "layout_reader.h"
#include "output.h"
#include "snapshot.h"

int main() {
  // An input source switch during a reading discards it; one more reading
  // follows at once.
  std::optional<KeyboardLayoutSnapshot> snapshot = readStableSnapshot();
  if (!snapshot) snapshot = readStableSnapshot();
  if (!snapshot) return exitNoSnapshot;

  std::string line = snapshotJson(*snapshot);
  line.push_back('\n');
  return writeStandardOutput(line) ? exitSnapshotWritten : exitNoSnapshot;
}
