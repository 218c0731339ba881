// Save As in the incoming area, offscreen: Ctrl+S opens the save dialog and
// the file holds the text as shown (the selection when there is one, colour
// codes left out unless shown); a failed save says so, naming the file and
// the reason, as plain text; a save cancelled from its progress, or whose
// text changes under it, leaves the old file and nothing beside it. The
// window goes on receiving meanwhile.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "incoming/incoming_view.h"
#include "incoming/save_as.h"

using tervane::incoming::IncomingView;
using tervane::incoming::SaveJob;
using tervane::incoming::saveViewAs;
using tervane::incoming::TextSaver;

namespace {

QByteArray contents(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList entries(const QTemporaryDir &dir) {
  return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Waits for the job to end; the state it ended in.
TextSaver::State finish(SaveJob *job) {
  QSignalSpy done(job, &SaveJob::finished);
  if (!done.wait(10000))
    return TextSaver::State::More;
  return done.front().front().value<TextSaver::State>();
}

// A disk slow enough that a save takes many turns of the event loop: a
// millisecond for each 16 KiB it takes, whatever the size of the writes.
ssize_t slowWrite(int fd, const void *data, std::size_t size) {
  ::usleep(static_cast<useconds_t>(1000 * (size / (std::size_t{16} << 10) + 1)));
  return ::write(fd, data, size);
}

} // namespace

class SaveAsTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString file() const { return dir_.filePath(QStringLiteral("board.txt")); }
  void writeOld() {
    QFile old(file());
    QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write("the old file\n");
  }

private slots:
  void initTestCase() { qRegisterMetaType<TextSaver::State>(); }
  void init() {
    for (const QString &name : entries(dir_))
      QFile::remove(dir_.filePath(name));
  }

  void ctrlSSavesAllOrTheSelectionAsShown() {
    IncomingView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.appendUtf8("\x1b[31mred\x1b[0m line é\nnext 😀\nlast");
    writeOld();
    QString title;
    bool asked = false;
    QTimer answer; // the name, then Save, then Yes to replacing the old file
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, this, [&] {
      QWidget *modal = QApplication::activeModalWidget();
      if (auto *question = qobject_cast<QMessageBox *>(modal)) {
        asked = true;
        question->button(QMessageBox::Yes)->click();
        return;
      }
      auto *dialog = qobject_cast<QFileDialog *>(modal);
      if (!dialog || !title.isEmpty())
        return;
      title = dialog->windowTitle();
      dialog->selectFile(file());
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    answer.start();
    QTest::keyClick(&view, Qt::Key_S, Qt::ControlModifier);
    answer.stop();
    QCOMPARE(title, QStringLiteral("Save As"));
    QVERIFY(asked); // replacing a file is asked about
    SaveJob *job = view.findChild<SaveJob *>();
    QVERIFY(job);
    QCOMPARE(finish(job), TextSaver::State::Done);
    QCOMPARE(contents(file()), QByteArray("red line é\nnext 😀\nlast"));

    view.setSelection(4, 14); // "line é\nnex"
    QCOMPARE(finish(saveViewAs(&view, file())), TextSaver::State::Done);
    QCOMPARE(contents(file()), QByteArray("line é\nnex"));

    view.setShowColourCodes(true);
    view.selectAll();
    QCOMPARE(finish(saveViewAs(&view, file())), TextSaver::State::Done);
    QCOMPARE(contents(file()), QByteArray("\x1b[31mred\x1b[0m line é\nnext 😀\nlast"));
    QCOMPARE(entries(dir_), QStringList{"board.txt"});
    QVERIFY(!saveViewAs(&view, QString())); // a cancelled dialog saves nothing
  }

  void aFailedSaveSaysWhyAsPlainText() {
    QWidget window;
    auto *view = new IncomingView(&window); // owned by the window
    window.show();
    view->appendUtf8("some text\n");
    writeOld();
    QCOMPARE(finish(saveViewAs(view, file(),
                               [](int, const void *, std::size_t) -> ssize_t {
                                 errno = ENOSPC;
                                 return -1;
                               })),
             TextSaver::State::Failed);
    const QList<QMessageBox *> boxes = window.findChildren<QMessageBox *>();
    QCOMPARE(boxes.size(), qsizetype{1});
    QCOMPARE(boxes.front()->windowTitle(), QStringLiteral("Save As"));
    QCOMPARE(boxes.front()->textFormat(), Qt::PlainText);
    QCOMPARE(boxes.front()->text(), QStringLiteral("Cannot save to ") + file() +
                                        QStringLiteral(": ") +
                                        QString::fromLocal8Bit(std::strerror(ENOSPC)));
    QCOMPARE(contents(file()), QByteArray("the old file\n"));
    QCOMPARE(entries(dir_), QStringList{"board.txt"});
  }

  // A long save: received text keeps coming in while it runs, and the
  // progress's Cancel, or an edit of the text being saved, stops it.
  void aLongSaveCanBeCancelledAndStopsWhenItsTextChanges() {
    QWidget window;
    auto *view = new IncomingView(&window); // owned by the window
    window.show();
    view->appendUtf8(std::string(std::size_t{4} << 20, 'x')); // 256 ms of that disk
    writeOld();
    for (const bool byCancel : {true, false}) {
      SaveJob *job = saveViewAs(view, file(), slowWrite);
      QTimer::singleShot(50, view, [&] {
        view->appendUtf8("arrives meanwhile");
        if (byCancel) {
          QProgressDialog *progress = window.findChild<QProgressDialog *>();
          QPushButton *cancel = progress ? progress->findChild<QPushButton *>() : nullptr;
          QVERIFY(cancel);
          QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
          cancel->click();
        } else {
          view->replaceRange(10, 11, u"y");
        }
      });
      QCOMPARE(finish(job), TextSaver::State::Cancelled);
      QVERIFY(view->text().endsWith(QStringLiteral("arrives meanwhile")));
      QCOMPARE(contents(file()), QByteArray("the old file\n"));
      QCOMPARE(entries(dir_), QStringList{"board.txt"});
      const QList<QMessageBox *> boxes = window.findChildren<QMessageBox *>();
      QCOMPARE(boxes.size(), qsizetype{byCancel ? 0 : 1}); // a cancel asks for no message
      if (!byCancel)
        QVERIFY(boxes.front()->text().endsWith(
            QStringLiteral(": the text changed while it was being saved")));
    }
  }
};

QTEST_MAIN(SaveAsTest)
#include "save_as_test.moc"
