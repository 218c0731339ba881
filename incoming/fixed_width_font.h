// The monospaced face the incoming area is drawn in when "Fixed-Width Font"
// is on, and the hex view always: DejaVu Sans Mono, installed with the
// window's fonts, at the size of the font it replaces.
#pragma once

#include <QFont>
#include <QString>

namespace tervane::incoming {

inline QFont fixedWidthFont(const QFont &base) {
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setStyleHint(QFont::Monospace);
  if (base.pointSizeF() > 0)
    font.setPointSizeF(base.pointSizeF());
  else
    font.setPixelSize(base.pixelSize());
  font.setWeight(base.weight());
  return font;
}

} // namespace tervane::incoming
