#include "search/search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "search/collect.h"
#include "search/find_todo.h"
#include "search/line_scanner.h"
#include "test_util.h"
#include "testing/chunked_reader.h"
#include "testing/search_options.h"
#include "testing/line_split.h"

namespace {

using quillmark::LineScanner;
using quillmark::Todo;
using testing_util::TempDir;
using testing_util::TodoLine;

const std::string kNote = TodoLine("dev) fix it 2016-05-13T18:54 2");

// The records of a search of `dir`, with the storage their texts live in.
// A failed search sets *err and gives no records.
quillmark::TodoList Search(const TempDir& dir, std::string* err) {
  quillmark::TodoList list;
  quillmark::SearchOptions options = testing_util::SearchOf(dir.path());
  err->clear();
  if (!quillmark::search(&list, err, options)) {
    EXPECT_TRUE(list.empty());
  }
  return list;
}

std::vector<std::string> Files(const quillmark::TodoList& todos) {
  std::vector<std::string> files;
  for (const Todo& t : todos) files.push_back(std::string(t.File()));
  return files;
}

TEST(SearchTest, EmptyTree) {
  TempDir dir;
  std::string err;
  EXPECT_TRUE(Search(dir, &err).empty());
  EXPECT_EQ("", err);
}

TEST(SearchTest, WalkOrderIsDepthFirstByBytes) {
  QUILLMARK_SKIP_ON_WINDOWS("names that differ only in case name one file");
  TempDir dir;
  testing_util::MakeTree(dir.path(), {{"b.txt", kNote},
                                      {"a.txt", kNote},
                                      {"B.txt", kNote},
                                      {"a/x.txt", kNote},
                                      {".hidden/h", kNote}});
  std::string err;
  const quillmark::TodoList found = Search(dir, &err);
  const quillmark::TodoList& todos = found;
  EXPECT_EQ(std::vector<std::string>({".hidden/h", "B.txt", "a/x.txt", "a.txt", "b.txt"}),
            Files(todos));
}

TEST(SearchTest, RecordFields) {
  TempDir dir;
  testing_util::WriteFile(dir / "n.md",
                          "x\n// TODO(dev team)  \xc2\xa0 tidy \t 2016-02-29T23:59 7 more\n");
  std::string err;
  const quillmark::TodoList found = Search(dir, &err);
  const quillmark::TodoList& todos = found;
  ASSERT_EQ(1u, todos.size()) << err;
  EXPECT_EQ("dev team", todos[0].User());
  EXPECT_EQ("n.md", todos[0].File());
  EXPECT_EQ("tidy", todos[0].Message());
  EXPECT_EQ("2016-02-29 23:59:00 +0000 UTC", quillmark::LongForm(todos[0].Timestamp()));
  EXPECT_EQ(7, todos[0].Priority());
}

TEST(SearchTest, LineEnds) {
  TempDir dir;
  testing_util::MakeTree(dir.path(), {
                                         {"crlf", kNote + "\r\n" + kNote + "\r\n"},
                                         {"lf", kNote + "\n" + kNote},
                                         // Lines ended by CR alone are one line.
                                         {"cr", kNote + "\r" + kNote + "\r"},
                                     });
  std::string err;
  const quillmark::TodoList found = Search(dir, &err);
  const quillmark::TodoList& todos = found;
  EXPECT_EQ(std::vector<std::string>({"cr", "crlf", "crlf", "lf", "lf"}), Files(todos));
  for (const Todo& t : todos) EXPECT_EQ("fix it", t.Message()) << t.File();
}

TEST(SearchTest, LongLinesAreSkippedAlone) {
  TempDir dir;
  const std::string before = "TODO(dev) before 2016-05-13T18:54 1\n";
  const std::string after = "TODO(dev) after 2016-05-13T18:54 3\n";
  // A candidate line padded to exactly `size` bytes before its line feed.
  auto line = [](size_t size, const std::string& end) {
    std::string l = TodoLine("dev) long 2016-05-13T18:54 2");
    return l + std::string(size - l.size() - end.size(), 'x') + end + "\n";
  };
  testing_util::MakeTree(dir.path(), {
                                         {"a", before + line(65536, "") + after},
                                         {"b", line(65535, "")},
                                         // The CR before the LF counts too.
                                         {"c", line(65536, "\r") + after},
                                         {"d", line(65535, "\r")},
                                         {"e", std::string(200000, 'y') + kNote + "\n" + after},
                                     });
  std::string err;
  const quillmark::TodoList found = Search(dir, &err);
  const quillmark::TodoList& todos = found;
  std::vector<std::string> got;
  for (const Todo& t : todos)
    got.push_back(std::string(t.File()) + ":" + std::string(t.Message().substr(0, 5)));
  EXPECT_EQ(
      std::vector<std::string>({"a:befor", "a:after", "b:long", "c:after", "d:long", "e:after"}),
      got);
}

TEST(SearchTest, LinksPipesAndDirectories) {
  QUILLMARK_SKIP_ON_WINDOWS("no named pipe in a directory (windows_test has the links)");
  TempDir dir;
  testing_util::MakeTree(dir.path(), {{"d/f", kNote}});
  ASSERT_TRUE(testing_util::MakeLink("d/f", dir / "file-link"));
  ASSERT_TRUE(testing_util::MakeLink("d", dir / "dir-link"));
  ASSERT_TRUE(testing_util::MakeFifo(dir / "fifo"));
  ASSERT_TRUE(testing_util::MakeLink("fifo", dir / "fifo-link"));
  std::string err;
  const quillmark::TodoList found = Search(dir, &err);
  const quillmark::TodoList& todos = found;
  EXPECT_EQ("", err);
  EXPECT_EQ(std::vector<std::string>({"d/f", "file-link"}), Files(todos));

  ASSERT_TRUE(testing_util::MakeLink("nowhere", dir / "e-dangling"));
  EXPECT_TRUE(Search(dir, &err).empty());
  EXPECT_EQ("open e-dangling: no such file or directory", err);
}

TEST(SearchTest, BadTimestampEndsTheSearch) {
  TempDir dir;
  testing_util::MakeTree(
      dir.path(),
      {{"a.md", kNote + "\n\n" + TodoLine("dev) tidy up 2016-05-13 18:54 2\n")}, {"b.md", kNote}});
  std::string err;
  EXPECT_TRUE(Search(dir, &err).empty());
  EXPECT_EQ("a.md:3: parsing time \"2016-05-13 18:54\": expected \"T\" at \" 18:54\"", err);
}

TEST(SearchTest, UnreadableEntries) {
  QUILLMARK_SKIP_ON_WINDOWS("no rights of a POSIX mode to take away");
  if (testing_util::RunsAsRoot()) GTEST_SKIP() << "root reads everything";
  TempDir dir;
  testing_util::MakeTree(dir.path(), {{"a/f", kNote}, {"b", kNote}});
  ASSERT_TRUE(testing_util::SetMode(dir / "b", 0));
  std::string err;
  EXPECT_TRUE(Search(dir, &err).empty());
  EXPECT_EQ("open b: permission denied", err);
  ASSERT_TRUE(testing_util::SetMode(dir / "a", 0300));  // no listing
  EXPECT_TRUE(Search(dir, &err).empty());
  EXPECT_EQ("open a: permission denied", err);
}

TEST(LineScannerTest, AnyReadSizeGivesTheSameLines) {
  const std::string kPieces[] = {"TODO(",
                                 "TOD",
                                 "O(",
                                 "\n",
                                 "\r",
                                 "\r\n",
                                 "x",
                                 "abc ",
                                 std::string(70000, 'z'),
                                 std::string(65530, 'w')};
  std::mt19937 rng(42);
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  for (int round = 0; round < 60; ++round) {
    std::string text;
    int pieces = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int k = 0; k < pieces; ++k) {
      size_t i = pick(rng);
      // The long pieces are rare.
      if (i >= 8 && rng() % 4 != 0) i = 0;
      text += kPieces[i];
    }
    const auto want = reference::CandidateLines(text);
    for (size_t readSize : {1, 3, 5, 64, 4096, 65536}) {
      LineScanner scanner(readSize);
      // Reads of uneven sizes up to readSize.
      testing_util::ChunkedReader reader(text, round);
      std::vector<reference::CandidateLine> got;
      scanner.ScanReader([&](char* buf, size_t size) { return reader.Read(buf, size); },
                         [&](std::string_view line, uint64_t lineStart) {
                           got.emplace_back(std::string(line), lineStart);
                           return true;
                         });
      EXPECT_FALSE(reader.AskedForNothing()) << "round " << round << " read size " << readSize;
      ASSERT_EQ(want, got) << "round " << round << " read size " << readSize;
    }
  }
}

