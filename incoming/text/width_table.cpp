/*
 * Sorts out which characters take no width and turns a caller's measuring function into stored
 * widths, low code points in the constructor and the rest in widthSlow.
 */
#include "incoming/text/width_table.h"

#include <QChar>

#include <algorithm>
#include <utility>

namespace tervane::incoming {

bool isZeroWidth(char32_t cp) {
  if (cp < 0x300)
    return cp == 0xAD;
  if (isSurrogate(cp))
    return false;
  if (cp >= 0x1160 && cp <= 0x11FF) // Hangul medial vowels and final consonants join the syllable
    return true;
  switch (QChar::category(cp)) {
  case QChar::Mark_NonSpacing:
  case QChar::Mark_Enclosing:
  case QChar::Other_Format:
    return true;
  default:
    return false;
  }
}

WidthTable::WidthTable(Measure measure) : measure_(std::move(measure)) {
  for (char32_t cp = 0; cp < kDirect; ++cp)
    direct_[cp] = cp == '\t' || cp == '\n' || isZeroWidth(cp) ? 0 : std::max(0, measure_(cp));
  // Must follow the loop, which sets the space's width: 512 units put stops 4096 apart. The floor
  // of 1 keeps tabStop from dividing by zero.
  tab_ = std::max<std::int64_t>(1, std::int64_t{kTabSpaces} * direct_[' ']);
}

int WidthTable::widthSlow(char32_t cp) const {
  const auto it = cache_.find(cp);
  if (it != cache_.end())
    return it->second;
  const int w = isZeroWidth(cp) ? 0 : std::max(0, measure_(cp));
  cache_.emplace(cp, w);
  return w;
}

} // namespace tervane::incoming
