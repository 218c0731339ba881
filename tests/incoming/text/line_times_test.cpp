// The time of every line: the packed record gives back exactly what went in
// (random times, across page edges and packing, a clock set back, edits that
// add and take lines); the document gives each line the time its first
// character was read, keeps the times through "Show escape codes" and drops
// them with Clear; Copy and Save with the times put each line's before it.
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "incoming/text/document.h"
#include "incoming/text/line_clock.h"
#include "incoming/text/line_times.h"
#include "incoming/text/text_saver.h"
#include "incoming/text/timed_text.h"

using namespace tervane::incoming;

namespace {

WidthTable widths() {
  return WidthTable([](char32_t cp) { return cp == ' ' ? 4 : 7; });
}

constexpr std::int64_t kPage = static_cast<std::int64_t>(LineTimes::kPageLines);

// Times as a device gives them, a few ms apart, with now and then a long
// pause, a clock set back, or the far ends of the range.
std::vector<std::int64_t> deviceTimes(std::size_t count, std::mt19937_64 &random) {
  std::vector<std::int64_t> out;
  std::int64_t t = 1'767'225'600'000; // 2026-01-01
  for (std::size_t i = 0; i < count; ++i) {
    const auto pick = random() % 1000;
    if (pick == 0)
      t -= static_cast<std::int64_t>(random() % 3'600'000); // the clock set back
    else if (pick == 1)
      t += static_cast<std::int64_t>(random() % 86'400'000);
    else if (pick == 2)
      out.insert(out.end(), {INT64_MAX, kNoTime}); // anything at all is kept
    else
      t += static_cast<std::int64_t>(random() % 8);
    out.push_back(t);
  }
  return out;
}

// Runs of up to a page and a half of lines with one time, as a burst read
// at once brings them, added to both.
void appendRuns(LineTimes &times, std::vector<std::int64_t> &expected, std::size_t count,
                std::mt19937_64 &random) {
  std::int64_t t = 1'767'225'600'000;
  while (expected.size() < count) {
    const auto n = std::min<std::size_t>(1 + random() % (kPage * 3 / 2), count - expected.size());
    t += static_cast<std::int64_t>(random() % 3) - 1; // also the same time twice
    times.append(t, static_cast<std::int64_t>(n));
    expected.insert(expected.end(), n, t);
  }
}

void compare(const LineTimes &times, const std::vector<std::int64_t> &expected) {
  QCOMPARE(times.size(), static_cast<std::int64_t>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (times.at(static_cast<std::int64_t>(i)) != expected[i])
      QFAIL(qPrintable(QStringLiteral("line %1: %2, not %3")
                           .arg(i)
                           .arg(times.at(static_cast<std::int64_t>(i)))
                           .arg(expected[i])));
}

std::string fileText(const QString &path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

} // namespace

class LineTimesTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    // The times shown are local: in UTC they read as the numbers say.
    qputenv("TZ", "UTC");
    tzset();
  }

  void recordGivesBackEveryTimeAcrossPagesAndPacking() {
    std::mt19937_64 random(20);
    const std::vector<std::int64_t> expected = deviceTimes(3 * kPage + 17, random);
    LineTimes times;
    for (const std::int64_t t : expected)
      times.append(t);
    compare(times, expected);
    // Out of order, so that each page is unpacked again and again.
    for (int i = 0; i < 2000; ++i) {
      const auto line = static_cast<std::int64_t>(random() % expected.size());
      QCOMPARE(times.at(line), expected[static_cast<std::size_t>(line)]);
    }
    // Bursts: many lines of one read at once, runs across page edges.
    LineTimes runs;
    std::vector<std::int64_t> burst;
    appendRuns(runs, burst, 4 * kPage, random);
    compare(runs, burst);
  }

  void splicesAtPageEdgesKeepTheRest() {
    struct Edit {
      std::int64_t line, removed, inserted;
    };
    const Edit edits[] = {
        {kPage - 1, 1, 3}, {kPage, 0, 2},     {2 * kPage - 2, 5, 0}, {0, 1, 0},
        {17, kPage, 1},    {3 * kPage, 0, 0}, {kPage + 3, 2, 2},
    };
    for (const bool bursts : {false, true}) {
      std::mt19937_64 random(7);
      std::vector<std::int64_t> expected;
      LineTimes times;
      if (bursts) {
        appendRuns(times, expected, 3 * kPage + 5, random);
      } else {
        expected = deviceTimes(3 * kPage + 5, random);
        for (const std::int64_t t : expected)
          times.append(t);
      }
      for (const Edit &e : edits) {
        const std::int64_t ms = static_cast<std::int64_t>(random());
        times.splice(e.line, e.removed, e.inserted, ms);
        const auto at = expected.begin() + e.line;
        expected.erase(at, at + e.removed);
        expected.insert(expected.begin() + e.line, static_cast<std::size_t>(e.inserted), ms);
        compare(times, expected);
        times.append(ms + 1); // and it goes on filling
        expected.push_back(ms + 1);
      }
      times.clear();
      QCOMPARE(times.size(), 0);
      times.append(5);
      QCOMPARE(times.at(0), 5);
    }
  }

  void aDeviceLogCostsAboutAByteALine() {
    // A line every 2 to 5 ms, as a chatty device prints.
    std::mt19937_64 random(3);
    LineTimes times;
    std::int64_t t = 1'767'225'600'000;
    const std::int64_t lines = 50 * kPage;
    for (std::int64_t i = 0; i < lines; ++i)
      times.append(t += 2 + static_cast<std::int64_t>(random() % 4));
    const double perLine = double(times.bytes()) / double(lines);
    QVERIFY2(perLine < 2.0, qPrintable(QString::number(perLine)));
  }

