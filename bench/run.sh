#!/usr/bin/env bash
# Times quillmark against a read floor and ripgrep on generated source trees.
#
#   bench/run.sh           full corpora, built once and cached in bench/corpus/
#   bench/run.sh --smoke   tiny corpora in a temp dir and two runs: checks that
#                          the harness works, the numbers mean little
#
# Environment:
#   BIN           the quillmark binary (default: $BUILD/quillmark, BUILD=build)
#   PIN           the core of the one-thread rows (default: the third core
#                 this script may run on, core 2 when it may use all, or
#                 the last one when there are two or fewer)
#   RUNS          timed runs per command (default 5; 2 with --smoke)
#   CORPUS_CACHE  where the full corpora live (default: bench/corpus)
#   SWEEP         the thread counts of the sweep (default: 1 2 4 8 and all
#                 cores, those above the core count left out; empty: none)
#   BASE          another quillmark binary (an earlier build) to hold this
#                 one against: each quillmark command of the table must print
#                 the same bytes with both, and is then timed with both in
#                 turns (bench/ab.py), RUNS pairs, A this binary, B the base
#   COLD          1: time on a cold page cache instead, and nothing else:
#                 on the small tree and the kernel tree (or large), on all
#                 cores and on the first 4, quillmark, the floor with one
#                 thread a core and with 64 threads, and rg, the page cache
#                 dropped before every run (bench/cold.py); RUNS rounds in
#                 turns (default 3; 2 with --smoke). Needs root to drop the
#                 cache: otherwise it says so and exits with status 0
#   SCALE         1: instead of the corpora, the walk at scale (bench/README.md,
#                 Scale): the small tree at 200,000 and 2,000,000 files, and
#                 1,000,000 files in one directory and in 1,000, and the
#                 ratios asked of them; SCALE_CACHE is where those trees live
#                 (default: CORPUS_CACHE/scale; a tmpfs keeps them warm);
#                 with --smoke, trees of a hundredth of the size
#
# Before timing, each corpus is checked: the records that `export csv` and
# `export json` report must equal ripgrep's count of matching lines and,
# where the generator knows it, the number of annotations it wrote. A
# difference stops the run with status 1.
set -euo pipefail

cd "$(dirname "$0")/.."
repo=$PWD

smoke=0
for arg in "$@"; do
  case "$arg" in
    --smoke) smoke=1 ;;
    -h|--help) sed -n '2,38p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench: unknown argument '$arg'" >&2; exit 2 ;;
  esac
done

# The TODO pattern, exactly as quillmark matches it.
pattern='TODO\((?P<user>[a-z].+)\)(?P<msg>.+)(?P<timestamp>\d\d\d\d\D?\d\d\D?\d\d\D?\d\d\D?\d\d\D?(\d\d\.?(\d*))?(\d\d(:\d\d)?)?).(?P<priority>\d)'

die() { echo "bench: $*" >&2; exit 1; }
note() { echo "bench: $*" >&2; }
# Quotes one word for the shell and for hyperfine's own word splitting.
q() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
# The first N cores this script may run on, as a list for taskset -c.
first_cpus() {
  python3 -c 'import os, sys
print(",".join(map(str, sorted(os.sched_getaffinity(0))[:int(sys.argv[1])])))' "$1"
}

for tool in hyperfine python3 g++ cmake taskset; do
  command -v "$tool" >/dev/null || die "$tool is missing; run scripts/install-deps bench"
done
have_rg=0; command -v rg >/dev/null && have_rg=1
have_time=0; [ -x /usr/bin/time ] && have_time=1

# The cold mode drops the page cache before every run, which only root may do.
cold=0
if [ "${COLD:-}" = 1 ]; then
  cold=1
  drop='sync; echo 3 > /proc/sys/vm/drop_caches'
  if ! sh -c "$drop" 2>/dev/null; then
    echo "bench: the cold mode needs root to drop the page cache ($drop); skipped"
    exit 0
  fi
elif [ -n "${COLD:-}" ]; then
  die "COLD is '$COLD'; 1 or nothing"
fi

BIN=${BIN:-${BUILD:-build}/quillmark}
[ -x "$BIN" ] || die "no quillmark binary at $BIN; build it first (make build)"
BIN=$(cd "$(dirname "$BIN")" && pwd)/$(basename "$BIN")
if [ -n "${BASE:-}" ]; then
  [ -x "$BASE" ] || die "no quillmark binary at BASE=$BASE"
  BASE=$(cd "$(dirname "$BASE")" && pwd)/$(basename "$BASE")
