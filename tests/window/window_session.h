// The main window over a fake serial port component, driven as a user drives
// it: show() runs the load step, then the timer is stopped so that each test
// decides when a tick happens.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "fake_component.h"
#include "incoming/incoming_view.h"
#include "window/main_window.h"

namespace tervane::window::test {

using incoming::IncomingView;

struct Session {
  FakeComponent comm;
  MainWindow window{comm, comm};

  template <class W = QWidget> W *get(const char *name) {
    W *widget = window.findChild<W *>(QString::fromLatin1(name));
    if (!widget)
      qFatal("no control %s", name);
    return widget;
  }
  QTimer *timer() { return get<QTimer>("tmrMain"); }
  IncomingView *incoming() { return get<IncomingView>("mmoSerialIncoming"); }
  QLabel *label(const char *name) { return get<QLabel>(name); }

  bool show() {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
      return false;
    timer()->stop();
    return true;
  }
  void tick() { QMetaObject::invokeMethod(timer(), "timeout"); }
  void click(const char *button) { QTest::mouseClick(get<QPushButton>(button), Qt::LeftButton); }
  void choose(const char *list, const QString &item) {
    QComboBox *box = get<QComboBox>(list);
    const int index = box->findText(item, Qt::MatchExactly);
    if (index < 0)
      qFatal("%s has no item %s", list, qPrintable(item));
    box->setCurrentIndex(index);
  }
  void open() { click("btnConnect"); }
};

} // namespace tervane::window::test
