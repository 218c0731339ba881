// A real ser2net for the tests: started by the test on a free loopback port,
// serving a pseudo-terminal (tests/fakes/pty.h) as its serial device, through
// RFC 2217 or in raw TCP mode. It can be stopped mid-run and started again on
// the same port, as a device server that reboots comes back.
//
// ser2net is a Debian package that scripts/install-deps.sh installs; a test
// that cannot start it fails, it is not skipped.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port/loopback_port.h"

extern char **environ;

namespace tervane::port::test {

class Ser2net {
public:
  enum class Mode { Rfc2217, RawTcp };

  Ser2net(std::string device, Mode mode = Mode::Rfc2217) : device_(std::move(device)), mode_(mode) {
    char dir[] = "/tmp/tervane-ser2net-XXXXXX";
    if (::mkdtemp(dir) != nullptr)
      dir_ = dir;
  }
  ~Ser2net() {
    stop();
    for (const char *name : {"/ser2net.yaml", "/ser2net.log"})
      ::unlink((dir_ + name).c_str());
    ::rmdir(dir_.c_str());
  }
  Ser2net(const Ser2net &) = delete;
  Ser2net &operator=(const Ser2net &) = delete;

  // Starts it and waits until it listens. The first start picks a free port
  // (trying another if that one is taken by the time ser2net binds it);
  // later starts use the same port again.
  bool start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const bool fixed = port_ != 0;
      if (!fixed)
        port_ = unusedLoopbackPort();
      if (port_ != 0 && launch())
        return true;
      stop();
      if (fixed)
        return false;
      port_ = 0;
    }
    return false;
  }

  // Stops it with `signal` (SIGTERM: an orderly stop; SIGKILL: gone at once)
  // and waits for it to end.
  void stop(int signal = SIGTERM) {
    if (pid_ <= 0)
      return;
    ::kill(pid_, signal);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  std::uint16_t port() const { return port_; }
  std::string url() const {
    return std::string(mode_ == Mode::Rfc2217 ? "rfc2217" : "tcp") +
           "://127.0.0.1:" + std::to_string(port_);
  }
  // What ser2net wrote, for a failing test to show.
  std::string log() const {
    std::ifstream in(dir_ + "/ser2net.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

private:
  bool launch() {
    const std::string config = dir_ + "/ser2net.yaml";
    {
      std::ofstream out(config);
      out << "connection: &tervane\n"
          << "  accepter: " << (mode_ == Mode::Rfc2217 ? "telnet(rfc2217),tcp," : "tcp,")
          << "127.0.0.1," << port_ << "\n"
          << "  connector: serialdev," << device_ << ",9600n81,local\n";
    }
    const std::string logPath = dir_ + "/ser2net.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // -n: stay in the foreground; -d: log to standard error; -u: no UUCP
    // lock files for the device.
    std::vector<std::string> args = {program(), "-n", "-d", "-u", "-c", config};
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (listening())
        return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static std::string program() {
    struct stat st {};
    return ::stat("/usr/sbin/ser2net", &st) == 0 ? "/usr/sbin/ser2net" : "/usr/bin/ser2net";
  }

  // Whether 127.0.0.1:port_ is in the LISTEN state.
  bool listening() const {
    std::ifstream tcp("/proc/net/tcp");
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port_);
    std::string line;
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state;
      fields >> slot >> address >> remote >> state;
      if (address == local && state == "0A")
        return true;
    }
    return false;
  }

  std::string device_;
  Mode mode_;
  std::string dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

} // namespace tervane::port::test
