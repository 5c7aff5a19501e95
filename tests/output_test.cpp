#include "base/output.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "testing/first_difference.h"

namespace {

using quillmark::ErrorText;
using quillmark::Output;
using testing_util::FirstDifference;
using testing_util::TempDir;

constexpr size_t kBuffer = 64 * 1024;  // what an Output holds before it writes

// How a write to /dev/full fails, as the fatal line says it.
constexpr const char* kNoSpace = "no space left on device";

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
      EXPECT_FALSE(out.error());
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
    EXPECT_FALSE(out.error());
    EXPECT_FALSE(out.Flush());
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(kNoSpace, ErrorText(out.error()));

    // The descriptor now leads to a file that takes every byte: what is
    // written after the failure must not reach it.
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(fd, dup2(file, fd));
    close(file);
    out.Write("small");
    out.Write(std::string(4 * kBuffer, 'x'));
    EXPECT_FALSE(out.Flush());
    EXPECT_EQ(kNoSpace, ErrorText(out.error()));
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
    EXPECT_EQ(kNoSpace, ErrorText(out.error()));
  }
  close(fd);
}

TEST(OutputTest, NonBlockingPipeIsWaitedOnNotFailed) {
  // The pipe takes 64 KiB; the reader starts late and reads slowly, so
  // most writes find it full and must wait for room.
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ASSERT_EQ(0, fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK));
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buf[4096];
    for (;;) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  std::string want;
  {
    Output out(fds[1]);
    for (size_t k = 0; k < 40; ++k) {
      const std::string piece = Piece(k, k % 2 == 0 ? 100 : 3 * kBuffer / 2);
      out.Write(piece);
      want += piece;
    }
    EXPECT_TRUE(out.Flush());
    EXPECT_FALSE(out.error());
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(want.size(), got.size());
  EXPECT_EQ(std::string::npos, FirstDifference(want, got));
}

TEST(OutputTest, OnlyATerminalIsATerminal) {
  EXPECT_FALSE(Output().IsTerminal());
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  EXPECT_FALSE(Output(fds[1]).IsTerminal());
  close(fds[0]);
  close(fds[1]);
  int null = open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  EXPECT_FALSE(Output(null).IsTerminal());
  close(null);

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pty";
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  EXPECT_TRUE(Output(terminal).IsTerminal());
  close(terminal);
  close(master);
}

}  // namespace
