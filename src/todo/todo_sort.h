#pragma once

// The sorts behind the four orders of todo/todo.h. Each sorts references to
// records stably, ascending or descending, as std::stable_sort with the
// order's comparison would, but takes the shape of its key into account:
// by user and by priority the keys repeat, by time they are numbers, by
// file the records of one file come in runs.

#include <vector>

#include "todo/todo.h"

namespace quillmark {

/// By user: the distinct users are sorted in byte order and the records
/// placed in their user's range in the order they had. Linear in the
/// records, where a comparison sort makes a score of comparisons per
/// record, each a visit to two records in memory.
void GroupSortByUser(TodoRefs& refs, bool descending);

/// By priority, as GroupSortByUser: ten digits, smaller first.
void GroupSortByPriority(TodoRefs& refs, bool descending);

/// By time: sorts `refs` stably, earlier first, or later first when
/// `descending`: a radix sort of the keys, a byte a pass, least significant
/// first, each pass stable; bytes that every key shares (most of them, for
/// times that lie within a few years) take no pass. Linear in the records.
/// Where the times less the earliest fit one word with the record's index
/// (always, for whole seconds in the years 0000 to 9999), the sort takes
/// 16 bytes a record beside `refs`, else 32.
void RadixSortByTime(TodoRefs& refs, bool descending);

/// By file: the runs of records of one file are sorted, on all cores, and
/// the records keep their order within each run. Gives what the stable
/// sort of the records gives, with far fewer comparisons of long paths; a
/// list already in order (the walk's) takes one pass.
void SortFileRuns(TodoRefs& refs, bool descending);

}  // namespace quillmark
