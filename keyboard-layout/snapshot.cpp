/*
 * Compares optional identifiers and drives a JsonWriter to print a snapshot. Identifiers come
 * first, then keyCharacters, which is written even when there are no keys, with keys in vector
 * order.
 */
#include "snapshot.h"

#include "json_writer.h"

bool sameIdentifier(const std::optional<std::string> &first,
                    const std::optional<std::string> &second) {
  if (first.has_value() != second.has_value()) return false;
  // Presence already matches here, so both are dereferenced only when both hold text.
  return !first.has_value() || *first == *second;
}

namespace {

// A member whose value is absent is left out rather than written as null.
void optionalMember(JsonWriter &json, std::string_view name,
                    const std::optional<std::string> &value) {
  if (!value) return;
  json.name(name);
  json.string(*value);
}

}  // namespace

std::string snapshotJson(const KeyboardLayoutSnapshot &snapshot) {
  JsonWriter json;
  json.beginObject();
  optionalMember(json, "inputSourceId", snapshot.inputSourceId);
  optionalMember(json, "layoutSourceId", snapshot.layoutSourceId);
  json.name("keyCharacters");
  json.beginObject();
  for (const KeyEntry &key : snapshot.keyCharacters) {
    json.name(key.name);
    // A key with neither value still gets its entry, as an empty object.
    json.beginObject();
    optionalMember(json, "unmodified", key.characters.unmodified);
    optionalMember(json, "shifted", key.characters.shifted);
    json.endObject();
  }
  json.endObject();
  json.endObject();
  return json.take();
}
