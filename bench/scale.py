#!/usr/bin/env python3
"""Times one quillmark command on several trees in turns and prints ratios.

  scale.py --runs N --bin BIN --command 'parse by-file' \\
      --tree NAME=DIR ... --ratio 'LABEL:NAME/NAME:BOUND[:rss]' ...

Each tree is run once to warm the page cache, then --runs rounds, each
running the command once in every tree in turn, so that drift on a shared
machine falls on all trees alike. A run's wall time comes from the clock
around it, its user and system time and its peak resident set from wait4.
Prints a row of medians per tree, then for each --ratio the median wall
time of the first tree over the second's (and, with ':rss', the peak RSS
too), against its bound; exits 1 when a run fails or writes to stderr.
"""

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import time


def run_once(argv, cwd):
  """(wall s, user s, system s, peak KiB) of one run, output discarded."""
  start = time.perf_counter()
  proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
  err = proc.stderr.read()
  _, status, usage = os.wait4(proc.pid, 0)
  wall = time.perf_counter() - start
  proc.returncode = os.waitstatus_to_exitcode(status)
  if proc.returncode != 0 or err:
    sys.exit("scale: %s in %s: status %d, stderr %r" % (shlex.join(argv), cwd, proc.returncode,
                                                        err[:200]))
  return wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss


def main():
  parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
  parser.add_argument("--runs", type=int, default=5)
  parser.add_argument("--bin", required=True)
  parser.add_argument("--command", required=True, help="the quillmark arguments, one string")
  parser.add_argument("--tree", action="append", default=[], help="NAME=DIR")
  parser.add_argument("--ratio", action="append", default=[], help="LABEL:NAME/NAME:BOUND[:rss]")
  args = parser.parse_args()
  trees = [t.split("=", 1) for t in args.tree]
  argv = [args.bin] + shlex.split(args.command)
  for _, d in trees:
    run_once(argv, d)
  runs = {name: [] for name, _ in trees}
  for _ in range(args.runs):
    for name, d in trees:
      runs[name].append(run_once(argv, d))
  med = {name: [statistics.median(col) for col in zip(*rows)] for name, rows in runs.items()}
  print("%s, median of %d in turns after a warm-up:" % (args.command, args.runs))
  print("  %-22s %8s %8s %8s %9s %8s" % ("tree", "wall s", "min s", "user s", "system s", "peak MiB"))
  for name, _ in trees:
    wall, user, system, kib = med[name]
    print("  %-22s %8.3f %8.3f %8.2f %9.2f %8.0f" % (name, wall, min(r[0] for r in runs[name]),
                                                     user, system, kib / 1024))
  for spec in args.ratio:
    label, pair, bound, *what = spec.split(":")
    a, b = pair.split("/")
    line = "  %s: time %.2fx" % (label, med[a][0] / med[b][0])
    if "rss" in what:
      line += ", peak RSS %.2fx" % (med[a][3] / med[b][3])
    print(line + " (bound %sx)" % bound)
  return 0


if __name__ == "__main__":
  sys.exit(main())
