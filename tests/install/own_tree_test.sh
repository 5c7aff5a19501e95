#!/usr/bin/env bash
# Runs the built quillmark over the project's own files, as a user does
# after `make test`: over the source tree with this build in it, and over
# an install of the build (DESTDIR, prefix /usr, once as `make install`
# leaves it and once stripped, as the package holds it).
#
#   tests/install/own_tree_test.sh BUILD_DIR
#
# Every run must exit 0 and print nothing on standard error: no file the
# project keeps, builds or installs holds a line that stops a run. And the
# runs find only the project's own annotations. In the build tree no
# record holds a NUL in its user or message: in an object, a string's text
# runs on past its NUL into the strings after it up to the next LF, and a
# record that spans a NUL is text of several strings glued together. An
# install holds one record, in the binary: the example that `quillmark
# show format` prints.
#
# Other build trees at the top of the source tree (a directory with a
# CMakeCache.txt of its own, such as build-sanitize or build-fuzz) are left
# out: each suite checks its own build, and a fuzzer's corpus holds what
# the fuzzer wrote. The source tree is scanned in place, one run for each
# top-level directory and one for the top-level files; ctest runs this test
# alone (RUN_SERIAL), so no other test's files come and go meanwhile.
# Writes only below a temporary directory, which it removes, and the
# install_manifest.txt that cmake --install leaves in the build dir.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ] || [ ! -x "$1/quillmark" ]; then
  echo "usage: $0 BUILD_DIR (a configured and built tree)" >&2
  exit 2
fi
build=$(cd "$1" && pwd -P)
source_dir=$(cd "$(dirname "$0")/../.." && pwd -P)
quillmark=$build/quillmark
# A cross build's binary runs under its emulator (QUILLMARK_EMULATOR, split
# into words as a shell would).
read -r -a emulator <<<"${QUILLMARK_EMULATOR:-}"
cmake=${CMAKE:-cmake}
if ! command -v jq >/dev/null 2>&1; then
  echo "FAIL: jq not installed (scripts/install-deps docs)"
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failed=1; }

# scan DIR PREFIX: runs `quillmark export json` in DIR and appends its
# records to $scratch/records, one a line: PREFIX and the path, the user,
# message, timestamp and priority, and "nul" when the user or the message
# holds a NUL byte, else "-", TAB-separated (@tsv escapes TAB, LF and
# backslash inside a field). Fails, and returns 1, unless the run exits 0
# and prints nothing on standard error.
scan() {
  local status
  (cd "$1" && "${emulator[@]}" "$quillmark" export json) >"$scratch/out" 2>"$scratch/err"
  status=$?
  if [ "$status" -ne 0 ] || [ -s "$scratch/err" ]; then
    fail "quillmark export json in ${1}: status $status: $(cat "$scratch/err")"
    return 1
  fi
  tail -n +4 "$scratch/out" |
    jq -r --arg prefix "$2" '.todos[] | [$prefix + .file, .user, .message, .timestamp, .priority,
      (if (.user + .message) | explode | any(. == 0) then "nul" else "-" end)] | @tsv' \
      >>"$scratch/records"
}

# --- the source tree, with this build in it -------------------------------

: >"$scratch/records"
mkdir "$scratch/top"
skipped=()
shopt -s nullglob dotglob
for entry in "$source_dir"/*; do
  name=${entry##*/}
  if [ -L "$entry" ] && [ -d "$entry" ]; then
    continue  # a link to a directory: quillmark's walk yields nothing for it
  elif [ -d "$entry" ]; then
    if [ -f "$entry/CMakeCache.txt" ] && [ "$(cd "$entry" && pwd -P)" != "$build" ]; then
      skipped+=("$name")
    else
      scan "$entry" "$name/"
    fi
  else
    # Files are read through links, so a directory of links to the files
    # at the top gives their records under their own names.
    ln -s "$entry" "$scratch/top/$name"
  fi
done
shopt -u nullglob dotglob
scan "$scratch/top" ""
# A build tree outside the source tree is scanned on its own.
case $build/ in
  "$source_dir"/*) build_prefix=${build#"$source_dir"/}/ ;;
  *) build_prefix=build-outside-the-source-tree/; scan "$build" "$build_prefix" ;;
esac
[ ${#skipped[@]} -eq 0 ] || echo "(other build trees left out: ${skipped[*]})"

awk -F'\t' -v b="$build_prefix" 'index($1, b) == 1' "$scratch/records" >"$scratch/built"
if [ "$failed" -eq 0 ]; then
  pass "the source tree and ${build_prefix%/} give no error: $(wc -l <"$scratch/records") records, $(wc -l <"$scratch/built") of them in ${build_prefix%/}"
fi
glued=$(awk -F'\t' '$6 == "nul"' "$scratch/built")
if [ -z "$glued" ]; then
  pass "no record in ${build_prefix%/} spans a NUL"
else
  fail "records in ${build_prefix%/} that span a NUL (path, user, message, timestamp, priority):"
  printf '%s\n' "$glued" | cut -f 1-5 | head -20
fi

# --- installs of the build ---------------------------------------------------

# The one record an install holds: the example of `show format`, found in
# a file that holds that output.
mkdir "$scratch/example"
"${emulator[@]}" "$quillmark" show format >"$scratch/example/format"
: >"$scratch/records"
scan "$scratch/example" ""
printf 'usr/bin/quillmark\t%s\n' "$(cut -f 2- "$scratch/records")" >"$scratch/want"
if [ "$(wc -l <"$scratch/records")" -ne 1 ]; then
  fail "show format prints $(wc -l <"$scratch/records") annotations, want the one example"
fi

for how in plain strip; do
  root=$scratch/root-$how
  flags=()
  [ "$how" = strip ] && flags=(--strip)
  if ! DESTDIR="$root" "$cmake" --install "$build" --prefix /usr "${flags[@]}" >"$scratch/install.log" 2>&1; then
    fail "cmake --install ${flags[*]}:"; cat "$scratch/install.log"
    continue
  fi
  : >"$scratch/records"
  if scan "$root" ""; then
    if cmp -s "$scratch/records" "$scratch/want"; then
      pass "install ${flags[*]:-(not stripped)}: no error, one record, the example of show format in usr/bin/quillmark"
    else
      fail "install ${flags[*]:-(not stripped)}: records (path, user, message, timestamp, priority):"
      cat "$scratch/records"
      echo "want:"; cat "$scratch/want"
    fi
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "own tree test: FAILED"
  exit 1
fi
echo "own tree test: passed"
