#pragma once

// A search run in a child process, so that a search that blocks can be
// told from one that returns, and that limits on descriptors can be set
// for it alone.

#include <sys/resource.h>

#include <string>
#include <vector>

#include "search/search.h"

namespace testing_util {

/// The outcome of a search run in a child process.
struct ChildSearch {
  bool finished = false;  // false: still running after the time-out, killed
  int status = -1;        // the child's wait status
  bool ok = false;
  std::string err;
  std::vector<std::string> files;
};

/// Runs the search in a child, killed after `timeoutSeconds`.
/// `descriptors`, when not 0, is the child's soft limit on descriptors;
/// `freeDescriptors`, when not negative, the number of descriptors left
/// free in its table, all others open, below a soft limit of 256.
ChildSearch SearchInChild(const quillmark::SearchOptions& options, int timeoutSeconds,
                          rlim_t descriptors = 0, int freeDescriptors = -1);

}  // namespace testing_util
