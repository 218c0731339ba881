// Tervane, a serial terminal: one window over one serial port component.
#include <memory>

#include <QApplication>

#include "port/serial_comm.h"
#include "window/main_window.h"
#include "window/signal_closer.h"

int main(int argc, char *argv[]) {
  // The program takes no command line, and neither does the toolkit: Qt
  // would take options such as -style, -qwindowtitle or -platform from it,
  // so it is given the program's name alone.
  char fallback[] = "tervane";
  int count = 1;
  char *name[] = {argc > 0 && argv[0] ? argv[0] : fallback, nullptr};
  QApplication app(count, name);

  tervane::window::MainWindow window(std::make_unique<tervane::port::SerialComm>());
  // A signal to end closes the window, as the user would.
  const tervane::window::SignalCloser closer([&window] { window.close(); });
  window.show();
  return QApplication::exec();
}
