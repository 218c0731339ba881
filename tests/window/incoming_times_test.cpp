// The adapter carries the read times with the text into the incoming area,
// also while the text goes in a slice at a time: each line gets the time of
// the read that brought its first byte, wherever the slices cut.
#include <QtTest>

#include <string>
#include <vector>

#include "incoming/incoming_view.h"
#include "window/widget_controls.h"

using tervane::incoming::IncomingView;
using tervane::port::ReadTime;
using tervane::window::ControlWidgets;
using tervane::window::kAppendSlice;
using tervane::window::WidgetControls;

class IncomingTimesTest : public QObject {
  Q_OBJECT

private slots:
  void timesGoWithTheirLinesAcrossSlices() {
    IncomingView view;
    ControlWidgets widgets;
    widgets.incoming = &view;
    WidgetControls controls(widgets);
    // Lines of 1000 bytes, a read for each 700 bytes: most lines begin in
    // the read before the one that brings most of them.
    const std::size_t kLine = 1000;
    const std::size_t kRead = 700;
    std::string text;
    while (text.size() < 3 * kAppendSlice)
      text += std::string(kLine - 1, 'x') + '\n';
    std::vector<ReadTime> times;
    for (std::size_t at = 0; at < text.size(); at += kRead)
      times.push_back({at, static_cast<std::int64_t>(1000 + at / kRead)});
    controls.timeIncoming(times);
    controls.appendIncoming(text);
    QVERIFY(controls.pendingIncoming() > 0);
    // Text that comes meanwhile, with its own times, goes in after it.
    const ReadTime later[] = {{0, 99'999}};
    controls.timeIncoming(later);
    controls.appendIncoming("last\n");
    QTRY_COMPARE(controls.pendingIncoming(), std::size_t{0});
    const std::int64_t lines = static_cast<std::int64_t>(text.size() / kLine);
    QCOMPARE(view.document().lineTimes().size(), lines + 1);
    for (std::int64_t line = 0; line < lines; ++line)
      QCOMPARE(view.document().lineTime(line),
               static_cast<std::int64_t>(1000 + std::size_t(line) * kLine / kRead));
    QCOMPARE(view.document().lineTime(lines), 99'999);
  }
};

QTEST_MAIN(IncomingTimesTest)
#include "incoming_times_test.moc"
