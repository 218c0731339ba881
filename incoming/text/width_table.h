// How wide each character of the incoming area is drawn, in fixed-point
// units of 1/64 pixel, so that the place of any character on its line is a
// sum of integers the text store can keep per chunk and add up exactly.
//
// A table is built from a measuring function, normally the advances of the
// view's font as the line painter draws each character (drawnWidths in
// incoming/line_painter.h); this part knows no font, so the store and its
// tests need nothing of Qt but its core. Code points below 256 are measured once into a flat
// array, the rest on first use into a cache, so a lookup never lays out text.
// Some characters are drawn differently from their glyph, and are measured
// as drawn: control characters as their pictures (^A, ^?, or the hex code of
// a C1 control) with room for the box around them, a received byte that
// was not UTF-8 (common/received_bytes.h) as its boxed hex pair, any other
// lone half of a surrogate pair as U+FFFD. Combining marks and other zero-width characters
// are drawn on the character before them and take no width of their own.
// Tabs move to the next multiple of eight spaces (tabStop); a line break
// ends the line and is never measured.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>

namespace tervane::incoming {

inline constexpr int kUnitsPerPixel = 64;
inline constexpr int kTabSpaces = 8;

// C0 controls and DEL, drawn as ^@ .. ^_ and ^?.
constexpr bool isC0Control(char32_t cp) { return cp < 0x20 || cp == 0x7F; }
// C1 controls, drawn as their hex code.
constexpr bool isC1Control(char32_t cp) { return cp >= 0x80 && cp < 0xA0; }
constexpr bool isSurrogate(char32_t cp) { return cp >= 0xD800 && cp < 0xE000; }
// Characters drawn on the one before them: combining marks, format
// characters, the soft hyphen, and the Hangul jamo that join a syllable.
bool isZeroWidth(char32_t cp);

class WidthTable {
public:
  // Width in units of any code point but '\t' and '\n'. Only called for
  // characters that are not zero-width; must return at least 0.
  using Measure = std::function<int(char32_t)>;

  explicit WidthTable(Measure measure);

  // Units of any code point but '\t' and '\n'.
  int width(char32_t cp) const {
    if (cp < kDirect)
      return direct_[cp];
    return widthSlow(cp);
  }
  // The width of a byte of plain ASCII text.
  int asciiWidth(unsigned char byte) const { return direct_[byte]; }
  // Where a tab at x moves to: tab stops are eight spaces apart, at least
  // one unit.
  std::int64_t tabStop(std::int64_t x) const { return (x / tab_ + 1) * tab_; }

private:
  static constexpr char32_t kDirect = 256;
  int widthSlow(char32_t cp) const;

  Measure measure_;
  std::array<int, kDirect> direct_{};
  std::int64_t tab_ = 1;
  mutable std::unordered_map<char32_t, int> cache_; // measured on first use
};

} // namespace tervane::incoming