fi

# One-thread commands all run on this core, so that they are compared on
# the same hardware; not core 0, which takes more interrupts.
PIN=${PIN:-$(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(c[2] if len(c) > 2 else c[-1])')}
taskset -c "$PIN" true 2>/dev/null || die "cannot pin to core $PIN"
one="taskset -c $PIN"

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ "$smoke" = 1 ]; then
  RUNS=${RUNS:-2}
  cache=$work
else
  RUNS=${RUNS:-$([ "$cold" = 1 ] && echo 3 || echo 5)}
  cache=${CORPUS_CACHE:-bench/corpus}
  mkdir -p "$cache"
  cache=$(cd "$cache" && pwd)
fi

# The floor program, rebuilt when its source changes.
floor=$cache/bin/floor
if [ ! -x "$floor" ] || [ bench/floor.cpp -nt "$floor" ]; then
  mkdir -p "$cache/bin"
  g++ -std=c++20 -O2 -Wall -Wextra -pthread -o "$floor" bench/floor.cpp
fi

# Which subcommands the binary has: before they exist it prints only its
# command list, on stderr.
probe=$work/probe
mkdir "$probe"
# has HEADING ARGS...: whether `quillmark ARGS...` run in an empty directory
# prints HEADING.
has() {
  local heading=$1 out
  shift
  out=$(cd "$probe" && "$BIN" "$@" 2>/dev/null) || return 1
  [[ $out == *"$heading"* ]]
}
has "Todo's by file:" parse by-file && have_parse=1 || have_parse=0
has "quillmark export: cvs" export csv && have_csv=1 || have_csv=0
has "quillmark export: json" export json && have_json=1 || have_json=0
[ "$have_parse" = 1 ] || note "$BIN has no 'parse' yet; its runs are left out"
[ "$have_csv$have_json" = 11 ] || note "$BIN lacks 'export csv' or 'export json'; those runs and checks are left out"

# Corpora: name, then the generator's arguments. Cold, only the tree of
# small files and the kernel's (or large): what opening files costs and
# what reading bytes costs.
corpora=()
if [ "$smoke" = 1 ]; then
  [ "$cold" = 1 ] ||
    corpora+=("synthetic|synthetic --out $work/synthetic --files 2000 --annotations 10000")
  corpora+=("small|small --out $work/small --files 2000 --annotations 10000")
  corpora+=("large|large --out $work/large --files 300 --bytes 30000000 --annotations 600")
else
  [ "$cold" = 1 ] || corpora+=("synthetic|synthetic --cache $cache")
  corpora+=("small|small --cache $cache")
  tarball=/usr/src/linux-source-6.1.tar.xz
  if [ -f "$tarball" ]; then
    corpora+=("linux|linux --cache $cache --tarball $tarball")
  else
    note "$tarball not found; using a generated tree of the same shape"
    corpora+=("large|large --cache $cache")
  fi
fi

# The sweep's thread counts, each with the list of the first that many
# cores this script may run on.
sweep=()
declare -A sweep_cpus=()
read -r -a wanted <<<"${SWEEP-1 2 4 8 $(nproc)}"
[ "$cold" = 0 ] || wanted=()
for n in "${wanted[@]}"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || die "SWEEP holds '$n', not a thread count"
  [ "$n" -le "$(nproc)" ] && [ -z "${sweep_cpus[$n]:-}" ] || continue
  sweep+=("$n")
  sweep_cpus[$n]=$(first_cpus "$n")
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "machine: $(nproc) cores, ${cpu:-unknown cpu}, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo)"
echo "binary:  $BIN ($(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?')$(git -C "$repo" diff --quiet HEAD -- src 2>/dev/null || echo ', src modified'))"
echo "tools:   $(hyperfine --version)$([ "$have_rg" = 1 ] && echo ", $(rg --version | sed -n 1p)")"
if [ "$cold" = 1 ]; then
  # The cold rows: all cores, and the first 4 where there are more.
  cold_cores=("$(nproc)")
  [ "$(nproc)" -le 4 ] || cold_cores+=(4)
  echo "runs:    $RUNS rounds in turns, page cache dropped before every run ($drop); on ${cold_cores[*]} cores"
else
  echo "runs:    $RUNS timed after 1 warm-up, page cache warm; one-thread rows pinned to core $PIN"
fi
if [ ${#sweep[@]} -gt 0 ]; then
  echo "sweep:   ${sweep[*]} threads, on the first that many cores (taskset -c ${sweep_cpus[${sweep[-1]}]})"
fi

# cold_tree RECORDS: the cold rows of the corpus $name, in the current
# directory, on each count N of cold_cores, pinned to the first N cores:
# quillmark, the floor with one thread a core and with 64 threads (more
# reads in flight than cores, as a scanner that waits on the disk might
# keep), and rg on its default threads; in turns, the page cache dropped
# before every run.
cold_tree() {
  local records=$1 n cpus on args
  for n in "${cold_cores[@]}"; do
    cpus=$(first_cpus "$n")
    on="taskset -c $cpus"
    args=()
    if [ "$have_parse" = 1 ]; then
      args+=(-n "parse by-file" "$on $(q "$BIN") parse by-file")
    fi
    args+=(-n "floor --literal -j$n --own-tables" "$on $(q "$floor") --literal -j $n --own-tables")
    if [ "$n" != 64 ]; then
      args+=(-n "floor --literal -j64 --own-tables" "$on $(q "$floor") --literal -j 64 --own-tables")
    fi
    if [ "$have_rg" = 1 ]; then
      args+=(-n "rg" "$on rg -uuu -c $(q "$pattern")")
    fi
    note "timing $((${#args[@]} / 3)) commands cold on $n cores on $name, $RUNS rounds"
    echo
    python3 "$repo/bench/cold.py" --runs "$RUNS" --records "$records" --prepare "$drop" \
      --title "cold, $n core$([ "$n" = 1 ] || echo s) (taskset -c $cpus), $records records" \
      "${args[@]}" || die "the cold timing failed on $name"
  done
}
# The walk at scale: parse by-file and export csv on ten times the small
# tree, and on one huge directory against the same files in 1,000, timed
# in turns (bench/scale.py); then nothing else.
if [ "${SCALE:-0}" = 1 ]; then
  if [ "$smoke" = 1 ]; then
    # A hundredth of each tree, in the temporary directory: the harness
    # only.
    scale_args=("small --out $work/s1 --files 2000 --annotations 10000"
                "small --out $work/s2 --files 20000 --annotations 100000"
                "flat --out $work/f1 --files 10000 --annotations 50000 --dirs 1"
                "flat --out $work/f2 --files 10000 --annotations 50000 --dirs 100")
    scale_names=("small 2,000" "small 20,000" "1 dir x 10,000" "100 dirs x 100")
  else
    scale_cache=${SCALE_CACHE:-$cache/scale}
    # The two small trees are of one kind, so each has a cache of its own.
    scale_args=("small --cache $scale_cache/200k"
                "small --cache $scale_cache/2m --files 2000000 --annotations 10000000"
                "flat --cache $scale_cache --dirs 1"
                "flat --cache $scale_cache --dirs 1000")
    scale_names=("small 200,000" "small 2,000,000" "1 dir x 1,000,000" "1,000 dirs x 1,000")
  fi
  scale_trees=()
  for i in "${!scale_args[@]}"; do
    # shellcheck disable=SC2086  # the generator's arguments are split on purpose
    tree=$(python3 bench/gen_corpus.py ${scale_args[$i]} | tail -n 1)
    want=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["annotations"])' "$tree.json")
    got=$(cd "$tree" && "$BIN" export csv 2>"$work/err" | tail -n +4 | wc -l) ||
      die "quillmark export csv failed on $tree: $(cat "$work/err")"
    [ "$got" = "$want" ] || die "COUNT MISMATCH on $tree: quillmark found $got records, the generator wrote $want"
    echo "${scale_names[$i]}: $tree, $got records"
    scale_trees+=(--tree "${scale_names[$i]}=$tree")
  done
  for command in "parse by-file" "export csv"; do
    echo
    python3 bench/scale.py --runs "$RUNS" --bin "$BIN" --command "$command" "${scale_trees[@]}" \
      --ratio "${scale_names[1]} over ${scale_names[0]}:${scale_names[1]}/${scale_names[0]}:10.5:rss" \
      --ratio "${scale_names[2]} over ${scale_names[3]}:${scale_names[2]}/${scale_names[3]}:1.1"
  done
  exit 0
fi

status=0
for entry in "${corpora[@]}"; do
  name=${entry%%|*}
  # shellcheck disable=SC2086  # the generator's arguments are split on purpose
  dir=$(python3 bench/gen_corpus.py ${entry#*|} | tail -n 1)
  manifest=$dir.json
  want=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["annotations"])' "$manifest")
  echo
  echo "== $name: $(python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); print("%d files, %.0f MB, %d annotations written" % (m["files"], m["bytes"]/1e6, m["annotations"]))' "$manifest")"
  cd "$dir"

  # Counts. The generators of synthetic and large know the exact number of
  # records; the kernel tree may hold matches of its own, so there the
  # tools are compared with each other only.
  counts=""
  rg_count=""
  if [ "$have_rg" = 1 ]; then
    # Without a path, rg searches its stdin when that is a pipe or a file.
    rg_count=$(rg -uuu -c "$pattern" </dev/null | awk -F: '{ n += $NF } END { print n + 0 }')
    counts+=" rg=$rg_count"
  fi
  csv_count=""; json_count=""
  if [ "$have_csv$have_json" = 11 ]; then
    csv_count=$("$BIN" export csv 2>"$work/err" | tail -n +4 | wc -l) ||
      die "quillmark export csv failed on $name: $(cat "$work/err")"
    [ -s "$work/err" ] && die "quillmark export csv wrote to stderr on $name: $(cat "$work/err")"
    json_count=$("$BIN" export json 2>"$work/err" | python3 -c '
import json, sys
text = sys.stdin.buffer.read().split(b"\n", 3)[3]
print(len(json.loads(text)["todos"]))') ||
      die "quillmark export json failed or gave no JSON on $name: $(cat "$work/err")"
    counts+=" csv=$csv_count json=$json_count"
  fi
  echo "records:$counts (annotations written: $want)"
  if [ -n "$csv_count" ] && [ -n "$rg_count" ]; then
    if [ "$csv_count" != "$rg_count" ] || [ "$json_count" != "$rg_count" ]; then
      echo "bench: COUNT MISMATCH on $name: quillmark csv $csv_count, json $json_count, rg $rg_count" >&2
      status=1
    fi
  fi
  if [ "$name" != linux ]; then
    for got in $rg_count $csv_count $json_count; do
      if [ "$got" != "$want" ]; then
        echo "bench: COUNT MISMATCH on $name: a tool found $got records, the generator wrote $want" >&2
        status=1
      fi
    done
  fi
  [ "$status" = 0 ] || die "stopping before the timings; the counts above must agree"
  if [ -z "$csv_count" ]; then
    echo "records: quillmark check skipped, the binary has no export yet"
  fi
  # The tree's records, the divisor of the times per record.
  records=${csv_count:-${rg_count:-$want}}
  # The size of the listing is the yardstick of the memory figures.
  out_bytes=""
  if [ "$have_parse" = 1 ] && [ "$cold" = 0 ]; then
    sum=$("$BIN" parse by-file | cksum) || die "quillmark parse by-file failed on $name"
    out_bytes=${sum##* }
  fi

  # The floor on all threads must see what it sees on one, with either
  # kind of descriptor table, and cold also on 64 threads.
  cores=$(nproc)
  seen=$("$floor" --literal)
  checks=("-j $cores" "-j $cores --own-tables")
  [ "$cold" = 0 ] || checks+=("-j 64 --own-tables")
  for check in "${checks[@]}"; do
    # shellcheck disable=SC2086  # the options are split on purpose
    got=$("$floor" --literal $check) || die "floor --literal $check failed on $name"
    [ "$got" = "$seen" ] || die "floor --literal $check saw '$got' on $name, one thread '$seen'"
  done
  echo "floor:  $seen (the same on one thread and on $cores, either table$([ "$cold" = 0 ] ||
    echo ', and on 64 threads'))"
  if [ "$cold" = 1 ]; then
    cold_tree "$records"
    cd "$repo"
    continue
  fi

  # The commands, as name|threads|command line: first those on one thread,
  # all on core $PIN, then those on all cores. quillmark scans on one thread
  # per core it may run on, so pinned it shows its one-thread speed beside
  # the floor and rg -j1.
  cmds=("floor|1|$one $(q "$floor")" "floor --literal|1|$one $(q "$floor") --literal")
  if [ "$have_parse" = 1 ]; then
    cmds+=("parse by-file, 1 core|1|$one $(q "$BIN") parse by-file")
  fi
  if [ "$have_rg" = 1 ]; then
    cmds+=("rg -j1|1|$one rg -j1 -uuu -c $(q "$pattern")")
  fi
  cmds+=("floor --literal -j$cores|all|$(q "$floor") --literal -j $cores"
         "floor --literal -j$cores --own-tables|all|$(q "$floor") --literal -j $cores --own-tables")
  if [ "$have_parse" = 1 ]; then
    cmds+=("parse by-file|all|$(q "$BIN") parse by-file"
           "parse by-date -d|all|$(q "$BIN") parse by-date -d")
  fi
  if [ "$have_csv$have_json" = 11 ]; then
    cmds+=("export csv|all|$(q "$BIN") export csv" "export json|all|$(q "$BIN") export json")
  fi
  if [ "$have_rg" = 1 ]; then
    cmds+=("rg|all|rg -uuu -c $(q "$pattern")")
  fi

  args=()
  for c in "${cmds[@]}"; do args+=(-n "${c%%|*}" "${c#*|*|}"); done
  note "timing ${#cmds[@]} commands on $name, $RUNS runs each"
  hyperfine -N --style basic --warmup 1 --runs "$RUNS" \
    --export-json "$work/$name.json" "${args[@]}" >"$work/$name.log" ||
    { cat "$work/$name.log" >&2; die "hyperfine failed on $name"; }

  # Peak memory and minor page faults: one more run of each, under GNU time.
  : >"$work/$name.rss"
  for c in "${cmds[@]}"; do
    kb=-; faults=-
    if [ "$have_time" = 1 ]; then
      eval "/usr/bin/time -f '%M %R' -o $(q "$work/rss") ${c#*|*|}" </dev/null >/dev/null
      read -r kb faults < <(tail -n 1 "$work/rss")
    fi
    threads=${c#*|}
    printf '%s\t%s\t%s\t%s\n' "${c%%|*}" "$kb" "$faults" "${threads%%|*}" >>"$work/$name.rss"
  done
  python3 "$repo/bench/report.py" --records "$records" "$work/$name.json" "$work/$name.rss" ${out_bytes:+"$out_bytes"}

  # The thread sweep: quillmark and both floors on the first N cores this
  # script may run on, for each N.
  if [ ${#sweep[@]} -gt 0 ]; then
    args=()
    for n in "${sweep[@]}"; do
      on="taskset -c ${sweep_cpus[$n]}"
      if [ "$have_parse" = 1 ]; then
        args+=(-n "parse by-file, $n core$([ "$n" = 1 ] || echo s)" "$on $(q "$BIN") parse by-file")
      fi
      args+=(-n "floor --literal -j$n" "$on $(q "$floor") --literal -j $n"
             -n "floor --literal -j$n --own-tables" "$on $(q "$floor") --literal -j $n --own-tables")
    done
    note "timing the thread sweep (${sweep[*]}) on $name, $RUNS runs each"
    hyperfine -N --style basic --warmup 1 --runs "$RUNS" \
      --export-json "$work/$name.sweep.json" "${args[@]}" >"$work/$name.sweep.log" ||
      { cat "$work/$name.sweep.log" >&2; die "hyperfine failed on the sweep of $name"; }
    echo
    python3 "$repo/bench/report.py" --sweep --records "$records" "$work/$name.sweep.json"
  fi
  if [ -n "${BASE:-}" ]; then
    echo
    echo "against the base $BASE: A this binary, B the base, $RUNS pairs in turns"
    for c in "${cmds[@]}"; do
      line=${c#*|*|}
      [[ $line == *"$(q "$BIN")"* ]] || continue
      base_line=${line//"$(q "$BIN")"/"$(q "$BASE")"}
      eval "set -- $line"; a=("$@")
      eval "set -- $base_line"; b=("$@")
      cmp -s <("${a[@]}" 2>&1) <("${b[@]}" 2>&1) ||
        die "${c%%|*} prints other bytes with the base on $name"
      python3 "$repo/bench/ab.py" --runs "$RUNS" --name "${c%%|*}" -- "${a[@]}" -- "${b[@]}"
    done
  fi
  cd "$repo"
done

# Chains: one directory a level, each holding only the next and, every
# 1,000 levels, a file with one annotation; a walk with one directory at a
# time to take, which must cost no more on many cores than on one. Their
# paths are far longer than the floor and ripgrep can open, so quillmark
# runs alone: its records checked against the generator's count, then
# parse by-file on the first 1, 2, 4 and all cores, and with BASE, the base
# in turns with it on each.
chains=()
if [ "$smoke" = 1 ]; then
  chains+=("chain-2000|chain --out $work/chain --depth 2000")
else
  chains+=("chain-20000|chain --cache $cache --depth 20000"
           "chain-50000|chain --cache $cache --depth 50000")
fi
chain_cores=()
for n in 1 2 4 "$(nproc)"; do
  [ "$n" -le "$(nproc)" ] && [[ " ${chain_cores[*]} " != *" $n "* ]] && chain_cores+=("$n")
done
for entry in "${chains[@]}"; do
  { [ "$have_parse" = 1 ] && [ "$cold" = 0 ]; } || break
  name=${entry%%|*}
  # shellcheck disable=SC2086  # the generator's arguments are split on purpose
  dir=$(python3 bench/gen_corpus.py ${entry#*|} | tail -n 1)
  want=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["annotations"])' "$dir.json")
  echo
  echo "== $name: $(python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); print("%d levels, %d annotations written" % (m["depth"], m["annotations"]))' "$dir.json")"
  cd "$dir"
  got=$("$BIN" export csv 2>"$work/err" | tail -n +4 | wc -l) ||
    die "quillmark export csv failed on $name: $(cat "$work/err")"
  [ "$got" = "$want" ] || die "COUNT MISMATCH on $name: quillmark found $got records, the generator wrote $want"
  echo "records: $got"
  args=()
  for n in "${chain_cores[@]}"; do
    on="taskset -c $(first_cpus "$n")"
    args+=(-n "parse by-file, $n core$([ "$n" = 1 ] || echo s)" "$on $(q "$BIN") parse by-file")
  done
  note "timing parse by-file on ${chain_cores[*]} cores on $name, $RUNS runs each"
  hyperfine -N --style basic --warmup 1 --runs "$RUNS" \
    --export-json "$work/$name.sweep.json" "${args[@]}" >"$work/$name.sweep.log" ||
    { cat "$work/$name.sweep.log" >&2; die "hyperfine failed on $name"; }
  python3 "$repo/bench/report.py" --sweep "$work/$name.sweep.json"
  if [ -n "${BASE:-}" ]; then
    cmp -s <("$BIN" parse by-file 2>&1) <("$BASE" parse by-file 2>&1) ||
      die "parse by-file prints other bytes with the base on $name"
    echo "against the base $BASE: A this binary, B the base, $RUNS pairs in turns"
    for n in "${chain_cores[@]}"; do
      cpus=$(first_cpus "$n")
      python3 "$repo/bench/ab.py" --runs "$RUNS" --name "parse by-file, $n core$([ "$n" = 1 ] || echo s)" -- \
        taskset -c "$cpus" "$BIN" parse by-file -- taskset -c "$cpus" "$BASE" parse by-file
    done
  fi
  cd "$repo"
done

# Memory of one file's scan: a 1 GiB sparse file (NUL bytes but for an
# annotation at its end) must take no more than the read buffer and the
# line cap, whatever its size.
if [ "$have_parse" = 1 ] && [ "$have_time" = 1 ] && [ "$cold" = 0 ]; then
  sparse=$work/sparse
  mkdir -p "$sparse"
  truncate -s 1G "$sparse/big"
  printf '\nTODO(dev) at the end 2016-05-13T18:54 2\n' >>"$sparse/big"
  (cd "$sparse" && /usr/bin/time -f %M -o "$work/rss" "$BIN" parse by-file >"$work/sparse.out")
  grep -q 'at the end' "$work/sparse.out" || die "the annotation at the end of the sparse file was not found"
  echo
  echo "sparse 1 GiB file, parse by-file: peak RSS $(awk '{printf "%.1f MiB", $1 / 1024}' "$work/rss")"
  rm -rf "$sparse"
fi
