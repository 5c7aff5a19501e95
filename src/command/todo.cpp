#include "command/todo.h"

#include <algorithm>

namespace command {

template <typename Order>
void OrderedTodos<Order>::Sort(bool descending) {
  if (descending) {
    std::stable_sort(todos.begin(), todos.end(),
                     [](const Todo& a, const Todo& b) { return Order::Before(b, a); });
  } else {
    std::stable_sort(todos.begin(), todos.end(), Order::Before);
  }
}

template class OrderedTodos<ByUser>;
template class OrderedTodos<ByFile>;
template class OrderedTodos<ByTimestamp>;
template class OrderedTodos<ByPriority>;

}  // namespace command
