// Sparse files: the line scanner skips the holes the file system reports
// and must give the same lines, line starts and line numbers as a read of
// their zeros; a run over a sparse file gives the same bytes as over the
// same text written out in full.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "os/os.h"
#include "search/line_scanner.h"
#include "test_util.h"
#include "testing/line_split.h"

namespace {

using quillmark::FileHandle;
using quillmark::FileStatus;
using quillmark::LineScanner;
using testing_util::TempDir;
using testing_util::TodoLine;

constexpr uint64_t kKiB = 1024;

// A part of a sparse file: `data` written at `offset`. What lies between
// the parts, and after the last up to `size`, is never written.
struct Part {
  uint64_t offset;
  std::string data;
};

struct Layout {
  const char* what;
  std::vector<Part> parts;
  uint64_t size = 0;  // 0: the end of the last part
};

uint64_t SizeOf(const Layout& layout) {
  uint64_t size = layout.size;
  for (const Part& part : layout.parts) size = std::max(size, part.offset + part.data.size());
  return size;
}

// The text of `layout` as a read gives it: zeros where nothing was written.
std::string Dense(const Layout& layout) {
  std::string text(SizeOf(layout), '\0');
  for (const Part& part : layout.parts) text.replace(part.offset, part.data.size(), part.data);
  return text;
}

// Writes `layout` to `path` as a sparse file; false when it could not.
bool WriteSparse(const std::string& path, const Layout& layout) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (const Part& part : layout.parts) {
    ok = ok && pwrite(fd, part.data.data(), part.data.size(), static_cast<off_t>(part.offset)) ==
                   static_cast<ssize_t>(part.data.size());
  }
  ok = ok && ftruncate(fd, static_cast<off_t>(SizeOf(layout))) == 0;
  return close(fd) == 0 && ok;
}

// How the scanner is told of the file: by its status, by a status that
// shows no holes, or by none (a file opened without its size, read to a
// short read).
enum class Told { kStatus, kNoHoles, kNothing };

// The candidate lines the scanner hands on for the file at `path`.
std::vector<reference::CandidateLine> Scan(const std::string& path, Told told) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  FileHandle file(fd);
  FileStatus status;
  EXPECT_FALSE(quillmark::StatHandle(file, &status));
  if (told == Told::kNoHoles) status.allocated = status.size;
  if (told == Told::kNothing) {
    status = FileStatus{};
    status.type = quillmark::EntryType::kRegular;
    status.sized = false;
  }
  LineScanner scanner;
  std::vector<reference::CandidateLine> got;
  quillmark::SysError readError;
  const auto end = scanner.ScanFile(
      file, status,
      [&](std::string_view line, uint64_t lineStart) {
        got.emplace_back(std::string(line), lineStart);
        return true;
      },
      &readError);
  EXPECT_EQ(LineScanner::End::kDone, end);
  return got;
}

// A line of `n` bytes before its LF, the LF last.
std::string Filler(size_t n) { return std::string(n, 'f') + "\n"; }

const std::string kNote = TodoLine("dev) noted 2016-05-13T18:54 2");
const std::string kBad = TodoLine("dev) bad 2016-13-13T18:54 2");

// Holes of 128 KiB and more are skipped; parts start at multiples of 64
// KiB, so that the holes between them are whole blocks.
std::vector<Layout> Layouts() {
  const uint64_t b = 64 * kKiB;
  return {
      {
          "data before, between and after holes",
          {{0, kNote + "\n" + kNote + "\n"}, {3 * b, "x\n" + kNote + "\n"}, {6 * b, kNote + "\n"}},
      },
      {
          "a line that ends just before a hole, one that starts just after",
          {{0, Filler(4 * kKiB - 1)}, {3 * b, "\n" + kNote + "\n"}},
      },
      {
          "text right after a hole belongs to its too long line",
          {{0, kNote + "\n"}, {3 * b, kNote + "\n" + kNote + "\n"}},
      },
      {
          "a candidate line cut by a hole",
          {{0, "a " + TodoLine("dev) cut")}, {3 * b, " 2016-05-13T18:54 2\n" + kNote + "\n"}},
      },
      {"a hole at the start, one at the end", {{3 * b, "\n" + kNote + "\n" + kNote}}, 8 * b},
      {
          "a last line without LF after a hole",
          {{0, "\n"}, {3 * b, "\n" + kNote}},
      },
      {
          "holes shorter than 64 KiB are read as zeros",
          {{0, "x " + kNote.substr(0, 10)},
           {8 * kKiB, kNote.substr(10) + "\n"},
           {b - 4 * kKiB, "y " + kNote + "\n"},
           {4 * b, kNote + "\n"}},
      },
      {"a bad timestamp after holes",
       {{0, "1\n2\n"}, {3 * b, "\n3\n"}, {6 * b, "\n" + kBad + "\n"}},
       9 * b},
  };
}

// True when the file system keeps no data for a hole of `path`'s: where it
// fills holes in, there is nothing to skip.
bool IsSparse(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 &&
         static_cast<uint64_t>(st.st_blocks) * 512 + LineScanner::kMinHole <=
             static_cast<uint64_t>(st.st_size);
}

