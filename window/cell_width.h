// How many cells of the incoming area's character grid a code point takes.
// The area draws every character on a fixed grid so that the position of any
// character follows from counting, never from measuring glyphs: printable
// ASCII takes one cell, East Asian wide characters and most emoji two,
// combining marks and other zero-width characters none, and control
// characters are shown as two-cell pictures (^A, or hex for C1 controls).
// Tabs depend on their column and are handled by the caller (tabStop).
#pragma once

#include <cstdint>

namespace tervane::window {

inline constexpr std::int64_t kTabWidth = 8;

// The column a tab at `column` moves to.
constexpr std::int64_t tabStop(std::int64_t column) { return (column / kTabWidth + 1) * kTabWidth; }

// C0 controls and DEL, drawn as ^@ .. ^_ and ^?.
constexpr bool isC0Control(char32_t cp) { return cp < 0x20 || cp == 0x7F; }
// C1 controls, drawn as their hex code.
constexpr bool isC1Control(char32_t cp) { return cp >= 0x80 && cp < 0xA0; }
constexpr bool isSurrogate(char32_t cp) { return cp >= 0xD800 && cp < 0xE000; }

int cellWidthSlow(char32_t cp);

// Cells of any code point but '\t' and '\n'.
inline int cellWidth(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F)
    return 1;
  return cellWidthSlow(cp);
}

} // namespace tervane::window
