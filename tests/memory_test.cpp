#include "base/memory.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "todo/todo.h"

namespace {

// Counts its destruction, unless it was moved from.
struct Tracked {
  explicit Tracked(int* destroyed) : destroyed(destroyed) {}
  Tracked(Tracked&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
  ~Tracked() {
    if (destroyed) ++*destroyed;
  }
  int* destroyed;
};

// What a command leaves to the process's end is never destroyed, and what
// it points into stays readable (a sanitizer build sees a read of freed
// memory).
TEST(MemoryTest, KeptValuesOutliveTheirScope) {
  int destroyed = 0;
  {
    Tracked kept(&destroyed);
    quillmark::KeepUntilExit(std::move(kept));
  }
  EXPECT_EQ(0, destroyed);

  std::string_view user;
  {
    quillmark::TodoList list;
    user = list.storage.Add("someone");
    std::vector<quillmark::Todo> block;
    block.emplace_back(user, "f", "m", quillmark::Timestamp{0, 0}, 1);
    list.Append(std::move(block));
    quillmark::KeepUntilExit(std::move(list));
  }
  EXPECT_EQ("someone", user);
}

}  // namespace
