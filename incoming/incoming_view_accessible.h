// The incoming area as assistive technology sees it: an editable, multi-line
// text whose characters, lines, caret and selection a screen reader can read
// and move through the accessibility bus, with the same positions (UTF-16
// units) as the view's own API; and what the view tells it as the text, the
// caret and the selection change.
//
// Every query works on the piece of text it is about (a character, a line,
// the words around an offset), never on the whole text, which may be
// hundreds of megabytes. A notification costs nothing while no assistive
// technology listens: the text it carries is only made then.
#pragma once

#include <QtGlobal>

#include <functional>

class QString;

namespace tervane::incoming {

class IncomingView;

// Tells Qt how to make an IncomingView's accessible interface, which it must
// know before it is first asked about a view; each view calls it as it is
// made, and the first call does it.
void installAccessibleInterface();

// Whether any assistive technology listens.
bool readersListen();
// The text at `at` on, given by `text`, came / went.
void announceInserted(IncomingView *view, qsizetype at, const std::function<QString()> &text);
void announceRemoved(IncomingView *view, qsizetype at, const std::function<QString()> &text);
// The caret went to pos; the selection is [from, to).
void announceCaret(IncomingView *view, qsizetype pos);
void announceSelection(IncomingView *view, qsizetype from, qsizetype to);
// All of the text may have changed.
void announceReset(IncomingView *view);

} // namespace tervane::incoming
