// The look of the incoming area's scroll bars: the style's own, with a thumb
// and a frame drawn over it in colours taken between the palette's window
// and text colours, so both stand out from the groove on a light and on a
// dark palette. The lines are one device pixel wide at any scale: at a
// fractional scale factor the style's own frame lines fall between device
// pixels and vanish, so these are placed in device pixels.
#pragma once

#include <QProxyStyle>

namespace tervane::incoming {

class ScrollBarStyle : public QProxyStyle {
public:
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                          QPainter *painter, const QWidget *widget = nullptr) const override;
};

} // namespace tervane::incoming
