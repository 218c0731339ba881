#include "port/send_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "port/unique_fd.h"

namespace tervane::port {
namespace {

// A pipe whose reader takes everything as fast as it comes, as a USB
// adapter's driver does: one writeTo still passes on no more than its
// budget, so the event loop is not held while a long text goes out.
TEST(SendQueue, OneWriteToPassesOnAtMostItsBudget) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reader(ends[0]), writer(ends[1]);
  ASSERT_EQ(::fcntl(writer.get(), F_SETFL, O_NONBLOCK), 0);
  std::atomic<std::size_t> got{0};
  std::thread drain([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(reader.get(), buf, sizeof buf)) > 0;)
      got += static_cast<std::size_t>(n);
  });

  constexpr std::size_t kText = std::size_t{32} << 20;
  SendQueue queue;
  queue.push(std::string(kText, 'x'));
  EXPECT_EQ(queue.writeTo(writer.get()), 0);
  const std::size_t written = kText - queue.size();
  EXPECT_GT(written, 0u);
  EXPECT_LE(written, kWriteBudget);

  // The rest goes by later calls, in order and whole.
  while (!queue.empty())
    ASSERT_EQ(queue.writeTo(writer.get()), 0);
  writer.reset();
  drain.join();
  EXPECT_EQ(got.load(), kText);
}

} // namespace
} // namespace tervane::port
