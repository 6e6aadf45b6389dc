// The physical keys whose characters the snapshot reports: each key's name as a
// UI Events KeyboardEvent code value and the macOS virtual key code that
// UCKeyTranslate takes for it. The order is the order of translation only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct DomKeyCode {
  std::string_view name;
  uint16_t keyCode;
};

inline constexpr std::array<DomKeyCode, 51> domKeyCodes{{
    {"KeyA", 0x00},         {"KeyS", 0x01},         {"KeyD", 0x02},
    {"KeyF", 0x03},         {"KeyH", 0x04},         {"KeyG", 0x05},
    {"KeyZ", 0x06},         {"KeyX", 0x07},         {"KeyC", 0x08},
    {"KeyV", 0x09},         {"KeyB", 0x0B},         {"KeyQ", 0x0C},
    {"KeyW", 0x0D},         {"KeyE", 0x0E},         {"KeyR", 0x0F},
    {"KeyY", 0x10},         {"KeyT", 0x11},         {"Digit1", 0x12},
    {"Digit2", 0x13},       {"Digit3", 0x14},       {"Digit4", 0x15},
    {"Digit6", 0x16},       {"Digit5", 0x17},       {"Equal", 0x18},
    {"Digit9", 0x19},       {"Digit7", 0x1A},       {"Minus", 0x1B},
    {"Digit8", 0x1C},       {"Digit0", 0x1D},       {"BracketRight", 0x1E},
    {"KeyO", 0x1F},         {"KeyU", 0x20},         {"BracketLeft", 0x21},
    {"KeyI", 0x22},         {"KeyP", 0x23},         {"KeyL", 0x25},
    {"KeyJ", 0x26},         {"Quote", 0x27},        {"KeyK", 0x28},
    {"Semicolon", 0x29},    {"Backslash", 0x2A},    {"Comma", 0x2B},
    {"Slash", 0x2C},        {"KeyN", 0x2D},         {"KeyM", 0x2E},
    {"Period", 0x2F},       {"Space", 0x31},        {"Backquote", 0x32},
    {"IntlBackslash", 0x0A}, {"IntlYen", 0x5D},     {"IntlRo", 0x5E},
}};
