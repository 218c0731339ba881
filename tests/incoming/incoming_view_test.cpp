// The incoming area used as a user and the serial link use it: appending
// after typed text, the caret and selection, keys, mouse, clipboard, the
// context menu, characters of every width, and a line far too long to lay
// out whole.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "incoming/incoming_view.h"

using tervane::incoming::IncomingView;
using tervane::incoming::Style;
using tervane::incoming::TextStore;

namespace {

// The text as it arrived, colour codes included.
QString heldText(const IncomingView &view) {
  return QString::fromStdU16String(view.document().heldText());
}

// A shown view with the keyboard focus, of a size like the window's.
struct Shown {
  IncomingView view;
  explicit Shown(const QString &text = {}) {
    view.resize(670, 246);
    view.appendText(text);
    view.show();
    view.activateWindow();
    view.setFocus();
    if (!QTest::qWaitForWindowExposed(&view))
      qFatal("view not exposed");
  }
};

int pixelsOf(const QImage &image, QColor colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      n += image.pixelColor(x, y) == colour;
  return n;
}

QImage viewportImage(IncomingView &view) {
  return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

using Keys = std::function<void(QWidget *)>;
void key(QWidget *w, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
  QTest::keyClick(w, k, m);
}

struct EditCase {
  const char *name;
  const char *text;
  qsizetype caret;
  Keys keys;
  const char *expectText;
  qsizetype expectAnchor;
  qsizetype expectCaret;
};

// "one\ntwo\nthree": lines start at 0, 4 and 8; the text ends at 13.
const EditCase kEdits[] = {
    {"type in the middle", "one\ntwo\nthree", 5, [](QWidget *w) { QTest::keyClicks(w, "XY"); },
     "one\ntXYwo\nthree", 7, 7},
    {"Enter inserts a line break", "one\ntwo\nthree", 3, [](QWidget *w) { key(w, Qt::Key_Return); },
     "one\n\ntwo\nthree", 4, 4},
    {"Backspace", "one\ntwo\nthree", 4, [](QWidget *w) { key(w, Qt::Key_Backspace); },
     "onetwo\nthree", 3, 3},
    {"Backspace at the start", "one", 0, [](QWidget *w) { key(w, Qt::Key_Backspace); }, "one", 0,
     0},
    {"Delete", "one\ntwo\nthree", 5, [](QWidget *w) { key(w, Qt::Key_Delete); }, "one\nto\nthree",
     5, 5},
    {"Delete at the end", "one", 3, [](QWidget *w) { key(w, Qt::Key_Delete); }, "one", 3, 3},
    {"Left and Right", "one\ntwo\nthree", 5,
     [](QWidget *w) {
       key(w, Qt::Key_Left);
       key(w, Qt::Key_Left);
       key(w, Qt::Key_Right);
     },
     "one\ntwo\nthree", 4, 4},
    {"Right over a line break", "one\ntwo", 3, [](QWidget *w) { key(w, Qt::Key_Right); },
     "one\ntwo", 4, 4},
    {"Up and Down keep the column", "three\nab\nfour", 4,
     [](QWidget *w) {
       key(w, Qt::Key_Down); // "ab" is shorter: to its end
       key(w, Qt::Key_Down); // back to column 4
     },
     "three\nab\nfour", 13, 13},
    {"Up on the first line", "one\ntwo", 2, [](QWidget *w) { key(w, Qt::Key_Up); }, "one\ntwo", 0,
     0},
    {"Home and End", "one\ntwo\nthree", 5,
     [](QWidget *w) {
       key(w, Qt::Key_End);
       key(w, Qt::Key_Home);
     },
     "one\ntwo\nthree", 4, 4},
    {"Ctrl+End and Ctrl+Home", "one\ntwo\nthree", 5,
     [](QWidget *w) {
       key(w, Qt::Key_End, Qt::ControlModifier);
       QTest::keyClick(w, 'X');
       key(w, Qt::Key_Home, Qt::ControlModifier);
     },
     "one\ntwo\nthreeX", 0, 0},
    {"Shift+Right selects, typing replaces", "one\ntwo\nthree", 4,
     [](QWidget *w) {
       key(w, Qt::Key_Right, Qt::ShiftModifier);
       key(w, Qt::Key_Right, Qt::ShiftModifier);
       QTest::keyClick(w, 'Z');
     },
     "one\nZo\nthree", 5, 5},
    {"Shift+End then Backspace", "one\ntwo\nthree", 5,
     [](QWidget *w) {
       key(w, Qt::Key_End, Qt::ShiftModifier);
       key(w, Qt::Key_Backspace);
     },
     "one\nt\nthree", 5, 5},
    {"Shift+Down selects to the next line", "one\ntwo\nthree", 1,
     [](QWidget *w) { key(w, Qt::Key_Down, Qt::ShiftModifier); }, "one\ntwo\nthree", 1, 5},
    {"Left collapses a selection to its start", "one\ntwo", 1,
     [](QWidget *w) {
       key(w, Qt::Key_Right, Qt::ShiftModifier);
       key(w, Qt::Key_Right, Qt::ShiftModifier);
       key(w, Qt::Key_Left);
     },
     "one\ntwo", 1, 1},
    {"Ctrl+Right to the next word", "say hello world", 0,
     [](QWidget *w) {
       key(w, Qt::Key_Right, Qt::ControlModifier);
       key(w, Qt::Key_Right, Qt::ControlModifier);
     },
     "say hello world", 10, 10},
};

} // namespace

class IncomingViewTest : public QObject {
  Q_OBJECT

private slots:
  void appendGoesAtTheEndAfterTypedText() {
    Shown s;
    QVERIFY(s.view.verticalScrollBar()->isVisible());
    QVERIFY(s.view.horizontalScrollBar()->isVisible());
    QTest::keyClicks(&s.view, "typed ");
    s.view.appendText(u"first\r");
    s.view.setCaretPosition(s.view.length() - 1);
    QCOMPARE(s.view.caretPosition(), 11);
    QTest::keyClicks(&s.view, "!"); // the user types again in the middle
    s.view.appendText(u"second\nthird");
    QCOMPARE(s.view.text(), QStringLiteral("typed first!\rsecond\nthird"));
    QCOMPARE(s.view.lineCount(), 2);
    QCOMPARE(s.view.caretPosition(), 12);
  }

