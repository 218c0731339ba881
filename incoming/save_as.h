// "Save As..." and Ctrl+S in the incoming area: the save dialog, then the
// selection, or all of the text when nothing is selected, written as shown
// (colour codes left out unless they are shown) by a TextSaver in slices on
// the event loop, so that the window goes on receiving and answering while
// a long history is saved. A save that takes more than a moment shows its
// progress and can be cancelled; a failure is said in a message that names
// the file and the reason, as plain text. The message and the progress are
// window-modal and return at once, as the log's warning does.
//
// A save whose text changes under it (an edit, Clear, "Show escape codes")
// stops and says so; text that arrives after the saved range goes on
// arriving.
//
// The dialog's second file type, "Raw bytes as received", saves the whole
// history as the bytes the device sent (raw_bytes.h), whatever is selected.
#pragma once

#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "incoming/text/text_saver.h"

class QMessageBox;
class QProgressDialog;
class QWidget;

namespace tervane::incoming {

class IncomingView;

inline constexpr const char *kSaveTitle = "Save As";
inline constexpr const char *kSaveTextFilter = "Text as shown (*)";
inline constexpr const char *kSaveRawFilter = "Raw bytes as received (*)";

class SaveJob : public QObject {
  Q_OBJECT

public:
  // Starts saving [from, to) of the view's text to `path`; the job belongs
  // to the view and deletes itself once finished.
  // With `raw`, the bytes as they came instead, all of them.
  SaveJob(IncomingView *view, qsizetype from, qsizetype to, const QString &path,
          TextSaver::Write write = {}, bool raw = false);
  ~SaveJob() override;

  TextSaver::State state() const { return saver_.state(); }
  void cancel();

signals:
  // Done, failed (the message is up) or cancelled.
  void finished(tervane::incoming::TextSaver::State state);

private:
  void slice();
  void end();

  IncomingView *view_;
  TextSaver saver_;
  QTimer timer_;
  QPointer<QProgressDialog> progress_;
};

// Asks for a file with the save dialog, or takes `chosen` without it (an
// empty one is a cancelled dialog), and starts the save: the job, or null
// when nothing is saved.
SaveJob *saveViewAs(IncomingView *view, std::optional<QString> chosen = std::nullopt,
                    TextSaver::Write write = {});
// Starts saving the bytes as they came to `path`: the job.
SaveJob *saveViewRawAs(IncomingView *view, const QString &path, TextSaver::Write write = {});

// The warning for `error`, open over `parent`; it deletes itself when closed.
QMessageBox *showSaveFailure(QWidget *parent, const SaveError &error);

} // namespace tervane::incoming
