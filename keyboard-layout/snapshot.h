// The records of one stable reading and the pure decisions about them: the
// stability rule and the JSON text the program prints.
#pragma once

#include <optional>
#include <string>
#include <vector>

// What one key produces; a value is absent when its translation failed or
// produced no characters.
struct KeyCharacters {
  std::optional<std::string> unmodified;  // UTF-8
  std::optional<std::string> shifted;     // UTF-8
};

struct KeyEntry {
  std::string name;  // the key's KeyboardEvent code value, "KeyA"
  KeyCharacters characters;
};

struct KeyboardLayoutSnapshot {
  std::optional<std::string> inputSourceId;
  std::optional<std::string> layoutSourceId;
  // One entry per key of the key table when the layout data could be read,
  // empty otherwise. Names are unique.
  std::vector<KeyEntry> keyCharacters;
};

// Whether two readings of a source identifier agree: both absent, or both
// present with the same text.
bool sameIdentifier(const std::optional<std::string> &first,
                    const std::optional<std::string> &second);

// The compact JSON text of a snapshot, without the line feed.
std::string snapshotJson(const KeyboardLayoutSnapshot &snapshot);