// Everything a search gives, as text, to compare runs.
std::string Outcome(const quillmark::SearchOptions& options) {
  quillmark::TodoList found;
  std::string err;
  bool ok = quillmark::search(&found, &err, options);
  std::string text = ok ? "ok\n" : "error: " + err + "\n";
  for (const Todo& t : found) {
    text += std::string(t.User()) + "|" + std::string(t.File()) + "|" + std::string(t.Message()) +
            "|" + quillmark::LongForm(t.Timestamp()) + "|" + std::to_string(t.Priority()) + "\n";
  }
  return text;
}

std::string Outcome(const TempDir& dir, int threads) {
  quillmark::SearchOptions options = testing_util::SearchOf(dir.path(), threads);
  return Outcome(options);
}

TEST(SearchTest, AnyNumberOfThreadsGivesTheSameOutcome) {
  TempDir dir;
  for (int d = 0; d < 12; ++d) {
    for (int f = 0; f < 40; ++f) {
      std::string content;
      for (int l = 0; l < f % 4; ++l) {
        content += "x " + TodoLine("u") + std::to_string(l) + ") file " + std::to_string(f) +
                   " 2016-05-13T18:5" + std::to_string(l) + " " + std::to_string(f % 10) + "\n";
      }
      // Some files longer than one read, with annotations on both sides of
      // where the first read ends.
      if (f % 9 == 5) content += std::string(40000, 'z') + "\n" + content;
      testing_util::WriteFile(dir / "d" + std::to_string(d) + "/f" + std::to_string(f), content);
    }
  }
  // Where links can be made (Wine's CreateSymbolicLinkW makes none), one
  // to a file, read as the file.
  const bool linked = testing_util::MakeLink("f3", dir / "d2/f3-link");
  ASSERT_TRUE(linked || testing_util::kWindows);
  // Where the file system has named pipes, one that no one writes to.
  ASSERT_TRUE(testing_util::MakeFifo(dir / "d4/pipe") || testing_util::kWindows);
  // One thread is the reference.
  auto expectSame = [&dir](const std::string& want) {
    for (int threads : {2, 3, 8, 0})
      EXPECT_EQ(want, Outcome(dir, threads)) << threads << " threads";
  };
  const std::string clean = Outcome(dir, 1);
  ASSERT_EQ("ok\n", clean.substr(0, 3));
  if (linked) {
    ASSERT_NE(std::string::npos, clean.find("u2|d2/f3-link|file 3"));
  }
  expectSame(clean);

  // Two failures: the one first in walk order decides, whatever the
  // threads finish first.
  testing_util::WriteFile(dir / "d3/f17", TodoLine("dev) bad 2016-05-13T18:54:00 1\n"));
  ASSERT_TRUE(testing_util::MakeLink("nowhere", dir / "d9/f0-dangling") || !linked);
  const std::string failing = Outcome(dir, 1);
  EXPECT_EQ("error: d3/f17:1: parsing time \"2016-05-13T18:54:00\": extra text \":00\"\n", failing);
  expectSame(failing);

  // A bad timestamp on a later line: lines end at LF, CR LF included.
  testing_util::WriteFile(dir / "d3/f17",
                          "a\nb\r\n\n" + TodoLine("dev) bad 2016-05-13T18:54:00 1\n"));
  EXPECT_EQ("error: d3/f17:4: parsing time \"2016-05-13T18:54:00\": extra text \":00\"\n",
            Outcome(dir, 1));

  testing_util::WriteFile(dir / "d3/f17", "");
  const std::string dangling = Outcome(dir, 1);
  if (linked) {
    EXPECT_EQ("error: open d9/f0-dangling: no such file or directory\n", dangling);
  }
  expectSame(dangling);
}

