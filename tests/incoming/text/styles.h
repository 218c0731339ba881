// Styles for the incoming tests: short ways to write one, and one as text
// for a failure message.
#pragma once

#include <QString>

#include "incoming/text/colour_codes.h"

namespace tervane::incoming::test {

inline Style fg(Colour c, bool bold = false) { return {c, {}, bold}; }
inline Style bg(Colour c) { return {{}, c, false}; }
inline Colour idx(int i) { return Colour::indexed(i); }

inline QString describe(const Style &s) {
  const auto colour = [](const Colour &c) {
    switch (c.kind) {
    case Colour::Kind::Default:
      return QStringLiteral("default");
    case Colour::Kind::Indexed:
      return QStringLiteral("#%1").arg(c.r);
    case Colour::Kind::Rgb:
      return QStringLiteral("rgb(%1,%2,%3)").arg(c.r).arg(c.g).arg(c.b);
    }
    return QString();
  };
  return QStringLiteral("text %1, background %2%3")
      .arg(colour(s.text), colour(s.background), s.bold ? QStringLiteral(", bold") : QString());
}

} // namespace tervane::incoming::test
