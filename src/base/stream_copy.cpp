#include "base/stream_copy.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/error.hpp"

namespace tessaril {
namespace {

// Hands the blocks of one copy to the sink on a helper thread while the caller reads the next
// blocks: without it a large download costs the network time plus the disk and hashing time.
// After the first failed sink call no block reaches the sink any more, and the caller stops
// reading at its next slot().
//
// The first blocks are handed over on the caller's thread, and the helper (with its ring of
// slots) only starts once the stream has proved longer: for a small file, starting a thread and
// setting up the ring cost more than the overlap gains. Should the thread be refused, the copy
// goes on on the caller's thread.
//
// The two sides wake each other only in batches: a wake-up per 32 KiB block costs more in
// context switches than the overlap gains.
class BlockPipe {
 public:
  static constexpr std::size_t kSlots = 32;  // 1 MiB of blocks in flight
  static constexpr std::size_t kBatch = 8;   // blocks pending before the helper is woken
  static constexpr std::uint64_t kBlocksBeforeHelper = 8;  // 256 KiB

  explicit BlockPipe(const BlockSink& sink)
      : sink_(sink), first_(std::make_unique_for_overwrite<std::byte[]>(kCopyBlockSize)) {}
  ~BlockPipe() { stop(); }
  BlockPipe(const BlockPipe&) = delete;
  BlockPipe& operator=(const BlockPipe&) = delete;

  // The buffer for the next block, waiting while every slot is still in use; empty once a sink
  // call has failed, which ends the copy.
  std::span<std::byte> slot() {
    if (!worker_.joinable()) {
      return sinkError_ ? std::span<std::byte>() : std::span(first_.get(), kCopyBlockSize);
    }
    std::unique_lock lock(mu_);
    if (produced_ - consumed_ == kSlots && !failed_) {
      producerWaiting_ = true;
      freed_.wait(lock, [&] { return produced_ - consumed_ < kSlots || failed_; });
      producerWaiting_ = false;
    }
    if (failed_) return {};
    return slotAt(produced_);
  }

  // Hands over the first n bytes of the slot from slot().
  void commit(std::size_t n) {
    if (!worker_.joinable()) {
      if (process(std::span(first_.get(), n)) && ++handledInline_ == kBlocksBeforeHelper)
        startHelper();
      return;
    }
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      lengths_[produced_ % kSlots] = n;
      ++produced_;
      wake = helperAsleep_ && produced_ - consumed_ >= kBatch;
    }
    if (wake) filled_.notify_one();
  }

  // Waits until every committed block has been handled. Returns the first sink error.
  Status finish() {
    stop();
    if (sinkError_) return *sinkError_;
    return {};
  }

 private:
  std::span<std::byte> slotAt(std::uint64_t index) {
    return {ring_.get() + (index % kSlots) * kCopyBlockSize, kCopyBlockSize};
  }

  // Every block so far has been handled on this thread, so the ring starts empty.
  void startHelper() {
    try {
      ring_ = std::make_unique_for_overwrite<std::byte[]>(kSlots * kCopyBlockSize);
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }

  // Nothing more after a failed sink call.
  bool process(std::span<const std::byte> block) {
    if (sinkError_) return false;
    if (Status taken = sink_(block); !taken) {
      sinkError_ = std::move(taken).error();
      return false;
    }
    return true;
  }

  void stop() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    filled_.notify_one();
    worker_.join();
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      helperAsleep_ = true;
      filled_.wait(lock, [&] { return produced_ - consumed_ >= kBatch || done_; });
      helperAsleep_ = false;
      if (produced_ == consumed_) return;  // done, and nothing left
      const std::uint64_t from = consumed_;
      const std::uint64_t to = produced_;
      lock.unlock();
      bool ok = true;
      for (std::uint64_t i = from; i < to && ok; ++i) {
        ok = process(slotAt(i).first(lengths_[i % kSlots]));
        // A caller blocked on a full ring gets slots back a batch at a time.
        if (ok && (i + 1 - from) % kBatch == 0 &&
            producerWaiting_.load(std::memory_order_relaxed)) {
          std::lock_guard relock(mu_);
          consumed_ = i + 1;
          freed_.notify_one();
        }
      }
      lock.lock();
      consumed_ = to;
      if (!ok) {
        failed_ = true;
        freed_.notify_one();
        // Whatever else arrives is dropped: the copy has ended at the failed sink call.
        filled_.wait(lock, [&] { return done_; });
        return;
      }
      if (producerWaiting_.load(std::memory_order_relaxed)) freed_.notify_one();
    }
  }

  const BlockSink& sink_;
  std::unique_ptr<std::byte[]> first_;  // the block in hand before the helper starts
  std::uint64_t handledInline_ = 0;
  std::unique_ptr<std::byte[]> ring_;
  std::array<std::size_t, kSlots> lengths_{};
  std::optional<Error> sinkError_;  // the helper's alone until it has been joined

  std::mutex mu_;
  std::condition_variable filled_;  // a batch of blocks was committed, or the end announced
  std::condition_variable freed_;   // the helper handled some blocks, or a sink call failed
  std::uint64_t produced_ = 0;      // blocks committed
  std::uint64_t consumed_ = 0;      // blocks handled
  bool helperAsleep_ = false;
  bool failed_ = false;
  std::atomic<bool> producerWaiting_{false};  // written under mu_
  bool done_ = false;
  std::thread worker_;
};

}  // namespace

Status copyStream(Reader& from, const BlockSink& sink) {
  std::optional<Error> readError;
  BlockPipe pipe(sink);
  for (;;) {
    const std::span<std::byte> block = pipe.slot();
    if (block.empty()) break;  // the sink failed
    auto got = from.read(block);
    if (!got) {
      readError = std::move(got).error();
      break;
    }
    if (*got == 0) break;
    pipe.commit(*got);
  }
  if (Status taken = pipe.finish(); !taken) return taken;
  if (readError) return *std::move(readError);
  return {};
}

}  // namespace tessaril
