// The window under a dark desktop palette: every label and frame caption,
// drawn on the window's own background, stays readable (a contrast of at least 4.5:1 by
// relative luminance), except the error label, which keeps its pure red or
// pure green. Checked on the rendered window, so that a light colour painted
// by a style sheet would show, with the palette set before the window is
// made and while it is open (a theme switched at run time).
//
// With TERVANE_SHOT_DIR set, the rendered windows are saved there.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <QtTest>

#include "window/main_window.h"
#include "window_session.h"

using tervane::port::PortError;
using tervane::window::MainWindow;
using tervane::window::test::Session;

namespace {

QPalette darkPalette() {
  QPalette p;
  const QColor window(0x2b, 0x2b, 0x2b), text(0xe0, 0xe0, 0xe0);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
  p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
  p.setColor(QPalette::Mid, QColor(0x60, 0x60, 0x60));
  p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, QColor(0x3d, 0x6f, 0xa8));
  p.setColor(QPalette::HighlightedText, Qt::white);
  return p;
}

double channel(int c) {
  const double v = c / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(QRgb c) {
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colours drawn in a label's box: the most frequent one is the
// background, the one that stands out most from it is the text's.
struct Drawn {
  QRgb background = 0, ink = 0;
};

Drawn drawnIn(const QImage &image, const QRect &box) {
  QHash<QRgb, int> counts;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x)
      ++counts[image.pixel(x, y) & RGB_MASK];
  Drawn d;
  int most = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) {
      most = it.value();
      d.background = it.key();
    }
  double best = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (const double c = contrast(it.key(), d.background); c > best) {
      best = c;
      d.ink = it.key();
    }
  return d;
}

using Setup = std::function<void(Session &)>;

} // namespace

Q_DECLARE_METATYPE(Setup)

class PaletteTest : public QObject {
  Q_OBJECT

private slots:
  void cleanup() { QApplication::setPalette(QPalette()); }
  void labelsReadable_data();
  void labelsReadable();
};

void PaletteTest::labelsReadable_data() {
  QTest::addColumn<bool>("paletteFirst");
  QTest::addColumn<Setup>("setup");
  QTest::addColumn<QColor>("errorColour");

  const Setup noError = [](Session &) {};
  const Setup openFails = [](Session &s) {
    s.comm.failNth("SetPortOpen(true)", 0, PortError{ENOENT, "No such file or directory"});
    QTest::mouseClick(s.window.findChild<QPushButton *>(QStringLiteral("btnConnect")),
                      Qt::LeftButton);
  };
  QTest::newRow("dark from the start, no errors") << true << noError << QColor(0, 255, 0);
  QTest::newRow("dark from the start, an error") << true << openFails << QColor(255, 0, 0);
  QTest::newRow("switched to dark while open, no errors") << false << noError << QColor(0, 255, 0);
  QTest::newRow("switched to dark while open, an error") << false << openFails << QColor(255, 0, 0);
}

void PaletteTest::labelsReadable() {
  QFETCH(bool, paletteFirst);
  QFETCH(Setup, setup);
  QFETCH(QColor, errorColour);

  const QPalette dark = darkPalette();
  if (paletteFirst)
    QApplication::setPalette(dark);
  Session s;
  QVERIFY(s.show());
  if (!paletteFirst) {
    QApplication::setPalette(dark);
    QCoreApplication::processEvents(); // the change reaches the widgets
  }
  setup(s);
  s.tick();

  const QImage image = s.window.grab().toImage();
  if (const QString dir = qEnvironmentVariable("TERVANE_SHOT_DIR"); !dir.isEmpty())
    image.save(dir + QStringLiteral("/dark-%1.png").arg(QTest::currentDataTag()).replace(' ', '-'));
  const double ratio = image.devicePixelRatio();

  const QList<QLabel *> labels = s.window.findChildren<QLabel *>();
  QCOMPARE(labels.size(), 13);
  for (QLabel *label : labels) {
    QVERIFY2(!label->text().isEmpty(), qPrintable(label->objectName()));
    const QRect box(label->mapTo(&s.window, QPoint(0, 0)) * ratio, label->size() * ratio);
    const Drawn drawn = drawnIn(image, box);
    const QString what = QStringLiteral("%1 \"%2\": ink %3 on %4")
                             .arg(label->objectName(), label->text(), QColor(drawn.ink).name(),
                                  QColor(drawn.background).name());
    // Labels draw on the window itself, in the palette's window colour.
    QVERIFY2(drawn.background == (dark.color(QPalette::Window).rgb() & RGB_MASK), qPrintable(what));
    if (label->objectName() == "lblSerialLastError") {
      QCOMPARE(label->palette().color(QPalette::WindowText), errorColour);
      QVERIFY2(drawn.ink == (errorColour.rgb() & RGB_MASK), qPrintable(what));
    } else {
      QVERIFY2(contrast(label->palette().color(QPalette::WindowText).rgb(), drawn.background) >=
                   4.5,
               qPrintable(what));
      QVERIFY2(contrast(drawn.ink, drawn.background) >= 4.5, qPrintable(what));
    }
  }

  // The frames' captions, drawn on their own background on the frame line.
  for (QGroupBox *frame : s.window.findChildren<QGroupBox *>()) {
    QStyleOptionGroupBox opt;
    opt.initFrom(frame);
    opt.text = frame->title();
    opt.lineWidth = 1;
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect title =
        frame->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, frame);
    const QRect box(frame->mapTo(&s.window, title.topLeft()) * ratio, title.size() * ratio);
    const Drawn drawn = drawnIn(image, box);
    const QString what = QStringLiteral("%1 \"%2\": ink %3 on %4")
                             .arg(frame->objectName(), frame->title(), QColor(drawn.ink).name(),
                                  QColor(drawn.background).name());
    QVERIFY2(drawn.background == (dark.color(QPalette::Window).rgb() & RGB_MASK), qPrintable(what));
    QVERIFY2(contrast(drawn.ink, drawn.background) >= 4.5, qPrintable(what));
  }
}

QTEST_MAIN(PaletteTest)
#include "palette_test.moc"
