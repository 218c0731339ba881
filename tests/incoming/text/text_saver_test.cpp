// Saving a range of the store: the file holds exactly the range's UTF-8,
// read chunk by chunk across chunk edges and out of packed chunks, whatever
// the steps; and a save that fails (a full disk, a read-only folder, a
// folder for a name) or is cancelled leaves the file that was there as it
// was, and no temporary file beside it.
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "incoming/text/text_saver.h"
#include "incoming/text/text_store.h"
#include "incoming/text/width_table.h"

using tervane::incoming::TextSaver;
using tervane::incoming::TextStore;
using tervane::incoming::WidthTable;
namespace fs = std::filesystem;

namespace {

using State = TextSaver::State;

WidthTable table() {
  return WidthTable([](char32_t cp) { return cp == ' ' ? 4 : 7; });
}

// Tiny chunks, packed two to a block: a save crosses many chunk edges and
// reads most of its text out of packed blocks.
struct Stored {
  TextStore store{table(), 16, TextStore::Cold{2, 1}};
  Stored() {
    for (int i = 0; i < 300; ++i)
      store.append(u"line " + std::u16string(1, char16_t(u'a' + i % 26)) + u" é ü 😀 ✓ end\n");
    store.append(u"last without a break 😀");
    store.freezeAll();
    store.dropThawed();
  }
};

std::string contents(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string utf8(const std::u16string &text) {
  return QString::fromStdU16String(text).toUtf8().toStdString();
}

// What the folder holds, sorted: a save leaves the target alone in it.
QStringList entries(const fs::path &folder) {
  QStringList names;
  for (const auto &entry : fs::directory_iterator(folder))
    names << QString::fromStdString(entry.path().filename().string());
  names.sort();
  return names;
}

State runToEnd(TextSaver &saver, std::size_t budget) {
  State state = State::More;
  for (int turns = 0; state == State::More && turns < 1'000'000; ++turns)
    state = saver.step(budget);
  return state;
}

std::string reason(int number) { return std::strerror(number); }

} // namespace

class TextSaverTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  fs::path folder() const { return fs::path(dir_.path().toStdString()); }
  fs::path file() const { return folder() / "saved.txt"; }
  void writeOld() { std::ofstream(file(), std::ios::binary) << "the old file\n"; }

private slots:
  void init() {
    for (const auto &entry : fs::directory_iterator(folder()))
      fs::remove_all(entry.path());
  }

