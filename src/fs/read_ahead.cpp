// The read-ahead's helpers and their rings, alike on every platform; the lock and condition
// under them come from the platform file (file_posix.cpp, file_win32.cpp).
#include "fs/read_ahead.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <utility>

#include "sys/detached_thread.hpp"

namespace tessaril::fs {

// One thread and its ring, serving one read-ahead at a time, its "job". Between jobs it waits,
// kept for the next: starting a thread and faulting in a fresh ring cost, under Wine, more than
// checking a mod of a few megabytes gains from the overlap.
class ReadAhead::Helper {
 public:
  // 4 MiB of blocks in flight: enough for the caller to go on while the helper waits for a core
  // on a busy machine.
  static constexpr std::size_t kSlots = 128;
  // The most one read fills: 512 KiB, so that a system call is a small part of its cost.
  static constexpr std::size_t kReadSlots = 16;
  // Free slots before a helper waiting on a full ring is woken: once a megabyte, not once a
  // block.
  static constexpr std::size_t kRefill = 32;

  // A waiting helper, or a new one; null when no thread can be started.
  static std::shared_ptr<Helper> acquire();
  // Once its job is over: kept for the next, unless one is kept already (the install run checks
  // one file at a time), or told to end.
  static void release(std::shared_ptr<Helper> helper);

  void startJob(Reader& from);
  // Stops the job and waits until the thread is done with it.
  void endJob();
  Result<std::span<const std::byte>> next();

 private:
  struct Kept {
    std::mutex mutex;
    std::shared_ptr<Helper> helper;
  };
  // Never freed: a helper's thread may outlive the static objects at exit. A forked child starts
  // afresh, since the kept helper's thread stayed in the parent.
  static Kept*& kept();

  std::span<std::byte> slotAt(std::uint64_t index) const {
    return {ring_.get() + (index % kSlots) * kBlockSize, kBlockSize};
  }
  void run();
  void readJob(std::unique_lock<Gate>& lock);

  Buffer ring_ = allocate(kSlots * kBlockSize);
  std::array<std::size_t, kSlots> lengths_{};

