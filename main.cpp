// Tervane, a serial terminal: one window over one serial port component.
#include <memory>

#include <QApplication>

#include "port/termios_comm.h"
#include "window/main_window.h"
#include "window/signal_closer.h"

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);

  tervane::window::MainWindow window(std::make_unique<tervane::port::TermiosComm>());
  // A signal to end closes the window, as the user would.
  const tervane::window::SignalCloser closer([&window] { window.close(); });
  window.show();
  return QApplication::exec();
}
