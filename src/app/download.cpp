#include "app/download.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "base/error.hpp"
#include "base/winpath.hpp"
#include "crypto/sha256.hpp"
#include "fs/file.hpp"
#include "net/http.hpp"

namespace tessaril {
namespace {

// Feeds the blocks of one download to a SHA-256 digest on a helper thread, so that hashing a
// block overlaps reading and writing the next ones: without it a large file costs the network
// time plus the hashing time. The caller fills the slot it is given, writes it to the file, and
// only then commits it, so a block that failed to reach the file never reaches the digest.
// Should the thread be refused, the blocks are hashed on the caller's thread.
//
// The two sides wake each other only in batches: a wake-up per 32 KiB block costs more in
// context switches than the overlap gains.
class BlockHasher {
 public:
  static constexpr std::size_t kSlots = 32;  // 1 MiB of blocks in flight
  static constexpr std::size_t kBatch = 8;   // blocks pending before the helper is woken

  BlockHasher() : ring_(std::make_unique<std::byte[]>(kSlots * kDownloadBlockSize)) {
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      inline_ = true;
    }
  }
  ~BlockHasher() { stop(); }
  BlockHasher(const BlockHasher&) = delete;
  BlockHasher& operator=(const BlockHasher&) = delete;

  // The buffer for the next block; waits while every slot still awaits the digest.
  std::span<std::byte> slot() {
    if (inline_) return slotAt(0);
    std::unique_lock lock(mu_);
    if (produced_ - consumed_ == kSlots) {
      producerWaiting_ = true;
      freed_.wait(lock, [&] { return produced_ - consumed_ < kSlots; });
      producerWaiting_ = false;
    }
    return slotAt(produced_);
  }

  // Hands the first n bytes of the slot from slot() to the digest.
  void commit(std::size_t n) {
    if (inline_) {
      sha_.update(slotAt(0).first(n));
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

  // Waits until every committed block has been hashed and returns the digest.
  crypto::Digest finish() {
    stop();
    return sha_.finish();
  }

 private:
  std::span<std::byte> slotAt(std::uint64_t index) {
    return {ring_.get() + (index % kSlots) * kDownloadBlockSize, kDownloadBlockSize};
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
      for (std::uint64_t i = from; i < to; ++i) {
        sha_.update(slotAt(i).first(lengths_[i % kSlots]));
        // A caller blocked on a full ring gets slots back a batch at a time.
        if ((i + 1 - from) % kBatch == 0 && producerWaiting_.load(std::memory_order_relaxed)) {
          std::lock_guard relock(mu_);
          consumed_ = i + 1;
          freed_.notify_one();
        }
      }
      lock.lock();
      consumed_ = to;
      if (producerWaiting_.load(std::memory_order_relaxed)) freed_.notify_one();
    }
  }

  std::unique_ptr<std::byte[]> ring_;
  std::array<std::size_t, kSlots> lengths_{};
  crypto::Sha256 sha_;
  bool inline_ = false;

  std::mutex mu_;
  std::condition_variable filled_;  // a batch of blocks was committed, or the end announced
  std::condition_variable freed_;   // the helper hashed some blocks
  std::uint64_t produced_ = 0;      // blocks committed
  std::uint64_t consumed_ = 0;      // blocks hashed
  bool helperAsleep_ = false;
  std::atomic<bool> producerWaiting_{false};  // written under mu_
  bool done_ = false;
  std::thread worker_;
};

}  // namespace

Status downloadFile(const AppConfig& config, std::string_view url, std::string_view destination,
                    std::string_view expectedSHA256) {
  const net::Client client(
      net::ClientOptions{.timeout = config.downloadTimeout, .extraRootPem = config.extraRootPem});
  auto response = client.get(url);
  if (!response) return errorf("erreur réseau pendant le téléchargement: %w", response.error());
  // The response closes itself on every way out (its destructor); a failed close is not seen.
  net::Response& body = *response;

  // Nothing on disk is touched before the status has passed.
  const int code = body.statusCode();
  if (code < 200 || code > 299) {
    return errorf("téléchargement HTTP status invalide: %s", body.statusText());
  }

  const std::string tempPath = std::string(destination) + ".download";
  auto created = fs::File::createTruncate(tempPath);
  if (!created) return errorf("impossible de créer le fichier temporaire: %w", created.error());
  fs::File file = std::move(*created);

  // One attempt; a file that cannot be removed stays until the next download truncates it.
  const auto discard = [&] { (void)fs::remove(tempPath); };

  std::optional<crypto::Digest> digest;
  std::optional<Error> copyError;
  {
    BlockHasher hasher;
    for (;;) {
      const std::span<std::byte> block = hasher.slot();
      auto got = body.read(block);
      if (!got) {
        copyError = std::move(got).error();
        break;
      }
      if (*got == 0) break;
      if (auto written = file.writeAll(block.first(*got)); !written) {
        copyError = std::move(written).error();
        break;
      }
      hasher.commit(*got);
    }
    if (!copyError) digest = hasher.finish();
  }
  const Status closed = file.close();
  body.close();

  if (copyError) {
    discard();
    return errorf("erreur pendant l'écriture du fichier: %w", *copyError);
  }
  if (!closed) {
    discard();
    return errorf("erreur fermeture fichier temporaire: %w", closed.error());
  }
  if (!crypto::digestMatches(crypto::digestText(*digest), expectedSHA256)) {
    discard();
    return errorf("SHA256 invalide pour %s", winpath::base(destination));
  }
  if (auto renamed = fs::rename(tempPath, destination); !renamed) {
    discard();
    return errorf("impossible de remplacer le fichier final: %w", renamed.error());
  }
  return {};
}

}  // namespace tessaril