  // Received UTF-8 goes in as it is; listeners hear of it in UTF-16 units.
  void appendsUtf8AndTellsListenersInUnits() {
    Shown s(QStringLiteral("typed\n"));
    QSignalSpy changed(&s.view, &IncomingView::contentsChanged);
    s.view.appendUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80\r\n");
    s.view.appendUtf8("");
    QCOMPARE(s.view.text(), QStringLiteral("typed\ncaf\u00e9 \U0001F600\r\n"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0], (QVariantList{qsizetype(6), qsizetype(0), qsizetype(9)}));
    QCOMPARE(s.view.lineCount(), 3);
  }

  // Colour codes in received UTF-8 take effect as in text appended as UTF-16,
  // wherever the reads cut them (between characters, as the receive buffer
  // hands them over).
  void colourCodesInUtf8AsInText() {
    const std::string log =
        "ok \x1b[1;31mcaf\xc3\xa9 \x1b[0m\x1b[32mgreen\x1b[0m\n\x1b[Xno code\n\x1b[35mlast\n";
    IncomingView reference;
    reference.appendText(QString::fromUtf8(log.data(), qsizetype(log.size())));
    for (std::size_t cut = 0; cut <= log.size(); ++cut) {
      if (cut < log.size() && (static_cast<unsigned char>(log[cut]) & 0xC0) == 0x80)
        continue;
      IncomingView view;
      view.appendUtf8(std::string_view(log).substr(0, cut));
      view.appendUtf8(std::string_view(log).substr(cut));
      QCOMPARE(view.text(), reference.text());
      QCOMPARE(heldText(view), heldText(reference));
      for (qsizetype pos = 0; pos < reference.length(); ++pos)
        QVERIFY2(view.document().styleAt(pos) == reference.document().styleAt(pos),
                 qPrintable(QStringLiteral("cut %1, position %2").arg(cut).arg(pos)));
    }
  }

  void appendLeavesCaretSelectionAndScrollAlone() {
    QString lines;
    for (int i = 0; i < 100; ++i)
      lines += QStringLiteral("line %1\n").arg(i);
    Shown s(lines);
    s.view.setSelection(20, 9);
    const int top = s.view.verticalScrollBar()->value();
    s.view.appendText(QStringLiteral("more\n").repeated(50));
    QCOMPARE(s.view.caretPosition(), 9);
    QCOMPARE(s.view.selectionStart(), 9);
    QCOMPARE(s.view.selectionEnd(), 20);
    QCOMPARE(s.view.selectedText(), lines.mid(9, 11));
    QCOMPARE(s.view.verticalScrollBar()->value(), top);
  }

