#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "todo/timestamp.h"

namespace quillmark {

/// One TODO annotation found on one line of one file. A plain value: built
/// by the search, read through the accessors, never changed afterwards.
///
/// The texts are views into storage that the record does not own: records
/// from the search point into their TodoList's storage, which must outlive
/// every copy of them. Keeping the bytes of a million records in a few large
/// blocks, instead of three allocations each, is what keeps a search of a
/// big tree fast and small.
class Todo {
 public:
  Todo() = default;
  Todo(std::string_view user, std::string_view file, std::string_view message,
       quillmark::Timestamp timestamp, int64_t priority)
      : user(user),
        file(file),
        message(message),
        seconds(timestamp.seconds),
        nanos(timestamp.nanos),
        priority(static_cast<int32_t>(priority)) {}

  /// The annotation's author, as written between "TODO(" and ")".
  std::string_view User() const { return user; }
  /// The path relative to the working directory, parts joined by "/".
  std::string_view File() const { return file; }
  /// The message with white space trimmed from both ends; may be empty.
  std::string_view Message() const { return message; }
  quillmark::Timestamp Timestamp() const { return {seconds, nanos}; }
  /// The priority digit, 0 to 9; 1 is the most important.
  int64_t Priority() const { return priority; }

 private:
  std::string_view user;
  std::string_view file;
  std::string_view message;
  int64_t seconds = 0;
  int32_t nanos = 0;
  int32_t priority = 0;
};

/// Owns the bytes that records point into: appended texts stay where they
/// are for the life of the storage, in blocks of a mebibyte.
class TextStorage {
 public:
  /// Copies `text` into the storage and returns a view of the copy.
  std::string_view Add(std::string_view text);
  /// Takes over all blocks of `other`, which is left empty.
  void Absorb(TextStorage&& other);

 private:
  static constexpr size_t kBlockSize = 1 << 20;
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::vector<std::unique_ptr<char, Free>> blocks;
  char* free = nullptr;  // the unused end of the last block
  size_t left = 0;
};

/// Records in discovery order, with the storage their texts point into.
struct TodoList {
  std::vector<Todo> todos;
  TextStorage storage;
};

/// Byte order of texts: unsigned bytes, first difference decides, a prefix
/// before the longer text. No case folding, no locale.
inline bool ByteLess(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  return c < 0 || (c == 0 && a.size() < b.size());
}

/// The key comparisons behind the four orders. Each compares its key alone:
/// records with equal keys are not less either way, and there is no hidden
/// tie-break. A stable sort then keeps such records in discovery order.
struct ByUser {  // user, in byte order
  static bool Before(const Todo& a, const Todo& b) { return ByteLess(a.User(), b.User()); }
};
struct ByFile {  // file path, in byte order ("a.txt" before "a/x.txt")
  static bool Before(const Todo& a, const Todo& b) {
    // Records of one file share the text of its path.
    if (a.File().data() == b.File().data() && a.File().size() == b.File().size()) return false;
    return ByteLess(a.File(), b.File());
  }
};
struct ByTimestamp {  // earlier first: seconds, then nanoseconds
  static bool Before(const Todo& a, const Todo& b) { return a.Timestamp() < b.Timestamp(); }
};
struct ByPriority {  // smaller number first (1, the most important, before 5)
  static bool Before(const Todo& a, const Todo& b) { return a.Priority() < b.Priority(); }
};

/// A list of records with one ordering: the three operations of a sortable
/// sequence. Positions count from 0 and must be below Len().
template <typename Order>
class OrderedTodos {
 public:
  OrderedTodos() = default;
  explicit OrderedTodos(std::vector<Todo> todos) : todos(std::move(todos)) {}
  /// Takes over the records of `list` and the storage behind them.
  explicit OrderedTodos(TodoList&& list)
      : todos(std::move(list.todos)), storage(std::move(list.storage)) {}

  size_t Len() const { return todos.size(); }
  /// True when the record at i sorts strictly before the record at j.
  bool Less(size_t i, size_t j) const { return Order::Before(todos[i], todos[j]); }
  void Swap(size_t i, size_t j) { std::swap(todos[i], todos[j]); }

  /// Sorts ascending by Less, or descending by Less with its operands
  /// exchanged. Stable: records with equal keys keep their relative order.
  void Sort(bool descending);

  const Todo& operator[](size_t i) const { return todos[i]; }
  const std::vector<Todo>& Records() const { return todos; }

 private:
  std::vector<Todo> todos;
  TextStorage storage;
};

// Sorts the runs of records of one file, not the records: see todo.cpp.
template <>
void OrderedTodos<ByFile>::Sort(bool descending);

using UserTodos = OrderedTodos<ByUser>;
using FileTodos = OrderedTodos<ByFile>;
using TimestampTodos = OrderedTodos<ByTimestamp>;
using PriorityTodos = OrderedTodos<ByPriority>;

}  // namespace quillmark
