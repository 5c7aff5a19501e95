#include "todo/todo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using quillmark::StoredTodo;
using quillmark::TextStorage;
using quillmark::Todo;
using quillmark::TodoList;

// A list of `todos`, whose texts are literals that outlive it.
TodoList ListOf(std::vector<Todo> todos) { return TodoList::Of(std::move(todos)); }

TEST(TodoTest, ByteOrder) {
  struct Case {
    const char* a;
    const char* b;
  };
  // a sorts strictly before b.
  const Case kCases[] = {{"B", "a"}, {"a10", "a9"}, {"a.txt", "a/x.txt"}, {"dev", "dev team"},
                         {"", "a"},  {"z", "\xe9"}, {"a\x01", "a\x7f"},   {"\x7f", "\x80"}};
  for (const Case& c : kCases) {
    EXPECT_TRUE(quillmark::ByteLess(c.a, c.b)) << c.a << " < " << c.b;
    EXPECT_FALSE(quillmark::ByteLess(c.b, c.a)) << c.b << " < " << c.a;
  }
  EXPECT_FALSE(quillmark::ByteLess("same", "same"));
}

TEST(TodoTest, ListOperations) {
  quillmark::Timestamp early{100, 0}, late{100, 1};
  quillmark::TextStorage texts;
  quillmark::PriorityTodos list(ListOf(
      {StoredTodo(texts, "u", "f", "m", late, 5), StoredTodo(texts, "u", "f", "m", early, 0)}));
  ASSERT_EQ(2u, list.Len());
  EXPECT_FALSE(list.Less(0, 1));
  EXPECT_TRUE(list.Less(1, 0));
  list.Swap(0, 1);
  EXPECT_EQ(0, list[0].Priority());
  quillmark::TimestampTodos times(ListOf(
      {StoredTodo(texts, "u", "f", "m", late, 1), StoredTodo(texts, "u", "f", "m", early, 1)}));
  EXPECT_TRUE(times.Less(1, 0));  // nanoseconds decide between equal seconds
  quillmark::UserTodos empty;
  empty.Sort(true);
  EXPECT_EQ(0u, empty.Len());
}

// A record keeps its user and message in one piece of storage, the user
// first: each must read back as it was given, also where one is empty, or
// long enough to be cut, or to need a block of its own.
TEST(TodoTest, RecordReadsBackItsTexts) {
  const std::string kLong(70000, 'x'), kCut(Todo::kMostText, 'x');
  const std::string kBig(300000, 'y'), kBigCut(Todo::kMostText, 'y');
  struct Case {
    std::string_view user, message, wantUser, wantMessage;
    unsigned wantAscii;
  };
  constexpr unsigned kAll = Todo::kUserAscii | Todo::kFileAscii | Todo::kMessageAscii;
  const Case kCases[] = {
      {"dev", "fix it", "dev", "fix it", kAll},
      {"", "no user", "", "no user", kAll},
      {"dev", "", "dev", "", kAll},
      {"", "", "", "", kAll},
      {"d\xc3\xa9v", "fix", "d\xc3\xa9v", "fix", kAll & ~Todo::kUserAscii},
      {"dev", "caf\xe9", "dev", "caf\xe9", kAll & ~Todo::kMessageAscii},
      {kLong, "m", kCut, "m", kAll},
      {"u", kLong, "u", kCut, kAll},
      {kBig, kBig, kBigCut, kBigCut, kAll},
  };
  TextStorage texts;
  std::vector<Todo> todos;
  for (const Case& c : kCases) {
    todos.push_back(StoredTodo(texts, c.user, "a/b.cc", c.message, {1, 2}, 3));
  }
  // Read back once all are made: a later record must not overwrite an
  // earlier one's texts.
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    const Todo& t = todos[i];
    // Compared as truths: the long texts would fill the log.
    EXPECT_TRUE(c.wantUser == t.User()) << i << ": " << t.User().size() << " bytes";
    EXPECT_TRUE(c.wantMessage == t.Message()) << i << ": " << t.Message().size() << " bytes";
    EXPECT_EQ("a/b.cc", t.File()) << i;
    EXPECT_EQ(c.wantAscii, t.AsciiTexts()) << i;
    EXPECT_EQ(1, t.Timestamp().seconds) << i;
    EXPECT_EQ(2, t.Timestamp().nanos) << i;
    EXPECT_EQ(3, t.Priority()) << i;
  }
  // Two texts too large for a shared block get one of their own, and the
  // shared block goes on filling after it.
  const std::string_view small = texts.Add("a", "b"), both = texts.Add(kBig, kBig),
                         after = texts.Add("c", "");
  EXPECT_EQ("ab", small);
  EXPECT_TRUE(both == kBig + kBig) << both.size() << " bytes";
  EXPECT_EQ("c", after);
  EXPECT_EQ(small.data() + small.size(), after.data());
  EXPECT_TRUE(texts.Add("", "").empty());
}