// A directory of large files is shared out among threads that have run
// out of work: whatever threads scan which part of it, the records come in
// walk order, and the first failure in walk order decides.
TEST(SearchTest, LargeFilesAreSharedOut) {
  TempDir dir;
  const std::string filler = std::string(600, 'z') + "\n";
  std::string big;
  while (big.size() < (1 << 20)) big += filler;
  for (int f = 0; f < 30; ++f) {
    const std::string n = std::to_string(f);
    const std::string note = TodoLine("u") + n + ") large " + n + " 2016-05-13T18:54 3\n";
    testing_util::WriteFile(dir / "big/f" + std::to_string(100 + f), note + big + note);
  }
  for (const char* small : {"s0/f", "s1/f", "s2/f", "s3/f"}) {
    testing_util::WriteFile(dir / small, kNote + "\n");
  }
  const std::string clean = Outcome(dir, 1);
  ASSERT_EQ("ok\n", clean.substr(0, 3));
  for (int threads : {2, 4, 8}) EXPECT_EQ(clean, Outcome(dir, threads)) << threads << " threads";
  // Failures in both halves of the directory: the earlier one decides.
  testing_util::WriteFile(dir / "big/f125", big + TodoLine("dev) bad 2016-05-13T18:54:00 1\n"));
  testing_util::WriteFile(dir / "big/f112", big + TodoLine("dev) bad 2016-05-13T18:54:01 1\n"));
  const std::string failing = Outcome(dir, 1);
  ASSERT_NE(std::string::npos, failing.find("big/f112:")) << failing;
  for (int threads : {2, 4, 8}) EXPECT_EQ(failing, Outcome(dir, threads)) << threads << " threads";
}

