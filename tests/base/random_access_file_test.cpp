/*
 * Opens small temporary files and checks positioned reads, refused opens and moves, with each
 * outcome reported through ok().
 */
#include "base/io/random_access_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace varnook::io {
namespace {

TEST(RandomAccessFile, ReadsExactlyTheAskedRange) {
  testing::TempDir dir;
  const auto file = RandomAccessFile::open(dir.write("f.bin", "0123456789"));
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->size(), 10u);
  char buffer[4] = {};
  ASSERT_TRUE(file->readAt(6, buffer, 4).ok());
  EXPECT_EQ(std::string(buffer, 4), "6789");
  // Reading at 0 after reading at 6 shows that the offset alone decides where a read starts.
  ASSERT_TRUE(file->readAt(0, buffer, 2).ok());
  EXPECT_EQ(std::string(buffer, 2), "01");
  // Bytes 8 to 11 are asked of a file of 10: the read fails instead of returning the two that
  // exist.
  EXPECT_FALSE(file->readAt(8, buffer, 4).ok()) << "past the end";
  // An empty read at the offset equal to the size is still in range.
  EXPECT_TRUE(file->readAt(10, buffer, 0).ok());
}

TEST(RandomAccessFile, MissingFilesAndFoldersDoNotOpen) {
  testing::TempDir dir;
  const auto missing = RandomAccessFile::open(dir / "missing.bin");
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());
  EXPECT_FALSE(RandomAccessFile::open(dir.path()).ok());
}

TEST(RandomAccessFile, MovedFromObjectsAreHarmless) {
  testing::TempDir dir;
  auto first = RandomAccessFile::open(dir.write("a.bin", "abc"));
  ASSERT_TRUE(first.ok());
  RandomAccessFile moved = std::move(first.value());
  char c = 0;
  ASSERT_TRUE(moved.readAt(2, &c, 1).ok());
  EXPECT_EQ(c, 'c');
  auto second = RandomAccessFile::open(dir.write("b.bin", "xyz"));
  ASSERT_TRUE(second.ok());
  // The target already holds a.bin here, so the assignment must replace an open file.
  moved = std::move(second.value());
  ASSERT_TRUE(moved.readAt(0, &c, 1).ok());
  EXPECT_EQ(c, 'x');
}

}  // namespace
}  // namespace varnook::io
