/*
 * Reads a directory's entries as one batch and checks that regular files up to a size limit come
 * back byte for byte, while other entries are refused singly, without failing the batch or
 * blocking it.
 */
#include "search/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

using quillmark::BatchReader;
using testing_util::TempDir;

TEST(BatchReaderTest, ReadsWholeOnlyWhatAnOrdinaryReadWould) {
  BatchReader reader;
  if (!reader.Usable()) GTEST_SKIP() << "the kernel offers no io_uring queue here";
  TempDir dir;
  const std::string small = "x TODO(dev) fix it 2016-05-13T18:54 2\n";
  // The limit is inclusive: a file of kMaxBytes is read whole, one byte more is refused.
  const std::string exact(BatchReader::kMaxBytes, 'e');
  const std::string big(BatchReader::kMaxBytes + 1, 'b');
  testing_util::WriteFile(dir / "small", small);
  testing_util::WriteFile(dir / "empty", "");
  testing_util::WriteFile(dir / "exact", exact);
  testing_util::WriteFile(dir / "big", big);
  // The target is itself readable, so a refusal can only come from the link.
  ASSERT_EQ(0, symlink("small", (dir / "link").c_str()));
  ASSERT_EQ(0, mkdir((dir / "dir").c_str(), 0755));
  // A pipe with a writer that never writes: a read of it would wait forever.
  ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0644));
  // The read end opens first: a non-blocking open for writing fails on a pipe that has no reader.
  int pipeRead = open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
  int pipeWrite = open((dir / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(pipeRead, 0);
  ASSERT_GE(pipeWrite, 0);

  struct Case {
    const char* name;
    bool whole;
    // Null where the file is refused; an empty file counts as whole and points to an empty string.
    const std::string* contents;
  };
  const std::string none;
  const Case kCases[] = {
      {"small", true, &small},  {"empty", true, &none},      {"exact", true, &exact},
      {"big", false, nullptr},  {"link", false, nullptr},    {"dir", false, nullptr},
      {"pipe", false, nullptr}, {"missing", false, nullptr},
  };
  int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dirFd, 0);
  // Twice over: the second batch opens into the slots the first one used.
  for (int round = 0; round < 2; ++round) {
    std::vector<const char*> names;
    for (const Case& c : kCases) names.push_back(c.name);
    // The batch succeeds although some names cannot be read; that shows only in Whole, file by
    // file.
    ASSERT_TRUE(reader.Read(dirFd, names.data(), names.size()));
    for (size_t i = 0; i < std::size(kCases); ++i) {
      std::string_view got;
      ASSERT_EQ(kCases[i].whole, reader.Whole(i, &got)) << kCases[i].name;
      if (kCases[i].whole) {
        EXPECT_EQ(*kCases[i].contents, got) << kCases[i].name;
      }
    }
  }
  // Beyond the files of the batch there is nothing.
  std::string_view got;
  EXPECT_FALSE(reader.Whole(std::size(kCases), &got));
  close(dirFd);
  close(pipeRead);
  close(pipeWrite);
}

}  // namespace
