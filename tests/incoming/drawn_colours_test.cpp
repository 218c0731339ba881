// Colour codes as the incoming area shows and draws them: that the colours
// read on light and dark palettes, and, through the area, what is shown,
// held, copied and drawn for a table of sequences fed whole, split at every
// offset across two ticks, and one character a tick. What each code's
// parameters set is text/colour_codes_test.cpp.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QtTest>

#include <memory>
#include <vector>

#include "incoming/drawn_colours.h"
#include "incoming/incoming_view.h"
#include "tests/incoming/text/styles.h"

using tervane::incoming::Colour;
using tervane::incoming::contrastRatio;
using tervane::incoming::IncomingView;
using tervane::incoming::readableColour;
using tervane::incoming::Style;
using tervane::incoming::tableColour;
using tervane::incoming::test::bg;
using tervane::incoming::test::describe;
using tervane::incoming::test::fg;
using tervane::incoming::test::idx;

namespace {

// The text as it arrived, colour codes included.
QString heldText(const IncomingView &view) {
  // What the document keeps, as against text(), which leaves out the codes that are hidden. The
  // tests compare it with what was fed, to prove that hiding a code loses nothing.
  return QString::fromStdU16String(view.document().heldText());
}

// A position in the shown text, not in the received text, with the style expected there. Positions
// count UTF-16 units, so an emoji takes two. A default Style means no colours and not bold.
struct Check {
  int pos;
  Style style;
};
using Checks = std::vector<Check>;

// Every check against the view.
bool matches(const IncomingView &view, const Checks &checks, QString *why) {
  // Stops at the first mismatch and describes it in `why`. On success `why` is left untouched, and
  // an empty list passes.
  for (const Check &c : checks) {
    if (view.document().styleAt(c.pos) != c.style) {
      *why = QStringLiteral("at %1: %2, not %3")
                 .arg(c.pos)
                 .arg(describe(view.document().styleAt(c.pos)), describe(c.style));
      return false;
    }
  }
  return true;
}

// The fixed size lets two views made here be compared by picture and by caret position. If the
// window is not exposed, qFatal ends the whole run, so callers need no check of their own.
std::unique_ptr<IncomingView> shownView() {
  auto view = std::make_unique<IncomingView>();
  view->resize(400, 120);
  view->show();
  if (!QTest::qWaitForWindowExposed(view.get()))
    qFatal("view not exposed");
  return view;
}

// Takes the viewport alone, without frame or scroll bars, and in a format without alpha, so
// colours can be compared channel by channel.
QImage picture(IncomingView &view) {
  return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels near a colour.
int pixelsNear(const QImage &image, QColor colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      // Each channel may be off by up to 39, which lets in the blended edges of glyphs. The counts
      // are therefore compared with low thresholds or with zero, not with exact numbers.
      if (std::abs(p.red() - colour.red()) < 40 && std::abs(p.green() - colour.green()) < 40 &&
          std::abs(p.blue() - colour.blue()) < 40)
        ++count;
    }
  return count;
}

} // namespace

// The data table carries its columns in QVariants, so a column type of our own has to be known to
// the meta-type system.
Q_DECLARE_METATYPE(Style)
Q_DECLARE_METATYPE(Checks)

class DrawnColoursTest : public QObject {
  Q_OBJECT

private slots:
  void coloursReadOnLightAndDarkPalettes() {
    const QColor light = QApplication::palette().color(QPalette::Base);
    // Mid grey is the hard case: by the WCAG formula white on it reaches about 3.95 and black
    // about 5.32, so there a colour has to become dark to pass 4.5.
    for (const QColor &base :
         {QColor(Qt::white), QColor(0x1e1e1e), QColor(Qt::black), light, QColor(0x808080)}) {
      for (int i = 0; i < 256; ++i) {
        const QColor c = readableColour(tableColour(i), base);
        QVERIFY2(contrastRatio(c, base) >= 4.5,
                 qPrintable(QStringLiteral("colour %1 on %2").arg(i).arg(base.name())));
      }
    }
    // A colour that reads already is left alone.
    QCOMPARE(readableColour(QColor(0xcd0000), Qt::white), QColor(0xcd0000));
    QCOMPARE(readableColour(QColor(0xffff00), Qt::black), QColor(0xffff00));
    // Yellow on white and blue on black are made darker and lighter.
    QVERIFY(readableColour(QColor(0xffff00), Qt::white).lightness() < QColor(0xffff00).lightness());
    QVERIFY(readableColour(QColor(0x0000ee), Qt::black).lightness() > QColor(0x0000ee).lightness());
  }

