// A sysfs tree of the test's own, for the code that reads what sysfs says of a
// tty (port/tty/tty_sysfs.h, port/port_description.h): the device paths are
// /dev/null (only its device number is looked at: nothing is opened), a
// pseudo-terminal and paths that do not exist.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tervane::port::test {

namespace fs = std::filesystem;

class FakeSysfs : public ::testing::Test {
public:
  void SetUp() override {
    char dir[] = "/tmp/tervane-sysfs-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root = dir;
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    nullNumber = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    fs::create_directories(root / "dev" / "char");
  }
  void TearDown() override { fs::remove_all(root); }

  static void write(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }

  // Makes /dev/null's sysfs entry point at `dir` (relative to the root).
  void deviceNumberNames(const fs::path &dir) {
    fs::create_directories(root / dir);
    fs::create_symlink(root / dir, root / "dev" / "char" / nullNumber);
  }

  // A UART slot of the 8250 driver, with the attributes it has.
  fs::path uartSlot(const std::string &name, const std::string &type) {
    const fs::path dir = root / "devices/platform/serial8250/tty" / name;
    write(dir / "type", type);
    write(dir / "uartclk", "1843200");
    return dir;
  }

  fs::path root;
  std::string nullNumber;
};

} // namespace tervane::port::test
