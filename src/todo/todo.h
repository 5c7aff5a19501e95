#pragma once

// The record of one annotation and the four orders the listings sort by.
//
// The search (search/search.h) builds a TodoList: the records in the order
// they were found and the storage their texts point into. A listing moves
// that list into one of the ordered lists and sorts it:
//
//   TodoList found = ...;                 // from search()
//   UserTodos todos(std::move(found));    // takes the records and storage
//   todos.Sort(/*descending=*/false);
//   for (size_t i = 0; i < todos.Len(); ++i) Print(todos[i]);
//
// Lifetime: a Todo holds views of its texts, not the bytes. The bytes of
// a record from the search remain valid until the TodoList or ordered list
// that holds its storage is destroyed; a record or view must not be kept
// beyond that. Nothing else owns them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_storage.h"
#include "base/uninitialized_allocator.h"
#include "base/utf8.h"
#include "todo/timestamp.h"

namespace quillmark {

/// One TODO annotation found on one line of one file. A plain value: built
/// by the search, read through the accessors, never changed afterwards.
class Todo {
 public:
  Todo() = default;
  /// A record whose user is the first `userSize` bytes of `texts` and whose
  /// message is the rest: the two lie one after the other, so that one
  /// pointer serves both. `fileAscii` is the IsPlainAscii of `file`: the
  /// records of one file share its path, which is looked at once. The
  /// texts must outlive the record and its copies (see above). The user is
  /// at most 65,535 bytes long, as a line is; a longer message is cut.
  Todo(std::string_view texts, size_t userSize, std::string_view file, bool fileAscii,
       quillmark::Timestamp timestamp, int64_t priority)
      : texts(texts.data()),
        fileData(file.data()),
        seconds(timestamp.seconds),
        nanos(timestamp.nanos),
        fileSize(static_cast<uint32_t>(file.size())),
        userSize(static_cast<uint16_t>(userSize)),
        messageSize(Short(texts.size() - userSize)),
        priority(static_cast<int16_t>(priority)),
        ascii(static_cast<uint8_t>((IsPlainAscii(User()) ? kUserAscii : 0) |
                                   (fileAscii ? kFileAscii : 0) |
                                   (IsPlainAscii(Message()) ? kMessageAscii : 0))) {}

  /// The annotation's author, as written between "TODO(" and ")".
  std::string_view User() const { return {texts, userSize}; }
  /// The path relative to the working directory, parts joined by "/".
  std::string_view File() const { return {fileData, fileSize}; }
  /// The message with white space trimmed from both ends; may be empty.
  std::string_view Message() const { return {texts + userSize, messageSize}; }
  quillmark::Timestamp Timestamp() const { return {seconds, nanos}; }
  /// The priority digit, 0 to 9; 1 is the most important.
  int64_t Priority() const { return priority; }

  /// Which texts are plain ASCII (IsPlainAscii), found as the record
  /// is made, while its texts are in the cache: such a text is as wide in
  /// a column as it is long, and holds no byte a table treats specially.
  static constexpr unsigned kUserAscii = 1, kFileAscii = 2, kMessageAscii = 4;
  unsigned AsciiTexts() const { return ascii; }

  /// The most bytes of a user or message.
  static constexpr size_t kMostText = 0xFFFF;

 private:
  static uint16_t Short(size_t n) { return static_cast<uint16_t>(n < kMostText ? n : kMostText); }

  // One pointer for the user and the message, a pointer and a size for the
  // path: a million records take 40 MB, not 64 as views would.
  const char* texts = nullptr;  // the user, then at once the message
  const char* fileData = nullptr;
  int64_t seconds = 0;
  int32_t nanos = 0;
  uint32_t fileSize = 0;
  uint16_t userSize = 0;
  uint16_t messageSize = 0;
  int16_t priority = 0;
  uint8_t ascii = kUserAscii | kFileAscii | kMessageAscii;  // as the empty texts are
};

static_assert(sizeof(void*) != 8 || sizeof(Todo) == 40, "a record takes 40 bytes");

/// A record whose user and message (each cut to Todo::kMostText bytes) are
/// copied into `storage`, one after the other; `file` is not copied. For
/// records made one at a time, outside the search.
Todo StoredTodo(TextStorage& storage, std::string_view user, std::string_view file,
                std::string_view message, quillmark::Timestamp timestamp, int64_t priority);

/// References to records, in some order. Sized, they hold no values until
/// they are written: lists of a million are made and filled at once, on all
/// threads.
using TodoRefs = std::vector<const Todo*, UninitializedAllocator<const Todo*>>;

/// What the records of a list point into beyond its buckets and storage
/// (the search's tree), with the function that frees it: owned by the list
/// and freed with it, or left with it to the process's end (Keeper of
/// base/memory.h).
using Backing = std::unique_ptr<void, void (*)(void*)>;

/// Todos in an order, with the buckets they lie in and the storage their
/// texts point into. Reads like a vector of Todo: `refs` points into the
/// buckets, and sorting moves the references, never the Todos. A bucket is
/// filled, then only read, so a Todo never moves once `refs` points to it.
/// Moved, never copied: a copy's references would point into the buckets
/// of the original.
class TodoList {
 public:
  TodoList() = default;
  TodoList(TodoList&&) = default;
  TodoList& operator=(TodoList&&) = default;
  TodoList(const TodoList&) = delete;
  TodoList& operator=(const TodoList&) = delete;