  void eachLineHasTheTimeItsFirstCharacterWasRead() {
    Document d(widths(), 64);
    const TextTime first[] = {{0, 1000}};
    d.timeNext(first);
    d.receiveUtf8("ab"); // the start of a line, read at 1000
    QCOMPARE(d.lineTime(0), 1000);
    const TextTime second[] = {{0, 1300}, {3, 1600}};
    d.timeNext(second);
    d.receiveUtf8("c\r\nd\n"); // its rest at 1300, the next line at 1600
    QCOMPARE(d.lineTime(0), 1000);
    QCOMPARE(d.lineTime(1), 1600);
    QCOMPARE(d.lineTime(2), kNoTime); // nothing of it yet
    const TextTime third[] = {{0, 1900}, {1, 900}};
    d.timeNext(third);
    d.receiveUtf8("\nz"); // an empty line (its break at 1900), then the clock set back
    QCOMPARE(d.lineTime(2), 1900);
    QCOMPARE(d.lineTime(3), 900);
    // Text with no times goes on at the last time given.
    d.receiveUtf8("\nq\n");
    QCOMPARE(d.lineTime(4), 900);
    QCOMPARE(d.lineTimes().size(), 5);

    // Many lines in one read, and a read that brings only a break.
    Document many(widths(), 64);
    const TextTime reads[] = {{0, 5000}, {3, 5500}, {4, 6000}, {7, 7000}};
    many.timeNext(reads);
    many.receiveUtf8("a\nb\nc\nd\ne\nf");
    const std::int64_t expected[] = {5000, 5000, 6000, 6000, 7000, 7000};
    QCOMPARE(many.lineTimes().size(), 6);
    for (std::int64_t line = 0; line < 6; ++line)
      QCOMPARE(many.lineTime(line), expected[line]);
  }

  void colourCodesRebuildsAndEditsKeepEachLineItsTime() {
    Document d(widths(), 64);
    std::vector<TextTime> times;
    std::string text;
    std::vector<std::int64_t> expected;
    for (int i = 0; i < 200; ++i) {
      times.push_back({text.size(), 10'000 + 7 * i});
      expected.push_back(10'000 + 7 * i);
      text += "\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\x1b[0m\n";
    }
    // Codes split across reads, as they come.
    for (std::size_t at = 0; at < text.size(); at += 5) {
      std::vector<TextTime> part;
      for (const TextTime &t : times)
        if (t.offset >= at && t.offset < at + 5)
          part.push_back({t.offset - at, t.ms});
      d.timeNext(part);
      d.receiveUtf8(std::string_view(text).substr(at, 5));
    }
    const auto check = [&] {
      QCOMPARE(d.lineTimes().size(), static_cast<std::int64_t>(expected.size()));
      for (std::size_t i = 0; i < expected.size(); ++i)
        QCOMPARE(d.lineTime(static_cast<std::int64_t>(i)), expected[i]);
    };
    check();
    std::int64_t none[1] = {0};
    d.setShowColourCodes(true, none);
    check();
    d.setShowColourCodes(false, none);
    check();
    // The user types two lines into line 10: they take its time, and the
    // lines after keep theirs.
    const std::int64_t at = d.store().lineStart(10) + 2;
    d.replace(at, at, u"x\ny\nz");
    expected.insert(expected.begin() + 11, 2, expected[10]);
    check();
    // Joining lines 3 to 5 leaves line 3 its time.
    d.replace(d.store().lineEnd(3), d.store().lineEnd(5), u"");
    expected.erase(expected.begin() + 4, expected.begin() + 6);
    check();
    d.clear();
    QCOMPARE(d.lineTimes().size(), 0);
    const TextTime after[] = {{0, 42}};
    d.timeNext(after);
    d.receiveUtf8("new\n");
    QCOMPARE(d.lineTime(0), 42);
  }

  void copyAndSaveGiveEachLineItsTime() {
    Document d(widths(), 16);
    const TextTime times[] = {{0, 1234}, {6, 61'000}, {13, 3'723'004}};
    d.timeNext(times);
    d.receiveUtf8("first\nsecond\nthird\n");
    d.mark(u"COM1 closed at 01:02:03.004");
    d.receiveUtf8("after");
    QCOMPARE(LineClock().text(3'723'004), std::string("01:02:03.004"));
    QCOMPARE(timedCopyText(d, 0, d.length()),
             std::u16string(u"00:00:01.234 first\n00:01:01.000 second\n01:02:03.004 third\n"
                            u"COM1 closed at 01:02:03.004\n01:02:03.004 after"));
    // From inside a line: its time all the same.
    QCOMPARE(timedCopyText(d, 8, 15), std::u16string(u"00:01:01.000 cond\n01:02:03.004 th"));
    QCOMPARE(timedCopyText(d, 6, 6), std::u16string());

    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("saved.txt"));
    TextSaver saver(d.store(), 2, d.length(), path.toStdString());
    const LineClock clock;
    saver.prefixLines([&](std::int64_t line) { return linePrefix(d, line, clock); });
    while (saver.step(3) == TextSaver::State::More) { // steps cut the lines anywhere
    }
    QCOMPARE(saver.state(), TextSaver::State::Done);
    QCOMPARE(fileText(path),
             std::string("00:00:01.234 rst\n00:01:01.000 second\n01:02:03.004 third\n"
                         "01:02:03.004 after"));
  }
};

QTEST_GUILESS_MAIN(LineTimesTest)
#include "line_times_test.moc"
