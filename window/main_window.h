// frmMain, the program's only window: the settings lists, the status panel,
// the command line with its Send button and the incoming text area, laid out
// at the fixed places in twips that window/layout.h gives. It owns the state
// record, the serial link procedures and the timer, and routes its events to
// those procedures: first show (the load step), the three buttons, the
// component's OnComm, the timer's tick and the close; and in the command box,
// Up and Down (the commands sent) and its menu's console entries (one control
// character each), and in the incoming area's menu, "Log to File...".
// Nothing else is wired.
#pragma once

#include <array>
#include <memory>

#include <QWidget>

#include "link/serial_link.h"
#include "link/serial_state.h"
#include "port/comm_control.h"
#include "port/event_source.h"

class QAction;
class QLabel;
class QTimer;

namespace tervane::window {

class EventLoopBridge;
class WidgetControls;

class MainWindow : public QWidget {
  Q_OBJECT

public:
  // The window drives a component that the caller keeps alive for the
  // window's whole life (tests hand in a fake this way).
  MainWindow(port::CommControl &comm, port::EventSource &events, QWidget *parent = nullptr);

  // The window takes over a component that implements both interfaces, and
  // destroys it last. (No requires-clause: moc cannot parse <concepts>.)
  template <class Component>
  explicit MainWindow(std::unique_ptr<Component> component, QWidget *parent = nullptr)
      : MainWindow(Owned{*component, *component, std::move(component)}, parent) {}

  ~MainWindow() override;

  MainWindow(const MainWindow &) = delete;
  MainWindow &operator=(const MainWindow &) = delete;

protected:
  bool event(QEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

private:
  struct Owned {
    port::CommControl &comm;
    port::EventSource &events;
    std::unique_ptr<port::CommControl> owner;
  };
  MainWindow(Owned component, QWidget *parent);

  void createControls();
  // The status labels' accessible descriptions follow their texts, so that
  // a screen reader reads the port state, the line settings and the last
  // error under fixed names.
  void describeStatus();

  // Declared first so it is destroyed last, after everything that calls it.
  std::unique_ptr<port::CommControl> owner_;
  port::CommControl &comm_;
  port::EventSource &events_;
  link::SerialState state_;
  std::unique_ptr<WidgetControls> controls_;
  std::unique_ptr<link::SerialLink> link_;
  std::unique_ptr<EventLoopBridge> bridge_;
  QTimer *tmrMain_ = nullptr;
  QAction *logToFile_ = nullptr; // in the incoming area's menu; checked while the link logs
  std::array<QLabel *, 3> statusLabels_{};
  bool loaded_ = false;
};

} // namespace tervane::window