TEST(SearchTest, LineNumberOfBadTimestampFarIntoTheFile) {
  // About 200 KiB of short lines: the file is read in pieces and the line
  // number of the error counted by reading it again, in pieces too. Some lines end in CR LF, some
  // are candidates without a match.
  TempDir dir;
  std::string content;
  for (int line = 1; line < 5000; ++line) {
    std::string text = line == 10      ? kNote
                       : line % 7 == 0 ? TodoLine("dev no closing parenthesis")
                                       : "filler " + std::to_string(line);
    text.append(39 - text.size(), '.');
    if (line % 3 == 0) text += '\r';
    content += text + "\n";
  }
  ASSERT_GT(content.size(), 3u * 64 * 1024);
  content += TodoLine("dev) bad 2016-05-13T18:54:00 1\n");
  for (int line = 0; line < 100; ++line) content += kNote + "\n";
  testing_util::WriteFile(dir / "big.txt", content);
  for (int threads : {1, 4}) {
    EXPECT_EQ("error: big.txt:5000: parsing time \"2016-05-13T18:54:00\": extra text \":00\"\n",
              Outcome(dir, threads))
        << threads << " threads";
  }
}

TEST(LineScannerTest, FindTodoAtEveryOffset) {
  // Every position and length around the 8-, 16-, 32- and 64-byte steps,
  // with near misses, through every search.
  for (auto find : {quillmark::FindTodo, quillmark::FindTodoNarrow, quillmark::FindTodoWords}) {
    for (size_t size = 0; size < 140; ++size) {
      for (size_t at = 0; at + 5 <= size + 5; ++at) {
        std::string text(size, 'x');
        for (size_t i = 0; i < size; i += 3) text[i] = i % 2 ? 'T' : '(';
        if (at + 5 <= size) text.replace(at, 5, "TODO(");
        const char* want = nullptr;
        size_t hit = text.find("TODO(");
        if (hit != std::string::npos) want = text.data() + hit;
        ASSERT_EQ(want, find(text.data(), text.size())) << size << " " << at;
      }
    }
    // Also the letters with the high bit set, and those one off.
    const std::string misses = "TODO TODO[ TOD( T0DO( todo( \xd4ODO( TODO\xa8 UODO( TODO) TODO";
    EXPECT_EQ(nullptr, find(misses.data(), misses.size()));
  }
}

