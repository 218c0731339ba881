#include "incoming/save_as.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>

#include <cerrno>
#include <cstring>

#include "incoming/incoming_view.h"
#include "incoming/text/timed_text.h"

namespace tervane::incoming {

namespace {

// Each turn of the event loop writes for about this long, in steps of a few
// chunks, so that the window answers within it.
constexpr qint64 kSliceMs = 8;
constexpr std::size_t kStepBytes = std::size_t{1} << 18;
// A save still going after this long shows its progress.
constexpr int kShowProgressMs = 400;
constexpr int kProgressSteps = 1000;

} // namespace

SaveJob::SaveJob(IncomingView *view, qsizetype from, qsizetype to, const QString &path,
                 TextSaver::Write write, bool raw)
    : QObject(view), view_(view),
      saver_(view->document().store(), raw ? 0 : from, raw ? view->document().rawSize() : to,
             QFile::encodeName(path).toStdString(), std::move(write),
             raw ? &view->document() : nullptr) {
  // With the times shown, each line is saved after its time, as Copy gives it
  // (the raw bytes are only what came).
  if (!raw && view->showsTimes())
    saver_.prefixLines([document = &view->document(), clock = LineClock()](std::int64_t line) {
      return linePrefix(*document, line, clock);
    });
  // Received text after the range changes nothing; anything else that
  // changes the text before its end would make the file a mix.
  connect(view, &IncomingView::contentsChanged, this,
          [this, to](qsizetype position, qsizetype, qsizetype) {
            if (position < to && saver_.state() == TextSaver::State::More) {
              saver_.cancel();
              end();
              showSaveFailure(view_->window(),
                              SaveError{0, "Cannot save to " + saver_.target() +
                                               ": the text changed while it was being saved"});
            }
          });
  progress_ = new QProgressDialog(QStringLiteral("Saving %1...").arg(path),
                                  QStringLiteral("Cancel"), 0, kProgressSteps,
                                  view->window()); // deleted in end() or with the window
  progress_->setWindowTitle(QString::fromLatin1(kSaveTitle));
  progress_->setWindowModality(Qt::WindowModal);
  progress_->setMinimumDuration(kShowProgressMs);
  progress_->setAutoReset(false);
  progress_->setAutoClose(false);
  progress_->setValue(0);
  connect(progress_, &QProgressDialog::canceled, this, &SaveJob::cancel);
  timer_.setInterval(0);
  connect(&timer_, &QTimer::timeout, this, &SaveJob::slice);
  timer_.start();
}

SaveJob::~SaveJob() {
  if (progress_)
    progress_->deleteLater();
}

void SaveJob::cancel() {
  if (saver_.state() != TextSaver::State::More)
    return;
  saver_.cancel();
  end();
}

void SaveJob::slice() {
  QElapsedTimer clock;
  clock.start();
  TextSaver::State state = saver_.state();
  while (state == TextSaver::State::More && clock.elapsed() < kSliceMs)
    state = saver_.step(kStepBytes);
  if (state == TextSaver::State::More) {
    if (progress_ && saver_.total() > 0)
      progress_->setValue(static_cast<int>(saver_.done() * kProgressSteps / saver_.total()));
    return;
  }
  if (state == TextSaver::State::Failed && saver_.error())
    showSaveFailure(view_->window(), *saver_.error());
  end();
}

void SaveJob::end() {
  timer_.stop();
  if (progress_) {
    progress_->blockSignals(true); // closing it is no cancel
    progress_->close();
    progress_->deleteLater();
  }
  emit finished(saver_.state());
  deleteLater();
}

SaveJob *saveViewAs(IncomingView *view, std::optional<QString> chosen, TextSaver::Write write) {
  QString type = QString::fromLatin1(kSaveTextFilter);
  const QString path =
      chosen ? *chosen
             : QFileDialog::getSaveFileName(
                   view->window(), QString::fromLatin1(kSaveTitle), QString(),
                   type + QStringLiteral(";;") + QString::fromLatin1(kSaveRawFilter), &type);
  if (path.isEmpty())
    return nullptr;
  if (type == QString::fromLatin1(kSaveRawFilter))
    return saveViewRawAs(view, path, std::move(write));
  const bool part = view->hasSelection();
  return new SaveJob(view, part ? view->selectionStart() : 0,
                     part ? view->selectionEnd() : view->length(), path,
                     std::move(write)); // owned by the view
}

SaveJob *saveViewRawAs(IncomingView *view, const QString &path, TextSaver::Write write) {
  // Anything that changes the text before its end changes the bytes saved.
  return new SaveJob(view, 0, view->length(), path, std::move(write), true); // owned by the view
}

QMessageBox *showSaveFailure(QWidget *parent, const SaveError &error) {
  auto *box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kSaveTitle),
                              QString::fromLocal8Bit(error.message), QMessageBox::Ok, parent);
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  return box;
}

} // namespace tervane::incoming
