#include "publish/upstream_fetch.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "crypto/ed25519.hpp"
#include "crypto/hash.hpp"
#include "crypto/sha256.hpp"
#include "fs/file.hpp"
#include "publish/upstream_reading.hpp"

namespace tessaril::publish {
namespace {

std::string cacheEntry(const std::string& dir, const PackHash& hash) {
  return dir + "/" + std::string(crypto::hashName(hash.kind)) + "/" + hash.hex;
}

Result<std::string> tempName(const std::string& path) {
  std::array<std::uint8_t, 6> random{};
  if (Status st = crypto::randomBytes(random); !st) return st.error();
  return path + ".tmp-" + crypto::hexText(random);
}

// Both digests of a stream of bytes, and its size, refused past the size the pack announces.
struct Check {
  const PackFile& file;
  crypto::Hasher pack;
  crypto::Sha256 sha256;
  unsigned long long count = 0;

  explicit Check(const PackFile& f) : file(f), pack(f.hash->kind) {}

  // How many bytes may still come: one more than announced, to see a longer file.
  std::size_t room(std::size_t block) const {
    if (!file.size) return block;
    const unsigned long long left = *file.size + 1 - std::min(count, *file.size + 1);
    return static_cast<std::size_t>(std::min<unsigned long long>(block, left));
  }
  void add(std::span<const std::byte> piece) {
    pack.update(piece);
    sha256.update(piece);
    count += piece.size();
  }
  bool tooLong() const { return file.size && count > *file.size; }
  std::string tooLongReason() const {
    return "plus grand que les " + std::to_string(*file.size) + " octets annoncés par le pack";
  }
  // The pack's hash first; the size after, since a pack whose hash matches but whose size does
  // not is wrong about its own file.
  std::string verdict() {
    const std::string got = pack.finishText();
    if (got != file.hash->hex) {
      return std::string(crypto::hashName(file.hash->kind)) + " différent de celui du pack (" +
             got + ")";
    }
    if (file.size && count != *file.size) {
      return std::to_string(count) + " octets au lieu des " + std::to_string(*file.size) +
             " annoncés par le pack";
    }
    return "";
  }
};

// A cached copy, when it is still the pack's file and was served by one of its URLs.
std::optional<FetchOutcome> fromCache(const PackFile& file, const std::string& dir) {
  const std::string entry = cacheEntry(dir, *file.hash);
  Result<std::string> url = reading::readDiskFile(entry + ".url", 64 * 1024);
  if (!url) return std::nullopt;
  bool listed = false;
  for (const std::string& u : file.urls) listed = listed || u == *url;
  if (!listed) return std::nullopt;
  Result<fs::File> in = fs::File::openRead(entry);
  if (!in) return std::nullopt;
  Check check(file);
  std::array<std::byte, 64 * 1024> block;
  for (;;) {
    Result<std::size_t> n = in->read(std::span(block.data(), check.room(block.size())));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    check.add(std::span(block.data(), *n));
    if (check.tooLong()) return std::nullopt;
  }
  if (!check.verdict().empty()) return std::nullopt;
  FetchOutcome out;
  out.ok = true;
  out.url = *url;
  out.sha256 = crypto::digestText(check.sha256.finish());
  out.fromCache = true;
  return out;
}

// Writes what one URL serves into a temporary cache file, if there is a cache.
class CacheWriter {
 public:
  CacheWriter(const std::string& dir, const PackFile& file)
      : entry_(dir.empty() ? "" : cacheEntry(dir, *file.hash)) {}
  ~CacheWriter() {
    if (file_) {
      (void)file_->close();
      (void)fs::remove(temp_);
    }
  }
  Status open() {
    if (entry_.empty()) return {};
    if (Status st = fs::mkdirAll(entry_.substr(0, entry_.rfind('/'))); !st) return st;
    Result<std::string> temp = tempName(entry_);
    if (!temp) return temp.error();
    temp_ = *temp;
    Result<fs::File> f = fs::File::createNew(temp_, 0644);
    if (!f) return f.error();
    file_.emplace(std::move(*f));
    return {};
  }
  Status write(std::span<const std::byte> piece) {
    return file_ ? file_->writeAll(piece) : Status{};
  }
  // Once the bytes are verified: the entry and the URL that served it take their names.
  Status keep(const std::string& url) {
    if (!file_) return {};
    Status closed = file_->close();
    file_.reset();
    if (!closed) {
      (void)fs::remove(temp_);
      return closed;
    }
    if (Status st = fs::rename(temp_, entry_); !st) {
      (void)fs::remove(temp_);
      return st;
    }
    return writeNewFile(entry_ + ".url", url, 0644, true);
  }

 private:
  std::string entry_;
  std::string temp_;
  std::optional<fs::File> file_;
};

// One URL: empty when it served the pack's file, else why not.
std::string tryUrl(const net::Client& client, const std::string& url, const PackFile& file,
                   const std::string& cacheDir, std::string& sha256) {
  if (!url.starts_with("https://")) return "URL qui n'est pas en HTTPS";
  Result<net::Response> response = client.get(url);
  if (!response) return response.error().text();
  if (response->statusCode() != 200) return "HTTP " + response->statusText();
  CacheWriter cache(cacheDir, file);
  if (Status st = cache.open(); !st) return "cache: " + st.error().text();
  Check check(file);
  std::array<std::byte, 64 * 1024> block;
  for (;;) {
    Result<std::size_t> n = response->read(std::span(block.data(), check.room(block.size())));
    if (!n) return n.error().text();
    if (*n == 0) break;
    check.add(std::span(block.data(), *n));
    if (check.tooLong()) return check.tooLongReason();
    if (Status st = cache.write(std::span(block.data(), *n)); !st) {
      return "cache: " + st.error().text();
    }
  }
  if (std::string why = check.verdict(); !why.empty()) return why;
  sha256 = crypto::digestText(check.sha256.finish());
  if (Status st = cache.keep(url); !st) return "cache: " + st.error().text();
  return "";
}

FetchOutcome fetchOne(const net::Client& client, const PackFile& file,
                      const FetchOptions& options) {
  if (!options.cacheDir.empty()) {
    if (std::optional<FetchOutcome> cached = fromCache(file, options.cacheDir)) return *cached;
  }
  FetchOutcome out;
  for (const std::string& url : file.urls) {
    std::string sha256;
    std::string why = tryUrl(client, url, file, options.cacheDir, sha256);
    if (why.empty()) {
      out.ok = true;
      out.url = url;
      out.sha256 = std::move(sha256);
      out.reason.clear();
      return out;
    }
    if (!out.reason.empty()) out.reason += "; ";
    out.reason += url + ": " + why;
  }
  return out;
}

}  // namespace

std::vector<FetchOutcome> fetchFiles(
    const std::vector<const PackFile*>& files, const FetchOptions& options,
    const std::function<void(std::size_t, std::size_t)>& progress) {
  std::vector<FetchOutcome> outcomes(files.size());
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::size_t done = 0;
  auto worker = [&] {
    const net::Client client(options.client);
    for (std::size_t k; (k = next++) < files.size();) {
      outcomes[k] = fetchOne(client, *files[k], options);
      std::lock_guard lock(mu);
      ++done;
      if (progress) progress(done, files.size());
    }
  };
  const unsigned threads =
      std::min<unsigned>(std::max(1u, options.parallel), std::max<std::size_t>(files.size(), 1));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  return outcomes;
}

}  // namespace tessaril::publish
