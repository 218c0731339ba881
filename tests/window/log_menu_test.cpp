// "Log to File..." over the link with a fake component: the save dialog (its
// title, no question about an existing file), the log it starts, and the
// warnings for a file that cannot be opened and for a log that stopped,
// shown once, as plain text, without holding up the caller; and the entry in
// the window's incoming-area menu, whose check mark follows the log.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include "fakes/fake_comm.h"
#include "link/fake_controls.h"
#include "link/serial_link.h"
#include "window/log_menu.h"
#include "window/window_session.h"

using namespace tervane;
using window::reportLogFailure;
using window::startLogToFile;

namespace {

// Puts `path` in the dialog's name box as the user types it. The dialog's
// own selectFile leaves the box alone once the box has the focus, which it
// may have by the time a timer gets to the dialog, and the dialog then takes
// its folder for the answer.
void typeFileName(QFileDialog *dialog, const QString &path) {
  auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
  QVERIFY(name);
  name->setText(path);
}

struct Link {
  link::SerialState state;
  fakes::FakeComm comm;
  fakes::FakeControls controls;
  link::SerialLink serial{state, comm, controls};

  void receive(const std::string &text) {
    comm.received = text;
    serial.Tick();
  }
};

std::string contents(const QString &path) {
  std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

QList<QMessageBox *> boxes(QWidget &parent) { return parent.findChildren<QMessageBox *>(); }

// Runs `call`; false if a modal box had to be closed for it to come back
// (a box that runs a loop of its own, which would hold the window's tick).
template <class Call> bool returnsAtOnce(Call call) {
  bool inCall = true, held = false;
  QTimer patience;
  patience.setSingleShot(true);
  QObject::connect(&patience, &QTimer::timeout, [&] {
    if (QWidget *modal = QApplication::activeModalWidget(); modal && inCall) {
      held = true;
      modal->close();
    }
  });
  patience.start(500);
  call();
  inCall = false;
  return !held;
}

QString reason(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

} // namespace

class LogMenuTest : public QObject {
  Q_OBJECT

private slots:
  void theDialogChoosesAnExistingFileWithoutAskingAndTheLogAppends();
  void aCancelledDialogChangesNothing();
  void aFileThatCannotBeOpenedIsShownAsPlainText();
  void aStoppedLogIsShownOnceWithoutHoldingTheCaller();
  void theWindowsMenuEntryFollowsTheLog();
};

void LogMenuTest::theDialogChoosesAnExistingFileWithoutAskingAndTheLogAppends() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("board.log"));
  std::ofstream(QFile::encodeName(path).toStdString()) << "earlier\r\n";
  QWidget parent;
  parent.show();
  Link link;

  QString title;
  bool seen = false, confirms = true, saves = false, extraQuestion = false;
  QPointer<QFileDialog> dialog; // gone again when the call returns
  // Answers the dialog once it is up, as the user does: the name, then Save.
  QTimer answer;
  answer.setInterval(10);
  connect(&answer, &QTimer::timeout, this, [&] {
    if (!seen) {
      dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
      if (!dialog)
        return;
      seen = true;
      title = dialog->windowTitle();
      confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
      saves = dialog->acceptMode() == QFileDialog::AcceptSave;
      typeFileName(dialog, path);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
      return;
    }
    // Anything modal after the dialog is a question the log should not ask.
    if (QWidget *other = QApplication::activeModalWidget(); other && other != dialog.data()) {
      extraQuestion = true;
      other->close();
      if (dialog)
        QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    }
  });
  answer.start();
  const bool logging = startLogToFile(link.serial, &parent);
  answer.stop();

  QVERIFY(seen);
  QCOMPARE(title, QStringLiteral("Log to File"));
  QVERIFY(saves);
  QVERIFY(!confirms);
  QVERIFY(!extraQuestion);
  QVERIFY(logging);
  QVERIFY(link.serial.logging());
  link.receive("\x1b[32mready\x1b[0m\r\n");
  QCOMPARE(contents(path), std::string("earlier\r\n\x1b[32mready\x1b[0m\r\n"));
  QVERIFY(boxes(parent).isEmpty());
}

void LogMenuTest::aCancelledDialogChangesNothing() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("running.log"));
  QWidget parent;
  Link link;
  QVERIFY(!startLogToFile(link.serial, &parent, QString()));
  QVERIFY(!link.serial.logging());

  QVERIFY(startLogToFile(link.serial, &parent, path));
  QVERIFY2(startLogToFile(link.serial, &parent, QString()), "a cancel stopped the log");
  link.receive("still logged");
  QCOMPARE(contents(path), std::string("still logged"));
  QVERIFY(boxes(parent).isEmpty());
}

