/*
 * Measures characters for a font and stores the results as whole units. forFont supplies the
 * measuring function, which picks the text or glyph whose advance counts for a code point. The
 * constructor runs it over the low code points, and widthSlow calls it on a cache miss, so both
 * the font metrics and the glyph finder live on inside the table.
 */
#include "incoming/width_table.h"

#include "incoming/unshaped_glyphs.h"

#include <QChar>
#include <QFontMetricsF>
#include <QString>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace tervane::incoming {

namespace {

// Room left and right of a control character's picture, for its box.
constexpr qreal kPicturePadding = 2;

// Rounds to the nearest unit, so 7.3 pixels (467.2) become 467; a negative advance becomes 0.
int toUnits(qreal pixels) {
  return std::max(0, static_cast<int>(std::lround(pixels * kUnitsPerPixel)));
}

} // namespace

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

// Adding 0x40 turns 0x03 into 'C', giving "^C". DEL would land outside ASCII that way, so it gets
// '?' by itself. Other code points become upper-case hex, 0x9B as "9B".
QString controlPicture(char32_t cp) {
  if (isC0Control(cp))
    return QStringLiteral("^") + QChar(cp == 0x7F ? u'?' : char16_t(cp + 0x40));
  return QString::number(uint(cp), 16).toUpper();
}

WidthTable::WidthTable(Measure measure) : measure_(std::move(measure)) {
  for (char32_t cp = 0; cp < kDirect; ++cp)
    direct_[cp] = cp == '\t' || cp == '\n' || isZeroWidth(cp) ? 0 : std::max(0, measure_(cp));
  tab_ = std::max<std::int64_t>(1, std::int64_t{kTabSpaces} * direct_[' ']);
}

int WidthTable::widthSlow(char32_t cp) const {
  const auto it = cache_.find(cp);
  if (it != cache_.end())
    return it->second;
  // Zero-width characters must not reach measure_, whose contract leaves them out.
  const int w = isZeroWidth(cp) ? 0 : std::max(0, measure_(cp));
  cache_.emplace(cp, w);
  return w;
}

WidthTable WidthTable::forFont(const QFont &font) {
  auto unshaped = std::make_shared<UnshapedGlyphs>(font);
  // std::function needs a copyable callable; through the shared pointer, copies use one glyph
  // finder and the fonts it has already looked up.
  return WidthTable([metrics = QFontMetricsF(font), unshaped](char32_t cp) {
    if (drawnUnshaped(cp)) { // measured as drawn, never shaped (see unshaped_glyphs.h)
      const UnshapedGlyphs::Glyph glyph = unshaped->glyph(cp);
      return toUnits(glyph.font.isValid() ? glyph.advance
                                          : metrics.horizontalAdvance(QChar(0xFFFD)));
    }
    // The padding on both sides adds 4 pixels, or 256 units, to the picture's advance.
    if (isC0Control(cp) || isC1Control(cp))
      return toUnits(metrics.horizontalAdvance(controlPicture(cp)) + 2 * kPicturePadding);
    if (isSurrogate(cp)) // a lone half of a pair, drawn as the replacement character
      return toUnits(metrics.horizontalAdvance(QChar(0xFFFD)));
    return toUnits(metrics.horizontalAdvance(QString::fromUcs4(&cp, 1)));
  });
}

} // namespace tervane::incoming
