#include "todo/todo.h"

#include <algorithm>

#include "base/parallel_sort.h"

namespace quillmark {

bool ByFile::Before(const Todo& a, const Todo& b) {
  // Records of one file share the text of its path.
  if (a.File().data() == b.File().data() && a.File().size() == b.File().size()) return false;
  return ByteLess(a.File(), b.File());
}

TodoList TodoList::Of(std::vector<Todo> records) {
  TodoList list;
  list.Append(std::move(records));
  return list;
}

void TodoList::Append(std::vector<Todo> block) {
  if (block.empty()) return;
  blocks.push_back(std::move(block));
  // Moving a vector keeps its elements where they are.
  for (const Todo& todo : blocks.back()) todos.refs.push_back(&todo);
}

template <typename Order>
void OrderedTodos<Order>::Sort(bool descending) {
  // Lists often come in order already (records of one file, by file): a
  // sorted list is left as it is, which is what a stable sort would give.
  const size_t threads = static_cast<size_t>(CoreCount());
  std::vector<const Todo*>& refs = list.todos.refs;
  auto before = [](const Todo* a, const Todo* b) { return Order::Before(*a, *b); };
  auto after = [](const Todo* a, const Todo* b) { return Order::Before(*b, *a); };
  if (descending) {
    if (!ParallelIsSorted(refs, after, threads)) ParallelStableSort(refs, after, threads);
  } else if (!ParallelIsSorted(refs, before, threads)) {
    ParallelStableSort(refs, before, threads);
  }
}

// Records of one file come one after another and share the text of its path.
// Sorting those runs instead of the records gives what the stable sort of
// the records gives, with far fewer comparisons of long paths.
template <>
void OrderedTodos<ByFile>::Sort(bool descending) {
  // The walk gives most records in file order: then one pass, comparing
  // paths only where the file changes, finds nothing to do.
  const size_t threads = static_cast<size_t>(CoreCount());
  std::vector<const Todo*>& refs = list.todos.refs;
  auto before = [](const Todo* a, const Todo* b) { return ByFile::Before(*a, *b); };
  auto after = [](const Todo* a, const Todo* b) { return ByFile::Before(*b, *a); };
  if (descending ? ParallelIsSorted(refs, after, threads)
                 : ParallelIsSorted(refs, before, threads)) {
    return;
  }
  struct Run {
    size_t begin, end;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < refs.size();) {
    size_t j = i + 1;
    while (j < refs.size() && !before(refs[i], refs[j]) && !before(refs[j], refs[i])) ++j;
    runs.push_back({i, j});
    i = j;
  }
  auto runBefore = [&refs, descending](const Run& a, const Run& b) {
    return descending ? ByFile::Before(*refs[b.begin], *refs[a.begin])
                      : ByFile::Before(*refs[a.begin], *refs[b.begin]);
  };
  if (std::is_sorted(runs.begin(), runs.end(), runBefore)) return;
  ParallelStableSort(runs, runBefore, threads);
  std::vector<const Todo*> sorted;
  sorted.reserve(refs.size());
  for (const Run& run : runs) {
    sorted.insert(sorted.end(), refs.begin() + static_cast<std::ptrdiff_t>(run.begin),
                  refs.begin() + static_cast<std::ptrdiff_t>(run.end));
  }
  refs = std::move(sorted);
}

template class OrderedTodos<ByUser>;
template class OrderedTodos<ByFile>;
template class OrderedTodos<ByTimestamp>;
template class OrderedTodos<ByPriority>;

}  // namespace quillmark
