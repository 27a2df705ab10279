// Reading a file to its end ahead of the code that works on it: past its first blocks, a helper
// thread reads the next ones while the caller works on this one (the integrity check hashes it),
// so the copy out of the system's cache no longer waits on that work.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <thread>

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
  // Stops the helper, waiting for a read in progress to return.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block of the file, in order, at most kBlockSize bytes, valid until the next call;
  // empty at the end of the file, and from then on. A failed read comes in its place in the
  // stream, after every block read before it, with the read's own error; the end follows it.
  Result<std::span<const std::byte>> next();

 private:
  // 4 MiB of blocks in flight: enough for the caller to go on while the helper waits for a core
  // on a busy machine.
  static constexpr std::size_t kSlots = 128;
  // The most one read fills: 512 KiB, so that a system call is a small part of its cost.
  static constexpr std::size_t kReadSlots = 16;
  // Free slots before a helper waiting on a full ring is woken: once a megabyte, not once a
  // block.
  static constexpr std::size_t kRefill = 32;
  // Read on the caller's thread before the helper starts: for a small file, starting a thread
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

  Result<std::span<const std::byte>> nextInline();
  void startHelper();
  void readLoop();
  std::span<std::byte> slotAt(std::uint64_t index) const {
    return {ring_.get() + (index % kSlots) * kBlockSize, kBlockSize};
  }

  Reader& from_;
  Buffer first_;  // the caller's block before the helper starts
  std::uint64_t readInline_ = 0;
  bool ended_ = false;  // the caller has seen the end (or the error before it)

  // Between the two threads, under gate_ once the helper runs.
  Buffer ring_;
  std::array<std::size_t, kSlots> lengths_{};
  std::uint64_t produced_ = 0;  // blocks read into the ring
  std::uint64_t consumed_ = 0;  // blocks the caller is done with
  bool holding_ = false;        // the caller holds block consumed_
  bool readEnded_ = false;      // the helper met the end of the file or readError_
  std::optional<Error> readError_;
  bool stop_ = false;
  bool helperWaiting_ = false;
  bool callerWaiting_ = false;
  Gate gate_;
  std::thread helper_;
};

}  // namespace tessaril::fs
