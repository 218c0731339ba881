/*
 * Starts a log at a given or picked path and shows log failures in a message box that does not
 * block the caller.
 */
#include "window/log_menu.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

namespace tervane::window {

bool startLogToFile(link::SerialLink &link, QWidget *parent, std::optional<QString> chosen) {
  const QString path =
      chosen ? *chosen
             : QFileDialog::getSaveFileName(parent, QString::fromLatin1(kLogTitle), QString(),
                                            QString(), nullptr, QFileDialog::DontConfirmOverwrite);
  // Cancelling the dialog gives an empty path: nothing starts, and the result tells whether a log
  // is already running.
  if (path.isEmpty())
    return link.logging();
  if (auto failed = link.startLog(QFile::encodeName(path).toStdString()))
    showLogFailure(parent, *failed);
  return link.logging();
}

QMessageBox *showLogFailure(QWidget *parent, const link::LogError &error) {
  auto *box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kLogTitle),
                              QString::fromLocal8Bit(error.message), QMessageBox::Ok, parent);
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Returns at once; closing the box deletes it, so a caller must not use the pointer beyond that.
  box->open();
  return box;
}

bool reportLogFailure(link::SerialLink &link, QWidget *parent) {
  auto failed = link.takeLogFailure();
  if (failed)
    showLogFailure(parent, *failed);
  return failed.has_value();
}

} // namespace tervane::window
