// The read-ahead over real files and over a reader that breaks off where a test says: what it
// hands out, where a failed read lands, a file cut short under it, and stopping it anywhere.
// Built for Windows too (its lock and condition are the platform's own).
#include "fs/read_ahead.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fs/file.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/piece_reader.hpp"

namespace tessaril::fs {
namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// Content in which a block out of place or a byte dropped shows.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 65521) % 251);
  return s;
}

// Takes blocks until the end or an error, checking each block's size; an error's text is kept.
struct Taken {
  std::string bytes;
  std::optional<std::string> error;
  bool blockTooLong = false;
};

Taken takeAll(ReadAhead& blocks, std::size_t limit = SIZE_MAX) {
  Taken t;
  while (t.bytes.size() < limit) {
    auto block = blocks.next();
    if (!block) {
      t.error = block.error().text();
      break;
    }
    if (block->empty()) break;
    t.blockTooLong |= block->size() > ReadAhead::kBlockSize;
    t.bytes.append(reinterpret_cast<const char*>(block->data()), block->size());
  }
  return t;
}

using test::PieceReader;

TEST(ReadAhead, HandsOutEveryByteInOrderInBlocksOfAtMost32KiB) {
  test::TempDir dir;
  // Around the part read before the helper starts (256 KiB) and past several turns of its ring.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, 32 * KiB, 256 * KiB, 256 * KiB + 1,
                           4 * MiB + 256 * KiB + 7, 13 * MiB + 3}) {
    SCOPED_TRACE(size);
    const std::string content = pattern(size);
    const std::string path = dir.write("f.jar", content);
    auto file = File::openRead(path);
    ASSERT_THAT(file, test::IsOk());
    ReadAhead blocks(*file);
    const Taken t = takeAll(blocks);
    ASSERT_FALSE(t.error) << *t.error;
    EXPECT_FALSE(t.blockTooLong);
    EXPECT_EQ(t.bytes.size(), content.size());
    EXPECT_TRUE(t.bytes == content);
    // The end stays the end.
    auto again = blocks.next();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
  }
}

TEST(ReadAhead, ReadsThatReturnLessThanAskedAreCutIntoBlocksAlike) {
  // As from a pipe: pieces smaller than a block, and pieces of a few blocks and a bit.
  const std::string content = pattern(6 * MiB + 5);
  for (std::size_t piece : {std::size_t{10000}, std::size_t{100000}}) {
    SCOPED_TRACE(piece);
    PieceReader reader(content, piece);
    ReadAhead blocks(reader);
    const Taken t = takeAll(blocks);
    ASSERT_FALSE(t.error) << *t.error;
    EXPECT_FALSE(t.blockTooLong);
    EXPECT_TRUE(t.bytes == content);
    EXPECT_EQ(reader.readsAfterEnd, 1);
  }
}

TEST(ReadAhead, AFailedReadComesAfterEverythingReadBeforeItAndEndsTheStream) {
  // On the caller's thread, and on the helper's.
  for (std::size_t failAt : {100 * KiB, 5 * MiB + 3}) {
    SCOPED_TRACE(failAt);
    const std::string content = pattern(8 * MiB);
    PieceReader reader(content, 64 * KiB, failAt);
    ReadAhead blocks(reader);
    const Taken t = takeAll(blocks);
    ASSERT_TRUE(t.error);
    EXPECT_EQ(*t.error, "read: connection reset");
    EXPECT_TRUE(t.bytes == content.substr(0, failAt));
    auto after = blocks.next();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
    EXPECT_EQ(reader.readsAfterEnd, 1) << "read on after its failure";
  }
}

TEST(ReadAhead, AFileCutShortWhileItIsReadEndsAtItsNewEnd) {
  // Another program truncates the file under the read: what was read is the file's content, and
  // the read stops near the new end, without error. A mapping of the file would fault here.
  test::TempDir dir;
  const std::string content = pattern(24 * MiB);
  const std::string path = dir.write("shrinks.jar", content);
  auto file = File::openRead(path);
  ASSERT_THAT(file, test::IsOk());
  ReadAhead blocks(*file);
  Taken t = takeAll(blocks, 1 * MiB);
  ASSERT_FALSE(t.error) << *t.error;
  std::filesystem::resize_file(path, 2 * MiB);
  const Taken rest = takeAll(blocks);
  ASSERT_FALSE(rest.error) << *rest.error;
  t.bytes += rest.bytes;
  // The helper is never more than its ring (4 MiB) ahead of what the caller has taken.
  EXPECT_GE(t.bytes.size(), 2 * MiB);
  EXPECT_LE(t.bytes.size(), 5 * MiB);
  EXPECT_TRUE(t.bytes == content.substr(0, t.bytes.size()));
}

TEST(ReadAhead, StopsWhereverItIsLeft) {
  // Before any block, on the caller's thread, with the helper reading or waiting on a full ring:
  // the object goes away at once and the file is free again.
  test::TempDir dir;
  const std::string path = dir.write("big.jar", pattern(16 * MiB));
  for (std::size_t taken : {std::size_t{0}, 3 * ReadAhead::kBlockSize, 1 * MiB, 12 * MiB}) {
    SCOPED_TRACE(taken);
    auto file = File::openRead(path);
    ASSERT_THAT(file, test::IsOk());
    {
      ReadAhead blocks(*file);
      const Taken t = takeAll(blocks, taken);
      ASSERT_FALSE(t.error) << *t.error;
      EXPECT_GE(t.bytes.size(), taken);
    }
    EXPECT_TRUE(file->close());
  }
  std::filesystem::remove(path);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tessaril::fs
