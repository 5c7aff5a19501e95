#include "search/walk_plan.h"

#include <algorithm>

namespace quillmark {

int ThreadsAsked(int asked, int cores) { return asked > 0 ? asked : std::max(cores, 1); }

int DescriptorsToCount(int threads) { return threads * kSharedBudget; }

WalkPlan PlanWalk(const Machine& machine) {
  WalkPlan plan;
  plan.threads = std::max(machine.threads, 1);
  if (plan.threads == 1) return plan;
  if (machine.privateTables) {
    plan.ownTables = true;
    return plan;
  }
  const int free = machine.freeDescriptors;
  plan.threads = std::clamp(free / kLeastPerThread, 1, plan.threads);
  if (plan.threads > 1) plan.budget = static_cast<size_t>(free / plan.threads);
  return plan;
}

}  // namespace quillmark
