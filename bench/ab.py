#!/usr/bin/env python3
"""Times two commands in turns and prints how they compare.

  ab.py [--runs N] [--name NAME] -- COMMAND_A... -- COMMAND_B...

Runs A and B one after the other, A B A B ..., after one warm-up run of
each, with output thrown away, so that a machine whose speed drifts slows
both alike. Prints one line: the name, the median wall time of each, the
median of the pairwise ratios A/B with their least and greatest, the median
user + system time of each, and the peak resident set size of each (the
largest of its runs). A command that exits non-zero stops the script with
status 1.
"""

import statistics
import subprocess
import sys
import tempfile
import time


def run_once(argv):
  """Wall seconds, CPU seconds and peak RSS in KiB of one run of argv.

  The run goes through GNU time, whose own few pages are all that the
  child has before it runs argv: a child forked from this script would
  count the script's memory in its peak.
  """
  with tempfile.NamedTemporaryFile("r") as stats:
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", stats.name, *argv],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if done.returncode != 0:
      sys.exit("ab: %s exited with %d" % (" ".join(argv), done.returncode))
    user, system, kb = stats.read().split()[-3:]
  return wall, float(user) + float(system), int(kb)


def main():
  args = sys.argv[1:]
  runs, name = 10, None
  while args and args[0] != "--":
    if args[0] == "--runs" and len(args) > 1:
      runs, args = int(args[1]), args[2:]
    elif args[0] == "--name" and len(args) > 1:
      name, args = args[1], args[2:]
    else:
      sys.exit(__doc__.strip())
  if not args or "--" not in args[1:]:
    sys.exit(__doc__.strip())
  split = args.index("--", 1)
  a, b = args[1:split], args[split + 1:]
  if not a or not b or runs < 1:
    sys.exit(__doc__.strip())
  run_once(a)
  run_once(b)
  got = {"a": [], "b": []}
  for _ in range(runs):
    got["a"].append(run_once(a))
    got["b"].append(run_once(b))
  walls = {k: [r[0] for r in v] for k, v in got.items()}
  ratios = sorted(x / y for x, y in zip(walls["a"], walls["b"]))
  cpu = {k: statistics.median(r[1] for r in v) for k, v in got.items()}
  rss = {k: max(r[2] for r in v) / 1024 for k, v in got.items()}
  print("%-28s A %7.3f s  B %7.3f s  A/B %.3f (%.3f-%.3f)  cpu A %.3f B %.3f s  "
        "RSS A %.1f B %.1f MiB" % (name or " ".join(a), statistics.median(walls["a"]),
                                    statistics.median(walls["b"]), statistics.median(ratios),
                                    ratios[0], ratios[-1], cpu["a"], cpu["b"], rss["a"], rss["b"]))


if __name__ == "__main__":
  main()
