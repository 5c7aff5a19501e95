#include "todo/todo.h"

#include <algorithm>

#include "base/parallel_sort.h"

namespace quillmark {

bool ByFile::Before(const Todo& a, const Todo& b) {
  // Records of one file share the text of its path.
  if (a.File().data() == b.File().data() && a.File().size() == b.File().size()) return false;
  return ByteLess(a.File(), b.File());
}

template <typename Order>
void OrderedTodos<Order>::Sort(bool descending) {
  // Lists often come in order already (records of one file, by file): a
  // sorted list is left as it is, which is what a stable sort would give.
  const size_t threads = static_cast<size_t>(CoreCount());
  if (descending) {
    auto after = [](const Todo& a, const Todo& b) { return Order::Before(b, a); };
    if (!ParallelIsSorted(todos, after, threads)) ParallelStableSort(todos, after, threads);
  } else if (!ParallelIsSorted(todos, Order::Before, threads)) {
    ParallelStableSort(todos, Order::Before, threads);
  }
}

// Records of one file come one after another and share the text of its path.
// Sorting those runs instead of the records gives what the stable sort of
// the records gives, with far fewer comparisons of long paths.
template <>
void OrderedTodos<ByFile>::Sort(bool descending) {
  // The search can give records in file order: then one pass, comparing
  // paths only where the file changes, finds nothing to do.
  const size_t threads = static_cast<size_t>(CoreCount());
  auto after = [](const Todo& a, const Todo& b) { return ByFile::Before(b, a); };
  if (descending ? ParallelIsSorted(todos, after, threads)
                 : ParallelIsSorted(todos, ByFile::Before, threads)) {
    return;
  }
  struct Run {
    size_t begin, end;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < todos.size();) {
    size_t j = i + 1;
    while (j < todos.size() && !ByFile::Before(todos[i], todos[j]) &&
           !ByFile::Before(todos[j], todos[i])) {
      ++j;
    }
    runs.push_back({i, j});
    i = j;
  }
  auto before = [this, descending](const Run& a, const Run& b) {
    return descending ? ByFile::Before(todos[b.begin], todos[a.begin])
                      : ByFile::Before(todos[a.begin], todos[b.begin]);
  };
  if (std::is_sorted(runs.begin(), runs.end(), before)) return;
  ParallelStableSort(runs, before, threads);
  std::vector<Todo> sorted;
  sorted.reserve(todos.size());
  for (const Run& run : runs) {
    sorted.insert(sorted.end(), todos.begin() + static_cast<std::ptrdiff_t>(run.begin),
                  todos.begin() + static_cast<std::ptrdiff_t>(run.end));
  }
  todos = std::move(sorted);
}

template class OrderedTodos<ByUser>;
template class OrderedTodos<ByFile>;
template class OrderedTodos<ByTimestamp>;
template class OrderedTodos<ByPriority>;

}  // namespace quillmark