  // A tick put the caret before the last character while a selection
  // higher up was kept: an edit goes where the caret is shown, the selected
  // text stays as it is, and the selection ends.
  void editingAfterATickActsAtTheCaretNotOnTheKeptSelection_data() {
    QTest::addColumn<int>("way");         // 0 typing, 1 Enter, 2 Backspace, 3 Delete, 4 Ctrl+V
    QTest::addColumn<QString>("tail");    // the text from the caret's line on, afterwards
    QTest::addColumn<qsizetype>("caret"); // from the caret before
    QTest::newRow("typing") << 0 << QStringLiteral("new lineX\n") << qsizetype{1};
    QTest::newRow("Enter") << 1 << QStringLiteral("new line\n\n") << qsizetype{1};
    QTest::newRow("Backspace") << 2 << QStringLiteral("new lin\n") << qsizetype{-1};
    QTest::newRow("Delete") << 3 << QStringLiteral("new line") << qsizetype{0};
    QTest::newRow("paste") << 4 << QStringLiteral("new linePP\n") << qsizetype{2};
  }
  void editingAfterATickActsAtTheCaretNotOnTheKeptSelection() {
    QFETCH(int, way);
    QFETCH(QString, tail);
    QFETCH(qsizetype, caret);
    const QString first = QStringLiteral("select me\nother\n");
    Shown s(first);
    s.view.setSelection(0, 6);        // "select"
    s.view.appendText(u"new line\n"); // a tick
    s.view.placeCaret(s.view.length() - 1);
    const qsizetype placed = s.view.caretPosition();
    QCOMPARE(s.view.selectedText(), QStringLiteral("select"));
    QGuiApplication::clipboard()->setText(QStringLiteral("PP"));
    switch (way) {
    case 0:
      QTest::keyClicks(&s.view, "X");
      break;
    case 1:
      key(&s.view, Qt::Key_Return);
      break;
    case 2:
      key(&s.view, Qt::Key_Backspace);
      break;
    case 3:
      key(&s.view, Qt::Key_Delete);
      break;
    default:
      key(&s.view, Qt::Key_V, Qt::ControlModifier);
    }
    QCOMPARE(s.view.text(), first + tail);
    QCOMPARE(s.view.caretPosition(), placed + caret);
    QVERIFY(!s.view.hasSelection());
  }

  void caretBeforeTheLastCharacterShowsTheNewestLine() {
    Shown s;
    for (int i = 0; i < 200; ++i) {
      s.view.appendText(QStringLiteral("tick %1\n").arg(i));
      s.view.setCaretPosition(s.view.length() - 1);
    }
    QCOMPARE(s.view.caretPosition(), s.view.length() - 1);
    QVERIFY(!s.view.hasSelection());
    const QRect caret = s.view.cursorRect(s.view.caretPosition());
    QVERIFY(s.view.viewport()->rect().contains(caret));
    QVERIFY(s.view.verticalScrollBar()->value() > 150);
  }

