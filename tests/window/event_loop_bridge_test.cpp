// The bridge between a component's descriptor and Qt's event loop, over pipes:
// readable and writable reach the component only while it asks for them, a
// change of descriptor made from inside a notification is safe, and the
// periodic check runs only while there is a descriptor that asks for it.
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <QtTest>

#include "window/event_loop_bridge.h"

using tervane::port::IoWatch;
using tervane::window::EventLoopBridge;

namespace {

class Pipe {
public:
  Pipe() {
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0)
      qFatal("pipe2 failed");
  }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  Pipe(const Pipe &) = delete;
  Pipe &operator=(const Pipe &) = delete;

  int reader() const { return fds_[0]; }
  int writer() const { return fds_[1]; }
  void put() const { QCOMPARE(::write(fds_[1], "x", 1), ssize_t{1}); }
  void drain() const {
    char buffer[64];
    while (::read(fds_[0], buffer, sizeof buffer) > 0) {
    }
  }

private:
  int fds_[2] = {-1, -1};
};

class Source : public tervane::port::EventSource {
public:
  IoWatch io;
  int readable = 0, writable = 0, periodic = 0;
  std::function<void()> whenReadable, whenWritable;

  IoWatch watch() const override { return io; }
  void onReadable() override {
    ++readable;
    if (whenReadable)
      whenReadable();
  }
  void onWritable() override {
    ++writable;
    if (whenWritable)
      whenWritable();
  }
  void onPeriodicCheck() override { ++periodic; }

  void change(IoWatch next) {
    io = next;
    if (watchChanged)
      watchChanged();
  }
};

// Long enough for any ready descriptor or due timer to be served.
void settle() { QTest::qWait(50); }

} // namespace

class EventLoopBridgeTest : public QObject {
  Q_OBJECT

private slots:
  void readableOnlyWhileAsked() {
    Pipe pipe;
    Source source;
    source.io = {pipe.reader(), false, false};
    source.whenReadable = [&] { pipe.drain(); };
    EventLoopBridge bridge(source);

    pipe.put();
    settle();
    QCOMPARE(source.readable, 0);

    source.change({pipe.reader(), true, false});
    QTRY_COMPARE(source.readable, 1);
    pipe.put();
    QTRY_COMPARE(source.readable, 2);
  }

  void writableUntilTheComponentHasNothingToSend() {
    Pipe pipe;
    Source source;
    source.whenWritable = [&] { source.change({pipe.writer(), false, false}); };
    EventLoopBridge bridge(source);
    source.change({pipe.writer(), false, true});
    QTRY_COMPARE(source.writable, 1);
    settle();
    QCOMPARE(source.writable, 1);
  }

  void descriptorChangedFromInsideItsOwnNotification() {
    Pipe first, second;
    Source source;
    // As a component does when a read finds the device gone and it reopens:
    // the old descriptor is dropped from within its own readable signal.
    source.whenReadable = [&] {
      first.drain();
      second.drain();
      source.change({second.reader(), true, false});
    };
    source.io = {first.reader(), true, false};
    EventLoopBridge bridge(source);

    first.put();
    QTRY_COMPARE(source.readable, 1);
    QCOMPARE(bridge.watching(), (IoWatch{second.reader(), true, false}));
    first.put(); // no longer watched
    settle();
    QCOMPARE(source.readable, 1);
    second.put();
    QTRY_COMPARE(source.readable, 2);

    source.whenReadable = [&] {
      second.drain();
      source.change({});
    };
    second.put();
    QTRY_COMPARE(source.readable, 3);
    second.put();
    settle();
    QCOMPARE(source.readable, 3);
  }

  void periodicCheckOnlyWithADescriptor() {
    Pipe pipe;
    Source source;
    EventLoopBridge bridge(source);
    QTest::qWait(600);
    QCOMPARE(source.periodic, 0);

    source.change({pipe.reader(), false, false});
    QTRY_VERIFY(source.periodic >= 2);

    source.change({});
    const int seen = source.periodic;
    QTest::qWait(600);
    QCOMPARE(source.periodic, seen);

    // A descriptor that alone says when there is something to do.
    source.change({pipe.reader(), true, false, false});
    QTest::qWait(600);
    QCOMPARE(source.periodic, seen);
    source.change({pipe.reader(), true, false});
    QTRY_VERIFY(source.periodic >= seen + 2);
  }

  void detachesWhenDestroyed() {
    Source source;
    {
      EventLoopBridge bridge(source);
      QVERIFY(bool(source.watchChanged));
    }
    QVERIFY(!source.watchChanged);
  }
};

QTEST_GUILESS_MAIN(EventLoopBridgeTest)
#include "event_loop_bridge_test.moc"
