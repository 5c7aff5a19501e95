#!/usr/bin/env python3
"""Sums the samples of a perf profile of quillmark by phase of the run.

  perf script -i perf.data -F tid,time,ip,sym,dso | bench/phases.py [--timeline MS HZ]

The profile must hold call chains that reach the phase's function: record
with `perf record -g` a quillmark built with frame pointers (see README.md).
A sample goes to the first phase below whose function is on its chain, so a
record parsed inside a file scan counts as "record", not as "scan". A system
call made through a libc wrapper, which keeps no frame, goes to the phase of
its caller's caller; the list by system call has no such blur. Prints
each phase's share of the user and of the kernel samples, the kernel's
samples by system call, and the symbols where each phase spends its user
time. With --timeline, also one line for each MS milliseconds: the threads
that were sampled, the cores kept busy (samples over HZ, the frequency
given to perf record -F, times the slice) and the phases seen most.

The phases are named by the functions of the source tree: when one is
renamed, its rule here has to follow, or its samples land in "other".
"""

import collections
import re
import sys

PHASES = [
    ("record: match, parse, store", r"FileScanner::Record"),
    ("scan: read, lines, literal", r"LineScanner::Scan"),
    ("file: open, fstat, close", r"FileScanner::ScanFile"),
    ("walk: list directories", r"ListEntries|Search::ListDir|Search::TasksOf|DirPool"),
    ("walk: tasks, queue", r"Search::Work|Search::Push"),
    ("collect", r"CollectTodos|TextStorage::Absorb"),
    ("sort", r"OrderedTodos<.*>::Sort|GroupSort|RadixSortByTime|SortFileRuns|ReverseRuns|ParallelStableSort|ParallelIsSorted"),
    ("measure widths", r"Measure\("),
    ("format and write", r"StreamRows|WriteListing|WriteLongForm|Output::|TabWriter|ParallelRows"),
    ("free the tree", r"FreeChildren"),
    ("search: other", r"quillmark::search"),
]
OTHER = "other: start, exit, unattributed"
ENTRY = re.compile(r"(__x64_sys_\w+|__do_sys_\w+|ksys_\w+|asm_exc_page_fault|asm_sysvec_\w+)")


def samples(stream):
  """Yields (tid, time, frames) per sample; frames leaf first."""
  head, frames = None, []
  for line in stream:
    line = line.rstrip("\n")
    if not line.strip():
      if head:
        yield head + (frames,)
      head, frames = None, []
    elif line[0] != "\t":
      m = re.match(r"\s*(\d+)\s+([\d.]+):", line)
      head, frames = (m.group(1), float(m.group(2))) if m else None, []
    else:
      parts = line.split(None, 1)
      frames.append(parts[1] if len(parts) > 1 else parts[0])
  if head:
    yield head + (frames,)


def symbol(frame):
  return re.sub(r"\+0x[0-9a-f]+$", "", frame.rsplit(" (", 1)[0])


def main():
  args = sys.argv[1:]
  slice_s = freq = None
  if args[:1] == ["--timeline"] and len(args) == 3:
    slice_s, freq = float(args[1]) / 1000, float(args[2])
  elif args:
    sys.exit(__doc__.strip())
  rules = [(name, re.compile(rx)) for name, rx in PHASES]
  user, kernel = collections.Counter(), collections.Counter()
  entries = collections.Counter()
  hot = collections.defaultdict(collections.Counter)
  slices = collections.defaultdict(lambda: (set(), collections.Counter()))
  start = None
  for tid, time, frames in samples(sys.stdin):
    if start is None:
      start = time
    phase = next((name for name, rx in rules if any(rx.search(f) for f in frames)), OTHER)
    in_kernel = bool(frames) and "[kernel.kallsyms]" in frames[0]
    if in_kernel:
      kernel[phase] += 1
      entry = "other kernel"
      for f in frames:
        if "[kernel.kallsyms]" not in f:
          break
        m = ENTRY.search(f)
        if m:
          entry = m.group(1)
      entries[entry] += 1
    else:
      user[phase] += 1
      if frames:
        hot[phase][symbol(frames[0])[:100]] += 1
    if slice_s:
      tids, seen = slices[int((time - start) / slice_s)]
      tids.add(tid)
      seen[phase] += 1

  u, k = sum(user.values()), sum(kernel.values())
  print("%-32s %8s %8s %8s" % ("phase", "user %", "kernel %", "all %"))
  names = sorted(set(user) | set(kernel), key=lambda n: -(user[n] + kernel[n]))
  for n in names:
    print("%-32s %8.1f %8.1f %8.1f" % (n, 100 * user[n] / max(u, 1), 100 * kernel[n] / max(k, 1),
                                       100 * (user[n] + kernel[n]) / max(u + k, 1)))
  print("samples: %d user, %d kernel" % (u, k))
  print("\nkernel samples by entry:")
  for name, count in entries.most_common(10):
    print("  %5.1f%%  %s" % (100 * count / max(k, 1), name))
  print("\nuser samples by phase and symbol, % of all user samples:")
  for n in names:
    if user[n]:
      print("  %s: %.1f%%" % (n, 100 * user[n] / u))
      for sym, count in hot[n].most_common(5):
        print("    %5.1f%%  %s" % (100 * count / u, sym))
  if slice_s:
    print("\n%8s %7s %6s  %s" % ("ms", "threads", "cores", "phases (samples)"))
    for i in sorted(slices):
      tids, seen = slices[i]
      print("%8.0f %7d %6.1f  %s" % (i * slice_s * 1000, len(tids),
                                     sum(seen.values()) / (freq * slice_s),
                                     ", ".join("%s %d" % kv for kv in seen.most_common(3))))


if __name__ == "__main__":
  main()