void LogMenuTest::aFileThatCannotBeOpenedIsShownAsPlainText() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QWidget parent;
  parent.show();
  Link link;
  const QString path = dir.filePath(QStringLiteral("<b>missing</b>/x.log"));
  bool logging = true;
  QVERIFY2(returnsAtOnce([&] { logging = startLogToFile(link.serial, &parent, path); }),
           "the warning held the caller until it was answered");
  QVERIFY(!logging);
  QVERIFY(!link.serial.logging());

  const QList<QMessageBox *> shown = boxes(parent);
  QCOMPARE(shown.size(), qsizetype{1});
  QMessageBox *box = shown.front();
  QVERIFY(box->isVisible());
  QCOMPARE(box->windowTitle(), QStringLiteral("Log to File"));
  QCOMPARE(box->icon(), QMessageBox::Warning);
  QCOMPARE(box->textFormat(), Qt::PlainText);
  QCOMPARE(box->text(),
           QStringLiteral("Cannot log to ") + path + QStringLiteral(": ") + reason(ENOENT));
  QPointer<QMessageBox> gone = box;
  box->button(QMessageBox::Ok)->click();
  QTRY_VERIFY(gone.isNull());
}

// The warning comes from the tick; the call must come back with the box up,
// or received text would wait behind it.
void LogMenuTest::aStoppedLogIsShownOnceWithoutHoldingTheCaller() {
  QWidget parent;
  parent.show();
  Link link;
  QVERIFY(startLogToFile(link.serial, &parent, QStringLiteral("/dev/full")));
  QVERIFY(!reportLogFailure(link.serial, &parent));
  link.receive("lost to the log, not to the area\r\n");
  QCOMPARE(link.controls.incoming, std::string("lost to the log, not to the area\n"));

  bool reported = false;
  QVERIFY2(returnsAtOnce([&] { reported = reportLogFailure(link.serial, &parent); }),
           "the warning held the caller until it was answered");
  QVERIFY(reported);
  const QList<QMessageBox *> shown = boxes(parent);
  QCOMPARE(shown.size(), qsizetype{1});
  QVERIFY(shown.front()->isVisible());
  QCOMPARE(shown.front()->windowModality(), Qt::WindowModal);
  QCOMPARE(shown.front()->textFormat(), Qt::PlainText);
  QCOMPARE(shown.front()->text(), QStringLiteral("Logging stopped: /dev/full: ") + reason(ENOSPC));
  QVERIFY(!link.serial.logging());

  link.receive("more\r\n");
  QVERIFY(!reportLogFailure(link.serial, &parent));
  QCOMPARE(boxes(parent).size(), qsizetype{1});
}

// Answers the next file dialog with `path` (or cancels it for an empty one),
// as the user does.
class DialogAnswer {
public:
  explicit DialogAnswer(QString path) : path_(std::move(path)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
      if (!dialog)
        return;
      timer_.stop();
      if (path_.isEmpty()) {
        QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        return;
      }
      typeFileName(dialog, path_);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    timer_.start();
  }

private:
  QString path_;
  QTimer timer_;
};

void LogMenuTest::theWindowsMenuEntryFollowsTheLog() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("window.log"));
  window::test::Session s;
  QVERIFY(s.show());
  s.open();
  const auto entry = [&] {
    const std::unique_ptr<QMenu> menu(s.incoming()->createContextMenu(nullptr));
    QAction *last = menu->actions().back();
    return last;
  };
  QAction *log = entry();
  QCOMPARE(log->text(), QStringLiteral("Log to File..."));
  QVERIFY(log->isCheckable());
  QVERIFY(!log->isChecked());

  {
    DialogAnswer answer{QString()};
    log->trigger(); // checks it, and the dialog is cancelled
  }
  QVERIFY(!entry()->isChecked());

  {
    DialogAnswer answer{path};
    log->trigger();
  }
  QVERIFY(entry()->isChecked());
  s.comm.received = "first\r\n";
  s.tick();
  QCOMPARE(contents(path), std::string("first\r\n"));
  QVERIFY(entry()->isChecked());

  log->trigger(); // unchecked: the log stops
  QVERIFY(!entry()->isChecked());
  s.comm.received = "not logged\r\n";
  s.tick();
  QCOMPARE(contents(path), std::string("first\r\n"));

  // A log whose write fails: after the tick the warning is up, once, and the
  // mark has gone.
  {
    DialogAnswer answer{QStringLiteral("/dev/full")};
    log->trigger();
  }
  QVERIFY(entry()->isChecked());
  s.comm.received = "lost\r\n";
  s.tick();
  QVERIFY(!entry()->isChecked());
  QCOMPARE(boxes(s.window).size(), qsizetype{1});
  QCOMPARE(boxes(s.window).front()->text(),
           QStringLiteral("Logging stopped: /dev/full: ") + reason(ENOSPC));
  s.tick();
  QCOMPARE(boxes(s.window).size(), qsizetype{1});
}

QTEST_MAIN(LogMenuTest)
#include "log_menu_test.moc"
