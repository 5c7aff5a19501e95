#pragma once

// The tasks of the walk: listing one directory, or scanning a run of up
// to 32 files of one directory, and the tasks a listed directory makes.

#include <cstdint>
#include <vector>

#include "os/os.h"
#include "search/tree.h"
#include "todo/todo.h"

namespace quillmark {

/// One piece of work: open and list a directory, or scan a run of its
/// files.
struct Task {
  Node* node = nullptr;
  // The directory the task opens its paths in: the parent for a directory
  // task (null for the root), the directory itself for files. Counted in
  // its open tasks until the task ends.
  Node* dir = nullptr;
  bool isDir = false;
  uint32_t begin = 0, end = 0;         // files: the entries to scan
  uint32_t bucket = 0;                 // the directory's bucket its records go to
  std::vector<Todo>* split = nullptr;  // that bucket, of a task split off another

  Position Where() const {
    return isDir && node->parent ? Position{node->parent, node->index} : Position{node, begin};
  }
};

/// The tasks for the entries of the listed directory `node`, open as
/// `dir`: one for each subdirectory, one for each run of up to 32 other
/// entries, files first. Asks the type of an entry the listing did not
/// give, makes the nodes of the subdirectories, a bucket for each task and
/// its count of open tasks; with `pathOrder`, whether its names are in
/// path order.
std::vector<Task> TasksOf(Node* node, const FileHandle& dir, bool pathOrder);

}  // namespace quillmark
