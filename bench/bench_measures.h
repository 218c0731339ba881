// The measures the incoming area's benchmarks take: elapsed milliseconds,
// the heap in use, and sizes given by environment variable.
#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cstddef>
#include <malloc.h>

namespace tervane::bench {

inline double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

inline std::size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Megabytes from the variable `name`, or `fallback` when it is unset or not
// a positive number.
inline double envMegabytes(const char *name, double fallback) {
  bool ok = false;
  const double v = qEnvironmentVariable(name).toDouble(&ok);
  return ok && v > 0 ? v : fallback;
}

} // namespace tervane::bench
