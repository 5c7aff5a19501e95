#pragma once

// The memory that a control group leaves a run. In a container or a
// systemd unit with a memory limit the kernel does not fail an allocation
// that goes over it: it kills the process (SIGKILL, status 137), maybe
// after part of a report was written. Read at start and set as the limit
// on address space, which is never less than the memory a run holds, the
// budget makes a run that would go over stop with the fatal line "out of
// memory" instead, before its report.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmark {

/// The bytes that the process may still take under the memory limits of
/// its cgroup and of those above it, in cgroup v2 (memory.max) and in the
/// memory hierarchy of cgroup v1 (memory.limit_in_bytes): for each cgroup
/// with a limit, the limit less what the cgroup holds that the kernel
/// cannot reclaim (its usage less its page cache); the least of these.
/// Returns false when no limit is set or none can be read.
[[nodiscard]] bool CgroupMemoryBudget(uint64_t* budget);

/// The same for the cgroups that `procSelfCgroup`, a text of the form of
/// /proc/self/cgroup, names below `root`, where the hierarchies are
/// mounted (/sys/fs/cgroup): a seam for tests, which make their own.
[[nodiscard]] bool CgroupMemoryBudget(std::string_view procSelfCgroup, const std::string& root,
                                      uint64_t* budget);

/// Lowers the process's limit on address space to what it holds now plus
/// `budget`, less a margin for what the kernel takes for the run (page
/// tables, stacks of threads), unless the limit is lower already.
void LimitAddressSpace(uint64_t budget);

}  // namespace quillmark