  void writesTheRangeByteForByte_data() {
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<qint64>("budget");
    Stored s;
    const qint64 size = s.store.size();
    QTest::newRow("all, a byte a step") << qint64(0) << size << qint64(1);
    QTest::newRow("all, at once") << qint64(0) << size << qint64(1 << 20);
    QTest::newRow("inside, across edges") << qint64(7) << size - 9 << qint64(40);
    QTest::newRow("within one chunk") << qint64(3) << qint64(9) << qint64(3);
    // Positions inside a surrogate pair take the whole character.
    QTest::newRow("from and to inside pairs") << qint64(12) << qint64(12 + 20 * 40) << qint64(100);
    QTest::newRow("nothing") << qint64(50) << qint64(50) << qint64(10);
  }
  void writesTheRangeByteForByte() {
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(qint64, budget);
    Stored s;
    if (QByteArray(QTest::currentDataTag()).contains("pairs")) // the row aims inside them
      QVERIFY(s.store.snap(from) < from && s.store.snap(to) < to);
    writeOld();
    ::chmod(file().c_str(), 0640);
    TextSaver saver(s.store, from, to, file().string());
    QCOMPARE(runToEnd(saver, std::size_t(budget)), State::Done);
    const qint64 start = s.store.snap(from);
    qint64 end = s.store.snap(to);
    if (end < to)
      end = s.store.nextPosition(end);
    const std::string expected = utf8(s.store.text(start, end));
    QCOMPARE(contents(file()), expected);
    QCOMPARE(entries(folder()), QStringList{"saved.txt"});
    QCOMPARE(fs::status(file()).permissions() & fs::perms::all,
             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }

  // A new file takes the mode any new file gets, not the temporary's 0600.
  void aNewFileTakesTheUmasksMode() {
    Stored s;
    const mode_t old = ::umask(022);
    TextSaver saver(s.store, 0, 10, file().string());
    const State state = runToEnd(saver, 100);
    ::umask(old);
    QCOMPARE(state, State::Done);
    struct stat st {};
    QCOMPARE(::stat(file().c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0644));
  }

  void aFullDiskLeavesTheOldFile() {
    Stored s;
    writeOld();
    int calls = 0;
    TextSaver saver(s.store, 0, s.store.size(), file().string(),
                    [&](int fd, const void *data, std::size_t size) -> ssize_t {
                      if (++calls > 5) {
                        errno = ENOSPC;
                        return -1;
                      }
                      // Short writes as well, as a nearly full disk gives.
                      return ::write(fd, data, std::min<std::size_t>(size, 3));
                    });
    QCOMPARE(saver.step(10), State::More);
    QVERIFY(!saver.temporary().empty());
    QVERIFY(fs::exists(saver.temporary()));
    QCOMPARE(runToEnd(saver, 10), State::Failed);
    QCOMPARE(saver.error()->number, ENOSPC);
    QCOMPARE(saver.error()->message, "Cannot save to " + file().string() + ": " + reason(ENOSPC));
    QCOMPARE(contents(file()), std::string("the old file\n"));
    QCOMPARE(entries(folder()), QStringList{"saved.txt"});
    QCOMPARE(saver.step(10), State::Failed); // and stays so
  }

  void aCancelledSaveLeavesTheOldFile() {
    Stored s;
    writeOld();
    {
      TextSaver saver(s.store, 0, s.store.size(), file().string());
      QCOMPARE(saver.step(64), State::More);
      saver.cancel();
      QCOMPARE(saver.state(), State::Cancelled);
      QCOMPARE(saver.step(64), State::Cancelled);
      QCOMPARE(entries(folder()), QStringList{"saved.txt"});
    }
    {
      TextSaver saver(s.store, 0, s.store.size(), file().string());
      QCOMPARE(saver.step(64), State::More);
      // Gone before it was done: the same.
    }
    QCOMPARE(contents(file()), std::string("the old file\n"));
    QCOMPARE(entries(folder()), QStringList{"saved.txt"});
  }

  void aFolderForANameIsRefused() {
    Stored s;
    fs::create_directory(folder() / "sub");
    TextSaver saver(s.store, 0, 10, (folder() / "sub").string());
    QCOMPARE(runToEnd(saver, 100), State::Failed);
    QCOMPARE(saver.error()->message,
             "Cannot save to " + (folder() / "sub").string() + ": " + reason(EISDIR));
    QCOMPARE(entries(folder()), QStringList{"sub"});
    QVERIFY(fs::is_empty(folder() / "sub"));
  }

  // A missing folder and a read-only one; the latter as an ordinary user
  // (root writes into any folder): in a child that drops its rights.
  void aFolderThatCannotBeWrittenIsReported() {
    Stored s;
    {
      TextSaver saver(s.store, 0, 10, (folder() / "missing" / "x.txt").string());
      QCOMPARE(runToEnd(saver, 100), State::Failed);
      QCOMPARE(saver.error()->number, ENOENT);
    }
    const fs::path locked = folder() / "locked";
    fs::create_directory(locked);
    std::ofstream(locked / "saved.txt") << "the old file\n";
    ::chmod((locked / "saved.txt").c_str(), 0666);
    ::chmod(locked.c_str(), 0555);
    ::chmod(folder().c_str(), 0755);
    const std::string target = (locked / "saved.txt").string();
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
      constexpr uid_t kNobody = 65534;
      if (::geteuid() == 0 &&
          (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        ::_exit(255);
      TextSaver saver(s.store, 0, s.store.size(), target);
      const bool failed =
          runToEnd(saver, 1000) == State::Failed && saver.error() &&
          saver.error()->number == EACCES &&
          saver.error()->message == "Cannot save to " + target + ": " + reason(EACCES);
      ::_exit(failed ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    ::chmod(locked.c_str(), 0755);
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == 255)
      QSKIP("cannot drop to an ordinary user here");
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(contents(locked / "saved.txt"), std::string("the old file\n"));
    QCOMPARE(entries(locked), QStringList{"saved.txt"});
  }
};

QTEST_GUILESS_MAIN(TextSaverTest)
#include "text_saver_test.moc"
