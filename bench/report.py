#!/usr/bin/env python3
"""Prints the table of one benchmark run.

  report.py HYPERFINE_JSON RSS_TSV [OUTPUT_BYTES]

HYPERFINE_JSON is hyperfine's --export-json output; RSS_TSV holds one line
"name<TAB>kilobytes<TAB>minor faults" per command, the peak resident set size
and the minor page faults of one extra run ("-" where not measured).
OUTPUT_BYTES is the size of what `parse by-file` prints on the tree.

The commands named "floor" and "rg -j1" are the two baselines; a column is
left empty when its baseline was not run. A floor row slower than
"parse by-file, 1 core" is marked: there it is no floor. Below the table come
"parse by-file, 1 core" over each floor and, given OUTPUT_BYTES, each `parse
by-file` row's peak RSS over it.
"""

import json
import sys

ONE_CORE = "parse by-file, 1 core"


def number(text):
  return int(text) if text.strip().isdigit() else None


def main():
  with open(sys.argv[1]) as f:
    results = json.load(f)["results"]
  rss = {}
  faults = {}
  with open(sys.argv[2]) as f:
    for line in f:
      fields = line.rstrip("\n").split("\t")
      rss[fields[0]] = number(fields[1]) if len(fields) > 1 else None
      faults[fields[0]] = number(fields[2]) if len(fields) > 2 else None
  out_bytes = int(sys.argv[3]) if len(sys.argv) > 3 else None
  medians = {r["command"]: r["median"] for r in results}
  floor = medians.get("floor")
  rg = medians.get("rg -j1")
  one_core = medians.get(ONE_CORE)

  width = max(len(r["command"]) for r in results)
  head = "%-*s %10s %10s %10s %8s %8s %10s %12s" % (
      width, "command", "median s", "min s", "max s", "x floor", "x rg -j1", "peak RSS",
      "minor flt")
  print(head)
  print("-" * len(head))
  for r in results:
    name = r["command"]
    ratio_floor = "%.2f" % (r["median"] / floor) if floor else "-"
    ratio_rg = "%.2f" % (r["median"] / rg) if rg else "-"
    kb = rss.get(name)
    peak = "%.1f MiB" % (kb / 1024) if kb is not None else "-"
    flt = faults.get(name)
    line = "%-*s %10.3f %10.3f %10.3f %8s %8s %10s %12s" % (
        width, name, r["median"], r["min"], r["max"], ratio_floor, ratio_rg, peak,
        flt if flt is not None else "-")
    if name.startswith("floor") and "-j" not in name and one_core and r["median"] > one_core:
      line += "  <- slower than %s: no floor here" % ONE_CORE
    print(line)

  for name in ("floor", "floor --literal"):
    if one_core and medians.get(name):
      print("%s / %s: %.2f" % (ONE_CORE, name, one_core / medians[name]))
  if out_bytes:
    ratios = ["%s: %.2f" % (r["command"], rss[r["command"]] * 1024 / out_bytes)
              for r in results
              if r["command"].startswith("parse by-file") and rss.get(r["command"]) is not None]
    if ratios:
      print("peak RSS / bytes printed by parse by-file (%.1f MiB): %s" % (
          out_bytes / 1048576, "; ".join(ratios)))


if __name__ == "__main__":
  main()
