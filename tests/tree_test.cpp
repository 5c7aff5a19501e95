#include "search/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using quillmark::ByteLess;
using quillmark::EntryType;
using quillmark::Node;

// Fills `node` with `names` as listed, in that order, each entry with a
// type that follows from its name, so that an entry parted from its name
// shows.
void Fill(Node* node, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    node->entries.push_back({static_cast<uint32_t>(node->names.size()),
                             static_cast<uint32_t>(name.size()),
                             name.size() % 2 ? EntryType::kRegular : EntryType::kDirectory});
    node->names.append(name.c_str(), name.size() + 1);
  }
}

std::vector<std::string> NamesOf(const Node& node) {
  std::vector<std::string> names;
  for (size_t i = 0; i < node.entries.size(); ++i) {
    const std::string name(node.Name(i));
    EXPECT_EQ(name.size() % 2 ? EntryType::kRegular : EntryType::kDirectory, node.entries[i].type)
        << name;
    EXPECT_EQ('\0', node.CName(i)[name.size()]);
    names.push_back(name);
  }
  return names;
}

std::string Numbered(const char* format, size_t i) {
  char buf[256];
  snprintf(buf, sizeof buf, format, i);
  return buf;
}

// `count` distinct random names: `stem` and 1 to `longest` bytes of
// `alphabet`, in no order.
std::vector<std::string> RandomNames(size_t count, size_t longest, const std::string& alphabet,
                                     const std::string& stem, unsigned seed) {
  std::mt19937 rng(seed);
  std::set<std::string> names;
  while (names.size() < count) {
    std::string name = stem;
    const size_t length = 1 + rng() % longest;
    for (size_t i = 0; i < length; ++i) name += alphabet[rng() % alphabet.size()];
    names.insert(name);
  }
  std::vector<std::string> listed(names.begin(), names.end());
  std::shuffle(listed.begin(), listed.end(), rng);
  return listed;
}

// A listing to sort: what it shows, and its names in the order listed.
struct Case {
  const char* what;
  std::function<std::vector<std::string>()> names;
};

std::vector<Case> ListingShapes() {
  // Bytes above 0x7f sort after ASCII, and control bytes before it, as
  // unsigned bytes do; the key pads a short name with zeros, below them all.
  static const std::string bytes = std::string("aAbZz09._-~\x01\x1f") + "\x80\xc3\xa9\xff";
  return {
      {"a few, compared whole", [&] { return RandomNames(50, 12, bytes, "", 1); }},
      {"just below the keyed sort", [&] { return RandomNames(1023, 12, bytes, "", 2); }},
      {"at the keyed sort", [&] { return RandomNames(1024, 12, bytes, "", 3); }},
      {"many short random names", [&] { return RandomNames(20000, 6, bytes, "", 4); }},
      {"many of all lengths", [&] { return RandomNames(20000, 40, bytes, "", 5); }},
      {"enough to sort in pieces", [&] { return RandomNames(100000, 9, bytes, "", 9); }},
      {"a long common stem", [&] { return RandomNames(5000, 5, bytes, "component_handler_", 6); }},
      {"numbered files",
       [] {
         std::vector<std::string> names;
         for (size_t i = 0; i < 30000; ++i)
           names.push_back(Numbered("f%07zu.c", (i * 7919) % 30000));
         return names;
       }},
      {"each a prefix of the next",
       [] {
         std::vector<std::string> names;
         for (size_t n = 1; n <= 255; ++n) names.push_back(std::string(n, 'a'));
         for (size_t n = 1; n <= 255; ++n) names.push_back(std::string(n, 'a') + "\x01");
         for (size_t n = 1; n <= 600; ++n) names.push_back(Numbered("a%zu", n));
         std::reverse(names.begin(), names.end());
         return names;
       }},
      {"long runs that share the key, then differ far on",
       [] {
         std::vector<std::string> names;
         for (size_t i = 0; i < 6000; ++i) {
           names.push_back(Numbered(i % 3 ? "same_prefix_for_all_of_them_%zu" : "other%zu", i));
           names.push_back(Numbered("same_prefix_%zu_tail", i));
         }
         std::shuffle(names.begin(), names.end(), std::mt19937(7));
         return names;
       }},
      {"pairs that share the key, in short runs",
       [] {
         std::vector<std::string> names;
         for (size_t i = 0; i < 1500; ++i) {
           names.push_back(Numbered("%05zu_abcdefgh_1", i));
           names.push_back(Numbered("%05zu_abcdefgh_0", i));
         }
         return names;
       }},
      {"differing only in the last byte of 255",
       [] {
         std::vector<std::string> names;
         for (size_t i = 0; i < 2000; ++i) {
           names.push_back(std::string(253, 'x') + static_cast<char>(0x21 + i % 90) +
                           static_cast<char>(0x21 + i / 90));
         }
         std::shuffle(names.begin(), names.end(), std::mt19937(8));
         return names;
       }},
  };
}

TEST(TreeTest, SortByNameIsByteOrderForEveryShapeOfListing) {
  for (const Case& c : ListingShapes()) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> names = c.names();
    std::vector<std::string> want = names;
    std::sort(want.begin(), want.end(),
              [](const std::string& a, const std::string& b) { return ByteLess(a, b); });
    Node node;
    Fill(&node, names);
    quillmark::SortByName(&node);
    EXPECT_EQ(want, NamesOf(node));
    // With the order the entries were listed in, on one thread and in
    // pieces on several.
    for (size_t threads : {1, 4}) {
      Node again;
      Fill(&again, names);
      std::vector<uint32_t> order;
      quillmark::SortByName(&again, &order, threads);
      EXPECT_EQ(want, NamesOf(again)) << threads << " threads";
      std::vector<std::string> listed;
      for (uint32_t i : order) listed.push_back(i < names.size() ? names[i] : "?");
      EXPECT_EQ(want, listed) << threads << " threads";
    }
  }
}

TEST(TreeTest, ListEntriesOfALargeDirectoryAreInByteOrder) {
  // The system lists a directory in an order of its own (by hash, or by
  // creation); what is read must come out sorted either way.
  testing_util::TempDir dir;
  std::vector<std::string> want;
  for (size_t i = 0; i < 3000; ++i) {
    want.push_back(Numbered(i % 2 ? "File_%zu.txt" : "file-%zu", (i * 131) % 3000));
  }
  for (const std::string& name : want) testing_util::WriteFile(dir / name, "");
  std::sort(want.begin(), want.end());
  quillmark::FileHandle handle;
  ASSERT_FALSE(quillmark::OpenDirectoryPath(dir.path(), &handle));
  Node node;
  std::vector<char> scratch;
  ASSERT_FALSE(quillmark::ListEntries(handle, &node, &scratch));
  std::vector<std::string> got;
  for (size_t i = 0; i < node.entries.size(); ++i) got.push_back(std::string(node.Name(i)));
  EXPECT_EQ(want, got);
}

}  // namespace
