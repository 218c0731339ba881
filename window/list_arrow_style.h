// The desktop's style with a narrower arrow in the drop-down lists: at the
// style's own arrow width the longest flow-control item, "Both HW&XOn/Off",
// would be cut off in a list 1500 twips wide, and at 120 twips (8 pixels at
// 96 dpi) its last letter keeps a clear gap to the arrow at every DPI. The
// arrow keeps its look; the text field takes the room it gives up.
#pragma once

#include <QProxyStyle>

namespace tervane::window {

class NarrowListArrowStyle : public QProxyStyle {
public:
  explicit NarrowListArrowStyle(int dpi);

  QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                       const QWidget *widget) const override;

private:
  int arrowWidth_;
};

} // namespace tervane::window