TEST(HolesTest, SparseFileGivesTheLinesOfItsZeros) {
  for (const Layout& layout : Layouts()) {
    TempDir sparse, dense;
    ASSERT_TRUE(WriteSparse(sparse / "f.txt", layout)) << layout.what;
    if (!IsSparse(sparse / "f.txt"))
      GTEST_SKIP() << "the file system under " << sparse.path() << " keeps no holes";
    const std::string text = Dense(layout);
    testing_util::WriteFile(dense / "f.txt", text);

    const auto want = reference::CandidateLines(text);
    EXPECT_TRUE(want == Scan(sparse / "f.txt", Told::kStatus)) << layout.what;
    // Where the system reports no holes (a status that shows none), the
    // zeros are read: the same lines.
    EXPECT_TRUE(want == Scan(sparse / "f.txt", Told::kNoHoles)) << layout.what << ", read whole";
    // Opened without its size, the file is stat'ed once a read fills the
    // buffer, and its holes skipped from there on.
    EXPECT_TRUE(want == Scan(sparse / "f.txt", Told::kNothing)) << layout.what << ", no size";

    // A run gives the same bytes, the error line of a bad timestamp with it.
    const auto fromSparse = testing_util::RunQuillmark(sparse.path(), {"parse", "by-file"});
    const auto fromDense = testing_util::RunQuillmark(dense.path(), {"parse", "by-file"});
    EXPECT_EQ(fromDense.status, fromSparse.status) << layout.what;
    EXPECT_EQ(fromDense.out, fromSparse.out) << layout.what;
    // The fatal line's local time may tick between the two runs.
    auto lineOf = [](const std::string& err) {
      const std::string line = testing_util::StripLogPrefix(err);
      return line.empty() ? err : line;
    };
    EXPECT_EQ(lineOf(fromDense.err), lineOf(fromSparse.err)) << layout.what;
  }
}

// A file read without its size ends at its first short read: the same
// lines as a read to the size, for sizes on both sides of a read's.
TEST(HolesTest, FileWithoutItsSizeIsReadToItsEnd) {
  const size_t read = quillmark::kIoChunk;
  for (size_t size : {size_t{0}, size_t{1}, read - 1, read, read + 1, 2 * read, 3 * read + 7}) {
    std::string text;
    while (text.size() < size) text += kNote + "\n" + Filler(50 + text.size() % 300);
    text.resize(size);
    TempDir dir;
    testing_util::WriteFile(dir / "f.txt", text);
    const auto want = reference::CandidateLines(text);
    EXPECT_TRUE(want == Scan(dir / "f.txt", Told::kNothing)) << size << " bytes";
    EXPECT_TRUE(want == Scan(dir / "f.txt", Told::kStatus)) << size << " bytes";
  }
}

// Where the file system returns less than asked only at a file's end, and
// the open needs no stat to tell a regular file, files are opened without
// their sizes; elsewhere with them.
TEST(HolesTest, OpenLeavesOutTheSizeOnlyWhereAShortReadIsTheEnd) {
  TempDir dir;
  testing_util::WriteFile(dir / "f.txt", "abc\n");
  FileHandle top;
  ASSERT_FALSE(quillmark::OpenDirectoryPath(dir.path(), &top));
  const bool shortReadIsEnd = quillmark::ShortReadIsEnd(top);
  FileHandle file;
  FileStatus st;
  ASSERT_FALSE(quillmark::OpenRegularFileAt(top, "f.txt", &file, &st, !shortReadIsEnd));
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(quillmark::EntryType::kRegular, st.type);
  EXPECT_EQ(!shortReadIsEnd, st.sized);
  if (st.sized) {
    EXPECT_EQ(4u, st.size);
  }
  FileHandle again;
  ASSERT_FALSE(quillmark::OpenRegularFileAt(top, "f.txt", &again, &st));
  EXPECT_TRUE(st.sized) << "asked for, the size is had";
  EXPECT_EQ(4u, st.size);
}

TEST(HolesTest, BadTimestampAfterHolesHasItsLineNumber) {
  TempDir dir;
  const Layout layout = Layouts().back();
  ASSERT_TRUE(WriteSparse(dir / "f.txt", layout));
  if (!IsSparse(dir / "f.txt"))
    GTEST_SKIP() << "the file system under " << dir.path() << " keeps no holes";
  const auto got = testing_util::RunQuillmark(dir.path(), {"parse", "by-file"});
  EXPECT_EQ(1, got.status);
  EXPECT_NE(std::string::npos, testing_util::StripLogPrefix(got.err).find("f.txt:6: parsing time"))
      << got.err;
}

// A file of 64 GiB that holds one line: read whole, it took half a minute.
TEST(HolesTest, HugeHoleIsNotRead) {
  TempDir dir;
  const Layout layout = {"", {{64ull << 30, "\n" + kNote + "\n"}}};
  if (!WriteSparse(dir / "big", layout) || !IsSparse(dir / "big")) {
    GTEST_SKIP() << "the file system under " << dir.path() << " keeps no holes of 64 GiB";
  }
  const auto start = std::chrono::steady_clock::now();
  const auto got = testing_util::RunQuillmark(dir.path(), {"parse", "by-file"});
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(0, got.status) << got.err;
  EXPECT_NE(std::string::npos, got.out.find("noted")) << got.out;
  EXPECT_LT(seconds.count(), 5.0) << "the hole was read";
}

}  // namespace
