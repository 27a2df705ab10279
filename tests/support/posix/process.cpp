// Child processes on POSIX systems; the listening port is read from Linux's /proc.
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/socket.hpp"

extern char** environ;

namespace tessaril::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile,
                           const std::map<std::string, std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    if (!extraEnv.contains(kv.substr(0, kv.find('=')))) env.push_back(std::move(kv));
  }
  for (const auto& [k, v] : extraEnv) env.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  if (!running()) return;
  ::kill(static_cast<pid_t>(pid_), SIGTERM);
  if (!waitExit(std::chrono::seconds(2)) && running()) kill();
}

bool ChildProcess::running() {
  if (ended_) return false;
  int status = 0;
  pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  if (r == static_cast<pid_t>(pid_) || r < 0) {
    ended_ = true;
    if (r > 0 && WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
  }
  return !ended_;
}

void ChildProcess::kill() {
  if (!running()) return;
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
  ended_ = true;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return running() ? std::nullopt : exitCode_;
}

namespace {

// The inodes of the sockets the process holds open.
std::set<std::string> socketInodes(long pid) {
  std::set<std::string> out;
  std::error_code ec;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.starts_with("socket:[") && target.ends_with("]"))
      out.insert(target.substr(8, target.size() - 9));
  }
  return out;
}

// The local port of a listening socket in /proc/<pid>/net/tcp whose inode is one of `inodes`.
std::optional<int> listeningPortOf(long pid, const std::set<std::string>& inodes) {
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream f(line);
      std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      f >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode;
      if (state != "0A" || !inodes.contains(inode)) continue;  // 0A: LISTEN
      return std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> ChildProcess::listeningPort(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  do {
    if (!running()) return std::nullopt;
    if (auto port = listeningPortOf(pid_, socketInodes(pid_))) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

}  // namespace tessaril::test