// Sorting the walk order by file gives the byte order of the paths, where
// walk order differs from it ("a.txt" before "a/x.txt"), with the records
// of one file in line order, both ways.
TEST(SearchTest, FileSortOfTheWalkOrder) {
  QUILLMARK_SKIP_ON_WINDOWS("no name of bytes that are not UTF-8 or of control characters");
  TempDir dir;
  const std::string two = kNote + "\n" + "TODO(dev) second 2016-05-13T18:54 3\n";
  std::vector<std::string> paths = {"a.txt", "a/x.txt", "a/ b",   "a-b",  "a!",
                                    "a0",    "B",       "b/c/d",  "b.c",  "b/c.d",
                                    "a/x/y", "ab/c",    "\xe9/z", "a\x01"};
  for (const std::string& path : paths) testing_util::WriteFile(dir / path, two);
  std::sort(paths.begin(), paths.end(), quillmark::ByteLess);
  // In path order the search itself gives the files in that order.
  for (int threads : {1, 4}) {
    quillmark::TodoList found;
    std::string err;
    quillmark::SearchOptions options = testing_util::SearchOf(dir.path(), threads, true);
    ASSERT_TRUE(quillmark::search(&found, &err, options)) << err;
    std::vector<std::string> twice;
    for (const std::string& path : paths) twice.insert(twice.end(), 2, path);
    EXPECT_EQ(twice, Files(found));
  }
  for (bool pathOrder : {false, true}) {
    for (bool descending : {false, true}) {
      for (int threads : {1, 4}) {
        quillmark::TodoList walk;
        std::string err;
        quillmark::SearchOptions options = testing_util::SearchOf(dir.path(), threads, pathOrder);
        ASSERT_TRUE(quillmark::search(&walk, &err, options)) << err;
        quillmark::FileTodos sorted(std::move(walk));
        sorted.Sort(descending);
        ASSERT_EQ(2 * paths.size(), sorted.Len());
        for (size_t i = 0; i < sorted.Len(); ++i) {
          const size_t file = descending ? paths.size() - 1 - i / 2 : i / 2;
          EXPECT_EQ(paths[file], sorted[i].File()) << i << (descending ? " -d" : "");
          EXPECT_EQ(i % 2 == 0 ? "fix it" : "second", sorted[i].Message()) << i;
        }
      }
    }
  }
}

