// The Port list: a list whose items ("COM1" to "COM16") each carry a tooltip
// naming the device behind the port and what is there ("/dev/ttyUSB0: FTDI
// FT232R USB UART, serial A1B2C3D4", "/dev/ttyACM0: not present").
//
// Adapters come and go while the program runs, so the tooltips are read
// afresh each time the list opens, just before its items are shown, and never
// otherwise. Reading them opens no device (port/port_description.h). What
// they say comes from outside the program and is shown as plain text
// (window/shown_text.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QComboBox>

namespace tervane::window {

class PortList : public QComboBox {
  Q_OBJECT

public:
  // The text for a port number; tests hand in their own.
  using Describer = std::function<std::string(std::int16_t port)>;

  explicit PortList(QWidget *parent = nullptr);

  void setDescriber(Describer describer) { describe_ = std::move(describer); }

  void showPopup() override;

  // The port number an item names, "COM7" being 7; 0 for any other text.
  static std::int16_t portNumber(const QString &item);

private:
  Describer describe_;
};

} // namespace tervane::window
