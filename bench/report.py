#!/usr/bin/env python3
"""Prints the table of one benchmark run.

  report.py HYPERFINE_JSON RSS_TSV

HYPERFINE_JSON is hyperfine's --export-json output; RSS_TSV holds one line
"name<TAB>kilobytes" per command, the peak resident set size of one extra run.
The commands named "floor" and "rg -j1" are the two baselines; a column is
left empty when its baseline was not run.
"""

import json
import sys


def main():
  with open(sys.argv[1]) as f:
    results = json.load(f)["results"]
  rss = {}
  with open(sys.argv[2]) as f:
    for line in f:
      name, _, kb = line.rstrip("\n").partition("\t")
      rss[name] = int(kb) if kb.strip().isdigit() else None
  medians = {r["command"]: r["median"] for r in results}
  floor = medians.get("floor")
  rg = medians.get("rg -j1")

  width = max(len(r["command"]) for r in results)
  head = "%-*s %10s %10s %10s %8s %8s %10s" % (
      width, "command", "median s", "min s", "max s", "x floor", "x rg -j1", "peak RSS")
  print(head)
  print("-" * len(head))
  for r in results:
    name = r["command"]
    ratio_floor = "%.2f" % (r["median"] / floor) if floor else "-"
    ratio_rg = "%.2f" % (r["median"] / rg) if rg else "-"
    kb = rss.get(name)
    peak = "%.1f MiB" % (kb / 1024) if kb is not None else "-"
    print("%-*s %10.3f %10.3f %10.3f %8s %8s %10s" % (
        width, name, r["median"], r["min"], r["max"], ratio_floor, ratio_rg, peak))


if __name__ == "__main__":
  main()