  // Under gate_.
  Gate gate_;
  Reader* from_ = nullptr;
  bool working_ = false;        // the thread has a job and may still read for it
  bool stop_ = false;           // the job is to end
  bool retire_ = false;         // the thread is to end
  std::uint64_t produced_ = 0;  // blocks read into the ring
  std::uint64_t consumed_ = 0;  // blocks the caller is done with
  bool holding_ = false;        // the caller holds block consumed_
  bool readEnded_ = false;      // the thread met the end of the file or readError_
  std::optional<Error> readError_;
  bool helperWaiting_ = false;
  bool callerWaiting_ = false;
};

ReadAhead::Helper::Kept*& ReadAhead::Helper::kept() {
  static Kept* current = [] {
    onForkedChild([] { current = new Kept; });
    return new Kept;
  }();
  return current;
}

std::shared_ptr<ReadAhead::Helper> ReadAhead::Helper::acquire() {
  {
    Kept& k = *kept();
    std::lock_guard lock(k.mutex);
    if (k.helper) return std::move(k.helper);
  }
  try {
    auto helper = std::make_shared<Helper>();
    // The thread holds the helper as long as it runs.
    if (sys::startDetached([helper] { helper->run(); })) return helper;
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

void ReadAhead::Helper::release(std::shared_ptr<Helper> helper) {
  {
    Kept& k = *kept();
    std::lock_guard lock(k.mutex);
    if (!k.helper) {
      k.helper = std::move(helper);
      return;
    }
  }
  std::lock_guard lock(helper->gate_);
  helper->retire_ = true;
  helper->gate_.wakeAll();
}

void ReadAhead::Helper::startJob(Reader& from) {
  std::lock_guard lock(gate_);
  from_ = &from;
  working_ = true;
  stop_ = false;
  produced_ = consumed_ = 0;
  holding_ = readEnded_ = false;
  readError_.reset();
  helperWaiting_ = callerWaiting_ = false;
  gate_.wakeAll();
}

void ReadAhead::Helper::endJob() {
  std::unique_lock lock(gate_);
  stop_ = true;
  gate_.wakeAll();
  while (working_) gate_.wait();
  from_ = nullptr;
}

Result<std::span<const std::byte>> ReadAhead::Helper::next() {
  std::unique_lock lock(gate_);
  if (holding_) {
    holding_ = false;
    ++consumed_;
    if (helperWaiting_ && kSlots - (produced_ - consumed_) >= kRefill) {
      helperWaiting_ = false;
      gate_.wakeAll();
    }
  }
  while (produced_ == consumed_ && !readEnded_) {
    callerWaiting_ = true;
    gate_.wait();
  }
  if (produced_ == consumed_) {
    if (readError_) {
      Error error = *std::move(readError_);
      readError_.reset();
      return error;
    }
    return std::span<const std::byte>();
  }
  holding_ = true;
  return std::span<const std::byte>(slotAt(consumed_).first(lengths_[consumed_ % kSlots]));
}

void ReadAhead::Helper::run() {
  std::unique_lock lock(gate_);
  for (;;) {
    while (!working_ && !retire_) gate_.wait();
    if (retire_) return;
    readJob(lock);
    working_ = false;
    gate_.wakeAll();
  }
}

void ReadAhead::Helper::readJob(std::unique_lock<Gate>& lock) {
  for (;;) {
    // A full ring is refilled once a good part of it is free again, not block by block.
    if (produced_ - consumed_ == kSlots) {
      while (!stop_ && kSlots - (produced_ - consumed_) < kRefill) {
        helperWaiting_ = true;
        gate_.wait();
      }
    }
    if (stop_) return;
    // Whole free slots in a row: never the one the caller holds, nor past the ring's end.
    const std::size_t at = produced_ % kSlots;
    const std::size_t slots = std::min(
        {static_cast<std::size_t>(kSlots - (produced_ - consumed_)), kSlots - at, kReadSlots});
    lock.unlock();
    auto n = from_->read(std::span(slotAt(at).data(), slots * kBlockSize));
    lock.lock();
    if (!n || *n == 0) {
      if (!n) readError_ = std::move(n).error();
      readEnded_ = true;
    } else {
      for (std::size_t done = 0; done < *n; done += kBlockSize) {
        lengths_[produced_ % kSlots] = std::min(kBlockSize, *n - done);
        ++produced_;
      }
    }
    if (callerWaiting_) {
      callerWaiting_ = false;
      gate_.wakeAll();
    }
    if (readEnded_) return;
  }
}

ReadAhead::Buffer ReadAhead::allocate(std::size_t size) {
  return Buffer(static_cast<std::byte*>(::operator new[](size, kAlign)));
}

ReadAhead::ReadAhead(Reader& from) : from_(from), first_(allocate(kBlockSize)) {}

ReadAhead::~ReadAhead() {
  if (!helper_) return;
  helper_->endJob();
  Helper::release(std::move(helper_));
}

Result<std::span<const std::byte>> ReadAhead::nextInline() {
  if (ended_) return std::span<const std::byte>();
  auto n = from_.read(std::span(first_.get(), kBlockSize));
  if (!n || *n == 0) {
    ended_ = true;
    if (!n) return std::move(n).error();
    return std::span<const std::byte>();
  }
  readInline_ += *n;
  // A helper reads on from here while the caller works on this block.
  if (readInline_ >= kBytesBeforeHelper) startHelper();
  return std::span<const std::byte>(first_.get(), *n);
}

void ReadAhead::startHelper() {
  // Without one, the rest of the file is read on the caller's thread.
  helper_ = Helper::acquire();
  if (helper_) helper_->startJob(from_);
}

Result<std::span<const std::byte>> ReadAhead::next() {
  if (!helper_) return nextInline();
  return helper_->next();
}

}  // namespace tessaril::fs
