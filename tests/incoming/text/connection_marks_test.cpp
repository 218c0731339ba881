// Connection marks in the document: they stand between the received text
// without being part of it (the held text stays what came), keep their
// places as text comes, is packed cold, edited, taken back or shown with
// its colour codes, lay the text out in rows (a mark a row of its own, a
// line split where a mark stands in it), and Copy gives each as a line.
#include <QtTest>

#include <cstdint>
#include <string>
#include <vector>

#include "incoming/text/document.h"

using tervane::incoming::ConnectionMarks;
using tervane::incoming::Document;
using tervane::incoming::TextStore;
using tervane::incoming::WidthTable;

namespace {

WidthTable widths() {
  return WidthTable([](char32_t) { return 7; });
}

// The rows as text: a mark as "[its text]", a row of text as it reads.
QStringList rows(const Document &d) {
  const ConnectionMarks &marks = d.connectionMarks();
  QStringList out;
  for (std::int64_t i = 0; i < marks.rowCount(d.store()); ++i) {
    const ConnectionMarks::Row row = marks.row(d.store(), i);
    if (row.mark >= 0) {
      const std::u16string_view t = marks.text(static_cast<std::size_t>(row.mark));
      out << QStringLiteral("[%1]").arg(QString::fromUtf16(t.data(), qsizetype(t.size())));
    } else {
      out << QString::fromStdU16String(d.store().text(row.from, row.to));
    }
  }
  return out;
}

QString copied(const Document &d, std::int64_t from, std::int64_t to) {
  return QString::fromStdU16String(d.copyText(from, to));
}

// Received pieces, with "|name|" standing for a mark named name.
Document built(const QStringList &pieces, std::size_t chunkBytes = 64) {
  Document d(widths(), chunkBytes);
  for (const QString &piece : pieces) {
    if (piece.startsWith(QLatin1Char('|')))
      d.mark(piece.mid(1, piece.size() - 2).toStdU16String());
    else
      d.receive(piece.toStdU16String());
  }
  return d;
}

} // namespace

