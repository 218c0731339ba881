#include "window/cell_width.h"

#include <QChar>

#include <algorithm>
#include <array>

namespace tervane::window {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Code points that take two cells, after the East Asian Width property
// (Wide and Fullwidth) in the coarse form terminals use, plus the emoji
// blocks that render wide.
constexpr std::array<Range, 17> kWide{{
    {0x1100, 0x115F},
    {0x2329, 0x232A},
    {0x2E80, 0x303E},
    {0x3041, 0x33FF},
    {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},
    {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF},
    {0x1F900, 0x1F9FF},
    {0x20000, 0x3FFFD},
}};

bool isWide(char32_t cp) {
  const auto it = std::upper_bound(kWide.begin(), kWide.end(), cp,
                                   [](char32_t c, const Range &r) { return c < r.first; });
  return it != kWide.begin() && cp <= std::prev(it)->last;
}

} // namespace

int cellWidthSlow(char32_t cp) {
  if (isC0Control(cp) || isC1Control(cp))
    return 2;
  if (cp < 0x300)
    return cp == 0xAD ? 0 : 1;
  if (isSurrogate(cp))
    return 1; // a lone half of a pair, drawn as U+FFFD
  switch (QChar::category(cp)) {
  case QChar::Mark_NonSpacing:
  case QChar::Mark_Enclosing:
  case QChar::Other_Format:
    return 0;
  default:
    break;
  }
  if (cp >= 0x1160 && cp <= 0x11FF) // Hangul medial vowels and final consonants join the syllable
    return 0;
  return isWide(cp) ? 2 : 1;
}

} // namespace tervane::window
