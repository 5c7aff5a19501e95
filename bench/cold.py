#!/usr/bin/env python3
"""Times commands on a cold page cache, in turns, and prints their table.

  cold.py [--runs N] [--records N] [--prepare COMMAND] [--title TEXT]
          -n NAME COMMAND [-n NAME COMMAND ...]

Each COMMAND is one command line, split the way a POSIX shell splits words
(quotes, no expansions) and run without a shell, stdin and stdout on
/dev/null. Before every run of every command, PREPARE runs through
`sh -c` (by default `sync; echo 3 > /proc/sys/vm/drop_caches`, which
needs root). The commands take turns: N rounds, each running every command
once, the first command of a round one further on each time, so that a
machine whose speed drifts slows all alike.

The user and system time, the blocks read from file systems and the peak
resident set size of each run are those the kernel reports when it is
waited for (wait4), in microseconds and in 512-byte blocks, as GNU time's
%U, %S and %I give them.

The table gives, for each command, the median wall time with its least and
greatest; its wall over that of the command named "floor ... -j64 ..." and
over that of the command named "rg" in the same round, the median of those
ratios ("x fl64", "x rg"); the median user and system time in nanoseconds
per record (RECORDS, the records of the tree); the cores kept busy (user
plus system over wall, medians); and the median and the least of the file
system inputs in MB. Each cold run of a command reads the whole tree, so
about as much as the others (though two commands may differ: readahead
follows the way a program reads); a command with a run that read less than
90% of its greatest found part of the tree in the page cache (another
program read it after the drop): it is marked. The title line
gives the machine's load average over the last minute before and after the
rounds, as a sign of how much else was running.

A command that exits non-zero, or a PREPARE that fails, stops the script
with status 1.
"""

import os
import shlex
import statistics
import subprocess
import sys
import time

DROP = "sync; echo 3 > /proc/sys/vm/drop_caches"
BLOCK = 512  # the unit of ru_inblock
COLD_SHARE = 0.9  # of a command's greatest input, the least a cold run reads


def load_average():
  with open("/proc/loadavg") as f:
    return f.read().split()[0]


def run_once(argv):
  """Wall seconds, user and system seconds, blocks read and peak KiB of argv."""
  with open(os.devnull, "r+b") as null:
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdin=null, stdout=null)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
  child.returncode = os.waitstatus_to_exitcode(status)
  if child.returncode != 0:
    sys.exit("cold: %s exited with %d" % (shlex.join(argv), child.returncode))
  return {"wall": wall, "user": usage.ru_utime, "system": usage.ru_stime,
          "inblock": usage.ru_inblock, "kb": usage.ru_maxrss}


def parse_args(args):
  opts = {"runs": 3, "records": None, "prepare": DROP, "title": None}
  commands = []
  while args:
    flag = args[0]
    if flag in ("--runs", "--records") and len(args) > 1:
      opts[flag[2:]] = int(args[1])
      args = args[2:]
    elif flag in ("--prepare", "--title") and len(args) > 1:
      opts[flag[2:]] = args[1]
      args = args[2:]
    elif flag == "-n" and len(args) > 2:
      commands.append((args[1], shlex.split(args[2])))
      args = args[3:]
    else:
      sys.exit(__doc__.strip())
  if not commands or opts["runs"] < 1:
    sys.exit(__doc__.strip())
  return opts, commands


def time_in_turns(commands, runs, prepare):
  """Runs of each command, by name, and the walls of each round."""
  got = {name: [] for name, _ in commands}
  rounds = []
  for r in range(runs):
    walls = {}
    for i in range(len(commands)):
      name, argv = commands[(r + i) % len(commands)]
      if subprocess.run(["sh", "-c", prepare]).returncode != 0:
        sys.exit("cold: the preparation '%s' failed" % prepare)
      result = run_once(argv)
      got[name].append(result)
      walls[name] = result["wall"]
    rounds.append(walls)
  return got, rounds


def round_ratio(rounds, name, base):
  """The median over rounds of name's wall over base's, or None without base."""
  if base is None:
    return None
  return statistics.median(w[name] / w[base] for w in rounds)


def print_table(commands, got, rounds, records):
  names = [name for name, _ in commands]
  floor64 = next((n for n in names if n.startswith("floor") and "-j64" in n), None)
  rg = next((n for n in names if n == "rg" or n.startswith("rg ")), None)
  width = max(len(n) for n in names)
  head = "%-*s %8s %8s %8s %7s %7s %9s %9s %6s %9s %9s" % (
      width, "command", "median s", "min s", "max s", "x fl64", "x rg", "user ns/r",
      "sys ns/r", "cores", "in MB", "min in MB")
  print(head)
  print("-" * len(head))
  for name in names:
    runs = got[name]
    med = {k: statistics.median(r[k] for r in runs) for k in ("wall", "user", "system",
                                                                "inblock")}
    least_in = min(r["inblock"] for r in runs)
    most_in = max(r["inblock"] for r in runs)
    cells = []
    for base in (floor64, rg):
      x = round_ratio(rounds, name, base)
      cells.append("%.2f" % x if x is not None else "-")
    per = ["%.0f" % (med[k] * 1e9 / records) if records else "-" for k in ("user", "system")]
    line = "%-*s %8.3f %8.3f %8.3f %7s %7s %9s %9s %6.1f %9.1f %9.1f" % (
        width, name, med["wall"], min(r["wall"] for r in runs), max(r["wall"] for r in runs),
        *cells, *per, (med["user"] + med["system"]) / med["wall"],
        med["inblock"] * BLOCK / 1e6, least_in * BLOCK / 1e6)
    if least_in < COLD_SHARE * most_in:
      line += "  <- a run read under %d%% of another: partly warm" % (COLD_SHARE * 100)
    print(line)


def main():
  opts, commands = parse_args(sys.argv[1:])
  before = load_average()
  got, rounds = time_in_turns(commands, opts["runs"], opts["prepare"])
  title = "load average %s before, %s after" % (before, load_average())
  print("%s; %s" % (opts["title"], title) if opts["title"] else title)
  print_table(commands, got, rounds, opts["records"])


if __name__ == "__main__":
  main()