// A read that fails after the open, of a file or of a directory's entries,
// ends the search as a failed open does, the first failure in walk order
// deciding. A read of /proc/self/mem at offset 0 fails with EIO; reading
// the entries of a directory removed since its open fails with ENOENT.
TEST(SearchTest, FailedReadsEndTheSearch) {
  QUILLMARK_SKIP_ON_WINDOWS("no /proc/self/mem");
  if (access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem";
  struct Case {
    const char* what;
    std::vector<std::string> failingFiles;  // links to /proc/self/mem
    std::string removed;                    // a directory removed once open, before its listing
    std::string err;
  };
  const Case kCases[] = {
      {"a file", {"c/m"}, "", "read c/m: input/output error"},
      {"a directory", {}, "c", "read c: no such file or directory"},
      {"a file before a directory", {"b"}, "c", "read b: input/output error"},
      {"a directory before a file", {"d"}, "c", "read c: no such file or directory"},
      {"a file before an open failure", {"b"}, "", "read b: input/output error"},
      {"an open failure before a file", {"zz"}, "", "open z-dangling: no such file or directory"},
  };
  for (const Case& c : kCases) {
    for (int threads : {1, 4}) {
      TempDir dir;
      testing_util::MakeTree(dir.path(), {{"a.txt", kNote}, {"c/f", kNote}, {"e.txt", kNote}});
      for (const std::string& path : c.failingFiles) {
        ASSERT_TRUE(testing_util::MakeLink("/proc/self/mem", dir / path));
      }
      // Fails when opened, after every other path.
      ASSERT_TRUE(testing_util::MakeLink("nowhere", dir / "z-dangling"));
      quillmark::SearchOptions options = testing_util::SearchOf(dir.path(), threads);
      options.beforeList = [&](const std::string& path) {
        if (path != c.removed) return;
        std::error_code ec;
        std::filesystem::remove_all(dir / path, ec);
      };
      EXPECT_EQ("error: " + c.err + "\n", Outcome(options)) << c.what << ", " << threads;
    }
  }

  // The root, reached through a descriptor of a removed directory.
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir / "gone"));
  quillmark::FileHandle gone;
  ASSERT_FALSE(quillmark::OpenDirectoryPath(dir / "gone", &gone));
  ASSERT_TRUE(std::filesystem::remove(dir / "gone"));
  quillmark::SearchOptions options =
      testing_util::SearchOf("/proc/self/fd/" + std::to_string(gone.Descriptor()));
  EXPECT_EQ("error: read .: no such file or directory\n", Outcome(options));
}

// A directory replaced by a file between its listing and its open is read
// as the file it has become, in its place in walk order.
TEST(SearchTest, DirectoryReplacedByFile) {
  TempDir dir;
  testing_util::MakeTree(dir.path(), {{"a", kNote}, {"d/x", kNote}, {"e", kNote}});
  for (int threads : {1, 4}) {
    quillmark::SearchOptions options = testing_util::SearchOf(dir.path(), threads);
    options.beforeOpen = [&](const std::string& path) {
      if (path != "d") return;
      ASSERT_LT(0u, std::filesystem::remove_all(dir / "d"));
      testing_util::WriteFile(dir / "d", "TODO(dev) now a file 2016-05-13T18:54 2\n");
    };
    quillmark::TodoList found;
    std::string err;
    ASSERT_TRUE(quillmark::search(&found, &err, options)) << err;
    std::vector<std::string> got;
    for (const Todo& t : found)
      got.push_back(std::string(t.File()) + ":" + std::string(t.Message()));
    EXPECT_EQ(std::vector<std::string>({"a:fix it", "d:now a file", "e:fix it"}), got) << threads;
    // Back to a directory for the next round.
    std::filesystem::remove(dir / "d");
    testing_util::WriteFile(dir / "d/x", kNote);
  }
}

}  // namespace