class ConnectionMarksTest : public QObject {
  Q_OBJECT

private slots:
  void layOutInRowsAndCopyAsLines_data() {
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("copy"); // all of it
    QTest::newRow("none") << QStringList{"one\ntwo"} << QStringList{"one", "two"}
                          << QStringLiteral("one\ntwo");
    QTest::newRow("at the start, before any text")
        << QStringList{"|opened|", "hi\n"} << QStringList{"[opened]", "hi", ""}
        << QStringLiteral("opened\nhi\n");
    QTest::newRow("between lines") << QStringList{"a\n", "|closed|", "|opened|", "b\n"}
                                   << QStringList{"a", "[closed]", "[opened]", "b", ""}
                                   << QStringLiteral("a\nclosed\nopened\nb\n");
    QTest::newRow("in the middle of a line")
        << QStringList{">>> ", "|closed|", "$ ls\n"} << QStringList{">>> ", "[closed]", "$ ls", ""}
        << QStringLiteral(">>> \nclosed\n$ ls\n");
    QTest::newRow("two in one line, and at the end")
        << QStringList{"ab", "|x|", "cd", "|y|", "|z|"}
        << QStringList{"ab", "[x]", "cd", "[y]", "[z]", ""} << QStringLiteral("ab\nx\ncd\ny\nz\n");
  }
  void layOutInRowsAndCopyAsLines() {
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, rows);
    QFETCH(QString, copy);
    const Document d = built(pieces);
    QCOMPARE(::rows(d), rows);
    QCOMPARE(copied(d, 0, d.length()), copy);
    // The marks are no text: the held text is what came.
    QString held;
    for (const QString &piece : pieces)
      if (!piece.startsWith(QLatin1Char('|')))
        held += piece;
    QCOMPARE(QString::fromStdU16String(d.heldText()), held);
    // Each position is in the row rowOf names, inside its stretch.
    const ConnectionMarks &marks = d.connectionMarks();
    for (std::int64_t pos = 0; pos <= d.length(); ++pos) {
      const ConnectionMarks::Row row = marks.row(d.store(), marks.rowOf(d.store(), pos));
      QVERIFY2(row.mark < 0 && row.from <= pos && pos <= row.to, qPrintable(QString::number(pos)));
    }
  }

  void copyOfARangeTakesTheMarksInIt() {
    const Document d = built({"one\ntwo", "|gap|", "three\n"});
    QCOMPARE(copied(d, 4, 6), QStringLiteral("tw"));          // before it
    QCOMPARE(copied(d, 5, 9), QStringLiteral("wo\ngap\nth")); // across it
    QCOMPARE(copied(d, 5, 7), QStringLiteral("wo\ngap\n"));   // up to it
    QCOMPARE(copied(d, 8, 10), QStringLiteral("hr"));         // after it
  }

  void marksKeepTheirPlacesAsTextComesAndIsPackedCold() {
    // Chunks of 16 bytes, packed four at a time: a few kilobytes go cold.
    Document d(widths(), 16, TextStore::Cold{4, 2});
    std::vector<std::int64_t> at;
    QString held;
    for (int i = 0; i < 300; ++i) {
      const QString line = QStringLiteral("line %1\n").arg(i);
      d.receive(line.toStdU16String());
      held += line;
      if (i % 37 == 0) {
        at.push_back(d.length());
        d.mark(QStringLiteral("mark %1").arg(i).toStdU16String());
      }
    }
    const QString copyBefore = copied(d, 0, d.length());
    const_cast<TextStore &>(d.store()).freezeAll();
    const_cast<TextStore &>(d.store()).dropThawed();
    QVERIFY(d.store().frozenChunks() > 0);
    const ConnectionMarks &marks = d.connectionMarks();
    QCOMPARE(marks.size(), at.size());
    for (std::size_t i = 0; i < at.size(); ++i)
      QCOMPARE(marks.position(i), at[i]);
    QCOMPARE(copied(d, 0, d.length()), copyBefore);
    QCOMPARE(QString::fromStdU16String(d.heldText()), held);
    QCOMPARE(marks.rowCount(d.store()), d.store().lineCount() + std::int64_t(at.size()));
  }

  void editsMoveOrTakeTheMarks() {
    Document d = built({"abc\n", "|one|", "def\n", "|two|", "ghi"});
    d.replace(1, 2, u"XYZ"); // before both: they move on by two
    QCOMPARE(d.connectionMarks().position(0), 6);
    QCOMPARE(d.connectionMarks().position(1), 10);
    d.replace(5, 8, u""); // across the first: it goes with the text
    QCOMPARE(d.connectionMarks().size(), 1u);
    QCOMPARE(d.connectionMarks().position(0), 7);
    QCOMPARE(::rows(d), (QStringList{"aXYZcf", "[two]", "ghi"}));
    d.replace(7, 7, u"typed"); // at a mark: after it
    QCOMPARE(::rows(d), (QStringList{"aXYZcf", "[two]", "typedghi"}));
    // Joining the lines around a mark puts it in the middle of one: it
    // still splits it there.
    d.replace(6, 7, u"");
    QCOMPARE(d.store().lineCount(), 1);
    QCOMPARE(::rows(d), (QStringList{"aXYZcf", "[two]", "typedghi"}));
    d.replace(5, 6, u"");
    QCOMPARE(::rows(d), (QStringList{"aXYZc", "[two]", "typedghi"}));
    QCOMPARE(copied(d, 0, d.length()), QStringLiteral("aXYZc\ntwo\ntypedghi"));
    // Clearing the text clears the marks.
    d.replace(0, d.length(), u"");
    QVERIFY(d.connectionMarks().empty());
    QCOMPARE(::rows(d), QStringList{""});
  }

  void aMarkAfterTheStartOfAColourCodeStaysBeforeWhatFollows() {
    // The start of a code shown as text, a mark, then the code's end: the
    // start is taken back, and the mark stands where the shown text ends.
    Document d = built({"ok \x1b[3", "|gap|", "1mred"});
    QCOMPARE(d.connectionMarks().position(0), 3);
    QCOMPARE(::rows(d), (QStringList{"ok ", "[gap]", "red"}));
    QCOMPARE(QString::fromStdU16String(d.heldText()), QStringLiteral("ok \x1b[31mred"));
  }

  void showingColourCodesCarriesTheMarks() {
    Document d = built({"\x1b[31mred\n", "|gap|", "\x1b[0mplain"});
    QCOMPARE(d.connectionMarks().position(0), 4);
    std::vector<std::int64_t> none;
    d.setShowColourCodes(true, none);
    QCOMPARE(::rows(d), (QStringList{"\x1b[31mred", "[gap]", "\x1b[0mplain"}));
    d.setShowColourCodes(false, none);
    QCOMPARE(::rows(d), (QStringList{"red", "[gap]", "plain"}));
  }

  void clearingTakesTheMarksWithTheText() {
    Document d = built({"a\n", "|opened|", "b"});
    d.clear();
    QVERIFY(d.connectionMarks().empty());
    d.receive(u"c");
    QCOMPARE(rows(d), QStringList{QStringLiteral("c")});
  }

  void theLastMarkTakesANewText() {
    Document d = built({"a\n", "|disconnected 1|", "b"});
    d.amendLastMark(u"disconnected 1, open again 2");
    QCOMPARE(copied(d, 0, d.length()), QStringLiteral("a\ndisconnected 1, open again 2\nb"));
  }
};

QTEST_GUILESS_MAIN(ConnectionMarksTest)
#include "connection_marks_test.moc"
