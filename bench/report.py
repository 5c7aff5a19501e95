#!/usr/bin/env python3
"""Prints the tables of one benchmark run.

  report.py [--records N] HYPERFINE_JSON RSS_TSV [OUTPUT_BYTES]
  report.py --sweep [--records N] HYPERFINE_JSON

HYPERFINE_JSON is hyperfine's --export-json output; RSS_TSV holds one line
"name<TAB>kilobytes<TAB>minor faults<TAB>threads" per command, the peak
resident set size and the minor page faults of one extra run ("-" where not
measured), and "1" for a command on one core or "all". OUTPUT_BYTES is the
size of what `parse by-file` prints on the tree. N is the number of records
in the tree: with it, each row also gives its mean user and system time in
nanoseconds per record ("user ns/r", "sys ns/r"), whatever the command.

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
it prints one line for each N: for each of the three the median wall, the
cores kept busy and, given --records, the user and system nanoseconds per
record, then quillmark's wall over each floor's.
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


def per_record(result, records):
  """Mean user and system time of a result in ns per record, as two cells."""
  if not records:
    return ["-", "-"]
  return ["%.0f" % (result[k] * 1e9 / records) for k in ("user", "system")]


def table(json_path, rss_path, out_bytes, records):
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
  head = "%-*s %9s %9s %9s %8s %8s %8s %8s %6s %9s %9s %10s %10s" % (
      width, "command", "median s", "min s", "max s", "x floor", "x rg -j1", "x fl -jN",
      "x fl own", "cores", "user ns/r", "sys ns/r", "peak RSS", "minor flt")
  print(head)
  print("-" * len(head))
  for r in results:
    name = r["command"]
    on_all = threads.get(name) == "all"
    kb = rss.get(name)
    peak = "%.1f MiB" % (kb / 1024) if kb is not None else "-"
    flt = faults.get(name)
    line = "%-*s %9.3f %9.3f %9.3f %8s %8s %8s %8s %6.1f %9s %9s %10s %10s" % (
        width, name, r["median"], r["min"], r["max"], ratio(r["median"], floor),
        ratio(r["median"], rg), ratio(r["median"], all_base) if on_all else "",
        ratio(r["median"], own_base) if on_all else "", busy(r), *per_record(r, records), peak,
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


def sweep(json_path, records):
  with open(json_path) as f:
    results = json.load(f)["results"]
  rows = {}
  for r in results:
    for kind, pattern in (("parse", PARSE_ON), ("shared", FLOOR_ALL), ("own", FLOOR_OWN)):
      m = pattern.match(r["command"])
      if m:
        rows.setdefault(int(m.group(1)), {})[kind] = r
  print("thread sweep: median wall s, cores busy ((user + system) / wall)" +
        (", and user and system ns per record (%d records)" % records if records else ""))
  cell = "%7s %5s %6s %6s"
  width = len(cell % ("", "", "", ""))
  print("%7s  " % "" + "  ".join(("-- %s " % title).ljust(width, "-") for title in (
      "parse by-file", "floor -jN", "floor -jN own tables")))
  head = ("%7s  " + "  ".join([cell] * 3) + " %8s %8s") % (
      "threads", *(["wall", "cores", "usr/r", "sys/r"] * 3), "x fl -jN", "x fl own")
  print(head)
  print("-" * len(head))
  for n in sorted(rows):
    row = rows[n]
    cells = []
    for kind in ("parse", "shared", "own"):
      r = row.get(kind)
      cells += (["%.3f" % r["median"], "%.1f" % busy(r), *per_record(r, records)]
                if r else ["-"] * 4)
    parse = row.get("parse")
    over = [ratio(parse["median"], row[k]["median"]) if parse and k in row else "-"
            for k in ("shared", "own")]
    print(("%7d  " + "  ".join([cell] * 3) + " %8s %8s") % (n, *cells, *over))


def main():
  args = sys.argv[1:]
  is_sweep = bool(args) and args[0] == "--sweep"
  if is_sweep:
    args = args[1:]
  records = None
  if len(args) > 1 and args[0] == "--records" and args[1].isdigit():
    records, args = int(args[1]), args[2:]
  if is_sweep and len(args) == 1:
    sweep(args[0], records)
  elif not is_sweep and len(args) in (2, 3) and not args[0].startswith("-"):
    table(args[0], args[1], int(args[2]) if len(args) > 2 else None, records)
  else:
    sys.exit(__doc__.strip())


if __name__ == "__main__":
  main()