namespace {

// A generated tree for CollectTodos: each file's records carry its path as
// their user, and the paths live in `paths`.
struct GeneratedTree {
  quillmark::Node root;
  std::vector<std::unique_ptr<std::string>> paths;
  // Every record in walk order, as path#line; and the first failed path
  // in walk order, if any.
  std::vector<std::string> walk;
  std::string firstFailure;
};

// Names that test the path order too: "a" and "a.b" are both files and
// directories here and there.
void Grow(quillmark::Node* node, const std::string& path, int depth, std::mt19937& rng,
          GeneratedTree* tree) {
  static const char* const kNames[] = {"a", "a!b", "a.b", "a0", "ab", "b", "b-c", "c"};
  for (const char* name : kNames) {
    if (rng() % 3 == 0) continue;
    quillmark::Entry entry;
    entry.nameAt = static_cast<uint32_t>(node->names.size());
    entry.nameLen = static_cast<uint32_t>(std::strlen(name));
    node->names.append(name).push_back('\0');
    node->entries.push_back(entry);
  }
  node->slots.resize(node->entries.size());
  node->buckets.resize(1 + rng() % 3);
  for (size_t i = 0; i < node->entries.size(); ++i) {
    quillmark::Slot& slot = node->slots[i];
    const std::string child = (path.empty() ? "" : path + "/") + std::string(node->Name(i));
    if (rng() % 97 == 0) {
      slot.error = std::make_unique<std::string>("failed " + child);
      if (tree->firstFailure.empty()) tree->firstFailure = child;
    }
    if (depth > 0 && rng() % 2 == 0) {
      slot.child = std::make_unique<quillmark::Node>();
      slot.child->parent = node;
      slot.child->index = static_cast<uint32_t>(i);
      Grow(slot.child.get(), child, depth - 1, rng, tree);
      continue;
    }
    tree->paths.push_back(std::make_unique<std::string>(child));
    const std::string& kept = *tree->paths.back();
    slot.bucket = static_cast<uint32_t>(rng() % node->buckets.size());
    std::vector<Todo>& bucket = node->buckets[slot.bucket];
    slot.first = static_cast<uint32_t>(bucket.size());
    slot.count = static_cast<uint32_t>(rng() % 4);
    for (uint32_t k = 0; k < slot.count; ++k) {
      // The path is the user too, with an empty message after it.
      bucket.emplace_back(kept, kept.size(), kept, quillmark::IsPlainAscii(kept),
                          quillmark::Timestamp{0, 0}, k);
      tree->walk.push_back(child + "#" + std::to_string(k));
    }
  }
}

std::vector<std::string> Records(const quillmark::TodoList& todos) {
  std::vector<std::string> out;
  for (const Todo& t : todos) out.push_back(std::string(t.User()) + "#" + std::to_string(t.Priority()));
  return out;
}

// However many threads read the tree back, the records come in walk order,
// or in path order, and the first failure is the first in walk order.
TEST(CollectTest, AnyNumberOfThreadsReadsTheTreeAlike) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    for (bool pathOrder : {false, true}) {
      for (size_t threads : {1, 3, 8}) {
        std::mt19937 rng(seed);
        GeneratedTree tree;
        Grow(&tree.root, "", 1 + static_cast<int>(seed % 5), rng, &tree);
        quillmark::Slot rootSlot;
        quillmark::TodoList todos;
        std::string err;
        const bool ok =
            quillmark::CollectTodos(&tree.root, &rootSlot, pathOrder, threads, &todos, &err);
        const std::string what = "seed " + std::to_string(seed) + (pathOrder ? ", path order" : "") +
                                 ", " + std::to_string(threads) + " threads";
        if (!tree.firstFailure.empty()) {
          EXPECT_FALSE(ok) << what;
          EXPECT_EQ("failed " + tree.firstFailure, err) << what;
          EXPECT_TRUE(todos.empty()) << what;
          continue;
        }
        ASSERT_TRUE(ok) << what << ": " << err;
        std::vector<std::string> want = tree.walk;
        // Path order is the byte order of the paths, a file's records in
        // line order.
        if (pathOrder) {
          std::stable_sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
            return quillmark::ByteLess(a.substr(0, a.rfind('#')), b.substr(0, b.rfind('#')));
          });
        }
        EXPECT_EQ(want, Records(todos)) << what;
        size_t held = 0;
        for (const auto& block : todos.Buckets()) held += block.size();
        EXPECT_EQ(want.size(), held) << what << ": the list takes every bucket";
      }
    }
  }
}

}  // namespace
