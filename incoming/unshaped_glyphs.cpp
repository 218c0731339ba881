#include "incoming/unshaped_glyphs.h"

#include <QChar>
#include <QFontDatabase>
#include <QList>
#include <QPointF>
#include <QString>

#include <utility>

namespace tervane::incoming {

namespace {

// The slot of cp's script in UnshapedGlyphs::byScript_, and its writing
// system; -1 for the scripts Qt shapes without OpenType.
int slotOf(char32_t cp) {
  const QChar::Script script = QChar::script(cp);
  if (script >= QChar::Script_Syriac && script <= QChar::Script_Sinhala)
    return script - QChar::Script_Syriac;
  if (script == QChar::Script_Khmer)
    return 14;
  if (script == QChar::Script_Nko)
    return 15;
  return -1;
}

QFontDatabase::WritingSystem writingSystemOf(int slot) {
  if (slot == 14)
    return QFontDatabase::Khmer;
  if (slot == 15)
    return QFontDatabase::Nko;
  return static_cast<QFontDatabase::WritingSystem>(QFontDatabase::Syriac + slot);
}

bool holds(const QRawFont &font, char32_t cp) {
  return font.isValid() && font.supportsCharacter(cp);
}

} // namespace

bool drawnUnshaped(char32_t cp) { return cp >= 0x700 && slotOf(cp) >= 0; }

UnshapedGlyphs::UnshapedGlyphs(const QFont &font) : font_(font), own_(QRawFont::fromFont(font)) {}

UnshapedGlyphs::Glyph UnshapedGlyphs::glyph(char32_t cp) const {
  const int slot = slotOf(cp);
  const QRawFont *font = nullptr;
  if (holds(own_, cp)) {
    font = &own_;
  } else if (slot >= 0) {
    const auto k = static_cast<std::size_t>(slot);
    if (!looked_[k]) {
      // Asking the font database for a font of the script itself would
      // load each candidate for that script, and that is what writes the
      // message; a family loaded as such never is shaped or checked.
      for (const QString &family : QFontDatabase::families(writingSystemOf(slot))) {
        QFont candidate(font_);
        candidate.setFamilies({family});
        QRawFont raw = QRawFont::fromFont(candidate);
        if (raw.isValid())
          byScript_[k].push_back(std::move(raw));
      }
      looked_[k] = true;
    }
    for (const QRawFont &raw : byScript_[k]) {
      if (holds(raw, cp)) {
        font = &raw;
        break;
      }
    }
  }
  if (!font)
    return {};
  const QList<quint32> indexes = font->glyphIndexesForString(QString::fromUcs4(&cp, 1));
  if (indexes.isEmpty() || indexes.front() == 0)
    return {};
  const QList<QPointF> advances = font->advancesForGlyphIndexes(indexes);
  return {*font, indexes.front(), advances.isEmpty() ? 0 : advances.front().x()};
}

} // namespace tervane::incoming
