// The incoming area as assistive technology sees it: an editable, multi-line
// text whose characters, lines, caret and selection a screen reader can read
// and move through the accessibility bus, with the same positions (UTF-16
// units) as the view's own API.
//
// Every query works on the piece of text it is about (a character, a line,
// the words around an offset), never on the whole text, which may be
// hundreds of megabytes.
#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace tervane::incoming {

// The factory Qt asks for an IncomingView's accessible interface;
// IncomingView installs it once, when the first view is made.
QAccessibleInterface *incomingViewAccessible(const QString &className, QObject *object);

} // namespace tervane::incoming
