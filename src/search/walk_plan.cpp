#include "search/walk_plan.h"

#include <algorithm>

#include "base/thread_policy.h"
#include "os/os.h"

namespace quillmark {

int ThreadsAsked(int asked, int cores) { return asked > 0 ? asked : std::max(cores, 1); }

int DescriptorsToCount(int threads) { return threads * kSharedBudget; }

WalkPlan PlanWalk(const Machine& machine) {
  WalkPlan plan;
  plan.threads = std::max(machine.threads, 1);
  if (plan.threads == 1) return plan;
  if (machine.privateTables) {
    plan.ownTables = true;
    plan.mostThreads =
        machine.addressSpaceLimited ? plan.threads : std::max(plan.threads, kMostWalkThreads);
    return plan;
  }
  const int free = machine.freeDescriptors;
  plan.threads = std::clamp(free / kLeastPerThread, 1, plan.threads);
  if (plan.threads > 1) plan.budget = static_cast<size_t>(free / plan.threads);
  plan.mostThreads = plan.threads;
  return plan;
}

// What the machine is, as far as the plan of a walk asks. Each probe is
// made only where the plan needs its answer: the first gives the caller's
// thread a table of its own.
Machine ProbeMachine(int threadsAsked) {
  Machine machine;
  machine.threads = ThreadsAsked(threadsAsked, CoreCount());
  if (machine.threads > 1) {
    machine.addressSpaceLimited = AddressSpaceLimited();
    machine.privateTables = PrivateDescriptorTable();
    if (!machine.privateTables) {
      machine.freeDescriptors = CountFreeDescriptors(DescriptorsToCount(machine.threads));
    }
  }
  return machine;
}

}  // namespace quillmark
