// The read-ahead in a child process forked after the parent used it: the helper kept waiting in
// the parent has no thread in the child, so the child must start its own rather than hand its
// file to one that never reads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "fs/file.hpp"
#include "fs/read_ahead.hpp"
#include "support/files.hpp"

namespace tessaril::fs {
namespace {

// The whole file through a read-ahead; empty on any failure.
std::string readAhead(const std::string& path) {
  auto file = File::openRead(path);
  if (!file) return {};
  ReadAhead blocks(*file);
  std::string out;
  for (;;) {
    auto block = blocks.next();
    if (!block) return {};
    if (block->empty()) return out;
    out.append(reinterpret_cast<const char*>(block->data()), block->size());
  }
}

TEST(ReadAheadFork, AForkedChildReadsAheadOnItsOwn) {
  test::TempDir dir;
  std::string content(2 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 241);
  const std::string path = dir.write("big.jar", content);
  ASSERT_TRUE(readAhead(path) == content);  // leaves a helper waiting in this process

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(readAhead(path) == content ? 0 : 1);
  int status = 0;
  pid_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the child's read-ahead never ended";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tessaril::fs