  void editingKeys_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kEdits)); ++i)
      QTest::newRow(kEdits[i].name) << i;
  }
  void editingKeys() {
    QFETCH(int, index);
    const EditCase &c = kEdits[index];
    Shown s(QString::fromUtf8(c.text));
    s.view.setCaretPosition(c.caret);
    c.keys(&s.view);
    QCOMPARE(s.view.text(), QString::fromUtf8(c.expectText));
    QCOMPARE(s.view.caretPosition(), c.expectCaret);
    QCOMPARE(s.view.selectionStart(), std::min(c.expectAnchor, c.expectCaret));
    QCOMPARE(s.view.selectionEnd(), std::max(c.expectAnchor, c.expectCaret));
  }

  void deletingTheTopOfALongTextKeepsTheRest() {
    // A device sends 64-character lines, ten a tick; the user selects the
    // first 64 lines from the top (4096 characters, one whole chunk of the
    // store behind the view) and deletes them.
    Shown s;
    QString model;
    for (int tick = 0; tick < 30; ++tick) {
      QString chunk;
      for (int i = 0; i < 10; ++i)
        chunk += QString(63, QChar(u'A' + tick % 26)) + u'\n';
      s.view.appendText(chunk);
      model += chunk;
    }
    s.view.setCaretPosition(0);
    for (int i = 0; i < 64; ++i)
      key(&s.view, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(s.view.selectionEnd(), 4096);
    key(&s.view, Qt::Key_Delete);
    model.remove(0, 4096);
    QCOMPARE(s.view.length(), model.size());
    QCOMPARE(s.view.lineCount(), 300 - 64 + 1);
    QCOMPARE(s.view.text(), model);
    // Places on the lines as in a store that only ever had that text appended.
    tervane::incoming::TextStore fresh(s.view.document().store().widths());
    fresh.append(model.toStdU16String());
    for (qsizetype pos = 0; pos <= model.size(); pos += 13)
      QCOMPARE(s.view.document().store().xOf(pos), fresh.xOf(pos));
    s.view.appendText(u"next line\n");
    model += u"next line\n";
    s.view.repaint();
    QCOMPARE(s.view.text(), model);
  }

  // The same text held packed (tiny chunks, every complete one packed, two
  // blocks kept thawed, so nearly every read thaws one) and loose: keys,
  // selections, typing, deleting, copies, the accessible text interface and
  // "Show escape codes" give the same results on both.
  void packedTextBehavesAsLooseText() {
    using tervane::incoming::TextStore;
    IncomingView packed(16, TextStore::Cold{1, 2});
    IncomingView loose(16, TextStore::Cold{0, 2});
    IncomingView *const views[] = {&packed, &loose};
    std::string received;
    for (int i = 0; i < 300; ++i)
      received += "line " + std::to_string(i) +
                  (i % 3 ? "\tcaf\xc3\xa9 \xe6\xbc\xa2\n" : " \xf0\x9f\x98\x80 words\r\n");
    for (IncomingView *v : views) {
      v->resize(670, 246);
      v->appendUtf8(received);
      v->show();
    }
    QVERIFY(QTest::qWaitForWindowExposed(&packed));
    QVERIFY(packed.document().store().frozenChunks() > 100);
    QCOMPARE(loose.document().store().frozenChunks(), std::size_t{0});

    using Step = std::function<void(IncomingView *)>;
    const qsizetype deep = loose.length() / 3;
    const Step steps[] = {
        [&](IncomingView *v) { v->setCaretPosition(deep); },
        [](IncomingView *v) {
          for (int i = 0; i < 7; ++i)
            key(v, Qt::Key_Down, Qt::ShiftModifier);
          key(v, Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
          key(v, Qt::Key_C, Qt::ControlModifier);
        },
        [](IncomingView *v) { QTest::keyClicks(v, "typed\there"); },
        [](IncomingView *v) {
          key(v, Qt::Key_Backspace);
          key(v, Qt::Key_Up);
          key(v, Qt::Key_Delete);
        },
        [&](IncomingView *v) { v->setSelection(deep / 2, v->length() - 40); },
        [](IncomingView *v) { key(v, Qt::Key_C, Qt::ControlModifier); },
        [](IncomingView *v) { key(v, Qt::Key_Delete); },
        [](IncomingView *v) {
          key(v, Qt::Key_Home, Qt::ControlModifier);
          key(v, Qt::Key_PageDown);
          key(v, Qt::Key_End, Qt::ShiftModifier);
          key(v, Qt::Key_X, Qt::ControlModifier);
        },
        [](IncomingView *v) {
          QAccessibleInterface *a = QAccessible::queryAccessibleInterface(v);
          a->editableTextInterface()->insertText(30, QStringLiteral("via a screen reader\n"));
        },
        // Built anew, each store keeps its own chunks and rules for cold text.
        [](IncomingView *v) { v->setShowColourCodes(true); },
        [](IncomingView *v) { v->setShowColourCodes(false); },
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      QString clipboard[2];
      for (int k = 0; k < 2; ++k) {
        QGuiApplication::clipboard()->clear();
        steps[i](views[k]);
        views[k]->repaint();
        clipboard[k] = QGuiApplication::clipboard()->text();
      }
      const QString where = QStringLiteral("after step %1").arg(i);
      QVERIFY2(packed.text() == loose.text(), qPrintable(where));
      QVERIFY2(clipboard[0] == clipboard[1], qPrintable(where));
      QCOMPARE(packed.caretPosition(), loose.caretPosition());
      QCOMPARE(packed.anchorPosition(), loose.anchorPosition());
      QCOMPARE(packed.lineCount(), loose.lineCount());
      // What a screen reader reads around the caret and deep in the text.
      QAccessibleTextInterface *tp =
          QAccessible::queryAccessibleInterface(&packed)->textInterface();
      QAccessibleTextInterface *tl = QAccessible::queryAccessibleInterface(&loose)->textInterface();
      QCOMPARE(tp->characterCount(), tl->characterCount());
      for (const int offset : {int(packed.caretPosition()), int(deep), 17}) {
        for (const auto boundary : {QAccessible::LineBoundary, QAccessible::WordBoundary}) {
          int ps = -1, pe = -1, ls = -1, le = -1;
          QCOMPARE(tp->textAtOffset(offset, boundary, &ps, &pe),
                   tl->textAtOffset(offset, boundary, &ls, &le));
          QCOMPARE(ps, ls);
          QCOMPARE(pe, le);
        }
      }
    }
    QVERIFY(packed.document().store().frozenChunks() > 50); // edits leave it packed
    QVERIFY(packed.document().store().thawedBlocks() <= 2);
    QCOMPARE(loose.document().store().frozenChunks(), std::size_t{0});
  }

  void pageDownMovesAScreenful() {
    QString lines;
    for (int i = 0; i < 100; ++i)
      lines += QStringLiteral("%1\n").arg(i, 3, 10, QLatin1Char('0'));
    Shown s(lines);
    s.view.setCaretPosition(0);
    QTest::keyClick(&s.view, Qt::Key_PageDown);
    const qsizetype line = s.view.caretPosition() / 4;
    QVERIFY2(line >= 5 && line < 30, qPrintable(QString::number(line)));
    QVERIFY(s.view.verticalScrollBar()->value() > 0);
    QTest::keyClick(&s.view, Qt::Key_PageUp);
    QCOMPARE(s.view.caretPosition(), 0);
  }

  void copyGivesTheExactText() {
    // Control characters, escapes other than colour codes, tabs and
    // non-ASCII survive the round trip as they are.
    const QString text = QStringLiteral("a\x01\tb\x1b[2J\x7f\u00e9\u6f22\U0001F600\u0085z\nnext");
    Shown s(text);
    s.view.setSelection(1, 14);
    QTest::keyClick(&s.view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), text.mid(1, 13));
    QTest::keyClick(&s.view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(s.view.selectedText(), text);
    QTest::keyClick(&s.view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
  }

  void pasteInsertsAtTheCaret() {
    Shown s(QStringLiteral("start end"));
    s.view.setCaretPosition(6);
    QGuiApplication::clipboard()->setText(QStringLiteral("one\r\ntwo\rthree "));
    QTest::keyClick(&s.view, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(s.view.text(), QStringLiteral("start one\ntwo\nthree end"));
    QCOMPARE(s.view.caretPosition(), 20);
    s.view.setSelection(0, 5); // a paste replaces the selection
    QTest::keyClick(&s.view, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(s.view.text(), QStringLiteral("one\ntwo\nthree  one\ntwo\nthree end"));
  }

  void contextMenuHasCopyPasteSelectAllAndColourCodes() {
    Shown s(QStringLiteral("some text"));
    QGuiApplication::clipboard()->setText(QStringLiteral("X"));
    const std::unique_ptr<QMenu> menu(s.view.createContextMenu(nullptr));
    QStringList texts;
    for (QAction *a : menu->actions())
      if (!a->isSeparator())
        texts << a->text();
    QCOMPARE(texts,
             (QStringList{"Copy", "Paste", "Select All", "Find...", "Clear", "Save As...",
                          "Show escape codes", "Show Times", "Show as Hex", "Fixed-Width Font"}));
    const QList<QAction *> actions = menu->actions();
    QVERIFY(!actions[0]->isEnabled()); // nothing selected yet
    QVERIFY(actions[1]->isEnabled());
    actions[3]->trigger();
    QCOMPARE(actions[3]->text(), QStringLiteral("Select All"));
    QCOMPARE(s.view.selectedText(), QStringLiteral("some text"));
    const std::unique_ptr<QMenu> again(s.view.createContextMenu(nullptr));
    QVERIFY(again->actions()[0]->isEnabled());
    QGuiApplication::clipboard()->clear();
    again->actions()[0]->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("some text"));
    s.view.setCaretPosition(4);
    QGuiApplication::clipboard()->setText(QStringLiteral("!"));
    again->actions()[1]->trigger();
    QCOMPARE(s.view.text(), QStringLiteral("some! text"));
  }

  // Clear empties the area, packed history, colour marks and selection with
  // it; what arrives after it goes in as into a new area, uncoloured until
  // a code comes.
  void clearEmptiesTheArea() {
    IncomingView view(64, TextStore::Cold{});
    view.resize(670, 246);
    std::string text;
    for (int i = 0; i < 200; ++i)
      text += "\x1b[31mred line " + std::to_string(i) + "\n";
    view.appendUtf8(text);
    view.appendUtf8("\x1b[1"); // a code not finished yet
    const_cast<TextStore &>(view.document().store()).freezeAll();
    QVERIFY(view.document().store().frozenChunks() > 0);
    view.setSelection(3, 40);
    QSignalSpy changed(&view, &IncomingView::contentsChanged);
    const std::unique_ptr<QMenu> menu(view.createContextMenu(nullptr));
    QAction *clear = nullptr;
    for (QAction *a : menu->actions())
      if (a->text() == QStringLiteral("Clear"))
        clear = a;
    QVERIFY(clear && clear->isEnabled());
    clear->trigger();
    QCOMPARE(view.length(), qsizetype{0});
    QCOMPARE(view.lineCount(), qsizetype{1});
    QVERIFY(!view.hasSelection());
    QCOMPARE(view.caretPosition(), qsizetype{0});
    QCOMPARE(view.document().store().frozenChunks(), std::size_t{0});
    QCOMPARE(view.document().heldText(), std::u16string());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.front().at(1).value<qsizetype>(), qsizetype(text.size() - 200 * 5 + 3));

    view.appendUtf8("after\n\x1b[32mgreen");
    QCOMPARE(view.text(), QStringLiteral("after\ngreen"));
    QVERIFY(view.document().styleAt(0) == Style{});
    QVERIFY(!(view.document().styleAt(6) == Style{}));
    const std::unique_ptr<QMenu> again(IncomingView().createContextMenu(nullptr));
    for (QAction *a : again->actions())
      if (a->text() == QStringLiteral("Clear"))
        QVERIFY(!a->isEnabled()); // nothing to clear
  }

  void mouseSelects() {
    Shown s(QStringLiteral("hello wide world\nsecond line"));
    QWidget *vp = s.view.viewport();
    const auto at = [&](qsizetype pos) { return s.view.cursorRect(pos).center() + QPoint(1, 0); };
    QTest::mousePress(vp, Qt::LeftButton, {}, at(6));
    QTest::mouseMove(vp, at(21));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, at(21));
    QCOMPARE(s.view.selectionStart(), 6);
    QCOMPARE(s.view.selectionEnd(), 21);
    QCOMPARE(s.view.selectedText(), QStringLiteral("wide world\nseco"));
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, at(2)); // Shift+click extends
    QCOMPARE(s.view.selectedText(), QStringLiteral("llo "));
    QTest::mouseDClick(vp, Qt::LeftButton, {}, at(8));
    QCOMPARE(s.view.selectedText(), QStringLiteral("wide"));
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(vp->width() - 2, vp->height() - 2));
    QCOMPARE(s.view.caretPosition(), s.view.length()); // past the text: its end
  }

  void charactersOfEveryWidthKeepConsistentOffsets() {
    const QString text = QStringLiteral("a\tb\u00e9\u6f22\U0001F600e\u0301x");
    Shown s(text);
    QCOMPARE(s.view.length(), text.size());
    QCOMPARE(s.view.text(), text);
    QCOMPARE(s.view.textRange(6, 9), text.mid(6, 3)); // ranges may cut a pair in two
    QCOMPARE(s.view.textRange(4, 6), text.mid(4, 2));
    // Each boundary where the font's advances put it, in pixels from the
    // line's start.
    const QFontMetricsF m(s.view.font());
    const auto adv = [&](const QString &t) { return m.horizontalAdvance(t); };
    const qreal tab = 8 * adv(QStringLiteral(" "));
    const qreal afterB = tab + adv(QStringLiteral("b"));
    const qreal afterE = afterB + adv(QStringLiteral("\u00e9"));
    const qreal afterHan = afterE + adv(QStringLiteral("\u6f22"));
    const qreal afterEmoji = afterHan + adv(QStringLiteral("\U0001F600"));
    const std::pair<qsizetype, qreal> places[] = {
        {1, adv(QStringLiteral("a"))},
        {2, tab}, // the tab reaches the first stop, eight spaces in
        {3, afterB},
        {4, afterE},
        {5, afterHan},
        {7, afterEmoji},
        {9, afterEmoji + adv(QStringLiteral("e"))}, // the accent sits on the e
        {10, afterEmoji + adv(QStringLiteral("ex"))},
    };
    const int x0 = s.view.cursorRect(0).x();
    for (const auto &[pos, want] : places)
      QVERIFY2(qAbs(s.view.cursorRect(pos).x() - x0 - want) <= 1,
               qPrintable(QStringLiteral("%1: %2 for %3")
                              .arg(pos)
                              .arg(s.view.cursorRect(pos).x() - x0)
                              .arg(want)));
    s.view.setCaretPosition(6); // inside the pair: before it
    QCOMPARE(s.view.caretPosition(), 5);
    QTest::keyClick(&s.view, Qt::Key_Right);
    QCOMPARE(s.view.caretPosition(), 7);
    QTest::keyClick(&s.view, Qt::Key_Right); // e and its accent are one step
    QCOMPARE(s.view.caretPosition(), 9);
    s.view.setCaretPosition(7);
    QTest::keyClick(&s.view, Qt::Key_Backspace);
    QCOMPARE(s.view.text(), QStringLiteral("a\tb\u00e9\u6f22e\u0301x"));
  }

  void laysTextOutInItsFontAndFollowsAChangeOfFont() {
    Shown s(QStringLiteral("iiii\nWWWW"));
    QFont font(QStringLiteral("DejaVu Sans Condensed"));
    for (qreal points : {7.5, 15.0}) {
      font.setPointSizeF(points);
      s.view.setFont(font); // the text is already there: it is measured anew
      const QFontMetricsF m(font);
      const int narrow = s.view.cursorRect(4).x() - s.view.cursorRect(0).x();
      const int wide = s.view.cursorRect(9).x() - s.view.cursorRect(5).x();
      QVERIFY(wide > narrow); // proportional, not a grid of equal cells
      QVERIFY(qAbs(narrow - 4 * m.horizontalAdvance(QLatin1Char('i'))) <= 1);
      QVERIFY(qAbs(wide - 4 * m.horizontalAdvance(QLatin1Char('W'))) <= 1);
      QVERIFY(s.view.cursorRect(5).y() - s.view.cursorRect(0).y() >= qFloor(m.lineSpacing()));
      // A click lands between the characters the font puts there.
      const QPoint third(s.view.cursorRect(7).x() + 1, s.view.cursorRect(7).center().y());
      QCOMPARE(s.view.positionAt(third), 7);
    }
  }

  void controlCharactersAreVisible() {
    Shown plain(QStringLiteral("ab"));
    Shown control(QStringLiteral("a\x01\x7f\u0085\x1b") + u'b');
    for (Shown *s : {&plain, &control})
      s->view.clearFocus();
    QCOMPARE(control.view.text(), QStringLiteral("a\x01\x7f\u0085\x1b") + u'b');
    QVERIFY(viewportImage(plain.view) != viewportImage(control.view));
    QVERIFY(control.view.cursorRect(5).x() > control.view.cursorRect(1).x());
  }

  void paintsWithThePaletteColours() {
    Shown s(QStringLiteral("MMMM\nMMMM"));
    QFont big = s.view.font();
    big.setPointSize(30); // strokes thick enough to have pixels of the pure colour
    s.view.setFont(big);
    QPalette p = s.view.palette();
    const QColor base(10, 20, 30), text(250, 240, 230), high(200, 0, 0), highText(0, 200, 0);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
      p.setColor(g, QPalette::Base, base);
      p.setColor(g, QPalette::Text, text);
      p.setColor(g, QPalette::Highlight, high);
      p.setColor(g, QPalette::HighlightedText, highText);
    }
    s.view.setPalette(p);
    s.view.clearFocus(); // no caret in the picture
    s.view.setSelection(0, 2);
    const QImage image = viewportImage(s.view);
    QCOMPARE(image.pixelColor(image.width() - 3, image.height() - 3), base);
    QVERIFY(pixelsOf(image, text) > 0);
    QVERIFY(pixelsOf(image, high) > 0);
    QVERIFY(pixelsOf(image, highText) > 0);
  }

  void longLineScrollsSidewaysAndPaintsItsEnd() {
    // A 1 MB line with tabs and wide characters, and a short copy of its tail
    // that starts at a tab stop: scrolled to their ends, both views must show
    // the same picture, which only holds if the slice painted at the end of
    // the long line is placed as its whole length dictates.
    QString unit = QStringLiteral("ab\tc\u6f22d\t");
    QString longLine = unit.repeated(1'000'000 / unit.size()) + QStringLiteral("THE END");
    QString tail = unit.repeated(30) + QStringLiteral("THE END");
    Shown bigShown(longLine), smallShown(tail);
    IncomingView &big = bigShown.view;
    IncomingView &small = smallShown.view;
    big.clearFocus(); // no caret in the pictures
    small.clearFocus();
    QScrollBar *h = big.horizontalScrollBar();
    // Each unit is two tab stops wide; the view does not kern, so the end
    // is as wide as its letters; the range leaves a space for the caret.
    const QFontMetricsF m(big.font());
    const qreal space = m.horizontalAdvance(QLatin1Char(' '));
    qreal width = 2 * 8 * space * qreal((longLine.size() - 7) / unit.size());
    for (QChar c : QStringLiteral("THE END"))
      width += m.horizontalAdvance(c);
    QCOMPARE(h->maximum(), qCeil(width) + qCeil(space) - h->pageStep());
    big.setCaretPosition(big.length());
    small.setCaretPosition(small.length());
    QCOMPARE(h->value(), h->maximum());
    QCOMPARE(small.horizontalScrollBar()->value(), small.horizontalScrollBar()->maximum());
    const QImage image = viewportImage(big);
    QCOMPARE(image, viewportImage(small));
    const QColor base = big.palette().color(QPalette::Base);
    QVERIFY(pixelsOf(image, base) < image.width() * image.height()); // something is drawn
    big.appendText(u"\n");
    big.setCaretPosition(big.length());
    QCOMPARE(h->value(), 0); // the new, empty line is at the left edge
    big.setCaretPosition(big.length() - 2);
    QCOMPARE(h->value(), h->maximum());
  }

  void aLineWiderThanTheScrollBarCountsReachesItsEnd() {
    // More pixels than an int holds, as a 400 MB line would be, made of
    // tabs in a large font (a few MB of text), then "END".
    Shown s;
    s.view.resize(670, 700);
    QFont font = s.view.font();
    font.setPixelSize(300);
    s.view.setFont(font);
    const qreal tab = 8 * QFontMetricsF(font).horizontalAdvance(QLatin1Char(' '));
    const auto tabs = qsizetype((qreal(std::numeric_limits<int>::max()) + 4e6) / tab) + 1;
    s.view.appendText(QString(tabs, u'\t') + QStringLiteral("END"));
    const qsizetype end = s.view.length();
    QScrollBar *h = s.view.horizontalScrollBar();
    const QRect area = s.view.viewport()->rect();
    const QColor text = s.view.palette().color(QPalette::Text);
    // The end is in view: the caret and "END" there, drawn, and found by a
    // point on them.
    const auto endShown = [&] {
      const QRect d = s.view.characterRect(end - 1);
      return area.contains(s.view.cursorRect(s.view.caretPosition())) && area.contains(d) &&
             s.view.positionAt(d.center() - QPoint(d.width() / 4, 0)) == end - 1 &&
             pixelsOf(viewportImage(s.view), text) > 0;
    };
    s.view.setCaretPosition(0);
    QCOMPARE(h->value(), 0);
    QVERIFY(!endShown());
    key(&s.view, Qt::Key_End); // a key
    QCOMPARE(s.view.caretPosition(), end);
    QVERIFY(endShown());
    QCOMPARE(h->value(), h->maximum());
    s.view.setCaretPosition(0);
    h->setValue(h->maximum()); // the bar
    QVERIFY(area.contains(s.view.characterRect(end - 1)));
    QVERIFY(pixelsOf(viewportImage(s.view), text) > 0);
    s.view.setCaretPosition(end - 2); // the caret, from the start
    QVERIFY(endShown());
    key(&s.view, Qt::Key_Home); // and back
    QCOMPARE(h->value(), 0);
    QVERIFY(area.contains(s.view.cursorRect(0)));
  }

  void screenReadersReadTheTextPieceByPiece() {
    // Lines start at 0, 11 and 29; offset 14 is in "second", 19 in "words".
    Shown s(QStringLiteral("first line\nsecond words here\nend"));
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&s.view);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::EditableText);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Incoming data"));
    QVERIFY(a->state().multiLine);
    QVERIFY(a->state().editable);
    QAccessibleTextInterface *t = a->textInterface();
    QVERIFY(t);
    QCOMPARE(t->characterCount(), 32);
    QCOMPARE(t->text(6, 10), QStringLiteral("line"));
    struct Case {
      QString (QAccessibleTextInterface::*query)(int, QAccessible::TextBoundaryType, int *,
                                                 int *) const;
      int offset;
      QAccessible::TextBoundaryType boundary;
      const char *text;
      int start;
      int end;
    };
    const Case cases[] = {
        {&QAccessibleTextInterface::textAtOffset, 14, QAccessible::LineBoundary,
         "second words here\n", 11, 29},
        {&QAccessibleTextInterface::textBeforeOffset, 14, QAccessible::LineBoundary, "first line\n",
         0, 11},
        {&QAccessibleTextInterface::textAfterOffset, 14, QAccessible::LineBoundary, "end", 29, 32},
        {&QAccessibleTextInterface::textAtOffset, 19, QAccessible::WordBoundary, "words", 18, 23},
        {&QAccessibleTextInterface::textAtOffset, 1, QAccessible::CharBoundary, "i", 1, 2},
        {&QAccessibleTextInterface::textAtOffset, 30, QAccessible::NoBoundary,
         "first line\nsecond words here\nend", 0, 32},
    };
    for (const Case &c : cases) {
      int start = -1, end = -1;
      QCOMPARE((t->*c.query)(c.offset, c.boundary, &start, &end), QString::fromUtf8(c.text));
      QCOMPARE(start, c.start);
      QCOMPARE(end, c.end);
    }
    QCOMPARE(t->offsetAtPoint(t->characterRect(19).center()), 19);
    t->setSelection(0, 6, 10);
    QCOMPARE(s.view.selectedText(), QStringLiteral("line"));
    QCOMPARE(t->cursorPosition(), 10);
    a->editableTextInterface()->insertText(0, QStringLiteral(">> "));
    QCOMPARE(s.view.text().left(9), QStringLiteral(">> first "));
  }
};

QTEST_MAIN(IncomingViewTest)
#include "incoming_view_test.moc"
