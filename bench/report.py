#!/usr/bin/env python3
"""Prints the tables of one benchmark run.

  report.py HYPERFINE_JSON RSS_TSV [OUTPUT_BYTES]
  report.py --sweep HYPERFINE_JSON

HYPERFINE_JSON is hyperfine's --export-json output; RSS_TSV holds one line
"name<TAB>kilobytes<TAB>minor faults<TAB>threads" per command, the peak
resident set size and the minor page faults of one extra run ("-" where not
measured), and "1" for a command on one core or "all". OUTPUT_BYTES is the
size of what `parse by-file` prints on the tree.

The commands named "floor" and "rg -j1" are the baselines of every row, and
"floor --literal -jN" and "floor --literal -jN --own-tables" those of the
rows on all cores; a column is left empty when its baseline was not run. A
one-thread floor row slower than "parse by-file, 1 core" is marked: there it
is no floor. "cores" is (user + system) / wall, the cores a command kept
busy on average. Below the table come "parse by-file, 1 core" over each
one-thread floor, "parse by-file" over the all-cores floors and the better
of the two rg rows and, given OUTPUT_BYTES, each `parse by-file` row's peak
RSS over it.

With --sweep, the commands are "parse by-file, N core(s)",
"floor --literal -jN" and "floor --literal -jN --own-tables" for several N;
it prints one line for each N.
"""

import json
import re
import sys

ONE_CORE = "parse by-file, 1 core"
ALL_CORES = "parse by-file"
FLOOR_ALL = re.compile(r"floor --literal -j(\d+)$")
FLOOR_OWN = re.compile(r"floor --literal -j(\d+) --own-tables$")
PARSE_ON = re.compile(r"parse by-file, (\d+) cores?$")


def number(text):
  return int(text) if text.strip().isdigit() else None


def busy(result):
  """The cores kept busy: CPU time over wall time, both means."""
  return (result["user"] + result["system"]) / result["mean"] if result["mean"] else 0.0


def ratio(value, base):
  return "%.2f" % (value / base) if base else "-"


def table(json_path, rss_path, out_bytes):
  with open(json_path) as f:
    results = json.load(f)["results"]
  rss = {}
  faults = {}
  threads = {}
  with open(rss_path) as f:
    for line in f:
      fields = line.rstrip("\n").split("\t")
      rss[fields[0]] = number(fields[1]) if len(fields) > 1 else None
      faults[fields[0]] = number(fields[2]) if len(fields) > 2 else None
      threads[fields[0]] = fields[3] if len(fields) > 3 else "1"
  medians = {r["command"]: r["median"] for r in results}
  floor = medians.get("floor")
  rg = medians.get("rg -j1")
  one_core = medians.get(ONE_CORE)
  floor_all = next((r for r in results if FLOOR_ALL.match(r["command"])), None)
  floor_own = next((r for r in results if FLOOR_OWN.match(r["command"])), None)
  all_base = floor_all["median"] if floor_all else None
  own_base = floor_own["median"] if floor_own else None

  width = max(len(r["command"]) for r in results)
  head = "%-*s %9s %9s %9s %8s %8s %8s %8s %6s %10s %10s" % (
      width, "command", "median s", "min s", "max s", "x floor", "x rg -j1", "x fl -jN",
      "x fl own", "cores", "peak RSS", "minor flt")
  print(head)
  print("-" * len(head))
  for r in results:
    name = r["command"]
    on_all = threads.get(name) == "all"
    kb = rss.get(name)
    peak = "%.1f MiB" % (kb / 1024) if kb is not None else "-"
    flt = faults.get(name)
    line = "%-*s %9.3f %9.3f %9.3f %8s %8s %8s %8s %6.1f %10s %10s" % (
        width, name, r["median"], r["min"], r["max"], ratio(r["median"], floor),
        ratio(r["median"], rg), ratio(r["median"], all_base) if on_all else "",
        ratio(r["median"], own_base) if on_all else "", busy(r), peak,
        flt if flt is not None else "-")
    if name in ("floor", "floor --literal") and one_core and r["median"] > one_core:
      line += "  <- slower than %s: no floor here" % ONE_CORE
    print(line)

  for name in ("floor", "floor --literal"):
    if one_core and medians.get(name):
      print("%s / %s: %.2f" % (ONE_CORE, name, one_core / medians[name]))
  all_cores = medians.get(ALL_CORES)
  if all_cores:
    for base in (floor_all, floor_own):
      if base:
        print("%s / %s: %.2f" % (ALL_CORES, base["command"], all_cores / base["median"]))
    rgs = [(medians[n], n) for n in ("rg", "rg -j1") if medians.get(n)]
    if rgs:
      best, best_name = min(rgs)
      print("%s / the better of rg and rg -j1 (%s): %.2f" % (ALL_CORES, best_name,
                                                              all_cores / best))
  if out_bytes:
    ratios = ["%s: %.2f" % (r["command"], rss[r["command"]] * 1024 / out_bytes)
              for r in results
              if r["command"].startswith("parse by-file") and rss.get(r["command"]) is not None]
    if ratios:
      print("peak RSS / bytes printed by parse by-file (%.1f MiB): %s" % (
          out_bytes / 1048576, "; ".join(ratios)))


def sweep(json_path):
  with open(json_path) as f:
    results = json.load(f)["results"]
  rows = {}
  for r in results:
    for kind, pattern in (("parse", PARSE_ON), ("shared", FLOOR_ALL), ("own", FLOOR_OWN)):
      m = pattern.match(r["command"])
      if m:
        rows.setdefault(int(m.group(1)), {})[kind] = r
  print("thread sweep: median wall s, and cores busy ((user + system) / wall)")
  head = "%7s %14s %6s %14s %6s %14s %6s %8s %8s" % (
      "threads", "parse by-file", "cores", "floor -jN", "cores", "fl own tables", "cores",
      "x fl -jN", "x fl own")
  print(head)
  print("-" * len(head))
  for n in sorted(rows):
    row = rows[n]
    cells = []
    for kind in ("parse", "shared", "own"):
      r = row.get(kind)
      cells += ["%.3f" % r["median"], "%.1f" % busy(r)] if r else ["-", "-"]
    parse = row.get("parse")
    over = [ratio(parse["median"], row[k]["median"]) if parse and k in row else "-"
            for k in ("shared", "own")]
    print("%7d %14s %6s %14s %6s %14s %6s %8s %8s" % (n, *cells, *over))


def main():
  if len(sys.argv) == 3 and sys.argv[1] == "--sweep":
    sweep(sys.argv[2])
  elif len(sys.argv) in (3, 4) and not sys.argv[1].startswith("-"):
    table(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else None)
  else:
    sys.exit(__doc__.strip())


if __name__ == "__main__":
  main()
