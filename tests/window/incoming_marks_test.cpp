// The adapter's marks: a mark given while received text is still waiting to
// go into the incoming area a slice at a time goes in after all of it, in
// order, and a gap's mark that ends while it waits is amended where it is.
#include <QApplication>
#include <QClipboard>
#include <QtTest>

#include <string>

#include "incoming/incoming_view.h"
#include "window/widget_controls.h"

using tervane::incoming::IncomingView;
using tervane::window::ControlWidgets;
using tervane::window::kAppendSlice;
using tervane::window::WidgetControls;

namespace {

QString copiedAll(IncomingView &view) {
  view.selectAll();
  view.copy();
  return QApplication::clipboard()->text();
}

} // namespace

class IncomingMarksTest : public QObject {
  Q_OBJECT

private slots:
  void aMarkFollowsTextPendingInSlices() {
    IncomingView view;
    ControlWidgets widgets;
    widgets.incoming = &view;
    WidgetControls controls(widgets);
    const std::string big(3 * kAppendSlice + 17, 'x');
    controls.appendIncoming(big);
    QVERIFY(controls.pendingIncoming() > 0); // the rest waits for the event loop
    controls.markIncoming("COM3 disconnected 12:03:04.123");
    controls.appendIncoming("after\n");
    controls.amendLastMark("COM3 disconnected 12:03:04.123, open again 12:03:05.456");
    QTRY_COMPARE(controls.pendingIncoming(), std::size_t{0});
    QTRY_COMPARE(view.length(), qsizetype(big.size() + 6));
    QCOMPARE(view.document().connectionMarks().size(), 1u);
    QCOMPARE(view.document().connectionMarks().position(0), qsizetype(big.size()));
    QCOMPARE(
        copiedAll(view),
        QString::fromStdString(big) +
            QStringLiteral("\nCOM3 disconnected 12:03:04.123, open again 12:03:05.456\nafter\n"));
  }

  void aMarkWithNothingPendingGoesInAtOnce() {
    IncomingView view;
    ControlWidgets widgets;
    widgets.incoming = &view;
    WidgetControls controls(widgets);
    controls.appendIncoming("hello\n");
    controls.markIncoming("COM3 closed at 12:03:09.001");
    QCOMPARE(view.document().connectionMarks().size(), 1u);
    controls.amendLastMark("COM3 closed at 12:03:09.002");
    QCOMPARE(copiedAll(view), QStringLiteral("hello\nCOM3 closed at 12:03:09.002\n"));
  }
};

QTEST_MAIN(IncomingMarksTest)
#include "incoming_marks_test.moc"
