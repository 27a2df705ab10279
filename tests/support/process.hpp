// A helper program started by a test (nghttpd, tinyproxy, a child of the test's own), stopped in
// the destructor: terminated, then killed if it lingers. Its output goes to a log file that the
// test can read. The system calls are in the platform file (support/posix/process.cpp).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::test {

class ChildProcess {
 public:
  // Starts argv[0] (a path, or a name looked up on PATH) with the given arguments; extraEnv is
  // added to this process's environment. stdout and stderr go to logFile.
  ChildProcess(const std::vector<std::string>& argv, const std::string& logFile,
               const std::map<std::string, std::string>& extraEnv = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True while the process has not ended.
  bool running();
  // Ends the process at once, without a chance to clean up, and waits for it.
  void kill();
  // Its exit status once it has ended by itself within the limit; nothing when it is still
  // running then, or when a signal ended it.
  std::optional<int> waitExit(std::chrono::milliseconds limit);
  // The TCP port on 127.0.0.1 that the process itself listens on, as the system reports it,
  // once it listens; nothing when it ends or the limit passes first. Asking the system, not
  // connecting, so that another program's listener is never taken for the child's.
  std::optional<int> listeningPort(std::chrono::milliseconds limit);

 private:
  long pid_ = -1;
  bool ended_ = false;
  std::optional<int> exitCode_;
};

// A TCP port on 127.0.0.1 that was free a moment ago, for programs that cannot be told to pick
// their own. Another program may take it in between: check with listeningPort().
int pickFreePort();

}  // namespace tessaril::test
