// The read-ahead ring, alike on every platform; the lock and condition under it come from the
// platform file (file_posix.cpp, file_win32.cpp).
#include "fs/read_ahead.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

namespace tessaril::fs {

ReadAhead::Buffer ReadAhead::allocate(std::size_t size) {
  return Buffer(static_cast<std::byte*>(::operator new[](size, kAlign)));
}

ReadAhead::ReadAhead(Reader& from) : from_(from), first_(allocate(kBlockSize)) {}

ReadAhead::~ReadAhead() {
  if (!helper_.joinable()) return;
  {
    std::lock_guard lock(gate_);
    stop_ = true;
    gate_.wakeAll();
  }
  helper_.join();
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
  // The helper reads on from here while the caller works on this block.
  if (readInline_ >= kBytesBeforeHelper) startHelper();
  return std::span<const std::byte>(first_.get(), *n);
}

void ReadAhead::startHelper() {
  // Should either be refused, the rest of the file is read on the caller's thread.
  try {
    ring_ = allocate(kSlots * kBlockSize);
    helper_ = std::thread([this] { readLoop(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

Result<std::span<const std::byte>> ReadAhead::next() {
  if (!helper_.joinable()) return nextInline();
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
    if (ended_) return std::span<const std::byte>();
    ended_ = true;
    if (readError_) return *std::move(readError_);
    return std::span<const std::byte>();
  }
  holding_ = true;
  return std::span<const std::byte>(slotAt(consumed_).first(lengths_[consumed_ % kSlots]));
}

void ReadAhead::readLoop() {
  std::unique_lock lock(gate_);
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
    auto n = from_.read(std::span(slotAt(at).data(), slots * kBlockSize));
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

}  // namespace tessaril::fs
