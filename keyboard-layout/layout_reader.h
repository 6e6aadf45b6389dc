// Reading the current input sources and translating the key table through the
// current layout: the program's only use of Text Input Source services,
// UCKeyTranslate and Core Foundation.
#pragma once

#include "platform.h"
#include "snapshot.h"

#include <optional>
#include <string>

// One reading attempt: the snapshot, or nothing when the current keyboard input
// source or keyboard layout input source changed while it was being read.
std::optional<KeyboardLayoutSnapshot> readStableSnapshot();

// A source's kTISPropertyInputSourceID as text; nothing for no source or a
// source without an identifier.
std::optional<std::string> inputSourceId(TISInputSourceRef source);

// What one key produces in one modifier state (event modifiers shifted right by
// 8), with dead keys switched off; nothing when the translation fails or
// produces no characters.
std::optional<std::string> translatedCharacter(const UCKeyboardLayout *layout,
                                               UInt16 keyCode, UInt32 modifiers);
