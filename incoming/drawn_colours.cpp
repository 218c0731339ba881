/*
 * Turns the colours a style asks for into the ones painted on a given palette. drawnColours
 * resolves each through toQColor, which sends table indexes to tableColour, then passes the text
 * colour to readableColour, which mixes it towards black or white until contrastRatio is high
 * enough. The functions work from their arguments alone, so none has to be called before another.
 */
#include "incoming/drawn_colours.h"

#include <QPalette>

#include <algorithm>
#include <array>
#include <cmath>

namespace tervane::incoming {

namespace {

// Undoes the sRGB curve on each channel before weighting, since the contrast formula is defined on
// linear light. The weights add up to 1, so black gives 0 and white 1.
double luminance(const QColor &c) {
  const auto channel = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

QColor tableColour(int index) {
  // The first sixteen as xterm draws them; then a 6x6x6 cube and 24 greys.
  static constexpr std::array<QRgb, 16> kBasic = {
      0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
      0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
  index = std::clamp(index, 0, 255);
  if (index < 16)
    return QColor(kBasic[static_cast<std::size_t>(index)]);
  if (index < 232) {
    const auto level = [](int v) { return v == 0 ? 0 : 55 + 40 * v; };
    // Reads the rest as three base-6 digits, red first: index 208 leaves 192, digits 5, 2 and 0,
    // which is the colour 255, 135, 0.
    const int i = index - 16;
    return QColor(level(i / 36), level(i / 6 % 6), level(i % 6));
  }
  const int grey = 8 + 10 * (index - 232);
  return QColor(grey, grey, grey);
}

QColor toQColor(Colour c, const QColor &fallback) {
  switch (c.kind) {
  case Colour::Kind::Indexed:
    return tableColour(c.r);
  case Colour::Kind::Rgb:
    return QColor(c.r, c.g, c.b);
  case Colour::Kind::Default:
    break;
  }
  return fallback;
}

QColor mix(const QColor &a, const QColor &b, double t) {
  const auto m = [t](double x, double y) { return x + (y - x) * t; };
  return QColor::fromRgbF(static_cast<float>(m(a.redF(), b.redF())),
                          static_cast<float>(m(a.greenF(), b.greenF())),
                          static_cast<float>(m(a.blueF(), b.blueF())));
}

double contrastRatio(const QColor &a, const QColor &b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableColour(const QColor &fg, const QColor &bg) {
  constexpr double kEnough = 4.5;
  if (contrastRatio(fg, bg) >= kEnough)
    return fg;
  // Towards whichever end of the scale is further from the background;
  // one of them always reaches the ratio.
  const QColor end = luminance(bg) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
  // Twentieths of the way, stopping at the first that passes, keep the result close to the colour
  // asked for.
  for (int step = 1; step <= 20; ++step) {
    const QColor c = mix(fg, end, step / 20.0);
    if (contrastRatio(c, bg) >= kEnough)
      return c;
  }
  return end;
}

std::pair<QColor, QColor> drawnColours(const Style &style, const QPalette &palette) {
  const QColor text = palette.color(QPalette::Text);
  const QColor base = palette.color(QPalette::Base);
  const QColor back =
      style.background.kind == Colour::Kind::Default ? QColor() : toQColor(style.background, base);
  // Plain text on the plain background keeps the palette's own pair, with no contrast adjustment.
  if (style.text.kind == Colour::Kind::Default && !back.isValid())
    return {text, back};
  // Text without a background of its own lands on base, so its contrast is measured against that.
  return {readableColour(toQColor(style.text, text), back.isValid() ? back : base), back};
}

} // namespace tervane::incoming
