#include "window/port_list.h"

#include "port/device_path.h"
#include "port/port_description.h"
#include "window/shown_text.h"

namespace tervane::window {

PortList::PortList(QWidget *parent)
    : QComboBox(parent),
      describe_([](std::int16_t port) { return port::describePort(port::devicePathFor(port)); }) {}

void PortList::showPopup() {
  for (int i = 0; i < count(); ++i) {
    const std::int16_t port = portNumber(itemText(i));
    // The text names a device, a mapping and what the device says it is,
    // all from outside the program: shown as it is, never as markup.
    setItemData(i, port > 0 ? plainToolTip(describe_(port)) : QString(), Qt::ToolTipRole);
  }
  QComboBox::showPopup();
}

std::int16_t PortList::portNumber(const QString &item) {
  if (!item.startsWith(QLatin1String("COM")))
    return 0;
  bool ok = false;
  const int n = item.mid(3).toInt(&ok);
  return ok && n > 0 && n <= port::kPortCount && item.mid(3) == QString::number(n)
             ? static_cast<std::int16_t>(n)
             : 0;
}

} // namespace tervane::window
