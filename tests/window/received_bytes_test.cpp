// Every byte the device sent, kept: bytes of every value and random ones
// through the receive buffer (zero bytes dropped, the rest decoded) and the
// line-break folder into the incoming area, then saved with "Raw bytes as
// received" from the Save As dialog, give a file equal byte for byte to
// what was sent; saved as text and copied, a byte that was not UTF-8 is
// U+FFFD; drawn, it is a boxed hex pair, apart from a control picture and
// from a U+FFFD that came as such.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <random>
#include <string>

#include "incoming/incoming_view.h"
#include "incoming/line_painter.h"
#include "incoming/save_as.h"
#include "link/line_break_folder.h"
#include "port/receive_buffer.h"

using tervane::incoming::IncomingView;
using tervane::incoming::SaveJob;
using tervane::incoming::TextSaver;
using namespace tervane;

namespace {

QByteArray contents(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TextSaver::State finish(SaveJob *job) {
  if (!job)
    return TextSaver::State::Failed;
  QSignalSpy done(job, &SaveJob::finished);
  if (!done.wait(20000))
    return TextSaver::State::More;
  return done.front().front().value<TextSaver::State>();
}

// Bytes as a device sends them, read in pieces of random size and taken
// at random ticks, the way the component and the link hand them on.
void receive(IncomingView &view, const std::string &sent, std::mt19937 &random) {
  port::ReceiveBuffer buffer(std::size_t{32} << 20);
  link::LineBreakFolder folder;
  for (std::size_t at = 0; at < sent.size();) {
    const std::size_t n = std::min<std::size_t>(1 + random() % 3000, sent.size() - at);
    buffer.add(std::string_view(sent).substr(at, n), true);
    at += n;
    if (random() % 3 == 0 || at == sent.size())
      view.appendUtf8(folder.fold(buffer.take(0)));
  }
}

QImage drawn(IncomingView &view, std::string_view text) {
  view.clear();
  view.appendUtf8(text);
  view.clearFocus();
  return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class ReceivedBytesTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

private slots:
  void initTestCase() { qRegisterMetaType<TextSaver::State>(); }

  void aRawSaveGivesBackEveryByteThatCame() {
    std::mt19937 random(2026);
    std::string sent;
    for (int b = 0; b < 256; ++b)
      sent += static_cast<char>(b);
    for (int i = 0; i < 400000; ++i) // line ends of every kind fall among them
      sent += static_cast<char>(random() % 4 == 0 ? 'a' + random() % 26 : random() % 256);
    sent += "\r\n\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD end\r";
    std::string expected;
    for (const char c : sent)
      if (c != '\0')
        expected += c; // zero bytes are dropped by the component

    IncomingView view;
    view.resize(500, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    receive(view, sent, random);
    QCOMPARE(view.document().rawSize(), static_cast<std::int64_t>(expected.size()));

    // Through the dialog, with the second file type chosen.
    const QString rawPath = dir_.filePath(QStringLiteral("raw.bin"));
    QString types;
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, this, [&] {
      auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
      if (!dialog || !types.isEmpty())
        return;
      types = dialog->nameFilters().join(QStringLiteral(";;"));
      dialog->selectNameFilter(QString::fromLatin1(incoming::kSaveRawFilter));
      dialog->selectFile(rawPath);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    answer.start();
    QTest::keyClick(&view, Qt::Key_S, Qt::ControlModifier);
    answer.stop();
    QCOMPARE(types, QStringLiteral("Text as shown (*);;Raw bytes as received (*)"));
    QCOMPARE(finish(view.findChild<SaveJob *>()), TextSaver::State::Done);
    const QByteArray raw = contents(rawPath);
    QCOMPARE(raw.size(), qsizetype(expected.size()));
    QVERIFY2(raw.toStdString() == expected, "the raw file differs from what was sent");

    // As text, the same history is UTF-8 throughout, each byte that was
    // not UTF-8 a U+FFFD: as the area shows it and Copy gives it.
    const QString textPath = dir_.filePath(QStringLiteral("text.txt"));
    QCOMPARE(finish(incoming::saveViewAs(&view, textPath)), TextSaver::State::Done);
    const QByteArray text = contents(textPath);
    QCOMPARE(QString::fromUtf8(text).toUtf8(), text); // valid UTF-8
    QVERIFY(QString::fromUtf8(text) == view.text());
    QVERIFY(view.text().count(QChar(0xFFFD)) > 1000);
  }

  void copyGivesTheReplacementCharacter() {
    IncomingView view;
    view.appendUtf8("caf\xED\xB3\xA9 ok");
    view.selectAll();
    view.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("caf\uFFFD ok"));
    QCOMPARE(view.text(), QStringLiteral("caf\uFFFD ok"));
  }

  // Drawn in a thin box of the text's colour, as wide as the width table
  // says; unlike the control picture of U+0085 ("85" too) and U+FFFD.
  void aByteThatWasNotUtf8IsDrawnAsABoxedHexPair() {
    IncomingView view;
    view.resize(300, 80);
    QPalette p = view.palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
      p.setColor(g, QPalette::Base, Qt::white);
      p.setColor(g, QPalette::Text, Qt::black);
      p.setColor(g, QPalette::PlaceholderText, Qt::red);
    }
    view.setPalette(p);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    const QImage escaped = drawn(view, "\xED\xB2\x85");
    const std::int64_t width = view.document().store().xOf(1);
    QCOMPARE(width, std::int64_t{view.document().store().widths().width(0xDC85)});
    QCOMPARE(incoming::rawBytePicture(0xDC85), QStringLiteral("85"));
    const QImage control = drawn(view, "\xC2\x85");
    const QImage replacement = drawn(view, "\xEF\xBF\xBD");
    QVERIFY(escaped != control);
    QVERIFY(escaped != replacement);

    // The box: the left column of ink runs down most of the line, black.
    const int lineHeight = view.cursorRect(0).height();
    int left = -1;
    for (int x = 0; x < escaped.width() && left < 0; ++x)
      for (int y = 0; y < lineHeight + 8 && y < escaped.height(); ++y)
        if (escaped.pixelColor(x, y) != QColor(Qt::white)) {
          left = x;
          break;
        }
    QVERIFY(left >= 0);
    int inked = 0;
    for (int y = 0; y < escaped.height(); ++y)
      inked += escaped.pixelColor(left, y).lightness() < 128;
    QVERIFY2(inked >= lineHeight / 2,
             qPrintable(QStringLiteral("%1 of %2").arg(inked).arg(lineHeight)));
  }
};

QTEST_MAIN(ReceivedBytesTest)
#include "received_bytes_test.moc"
