#include "todo/todo.h"

#include "todo/todo_sort.h"

namespace quillmark {

bool ByFile::Before(const Todo& a, const Todo& b) {
  // Records of one file share the text of its path.
  if (a.File().data() == b.File().data() && a.File().size() == b.File().size()) return false;
  return ByteLess(a.File(), b.File());
}

Todo StoredTodo(TextStorage& storage, std::string_view user, std::string_view file,
                std::string_view message, quillmark::Timestamp timestamp, int64_t priority) {
  user = user.substr(0, Todo::kMostText);
  message = message.substr(0, Todo::kMostText);
  return Todo(storage.Add(user, message), user.size(), file, IsPlainAscii(file), timestamp,
              priority);
}

TodoList TodoList::Of(std::vector<Todo> records) {
  TodoList list;
  list.Append(std::move(records));
  return list;
}

void TodoList::Append(std::vector<Todo> bucket) {
  if (bucket.empty()) return;
  buckets.push_back(std::move(bucket));
  // Moving a vector keeps its elements where they are.
  for (const Todo& todo : buckets.back()) refs.push_back(&todo);
}

// By time the keys are numbers, sorted by their bytes.
template <>
void TimestampTodos::Sort(bool descending) {
  RadixSortByTime(list.refs, descending);
}

// By user and by priority the keys repeat: a few hundred authors, ten
// digits.
template <>
void UserTodos::Sort(bool descending) {
  GroupSortByUser(list.refs, descending);
}

template <>
void PriorityTodos::Sort(bool descending) {
  GroupSortByPriority(list.refs, descending);
}

// Records of one file come one after another and share the text of its
// path: their runs are sorted, not the records.
template <>
void FileTodos::Sort(bool descending) {
  SortFileRuns(list.refs, descending);
}

}  // namespace quillmark
