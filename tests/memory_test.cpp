#include "base/memory.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "todo/todo.h"

namespace {

using quillmark::Keeper;

// Counts its destruction, unless it was moved from.
struct Tracked {
  explicit Tracked(int* destroyed) : destroyed(destroyed) {}
  Tracked(Tracked&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
  ~Tracked() {
    if (destroyed) ++*destroyed;
  }
  int* destroyed;
};

// A list of one record whose user text lies in its storage, holding a
// backing that counts how often it is freed.
quillmark::TodoList ListWithBacking(int* freed, std::string_view* user) {
  quillmark::TodoList list;
  std::vector<quillmark::Todo> bucket;
  bucket.push_back(
      quillmark::StoredTodo(list.storage, "someone", "f", "m", quillmark::Timestamp{0, 0}, 1));
  *user = bucket.back().User();
  list.Append(std::move(bucket));
  list.Hold(quillmark::Backing(freed, [](void* count) { ++*static_cast<int*>(count); }));
  return list;
}

// What a keeper that leaves to the process's end takes is never destroyed,
// and what it points into stays readable (a sanitizer build sees a read of
// freed memory); a freeing keeper destroys what it takes at once.
TEST(MemoryTest, KeeperLeavesOrFreesAsItsPolicySays) {
  struct Case {
    Keeper::Policy policy;
    int wantDestroyed;
  };
  for (const Case& c : {Case{Keeper::Policy::kLeaveToExit, 0}, Case{Keeper::Policy::kFree, 1}}) {
    const Keeper keeper(c.policy);
    int destroyed = 0;
    {
      Tracked value(&destroyed);
      keeper.Take(std::move(value));
      EXPECT_EQ(c.wantDestroyed, destroyed) << "as it is taken";
    }
    EXPECT_EQ(c.wantDestroyed, destroyed) << "after its scope";

    // A list goes with its backing, through whatever ordered list took it.
    int freed = 0;
    std::string_view user;
    {
      quillmark::UserTodos todos(ListWithBacking(&freed, &user));
      todos.Sort(false);
      EXPECT_EQ(0, freed) << "while the records are in use";
      keeper.Take(std::move(todos));
    }
    EXPECT_EQ(c.wantDestroyed, freed);
    if (c.policy == Keeper::Policy::kLeaveToExit) {
      EXPECT_EQ("someone", user);
    }
  }
}

TEST(MemoryTest, ListFreesEachBackingOnceWhenItGoes) {
  int freed = 0, second = 0;
  std::string_view user;
  {
    quillmark::TodoList list = ListWithBacking(&freed, &user);
    list.Hold(quillmark::Backing(&second, [](void* count) { ++*static_cast<int*>(count); }));
    quillmark::TodoList moved = std::move(list);
    quillmark::TodoList again;
    again = std::move(moved);
    EXPECT_EQ(0, freed);
    EXPECT_EQ(0, second);
    EXPECT_EQ("someone", again[0].User());
  }
  EXPECT_EQ(1, freed);
  EXPECT_EQ(1, second);
}

}  // namespace
