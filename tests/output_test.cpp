#include "base/output.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "testing/first_difference.h"

namespace {

using quillmark::Output;
using testing_util::FirstDifference;
using testing_util::TempDir;

constexpr size_t kBuffer = 64 * 1024;  // what an Output holds before it writes

// Piece `k` of `size` bytes, in a pattern that differs from piece to piece,
// so that bytes out of order or lost show.
std::string Piece(size_t k, size_t size) {
  std::string piece(size, '\0');
  for (size_t i = 0; i < size; ++i) piece[i] = static_cast<char>((k * 7 + i * 13) % 251);
  return piece;
}

// Everything readable from `fd` until its end.
std::string ReadAll(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Pieces whose ends fall just under, exactly at and just over the buffer's
// size, alone and after what the buffer already holds, and pieces much
// larger than it.
const std::vector<std::vector<size_t>> kWrites = {
    {kBuffer - 1},
    {kBuffer},
    {kBuffer + 1},
    {kBuffer - 1, 1},
    {kBuffer - 1, 2},
    {1, kBuffer - 1},
    {1, kBuffer},
    {100, kBuffer - 100, 1},
    {kBuffer, kBuffer, 1},
    {3, kBuffer - 4, 1, 1, kBuffer},
    {16 << 20},
    {10, (1 << 20) + 3, 10},
    {kBuffer / 2, kBuffer / 2, kBuffer / 2, kBuffer / 2 + 1},
};

TEST(OutputTest, WritesAroundTheBufferSizeArriveInOrderInAFile) {
  TempDir dir;
  for (const std::vector<size_t>& sizes : kWrites) {
    const std::string path = dir / "out";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string want;
    {
      Output out(fd);
      for (size_t k = 0; k < sizes.size(); ++k) {
        const std::string piece = Piece(k, sizes[k]);
        out.Write(piece);
        want += piece;
      }
      EXPECT_TRUE(out.Flush());
      EXPECT_FALSE(out.failed());
      EXPECT_EQ(0, out.error());
    }
    close(fd);
    fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string got = ReadAll(fd);
    close(fd);
    EXPECT_EQ(want.size(), got.size()) << sizes.size() << " writes, the first of " << sizes[0];
    EXPECT_EQ(std::string::npos, FirstDifference(want, got))
        << sizes.size() << " writes, the first of " << sizes[0];
  }
}

TEST(OutputTest, WritesAroundTheBufferSizeArriveInOrderThroughAPipe) {
  // A pipe holds less than the large writes: a reader takes the bytes while
  // they are written, and the destructor's flush hands on the rest.
  for (const std::vector<size_t>& sizes : kWrites) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    std::string got;
    std::thread reader([&] { got = ReadAll(fds[0]); });
    std::string want;
    {
      Output out(fds[1]);
      for (size_t k = 0; k < sizes.size(); ++k) {
        const std::string piece = Piece(k, sizes[k]);
        out.Write(piece);
        want += piece;
      }
      EXPECT_FALSE(out.failed());
    }
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(want.size(), got.size()) << sizes.size() << " writes, the first of " << sizes[0];
    EXPECT_EQ(std::string::npos, FirstDifference(want, got))
        << sizes.size() << " writes, the first of " << sizes[0];
  }
}

TEST(OutputTest, FirstFailureIsKeptAndLaterWritesAreDropped) {
  int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string path = dir / "after";
  {
    Output out(fd);
    // Held in the buffer: nothing has failed yet.
    out.Write("abc");
    EXPECT_FALSE(out.failed());
    EXPECT_EQ(0, out.error());
    EXPECT_FALSE(out.Flush());
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(ENOSPC, out.error());

    // The descriptor now leads to a file that takes every byte: what is
    // written after the failure must not reach it.
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(fd, dup2(file, fd));
    close(file);
    out.Write("small");
    out.Write(std::string(4 * kBuffer, 'x'));
    EXPECT_FALSE(out.Flush());
    EXPECT_EQ(ENOSPC, out.error());
  }
  close(fd);
  int file = open(path.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  EXPECT_EQ("", ReadAll(file));
  close(file);

  // A write too big to hold goes to the descriptor at once, and fails there.
  fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  {
    Output out(fd);
    out.Write(std::string(kBuffer + 1, 'y'));
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(ENOSPC, out.error());
  }
  close(fd);
}

}  // namespace
