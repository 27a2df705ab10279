// Decoding a 10 000-entry release manifest: decodeManifest against nlohmann::json::parse of the
// same bytes, timed in the same process, several rounds. Prints the time ratio (below 1: faster).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/manifest.hpp"

namespace {

using Clock = std::chrono::steady_clock;

class MemoryReader : public tessaril::Reader {
 public:
  explicit MemoryReader(const std::string& data) : data_(data) {}
  tessaril::Result<std::size_t> read(std::span<std::byte> buf) override {
    std::size_t n = std::min(buf.size(), data_.size() - at_);
    std::memcpy(buf.data(), data_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  const std::string& data_;
  std::size_t at_ = 0;
};

// Entries shaped like a real modpack's: a path, a CDN URL, a 64-digit digest.
std::string makeManifest(std::size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string doc = "{\n  \"version\": \"2024.06.1\",\n  \"files\": [\n";
  unsigned state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    std::string digest;
    for (int k = 0; k < 64; ++k) {
      state = state * 1103515245u + 12345u;
      digest += kHex[(state >> 16) & 0xF];
    }
    std::string n = std::to_string(i);
    doc += "    {\"path\": \"mods/library-" + n +
           "-1.20.1.jar\", \"url\": \"https://cdn.example.net/" + "releases/2024.06.1/library-" +
           n + "-1.20.1.jar\", \"sha256\": \"" + digest + "\"}";
    doc += i + 1 < count ? ",\n" : "\n";
  }
  doc += "  ]\n}\n";
  return doc;
}

template <class F>
double millis(F&& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const std::size_t kEntries = 10000;
  const int kRounds = 7;
  const int kRepeats = 5;
  const std::string doc = makeManifest(kEntries);

  std::size_t sink = 0;
  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    // Alternate which goes first so neither always meets a warm or a cold cache.
    auto runOurs = [&] {
      return millis([&] {
        for (int i = 0; i < kRepeats; ++i) {
          MemoryReader reader(doc);
          auto m = tessaril::decodeManifest(reader);
          if (!m.ok() || m->Files.size() != kEntries) {
            std::fprintf(stderr, "decodeManifest failed\n");
            std::exit(1);
          }
          sink += m->Files.back().SHA256.size();
        }
      });
    };
    auto runTheirs = [&] {
      return millis([&] {
        for (int i = 0; i < kRepeats; ++i) {
          auto j = nlohmann::json::parse(doc);
          sink += j["files"].size();
        }
      });
    };
    if (round % 2 == 0) {
      ours.push_back(runOurs());
      theirs.push_back(runTheirs());
    } else {
      theirs.push_back(runTheirs());
      ours.push_back(runOurs());
    }
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  double a = ours[kRounds / 2] / kRepeats;
  double b = theirs[kRounds / 2] / kRepeats;
  std::printf("manifest: %zu entries, %zu bytes; median of %d rounds\n", kEntries, doc.size(),
              kRounds);
  std::printf("decodeManifest         %8.2f ms\n", a);
  std::printf("nlohmann::json::parse  %8.2f ms\n", b);
  std::printf("ratio decodeManifest / nlohmann::json::parse: %.2f\n", a / b);
  return sink == 0;  // keeps the work observable
}
