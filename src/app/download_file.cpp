// DownloadFile: one file fetched into "<destination>.download", hashed on the way, and renamed
// over the destination only once its digest matches.
#include "app/download_file.hpp"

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

// Writes the blocks of one download to the temporary file and then feeds them to the digest, on
// a helper thread, while the caller reads the next blocks from the network: without it a large
// file costs the network time plus the disk and hashing time. Each block is written in full
// before it reaches the digest; after the first failed write no block is written or hashed any
// more, and the caller stops reading at its next slot(). Should the thread be refused, commit()
// does the work on the caller's thread.
//
// The two sides wake each other only in batches: a wake-up per 32 KiB block costs more in
// context switches than the overlap gains.
class BlockWriter {
 public:
  static constexpr std::size_t kSlots = 32;  // 1 MiB of blocks in flight
  static constexpr std::size_t kBatch = 8;   // blocks pending before the helper is woken

  explicit BlockWriter(fs::File& file)
      : file_(file), ring_(std::make_unique<std::byte[]>(kSlots * kDownloadBlockSize)) {
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      inline_ = true;
    }
  }
  ~BlockWriter() { stop(); }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // The buffer for the next block, waiting while every slot is still in use; empty once a write
  // has failed, which ends the copy.
  std::span<std::byte> slot() {
    if (inline_) return writeError_ ? std::span<std::byte>() : slotAt(0);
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
    if (inline_) {
      process(slotAt(0).first(n));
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

  // Waits until every committed block has been handled. Returns the first write error, or the
  // digest of everything written.
  Result<crypto::Digest> finish() {
    stop();
    if (writeError_) return *writeError_;
    return sha_.finish();
  }

 private:
  std::span<std::byte> slotAt(std::uint64_t index) {
    return {ring_.get() + (index % kSlots) * kDownloadBlockSize, kDownloadBlockSize};
  }

  // Write first, digest second; nothing more after a failed write.
  bool process(std::span<const std::byte> block) {
    if (writeError_) return false;
    if (auto written = file_.writeAll(block); !written) {
      writeError_ = std::move(written).error();
      return false;
    }
    sha_.update(block);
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
        // Whatever else arrives is dropped: the copy has ended at the failed write.
        filled_.wait(lock, [&] { return done_; });
        return;
      }
      if (producerWaiting_.load(std::memory_order_relaxed)) freed_.notify_one();
    }
  }

  fs::File& file_;
  std::unique_ptr<std::byte[]> ring_;
  std::array<std::size_t, kSlots> lengths_{};
  crypto::Sha256 sha_;
  std::optional<Error> writeError_;  // the helper's alone until it has been joined
  bool inline_ = false;

  std::mutex mu_;
  std::condition_variable filled_;  // a batch of blocks was committed, or the end announced
  std::condition_variable freed_;   // the helper handled some blocks, or a write failed
  std::uint64_t produced_ = 0;      // blocks committed
  std::uint64_t consumed_ = 0;      // blocks handled
  bool helperAsleep_ = false;
  bool failed_ = false;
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

  // The copy ends at the end of the body, at the first failed read, or at the first failed
  // write; a write error comes first in the stream, so it wins over a later read error.
  std::optional<crypto::Digest> digest;
  std::optional<Error> copyError;
  {
    BlockWriter writer(file);
    std::optional<Error> readError;
    for (;;) {
      const std::span<std::byte> block = writer.slot();
      if (block.empty()) break;  // a write failed
      auto got = body.read(block);
      if (!got) {
        readError = std::move(got).error();
        break;
      }
      if (*got == 0) break;
      writer.commit(*got);
    }
    auto written = writer.finish();
    if (!written) {
      copyError = std::move(written).error();
    } else if (readError) {
      copyError = std::move(readError);
    } else {
      digest = *written;
    }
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

Status App::DownloadFile(const std::string& url, const std::string& destination,
                         const std::string& expectedSHA256) {
  return downloadFile(config_, url, destination, expectedSHA256);
}

}  // namespace tessaril