// Sorting by file works on runs of records of one file; it must give what a
// stable sort of the records gives, in both directions.
TEST(TodoTest, FileSortIsStableSortOfRecords) {
  const std::string kFiles[] = {"a.txt", "a/x.txt", "b", "B", "a.txt"};  // a copy too
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    quillmark::TextStorage texts;  // outlives the lists of this round
    std::vector<Todo> todos;
    for (int i = rng() % 30; i > 0; --i) {
      const std::string& file = kFiles[rng() % std::size(kFiles)];
      // Runs of one file, as the search makes them, and scattered ones.
      for (int k = 1 + rng() % 3; k > 0; --k) {
        todos.push_back(
            StoredTodo(texts, "u", file, std::to_string(todos.size()), quillmark::Timestamp{}, 1));
      }
    }
    for (bool descending : {false, true}) {
      std::vector<Todo> want = todos;
      std::stable_sort(want.begin(), want.end(), [descending](const Todo& a, const Todo& b) {
        return descending ? quillmark::ByteLess(b.File(), a.File())
                          : quillmark::ByteLess(a.File(), b.File());
      });
      quillmark::FileTodos list(ListOf(todos));
      list.Sort(descending);
      ASSERT_EQ(want.size(), list.Len());
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(want[i].Message(), list[i].Message()) << round << (descending ? " -d" : "");
      }
    }
  }
}

// Every order's Sort gives what a stable sort of the records by its key
// gives, both ways: few keys and many, small lists and lists big enough to
// be sorted on all cores.
template <typename List, typename Less>
void ExpectStableSort(const std::vector<Todo>& todos, Less less, const char* what) {
  for (bool descending : {false, true}) {
    std::vector<Todo> want = todos;
    std::stable_sort(want.begin(), want.end(), [&](const Todo& a, const Todo& b) {
      return descending ? less(b, a) : less(a, b);
    });
    List list(TodoList::Of(todos));
    list.Sort(descending);
    ASSERT_EQ(want.size(), list.Len());
    for (size_t i = 0; i < want.size(); ++i) {
      // Messages are unique: they tell the records apart.
      ASSERT_EQ(want[i].Message(), list[i].Message())
          << what << (descending ? " -d" : "") << " at " << i << " of " << want.size();
    }
  }
}

TEST(TodoTest, EveryOrderIsAStableSort) {
  const std::string kUsers[] = {"dev", "dev team", "B", "a", "a10", "a9", "\xe9t\xe9", ""};
  const std::string kFiles[] = {"a.txt", "a/x.txt", "b", "B"};
  std::mt19937 rng(5);
  for (size_t size : {0, 1, 2, 7, 300, 100000}) {
    quillmark::TextStorage texts;  // outlives the lists
    std::vector<Todo> todos;
    for (size_t i = 0; i < size; ++i) {
      const int64_t minute = static_cast<int64_t>(rng() % (size < 1000 ? 5 : 5000));
      todos.push_back(StoredTodo(texts, kUsers[rng() % std::size(kUsers)],
                                 kFiles[rng() % std::size(kFiles)], std::to_string(i),
                                 quillmark::Timestamp{minute * 60, 0},
                                 static_cast<int64_t>(rng() % 10)));
    }
    ExpectStableSort<quillmark::UserTodos>(
        todos, [](const Todo& a, const Todo& b) { return quillmark::ByteLess(a.User(), b.User()); },
        "user");
    ExpectStableSort<quillmark::FileTodos>(
        todos, [](const Todo& a, const Todo& b) { return quillmark::ByteLess(a.File(), b.File()); },
        "file");
    ExpectStableSort<quillmark::TimestampTodos>(
        todos, [](const Todo& a, const Todo& b) { return a.Timestamp() < b.Timestamp(); }, "date");
    ExpectStableSort<quillmark::PriorityTodos>(
        todos, [](const Todo& a, const Todo& b) { return a.Priority() < b.Priority(); },
        "priority");
  }
}

// By time the sort packs each key with its record's index into a word where
// they fit, and sorts keys of two words where they do not: times of every
// shape, on both sides of that line and of the index's widths.
TEST(TodoTest, DateSortIsAStableSortOfEveryShapeOfTime) {
  struct Case {
    const char* what;
    int64_t earliest, latest;  // seconds
    bool fractions;
  };
  const Case kCases[] = {
      {"one time", 1463165640, 1463165640, false},
      {"whole seconds in a day", 1463097600, 1463184000, false},
      {"whole seconds in the years 0000 to 9999", -62167219200, 253402300799, false},
      {"fractions within a second", 1463165640, 1463165641, true},
      {"fractions within a week", 1463097600, 1463702400, true},
      {"fractions in the years 0000 to 9999", -62167219200, 253402300799, true},
      {"every second a word holds", INT64_MIN, INT64_MAX, false},
  };
  std::mt19937_64 rng(13);
  for (const Case& c : kCases) {
    std::uniform_int_distribution<int64_t> seconds(c.earliest, c.latest);
    for (size_t size : {1, 2, 255, 257, 70000}) {
      quillmark::TextStorage texts;  // outlives the lists
      std::vector<Todo> todos;
      std::vector<quillmark::Timestamp> seen;  // repeated now and then
      for (size_t i = 0; i < size; ++i) {
        quillmark::Timestamp t{seconds(rng), 0};
        if (c.fractions && rng() % 2 == 0) t.nanos = static_cast<int32_t>(rng() % 1000000000);
        if (!seen.empty() && rng() % 4 == 0) t = seen[rng() % seen.size()];
        seen.push_back(t);
        todos.push_back(StoredTodo(texts, "u", "f", std::to_string(i), t, 1));
      }
      ExpectStableSort<quillmark::TimestampTodos>(
          todos, [](const Todo& a, const Todo& b) { return a.Timestamp() < b.Timestamp(); },
          c.what);
    }
  }
}

}  // namespace
