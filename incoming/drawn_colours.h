// The colours the incoming area draws in: what a colour code's colour stands
// for (the 256-colour table of xterm, 24-bit colours as they are), made
// readable on the palette, and the one mix of two colours that the area's
// looks are made of (the readable adjustment, the scroll bars' thumb and
// frame).
//
// readableColour picks a colour near the one asked for that reads on the
// background, so a log coloured for a dark terminal still reads on a light
// palette and the other way round.
#pragma once

#include <QColor>

#include <utility>

#include "incoming/text/colour_codes.h"

class QPalette;

namespace tervane::incoming {

// The colour an index of the 256-colour table stands for.
QColor tableColour(int index);
// The colour c stands for, or fallback for the default.
QColor toQColor(Colour c, const QColor &fallback);
// The colour t of the way from a to b (0: a, 1: b), channel by channel.
QColor mix(const QColor &a, const QColor &b, double t);
// The contrast ratio of two colours, 1 to 21, as WCAG counts it.
double contrastRatio(const QColor &a, const QColor &b);
// fg, or the nearest colour to it (towards black or white) that has a
// contrast ratio of at least 4.5 to bg.
QColor readableColour(const QColor &fg, const QColor &bg);
// The colours a style is drawn in on a palette: text, and background
// (invalid for the palette's own).
std::pair<QColor, QColor> drawnColours(const Style &style, const QPalette &palette);

} // namespace tervane::incoming
