#include "command/todo.h"

#include <algorithm>

namespace command {

std::string_view TextStorage::Add(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > kBlockSize / 4) {
    // A large text gets a block of its own; the current one keeps filling.
    std::unique_ptr<char[]> own(new char[text.size()]);
    std::memcpy(own.get(), text.data(), text.size());
    std::string_view copy(own.get(), text.size());
    blocks.push_back(std::move(own));
    return copy;
  }
  if (text.size() > left) {
    // Not zeroed: every byte handed out is written first.
    blocks.emplace_back(new char[kBlockSize]);
    free = blocks.back().get();
    left = kBlockSize;
  }
  std::memcpy(free, text.data(), text.size());
  std::string_view copy(free, text.size());
  free += text.size();
  left -= text.size();
  return copy;
}

void TextStorage::Absorb(TextStorage&& other) {
  for (auto& block : other.blocks) blocks.push_back(std::move(block));
  other.blocks.clear();
  other.free = nullptr;
  other.left = 0;
}

template <typename Order>
void OrderedTodos<Order>::Sort(bool descending) {
  // Lists often come in order already (records of one file, by file): a
  // sorted list is left as it is, which is what a stable sort would give.
  if (descending) {
    auto after = [](const Todo& a, const Todo& b) { return Order::Before(b, a); };
    if (!std::is_sorted(todos.begin(), todos.end(), after)) {
      std::stable_sort(todos.begin(), todos.end(), after);
    }
  } else if (!std::is_sorted(todos.begin(), todos.end(), Order::Before)) {
    std::stable_sort(todos.begin(), todos.end(), Order::Before);
  }
}

template class OrderedTodos<ByUser>;
template class OrderedTodos<ByFile>;
template class OrderedTodos<ByTimestamp>;
template class OrderedTodos<ByPriority>;

}  // namespace command
