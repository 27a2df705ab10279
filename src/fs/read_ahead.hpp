// Reading a file to its end ahead of the code that works on it: past its first blocks, a helper
// thread reads the next ones while the caller works on this one (the integrity check hashes it),
// so the copy out of the system's cache no longer waits on that work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "base/error.hpp"
#include "base/reader.hpp"
#include "base/result.hpp"

namespace tessaril::fs {

class ReadAhead {
 public:
  // Largest block next() hands out.
  static constexpr std::size_t kBlockSize = 32 * 1024;

  // Reads `from` (a File) from where it stands. It must outlive this object, and nothing else
  // reads it meanwhile; past the first blocks its reads are made on the helper thread.
  explicit ReadAhead(Reader& from);
  // Ends the helper's work on this file, waiting for a read in progress to return; the helper
  // then waits for the next file.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block of the file, in order, at most kBlockSize bytes, valid until the next call;
  // empty at the end of the file, and from then on. A failed read comes in its place in the
  // stream, after every block read before it, with the read's own error; the end follows it.
  Result<std::span<const std::byte>> next();

 private:
  // Read on the caller's thread before a helper takes over: for a small file, handing over
  // costs more than the overlap gains.
  static constexpr std::uint64_t kBytesBeforeHelper = 256 * 1024;

  // Buffers the system copies file data into start on a page: its copy into a buffer off a
  // cache-line boundary can be several times slower (measured on AMD EPYC), and a large
  // allocation usually starts 16 bytes past one.
  static constexpr std::align_val_t kAlign{4096};
  struct FreeAligned {
    void operator()(std::byte* p) const { ::operator delete[](p, kAlign); }
  };
  using Buffer = std::unique_ptr<std::byte[], FreeAligned>;
  static Buffer allocate(std::size_t size);

  // A lock and one condition, from the platform file: on Windows the system's own, which cost
  // far less under Wine than the standard ones.
  class Gate {
   public:
    Gate();
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    void lock();
    void unlock();
    // With the lock held; returns with it held, possibly without a wake.
    void wait();
    void wakeAll();

   private:
    struct State;
    std::unique_ptr<State> state_;
  };

  // From the platform file: has `forget` called in every child process forked from this one
  // (the helpers' threads stay behind in the parent); nothing where processes do not fork.
  static void onForkedChild(void (*forget)());

  // A reading thread with its ring of blocks, kept between read-aheads (read_ahead.cpp).
  class Helper;

  Result<std::span<const std::byte>> nextInline();
  void startHelper();

  Reader& from_;
  Buffer first_;  // the caller's block before a helper takes over
  std::uint64_t readInline_ = 0;
  bool ended_ = false;  // the caller has seen the end (or the error before it)
  std::shared_ptr<Helper> helper_;
};

}  // namespace tessaril::fs
