/*
 * Shifts the border between a combo box's text field and its arrow by correcting the base style's
 * rectangles for both.
 */
#include "window/list_arrow_style.h"

#include <QStyleOptionComplex>

#include "window/twips.h"

namespace tervane::window {

NarrowListArrowStyle::NarrowListArrowStyle(int dpi) : arrowWidth_(twipsToPixels(120, dpi)) {}

QRect NarrowListArrowStyle::subControlRect(ComplexControl control,
                                           const QStyleOptionComplex *option, SubControl sub,
                                           const QWidget *widget) const {
  const QRect base = QProxyStyle::subControlRect(control, option, sub, widget);
  if (control != CC_ComboBox || (sub != SC_ComboBoxArrow && sub != SC_ComboBoxEditField))
    return base;
  const QRect arrow = QProxyStyle::subControlRect(control, option, SC_ComboBoxArrow, widget);
  if (arrow.width() <= arrowWidth_ || option->direction != Qt::LeftToRight)
    return base;
  // With arrowWidth_ 8 and a base arrow of 20, gained is 12: the arrow's left edge and the field's
  // right edge both move right by 12, keeping their spacing.
  const int gained = arrow.width() - arrowWidth_;
  return sub == SC_ComboBoxArrow ? base.adjusted(gained, 0, 0, 0) : base.adjusted(0, 0, gained, 0);
}

} // namespace tervane::window