  /// A list of `todos` in their order. Their texts must outlive the list.
  static TodoList Of(std::vector<Todo> todos);
  /// Adds a bucket and refers to each of its Todos, in order.
  void Append(std::vector<Todo> bucket);

  size_t size() const { return refs.size(); }
  bool empty() const { return refs.empty(); }
  const Todo& operator[](size_t i) const { return *refs[i]; }
  /// Asks the processor to fetch Todo i, if there is one, ahead of its
  /// use: sorted, the Todos are read in an order unlike the one they lie
  /// in.
  void Prefetch(size_t i) const {
    if (i < refs.size()) __builtin_prefetch(refs[i]);
  }

  /// Walks the Todos as `const Todo&`.
  class Iterator {
   public:
    explicit Iterator(TodoRefs::const_iterator at) : at(at) {}
    const Todo& operator*() const { return **at; }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at != other.at; }

   private:
    TodoRefs::const_iterator at;
  };
  Iterator begin() const { return Iterator(refs.begin()); }
  Iterator end() const { return Iterator(refs.end()); }

  /// The buckets the Todos lie in, for those who fill the list: a bucket
  /// added here must not move or change once `refs` points into it.
  std::vector<std::vector<Todo>>& Buckets() { return buckets; }
  const std::vector<std::vector<Todo>>& Buckets() const { return buckets; }
  /// Keeps `backing` as long as the list, with any it keeps already.
  void Hold(Backing backing) { backings.push_back(std::move(backing)); }

  /// The order: references into the buckets, for those who order or fill
  /// the list.
  TodoRefs refs;
  /// The bytes of the Todos' texts, for those who fill the list.
  TextStorage storage;

 private:
  std::vector<std::vector<Todo>> buckets;
  std::vector<Backing> backings;
};

/// Byte order of texts: unsigned bytes, first difference decides, a prefix
/// before the longer text. No case folding, no locale.
inline bool ByteLess(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  return c < 0 || (c == 0 && a.size() < b.size());
}

// The four orders. Each compares its key alone: records with equal keys are
// not less either way, and there is no hidden tie-break; the stable sort
// then keeps such records in discovery order, ascending and descending.

/// By user, in byte order: "B" before "a", "dev" before "dev team".
struct ByUser {
  static bool Before(const Todo& a, const Todo& b) { return ByteLess(a.User(), b.User()); }
};
/// By file path, in byte order: "a.txt" before "a/x.txt".
struct ByFile {
  static bool Before(const Todo& a, const Todo& b);
};
/// By time, earlier first: seconds, then nanoseconds.
struct ByTimestamp {
  static bool Before(const Todo& a, const Todo& b) { return a.Timestamp() < b.Timestamp(); }
};
/// By priority as a signed number, smaller first: 0, then 1 (the most
/// important) to 9.
struct ByPriority {
  static bool Before(const Todo& a, const Todo& b) { return a.Priority() < b.Priority(); }
};

/// A list of records with one order: the three operations of a sortable
/// sequence, and the sort. Positions count from 0 and must be below Len().
/// The list owns the storage its records point into.
template <typename Order>
class OrderedTodos {
 public:
  OrderedTodos() = default;
  /// Takes over the records of `list` and the storage behind them.
  explicit OrderedTodos(TodoList&& list) : list(std::move(list)) {}

  size_t Len() const { return list.size(); }
  /// True when the record at i sorts strictly before the record at j.
  bool Less(size_t i, size_t j) const { return Order::Before(list[i], list[j]); }
  void Swap(size_t i, size_t j) { std::swap(list.refs[i], list.refs[j]); }

  /// Sorts ascending by Less, or descending by Less with its operands
  /// exchanged. Stable: records with equal keys keep their relative order.
  void Sort(bool descending);

  /// Hands the list to edit(&list), which may refer to other records it
  /// adds in blocks of their own, with their texts in the list's storage.
  template <typename Edit>
  void EditTodos(Edit edit) {
    edit(&list);
  }

  /// The record at i, valid while the list lives.
  const Todo& operator[](size_t i) const { return list[i]; }
  /// All records in their current order, valid as operator[] is.
  const TodoList& Todos() const { return list; }

 private:
  TodoList list;
};

/// The four ordered lists. Only these names are used outside this header.
using UserTodos = OrderedTodos<ByUser>;
using FileTodos = OrderedTodos<ByFile>;
using TimestampTodos = OrderedTodos<ByTimestamp>;
using PriorityTodos = OrderedTodos<ByPriority>;

// By file the runs of records of one file are sorted, by user and by
// priority the distinct keys, by time the keys' bytes: see todo/todo_sort.h.
template <>
void UserTodos::Sort(bool descending);
template <>
void FileTodos::Sort(bool descending);
template <>
void TimestampTodos::Sort(bool descending);
template <>
void PriorityTodos::Sort(bool descending);

}  // namespace quillmark
