// Text as devices send it, made up from a fixed seed, for benchmarks of
// long captures: log lines with timestamps and changing readings, NMEA
// sentences from a GPS receiver, hex dumps of received frames, and a modem's
// AT replies, in runs of one kind as a device switches between them. Line
// breaks are "\n", as the incoming area holds them. Also random printable
// text, which nothing compresses much.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tervane::bench {

class DeviceCorpus {
public:
  explicit DeviceCorpus(std::uint64_t seed = 20261231) : state_(seed) {}

  // Appends whole lines to out until it holds at least `bytes` more.
  void next(std::string &out, std::size_t bytes) {
    // Counted from what out already holds, so callers can append. The last entry is never cut, so
    // out may end a little past the goal.
    const std::size_t goal = out.size() + bytes;
    while (out.size() < goal) {
      // A run is 1 to 40 entries and may continue into the next call. The new kind can equal the
      // old one, which joins two runs.
      if (runLeft_ == 0) {
        kind_ = static_cast<int>(below(4));
        runLeft_ = 1 + below(40);
      }
      --runLeft_;
      switch (kind_) {
      case 0:
        logLine(out);
        break;
      case 1:
        nmea(out);
        break;
      case 2:
        hexLine(out);
        break;
      default:
        atReply(out);
        break;
      }
    }
  }

private:
  // A linear congruential step, wrapping modulo 2^64. The low bits of such a generator repeat
  // quickly, so only the top 31 are returned.
  std::uint64_t random() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return state_ >> 33;
  }
  // Gives 0 to n - 1; n must not be zero.
  std::uint64_t below(std::uint64_t n) { return random() % n; }

  void stamp(std::string &out) {
    ms_ += 1 + below(250);
    const std::uint64_t s = ms_ / 1000;
    char buf[40];
    // The day wraps after 28, so the date stays valid in a long capture. With ms_ at 90061007, s
    // is 90061 and the stamp reads 2026-12-02 01:01:01.007.
    std::snprintf(buf, sizeof buf, "2026-12-%02u %02u:%02u:%02u.%03u ",
                  static_cast<unsigned>(1 + (s / 86400) % 28), static_cast<unsigned>(s / 3600 % 24),
                  static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60),
                  static_cast<unsigned>(ms_ % 1000));
    out += buf;
  }

  void logLine(std::string &out) {
    static const char *const kLevels[] = {"INFO ", "INFO ", "INFO ", "DEBUG", "WARN ", "ERROR"};
    static const char *const kSources[] = {"sensor", "pump", "valve", "adc", "main"};
    stamp(out);
    temp_ += static_cast<int>(below(21)) - 10;
    char buf[160];
    // The literal is split after \xb0 because C is a hex digit and would be read as part of the
    // escape. The degree sign takes two bytes in UTF-8, so these lines have more bytes than
    // characters.
    std::snprintf(buf, sizeof buf,
                  "[%s] %s %u: temp=%d.%02u\xc2\xb0"
                  "C hum=%u.%u %% seq=%llu\n",
                  kLevels[below(6)], kSources[below(5)], static_cast<unsigned>(below(8)),
                  temp_ / 100, static_cast<unsigned>((temp_ < 0 ? -temp_ : temp_) % 100),
                  static_cast<unsigned>(30 + below(40)), static_cast<unsigned>(below(10)),
                  static_cast<unsigned long long>(seq_++));
    out += buf;
  }

  void nmea(std::string &out) {
    ms_ += 1000;
    const std::uint64_t s = ms_ / 1000;
    lat_ += static_cast<int>(below(11)) - 5;
    lon_ += static_cast<int>(below(11)) - 5;
    char body[120];
    // Only the four decimals of each position move. Adding 10000 before the second remainder keeps
    // them in 0 to 9999 when the walk goes below zero: -3 becomes 9997.
    if (below(2) == 0)
      std::snprintf(body, sizeof body,
                    "GPGGA,%02u%02u%02u.00,%04u.%04u,N,%05u.%04u,E,1,%02u,0.%u,%u.%u,M,46.9,M,,",
                    static_cast<unsigned>(s / 3600 % 24), static_cast<unsigned>(s / 60 % 60),
                    static_cast<unsigned>(s % 60), 4807u,
                    static_cast<unsigned>((lat_ % 10000 + 10000) % 10000), 1131u,
                    static_cast<unsigned>((lon_ % 10000 + 10000) % 10000),
                    static_cast<unsigned>(5 + below(7)), static_cast<unsigned>(5 + below(5)),
                    static_cast<unsigned>(540 + below(10)), static_cast<unsigned>(below(10)));
    else
      std::snprintf(
          body, sizeof body, "GPRMC,%02u%02u%02u.00,A,%04u.%04u,N,%05u.%04u,E,0.%03u,,311226,,,A",
          static_cast<unsigned>(s / 3600 % 24), static_cast<unsigned>(s / 60 % 60),
          static_cast<unsigned>(s % 60), 4807u,
          static_cast<unsigned>((lat_ % 10000 + 10000) % 10000), 1131u,
          static_cast<unsigned>((lon_ % 10000 + 10000) % 10000), static_cast<unsigned>(below(999)));
    // The NMEA checksum is the XOR of the characters between $ and *, so body is built without
    // either.
    unsigned sum = 0;
    for (const char *p = body; *p; ++p)
      sum ^= static_cast<unsigned char>(*p);
    char line[160];
    std::snprintf(line, sizeof line, "$%s*%02X\n", body, sum);
    out += line;
  }

  void hexLine(std::string &out) {
    // Frames: a fixed header, a counter, then payload that is half zeros.
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i)
      bytes[i] = below(2) ? 0 : static_cast<unsigned char>(random());
    bytes[0] = 0xAA;
    bytes[1] = 0x55;
    // offset_ grows by 16 a line, so this counts lines and wraps after 256.
    bytes[2] = static_cast<unsigned char>(offset_ >> 4);
    char buf[100];
    int n = std::snprintf(buf, sizeof buf, "%08x ", static_cast<unsigned>(offset_));
    for (int i = 0; i < 16; ++i)
      n += std::snprintf(buf + n, sizeof buf - std::size_t(n), i == 8 ? "  %02x" : " %02x",
                         bytes[i]);
    n += std::snprintf(buf + n, sizeof buf - std::size_t(n), "  |");
    // Bytes outside printable ASCII become dots, so a payload byte can't break the line.
    for (int i = 0; i < 16; ++i)
      buf[n++] = bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
    buf[n++] = '|';
    buf[n++] = '\n';
    // The last characters overwrote snprintf's terminator, so the length must be given. A line is
    // 79 bytes with an eight-digit offset.
    out.append(buf, std::size_t(n));
    offset_ += 16;
  }

  // One reply can span several lines but counts as one entry of the run.
  void atReply(std::string &out) {
    char buf[120];
    switch (below(5)) {
    case 0:
      std::snprintf(buf, sizeof buf, "AT+CSQ\n+CSQ: %u,99\n\nOK\n",
                    static_cast<unsigned>(below(32)));
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "AT+CREG?\n+CREG: 0,%u\n\nOK\n",
                    static_cast<unsigned>(1 + below(5)));
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "+CMTI: \"SM\",%u\n", static_cast<unsigned>(below(40)));
      break;
    case 3:
      std::snprintf(buf, sizeof buf, "AT+CGPADDR=1\n+CGPADDR: 1,\"10.%u.%u.%u\"\n\nOK\n",
                    static_cast<unsigned>(below(256)), static_cast<unsigned>(below(256)),
                    static_cast<unsigned>(below(256)));
      break;
    default:
      std::snprintf(buf, sizeof buf, "RING\n\n+CLIP: \"+4930%07u\",145\n",
                    static_cast<unsigned>(below(10000000)));
      break;
    }
    out += buf;
  }

  std::uint64_t state_;
  int kind_ = 0;
  std::uint64_t runLeft_ = 0;
  // Shared by log lines and NMEA sentences, so time runs forward across both kinds.
  std::uint64_t ms_ = 0;
  std::uint64_t seq_ = 0;
  std::uint64_t offset_ = 0;
  // In hundredths: 2345 prints as 23.45.
  int temp_ = 2345;
  int lat_ = 381, lon_ = 2;
};

// Lines of 49 random printable characters and a line break.
class RandomText {
public:
  explicit RandomText(std::uint64_t seed = 7) : state_(seed) {}
  void next(std::string &out, std::size_t bytes) {
    const std::size_t goal = out.size() + bytes;
    while (out.size() < goal) {
      for (int i = 0; i < 49; ++i) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        // The remainder is 0 to 94, giving space to tilde, so a line break comes only from the
        // append below.
        out += static_cast<char>(' ' + (state_ >> 33) % 95);
      }
      out += '\n';
    }
  }

private:
  std::uint64_t state_;
};

} // namespace tervane::bench
