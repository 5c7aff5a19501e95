#pragma once

// The options of a test's search, set up in one place.

#include <string>

#include "search/search.h"

namespace testing_util {

/// A search of the tree at `root` on `threads` threads (0 for one per
/// core), its records in walk order or, with `pathOrder`, in path order.
inline quillmark::SearchOptions SearchOf(const std::string& root, int threads = 0,
                                         bool pathOrder = false) {
  quillmark::SearchOptions options;
  options.root = root;
  options.threads = threads;
  options.pathOrder = pathOrder;
  return options;
}

}  // namespace testing_util
