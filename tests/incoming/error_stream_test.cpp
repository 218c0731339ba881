// Received text of any kind never makes the program write to its error
// stream: every character Unicode has, and megabytes of random bytes read
// as UTF-8, are measured and painted with not one message from Qt, and the
// characters of the scripts Qt would only shape through OpenType still show.
#include <QImage>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QtTest>

#include "incoming/incoming_view.h"

using tervane::incoming::IncomingView;

namespace {

QStringList messages;

void record(QtMsgType, const QMessageLogContext &, const QString &message) { messages << message; }

// Paints every page of the view, top to bottom.
void paintAll(IncomingView &view) {
  QScrollBar *v = view.verticalScrollBar();
  for (int top = 0;; top += v->pageStep()) {
    v->setValue(top);
    (void)view.viewport()->grab();
    if (top >= v->maximum())
      break;
  }
}

QImage picture(IncomingView &view) {
  return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class ErrorStreamTest : public QObject {
  Q_OBJECT

private slots:
  void init() {
    messages.clear();
    qInstallMessageHandler(record);
  }
  void cleanup() { qInstallMessageHandler(nullptr); }

  void everyCharacterIsDrawnWithoutAWord() {
    IncomingView view;
    view.resize(670, 1200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QString text;
    int inLine = 0;
    for (char32_t cp = 0x80; cp < 0x30000; ++cp) {
      if (cp >= 0xD800 && cp < 0xE000)
        continue;
      text += QString::fromUcs4(&cp, 1);
      if (++inLine == 64) {
        text += u'\n';
        inLine = 0;
      }
    }
    view.appendText(text);
    paintAll(view);
    messages.removeDuplicates();
    QCOMPARE(messages, QStringList());
  }

  void randomBytesAreDrawnWithoutAWord() {
    IncomingView view;
    view.resize(670, 1200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QRandomGenerator random(13);
    QByteArray bytes(2 << 20, Qt::Uninitialized);
    for (char &b : bytes)
      b = static_cast<char>(random.bounded(256));
    bytes.replace('\0', '\n'); // zero bytes never arrive
    view.appendText(QString::fromUtf8(bytes));
    paintAll(view);
    QCOMPARE(messages, QStringList());
  }

  void charactersShapedOnlyThroughOpenTypeStillShow() {
    // Syriac, Devanagari, Khmer and N'Ko letters: drawn as glyphs of a font
    // that has them, or as U+FFFD, never as nothing.
    for (const char32_t cp : {U'\u0710', U'\u0915', U'\u1780', U'\u07CA'}) {
      IncomingView blank, shown;
      for (IncomingView *v : {&blank, &shown}) {
        v->resize(200, 60);
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v));
      }
      shown.appendText(QString::fromUcs4(&cp, 1));
      QVERIFY2(shown.cursorRect(1).x() > shown.cursorRect(0).x(), "it takes room");
      QVERIFY2(picture(shown) != picture(blank), "it is drawn");
    }
    QCOMPARE(messages, QStringList());
  }
};

QTEST_MAIN(ErrorStreamTest)
#include "error_stream_test.moc"
