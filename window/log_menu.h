// "Log to File..." for the incoming area's context menu: the file dialog,
// then the link's log on the chosen file; and the warning that tells the user,
// once, that a log could not be opened or has stopped.
//
// The dialog does not ask before choosing an existing file: the log appends
// to it. The warning is opened window-modal and returns at once instead of
// running a loop of its own as QMessageBox::warning does: inside that loop
// the window's timer, whose tick raised the warning, would not fire again,
// and nothing received would be shown until the user answered. Its text is
// plain text, whatever the file's name holds.
#pragma once

#include <optional>

#include <QString>

#include "link/received_log.h"
#include "link/serial_link.h"

class QMessageBox;
class QWidget;

namespace tervane::window {

inline constexpr const char *kLogTitle = "Log to File";

// Asks for a file with the save dialog, or takes `chosen` without it (an
// empty one is a cancelled dialog), and starts the link's log on it. A file
// that cannot be opened is reported. Whether the link logs now: a cancelled
// dialog or a failed open leaves a running log running.
bool startLogToFile(link::SerialLink &link, QWidget *parent,
                    std::optional<QString> chosen = std::nullopt);

// The warning for `error`, open over `parent`; it deletes itself when closed.
QMessageBox *showLogFailure(QWidget *parent, const link::LogError &error);

// For the window after each tick: the failure that stopped the link's log,
// if there is one not yet shown, shown. Whether there was one.
bool reportLogFailure(link::SerialLink &link, QWidget *parent);

} // namespace tervane::window
