// Characters that the incoming area draws as plain glyphs, without Qt's
// text shaping.
//
// Qt shapes the scripts of South and South-East Asia and the Syriac, Thaana
// and N'Ko scripts only through a font's OpenType tables. For a font without
// them it writes "OpenType support missing for ..." to standard error, once
// for every font it falls back on, and draws nothing. Random bytes decoded
// as UTF-8 are full of such characters, and received text must neither write
// to the error stream nor vanish, so the line painter never hands them to
// the shaper: each is looked up as a glyph in a font that holds it (the
// view's own, else the first of the families the font database lists for
// that script) and drawn at the place its advance gives it; a character no
// font holds is drawn as U+FFFD. The painter draws such characters one at a
// time anyway, so nothing is lost that per-character drawing keeps.
#pragma once

#include <QFont>
#include <QRawFont>

#include <array>
#include <vector>

namespace tervane::incoming {

// Whether cp belongs to a script that Qt only shapes through OpenType.
bool drawnUnshaped(char32_t cp);

class UnshapedGlyphs {
public:
  UnshapedGlyphs() = default;
  explicit UnshapedGlyphs(const QFont &font);

  struct Glyph {
    QRawFont font; // invalid: draw U+FFFD instead
    quint32 index = 0;
    qreal advance = 0;
  };
  // The glyph for a character for which drawnUnshaped is true.
  Glyph glyph(char32_t cp) const;

private:
  QFont font_;
  QRawFont own_;
  // The fonts that claim each script, found on first use.
  mutable std::array<std::vector<QRawFont>, 16> byScript_{};
  mutable std::array<bool, 16> looked_{};
};

} // namespace tervane::incoming
