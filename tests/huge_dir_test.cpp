// A directory with more entries than a walk waits for has its files
// scanned while the rest are still read, in the order read: the records,
// their order and the first failure are those of a walk that waits for the
// whole listing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "search/search.h"
#include "test_util.h"
#include "testing/search_options.h"
#include "todo/timestamp.h"

namespace {

using testing_util::TempDir;
using testing_util::TodoLine;

std::string Outcome(const std::string& root, int threads, size_t earlyFrom, bool pathOrder) {
  quillmark::SearchOptions options = testing_util::SearchOf(root, threads, pathOrder);
  options.earlyFrom = earlyFrom;
  quillmark::TodoList found;
  std::string err;
  const bool ok = quillmark::search(&found, &err, options);
  std::string text = ok ? "ok\n" : "error: " + err + "\n";
  for (const quillmark::Todo& t : found) {
    text += std::string(t.User()) + "|" + std::string(t.File()) + "|" +
            std::string(t.Message()) + "|" + quillmark::LongForm(t.Timestamp()) + "\n";
  }
  return text;
}

// 700 files made in a shuffled order, so that no file system lists them in
// name order, with subdirectories and a name that a directory's name
// begins ("d1" and "d1.c") among them. Texts are appended piece by piece:
// g++ 12 takes a literal joined to a temporary string for an overlapping
// copy.
void MakeBigDir(const std::string& big) {
  std::vector<std::string> names;
  for (int i = 0; i < 700; ++i) {
    names.emplace_back("f");
    names.back() += std::to_string(i);
  }
  std::shuffle(names.begin(), names.end(), std::mt19937(7));
  for (size_t i = 0; i < names.size(); ++i) {
    std::string text;
    for (size_t l = 0; l < i % 3; ++l) {
      std::string rest = "u";
      rest += std::to_string(i % 5);
      rest += ") note ";
      rest += names[i];
      rest += " 2016-05-13T18:5";
      rest += std::to_string(l);
      rest += " 2\n";
      text += "x ";
      text += TodoLine(rest);
    }
    testing_util::WriteFile(big + "/" + names[i], text);
  }
  for (const char* sub : {"d1/a.c", "d1.c", "f5x/inner/b.c"}) {
    std::string rest = "sub) in ";
    rest += sub;
    rest += " 2016-05-13T18:54 1\n";
    testing_util::WriteFile(big + "/" + sub, "// " + TodoLine(rest));
  }
}

TEST(HugeDirTest, EarlyRunsGiveTheWholeListingsOutcome) {
  TempDir dir;
  MakeBigDir(dir.path() + "/big");
  testing_util::WriteFile(dir.path() + "/a.c", "// " + TodoLine("top) first 2016-05-13T18:54 1\n"));
  testing_util::WriteFile(dir.path() + "/z.c", "// " + TodoLine("top) last 2016-05-13T18:54 1\n"));
  // Two files that fail, both scanned early: the one first in name order
  // is the error, whichever run reads it.
  auto check = [&](const std::string& what) {
    for (bool pathOrder : {false, true}) {
      const std::string want = Outcome(dir.path(), 1, SIZE_MAX, pathOrder);
      ASSERT_EQ(want, Outcome(dir.path(), 4, SIZE_MAX, pathOrder));
      for (int threads : {2, 4, 0}) {
        for (size_t from : {0, 1, 200}) {
          EXPECT_EQ(want, Outcome(dir.path(), threads, from, pathOrder))
              << what << ", " << threads << " threads, early from " << from
              << (pathOrder ? ", path order" : "");
        }
      }
    }
  };
  check("all good");
  ASSERT_NE(std::string::npos, Outcome(dir.path(), 1, SIZE_MAX, false).find("|big/f5x/inner/b.c|"));
  testing_util::WriteFile(dir.path() + "/big/f650", TodoLine("dev) bad 2016-05-13T18:54:00 1\n"));
  testing_util::WriteFile(dir.path() + "/big/f62", TodoLine("dev) bad 2016-05-13T18:54:01 1\n"));
  const std::string bad = Outcome(dir.path(), 1, SIZE_MAX, false);
  ASSERT_EQ(0u, bad.find("error: big/f62:1: parsing time")) << bad.substr(0, 200);
  check("two bad timestamps");
}

}  // namespace