  void sequences_data() {
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<Checks>("checks");
    const Style red = fg(idx(1));
    // 'd' at 2 is the last red character; the space at 3 already follows the reset.
    QTest::newRow("colour and reset")
        << "\033[31mred\033[0m plain"
        << "red plain" << Checks{{0, red}, {2, red}, {3, {}}, {8, {}}};
    // The line's reset comes before its newline, so the newline at 16 has no style while 'E' at 17
    // is red. A code's effect is not tied to the line it stands in.
    QTest::newRow("a framework's log line")
        << "\033[0;32mI (312) boot: ok\033[0m\n\033[0;31mE (313) x\033[0m\n"
        << "I (312) boot: ok\nE (313) x\n"
        << Checks{{0, fg(idx(2))}, {15, fg(idx(2))}, {16, {}}, {17, red}, {26, {}}};
    // 39 resets the text colour alone, so 'c' keeps the background that 'b' was given.
    QTest::newRow("256 and 24-bit") << "\033[38;5;208mo\033[48;2;1;2;3mb\033[39mc"
                                    << "obc"
                                    << Checks{{0, fg(idx(208))},
                                              {1, {idx(208), Colour::rgb(1, 2, 3), false}},
                                              {2, bg(Colour::rgb(1, 2, 3))}};
    QTest::newRow("bold") << "\033[1mB\033[22mn"
                          << "Bn" << Checks{{0, {{}, {}, true}}, {1, {}}};
    QTest::newRow("codes back to back") << "\033[31m\033[1m\033[44mx"
                                        << "x" << Checks{{0, {idx(1), idx(4), true}}};
    QTest::newRow("code at the end only") << "ab\033[31m"
                                          << "ab" << Checks{{0, {}}, {1, {}}};
    // Without its final letter the code is plain text: five characters are shown, and '1' at 4 has
    // no style.
    QTest::newRow("unterminated") << "a\033[31"
                                  << "a\033[31" << Checks{{1, {}}, {4, {}}};
    QTest::newRow("escape alone") << "a\033"
                                  << "a\033" << Checks{};
    // Sequences that end in J, H or K are neither colour nor mode codes, so they stay visible as
    // text.
    QTest::newRow("another CSI") << "\033[2J\033[1;1Hx\033[K"
                                 << "\033[2J\033[1;1Hx\033[K" << Checks{{0, {}}};
    QTest::newRow("mode codes hide and keep the colour") << "\033[31m\033[?25l\033[?1049;2004hx"
                                                         << "x" << Checks{{0, red}};
    // It ends in 'm' like a colour code, but the '?' rules that out, and 'm' does not make it a
    // mode code either, so it is shown.
    QTest::newRow("private marker, no mode code") << "\033[?25mx"
                                                  << "\033[?25mx" << Checks{};
    QTest::newRow("OSC title") << "\033]0;t\007x"
                               << "\033]0;t\007x" << Checks{};
    // The newline breaks the code off, and what follows does not complete it: all six characters
    // before 'x' are shown and 'x' has no style.
    QTest::newRow("control inside") << "\033[3\n1mx"
                                    << "\033[3\n1mx" << Checks{{6, {}}};
    QTest::newRow("intermediate") << "\033[3 mx"
                                  << "\033[3 mx" << Checks{};
    // The first escape stays as text at 0; the second one starts a valid code, so 'x' at 1 is red.
    QTest::newRow("escape then code") << "\033\033[31mx"
                                      << "\033x" << Checks{{0, {}}, {1, red}};
    QTest::newRow("broken code then code") << "\033[3\033[31mx"
                                           << "\033[3x" << Checks{{3, red}};
    // An index out of range, a channel above 255, a missing index and a number too big for an int
    // are well-formed codes all the same. They are hidden, and the red set before them stays.
    QTest::newRow("absurd parameters hide and do nothing")
        << "\033[31m\033[38;5;999m\033[38;2;300;0;0m\033[38;5m\033[9999999999999999mx"
        << "x" << Checks{{0, red}};
    // The limit is 256 characters for the whole code: escape, bracket, 253 digits and 'm'. One
    // digit more makes 257, and the next row expects that to be shown as text.
    const QString longest = QStringLiteral("\033[") + QString(253, u'1') + u'm';
    QTest::newRow("longest code") << longest + "x"
                                  << "x" << Checks{};
    const QString tooLong = QStringLiteral("\033[") + QString(254, u'1') + u'm';
    QTest::newRow("too long for a code") << tooLong + "x" << tooLong + "x" << Checks{};
    // The pair takes positions 0 and 1 and '!' is at 2. Cutting at every offset also cuts between
    // the two halves of the pair.
    QTest::newRow("surrogate pair after a code")
        << QString::fromUtf8("\033[35m\xF0\x9F\x98\x80!") << QString::fromUtf8("\xF0\x9F\x98\x80!")
        << Checks{{0, fg(idx(5))}, {2, fg(idx(5))}};
  }
  void sequences() {
    QFETCH(QString, received);
    QFETCH(QString, shown);
    QFETCH(Checks, checks);
    IncomingView view;
    // Returns an empty string on success, otherwise the first difference in the order shown, held,
    // styles. Texts are percent-encoded so that an escape can be read in the message, as %1B.
    const auto verify = [&](const QString &how) {
      QString why;
      if (view.text() != shown)
        why = QStringLiteral("shown %1").arg(QString(view.text().toUtf8().toPercentEncoding()));
      else if (heldText(view) != received)
        why = QStringLiteral("held %1").arg(QString(heldText(view).toUtf8().toPercentEncoding()));
      else
        matches(view, checks, &why);
      return why.isEmpty() ? QString() : how + QStringLiteral(": ") + why;
    };
    // `cuts` are ascending offsets into `received`; n cuts give n + 1 appends. {3} feeds [0, 3)
    // and then the rest, and {} feeds everything at once.
    const auto feed = [&](const std::vector<qsizetype> &cuts) {
      view.replaceRange(0, view.length(), {}); // the user clears it, codes and all
      // One view serves all the feeds, so a code left over from the last one would colour the next
      // and spoil its result.
      if (!heldText(view).isEmpty())
        qFatal("clearing left %s", qPrintable(heldText(view)));
      qsizetype from = 0;
      for (const qsizetype cut : cuts) {
        view.appendText(QStringView(received).mid(from, cut - from));
        // Moving the caret between ticks must not stop a half-arrived code from being completed,
        // unlike an edit (see editsKeepTheCodesInPlace). When all that has come is hidden, as
        // after "\033[31m", the length is 0 and the position passed is -1.
        view.placeCaret(view.length() - 1);
        from = cut;
      }
      view.appendText(QStringView(received).mid(from));
    };
    feed({});
    QString failure = verify(QStringLiteral("whole"));
    // Runs from 1 to size - 1, so neither piece is empty. It stops at the first failure, whose
    // message names the cut.
    for (qsizetype cut = 1; failure.isEmpty() && cut < received.size(); ++cut) {
      feed({cut});
      failure = verify(QStringLiteral("cut at %1").arg(cut));
    }
    // Leaves out the two rows at the length limit, which have 257 and 258 characters; they are
    // still cut at every offset above.
    if (failure.isEmpty() && received.size() < 100) {
      std::vector<qsizetype> each;
      for (qsizetype i = 1; i < received.size(); ++i)
        each.push_back(i);
      feed(each);
      failure = verify(QStringLiteral("a character a tick"));
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // Copy gives the text as shown.
    view.selectAll();
    // The view still holds the last feed, so this copies text that arrived in pieces. Sequences
    // shown as text are copied with their escapes.
    view.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), shown);
  }

  void thousandsOfCodesInOneLine() {
    QString received, plain;
    for (int i = 0; i < 5000; ++i) {
      // Eight characters of code and one letter, nine in all. The text colour changes with each
      // letter and the background with every eighth, so no two neighbours share a style. A tick of
      // 997 leaves 7 over when divided by 9, so the cuts move through all nine offsets of a unit.
      received +=
          QStringLiteral("\033[3%1;4%2m%3").arg(i % 8).arg((i / 8) % 8).arg(QChar(u'a' + i % 26));
      plain += QChar(u'a' + i % 26);
    }
    received += QStringLiteral("\033[0m");
    auto view = shownView();
    IncomingView bare;
    bare.appendText(plain);
    // Arriving in ticks that cut codes.
    for (qsizetype at = 0; at < received.size(); at += 997)
      view->appendText(QStringView(received).mid(at, 997));
    QCOMPARE(view->text(), plain);
    QCOMPARE(heldText(*view), received);
    QCOMPARE(view->lineCount(), qsizetype{1});
    for (int i : {0, 1, 7, 8, 63, 64, 4999})
      QVERIFY(view->document().styleAt(i) == (Style{idx(i % 8), idx((i / 8) % 8), false}));
    // The codes take no room: every character is where it is without them.
    view->horizontalScrollBar()->setValue(0);
    // Both views are scrolled to the left edge first, because cursorRect gives viewport
    // coordinates and would otherwise differ by the scroll offset.
    bare.horizontalScrollBar()->setValue(0);
    for (int i : {1, 100, 4999, 5000})
      QCOMPARE(view->cursorRect(i).x(), bare.cursorRect(i).x());
    view->setCaretPosition(4000);
    // Checks that a line this heavy in codes can be painted with the caret far inside it; the
    // pixels are not judged.
    QVERIFY(!picture(*view).isNull());
    view->selectAll();
    view->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), plain);
  }

  void drawnInColourAndAsCodesWhenAsked() {
    // Shown, this is 20 characters: red at 0 to 7, eight spaces on blue at 8 to 15, then four
    // without style. Spaces have no glyphs, so the blue is counted undisturbed.
    const QString received = QStringLiteral("\033[31mXXXXXXXX\033[44m        \033[0mXXXX");
    auto view = shownView();
    auto plain = shownView();
    view->appendText(received);
    plain->appendText(QStringLiteral("XXXXXXXX        XXXX"));
    const QImage coloured = picture(*view);
    QVERIFY2(pixelsNear(coloured, tableColour(1)) > 20, "red text");
    QVERIFY2(pixelsNear(coloured, tableColour(4)) > 100, "blue background");
    // The control: without codes nothing near red is drawn, so the red counted above comes from
    // the code.
    QCOMPARE(pixelsNear(picture(*plain), tableColour(1)), 0);
    // The codes take no room and the text stays where it is.
    QCOMPARE(view->cursorRect(20).x(), plain->cursorRect(20).x());

    // Shown as codes: text, in the text colour, and the caret and selection
    // stay on the same characters.
    view->setSelection(2, 10); // "XXXXXX" and two spaces
    QCOMPARE(view->selectedText(), QStringLiteral("XXXXXX  "));
    const std::unique_ptr<QMenu> menu(view->createContextMenu(nullptr));
    QAction *codes = nullptr;
    // The action is found by its label, so changing the menu text means changing it here and in
    // the second search below.
    for (QAction *a : menu->actions())
      if (a->text() == QStringLiteral("Show escape codes"))
        codes = a;
    QVERIFY(codes);
    QVERIFY(codes->isCheckable() && !codes->isChecked());
    codes->trigger();
    QVERIFY(view->showsColourCodes());
    QCOMPARE(view->text(), received);
    QCOMPARE(heldText(*view), received);
    // The selection still runs from the third X to the second space, but the blue code between
    // them is now text and part of it.
    QCOMPARE(view->selectedText(), QStringLiteral("XXXXXX\033[44m  "));
    QCOMPARE(pixelsNear(picture(*view), tableColour(1)), 0);
    // With codes shown, 8 is the fourth X, after the five characters of the red code. It was red
    // while the codes were hidden.
    QVERIFY(view->document().styleAt(8) == Style{});
    // Text that comes meanwhile is shown as it is, and takes effect once
    // the codes are hidden again.
    view->appendText(QStringLiteral("\033[32mY"));
    // All six characters count, the five of the code and 'Y'.
    QCOMPARE(view->length(), received.size() + 6);
    // A new menu is made to see that it takes its check mark from the view's present state.
    const std::unique_ptr<QMenu> again(view->createContextMenu(nullptr));
    for (QAction *a : again->actions())
      if (a->text() == QStringLiteral("Show escape codes")) {
        QVERIFY(a->isChecked());
        a->trigger();
      }
    QVERIFY(!view->showsColourCodes());
    QCOMPARE(view->text(), QStringLiteral("XXXXXXXX        XXXXY"));
    QCOMPARE(view->selectedText(), QStringLiteral("XXXXXX  "));
    // 'Y' is at 20 once the codes are hidden again, and its green code takes effect although it
    // arrived while codes were shown as text.
    QVERIFY(view->document().styleAt(20) == fg(idx(2)));
    QCOMPARE(heldText(*view), received + QStringLiteral("\033[32mY"));
  }

  void readableOnADarkPalette() {
    // Dark blue on a dark base is drawn lighter; a screen reader reads the
    // text without its codes.
    auto view = shownView();
    QPalette dark = view->palette();
    dark.setColor(QPalette::Base, QColor(0x1e1e1e));
    dark.setColor(QPalette::Text, QColor(0xe0e0e0));
    view->setPalette(dark);
    view->appendText(QStringLiteral("\033[34mWWWWWWWW\033[0m ok"));
    const QImage drawn = picture(*view);
    const QColor shown = readableColour(tableColour(4), QColor(0x1e1e1e));
    // Without this the pixel count below could pass with the colour drawn unchanged.
    QVERIFY(shown != tableColour(4));
    QVERIFY2(pixelsNear(drawn, shown) > 20, "blue drawn lighter");
    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(view.get());
    QVERIFY(reader && reader->textInterface());
    QCOMPARE(reader->textInterface()->characterCount(), 11);
    QCOMPARE(reader->textInterface()->text(0, 11), QStringLiteral("WWWWWWWW ok"));
    // It hears the colours as drawn, for the stretch each code covers.
    int from = -1, to = -1;
    // The colour reported is the lightened one, not the table's. The stretch is half-open: [0, 8)
    // covers the eight W's, and the text after the reset gives an empty string for [8, 11).
    QCOMPARE(reader->textInterface()->attributes(3, &from, &to),
             QStringLiteral("color:rgb(%1,%2,%3);")
                 .arg(shown.red())
                 .arg(shown.green())
                 .arg(shown.blue()));
    QCOMPARE(from, 0);
    QCOMPARE(to, 8);
    QCOMPARE(reader->textInterface()->attributes(9, &from, &to), QString());
    QCOMPARE(from, 8);
    QCOMPARE(to, 11);
  }

  void theCaretPassesACodeInOneStep() {
    auto view = shownView();
    view->appendText(QStringLiteral("a\033[31m\033[1mb"));
    view->setFocus();
    view->setCaretPosition(0);
    // Two codes stand between 'a' and 'b', yet each key press moves by one shown character.
    QTest::keyClick(view.get(), Qt::Key_Right);
    QCOMPARE(view->caretPosition(), qsizetype{1});
    QTest::keyClick(view.get(), Qt::Key_Right);
    QCOMPARE(view->caretPosition(), qsizetype{2}); // past 'b'
    QTest::keyClick(view.get(), Qt::Key_Left);
    // The caret is at 1, where both codes stand too. They survive the deletion, so 'b' stays red
    // and bold.
    QTest::keyClick(view.get(), Qt::Key_Backspace); // takes 'a', not the code
    QCOMPARE(view->text(), QStringLiteral("b"));
    QCOMPARE(heldText(*view), QStringLiteral("\033[31m\033[1mb"));
    QVERIFY(view->document().styleAt(0) == fg(idx(1), true));
  }

  void editsKeepTheCodesInPlace() {
    IncomingView view;
    view.appendText(QStringLiteral("a\033[31mb\033[0mc\033[32md"));
    // The second argument is an end, not a count: (1, 1) replaces nothing and inserts. 'T' lands
    // behind the red code and so becomes red.
    view.replaceRange(1, 1, QStringLiteral("T")); // typed where the code stands: after it
    QCOMPARE(heldText(view), QStringLiteral("a\033[31mTb\033[0mc\033[32md"));
    QVERIFY(view.document().styleAt(1) == fg(idx(1)));
    // The red code lies inside the removed range and goes with it. The reset stands at its end,
    // before 'c', and is kept.
    view.replaceRange(0, 3, {}); // "aTb": the red code goes with it, the reset stays
    QCOMPARE(view.text(), QStringLiteral("cd"));
    QCOMPARE(heldText(view), QStringLiteral("\033[0mc\033[32md"));
    QVERIFY(view.document().styleAt(0) == Style{});
    QVERIFY(view.document().styleAt(1) == fg(idx(2)));
    // A code begun before the user typed stays text.
    view.appendText(QStringLiteral("\033[3"));
    // In sequences() a code split across ticks is joined. Here an edit comes between the halves,
    // so "\033[3" and "4m" remain text, even though the edit is at the other end of the line.
    view.replaceRange(0, 0, QStringLiteral("!"));
    view.appendText(QStringLiteral("4mz"));
    QCOMPARE(view.text(), QStringLiteral("!cd\033[34mz"));
  }
};

// Supplies the QApplication that widgets need. The Q_OBJECT class is defined in a .cpp, so its moc
// output has to be included after it.
QTEST_MAIN(DrawnColoursTest)
#include "drawn_colours_test.moc"
