// A helper program started by a test (nghttpd, tinyproxy), stopped in the destructor: SIGTERM,
// then SIGKILL if it lingers. Its output goes to a log file that the test can read.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tessaril::test {

class ChildProcess {
 public:
  // Starts argv[0] (looked up on PATH) with the given arguments; extraEnv is added to this
  // process's environment. stdout and stderr go to logFile.
  ChildProcess(const std::vector<std::string>& argv, const std::string& logFile,
               const std::map<std::string, std::string>& extraEnv = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const noexcept { return pid_; }
  // True while the process has not exited.
  bool running();

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// A TCP port on 127.0.0.1 that was free a moment ago, for programs that cannot be told to pick
// their own. Another process may take it in between; launchers retry.
int pickFreePort();

// Waits until something accepts TCP connections on 127.0.0.1:port; false after the limit.
bool waitForPort(int port, std::chrono::milliseconds limit);

}  // namespace tessaril::test
