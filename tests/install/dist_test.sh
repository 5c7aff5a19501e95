#!/usr/bin/env bash
# Checks the release archives that scripts/make-dist left in DIST_DIR (make
# dist-test): SHA256SUMS, the source archive against the commit, what each
# binary archive holds (names, modes, owners, times, the committed files),
# that its binary is static, stripped and hardened, and that it runs the
# sample in an empty root, the aarch64 one under qemu-user, printing the
# same bytes as the native build BUILD_DIR; the same of the Windows .zip,
# whose program runs under Wine where wine64 is installed (else that part is
# skipped with a message). Then makes the archives a second
# time, elsewhere, and compares their bytes.
#
#   tests/install/dist_test.sh DIST_DIR BUILD_DIR
#
# Needs the cross toolchain of scripts/install-deps arm64, for the second
# run; writes only into a temporary directory, which it removes.
set -uo pipefail

if [ $# -ne 2 ] || [ ! -f "$1/SHA256SUMS" ] || [ ! -x "$2/quillmark" ]; then
  echo "usage: $0 DIST_DIR BUILD_DIR (make dist's output and a native build)" >&2
  exit 2
fi
dist=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)/quillmark
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failed=1; }
check() {
  local ok=$1 bad=$2
  shift 2
  if "$@"; then pass "$ok"; else fail "$bad"; fi
}

git=(git -C "$source_dir")
commit=$("${git[@]}" rev-parse HEAD)
epoch=$("${git[@]}" log -1 --format=%ct "$commit")
version=$(cmake -P "$source_dir/cmake/version.cmake")
program_version=$(sed -n 's/^set(QUILLMARK_VERSION \(.*\))$/\1/p' "$source_dir/cmake/version.cmake")
name=quillmark-$version
archs=(x86_64 aarch64)

# --- SHA256SUMS ------------------------------------------------------------

want=$(printf '%s\n' "$name.tar.gz" "$name-aarch64-linux.tar.gz" "$name-x86_64-linux.tar.gz" \
  "$name-x86_64-windows.zip")
got=$(awk '{ print $2 }' "$dist/SHA256SUMS")
check "SHA256SUMS names the four archives of $version" \
  "SHA256SUMS names: $(tr '\n' ' ' <<<"$got"), want: $(tr '\n' ' ' <<<"$want")" test "$got" = "$want"
sums_hold() { (cd "$1" && sha256sum --quiet -c SHA256SUMS); }
check "sha256sum -c SHA256SUMS" "sha256sum -c SHA256SUMS fails" sums_hold "$dist"

# --- the source archive ----------------------------------------------------

# Exactly the commit's files, below quillmark-VERSION/, nothing built.
got=$(tar -tzf "$dist/$name.tar.gz" | grep -v '/$' | LC_ALL=C sort)
want=$("${git[@]}" ls-tree -r --name-only "$commit" | sed "s|^|$name/|" | LC_ALL=C sort)
check "source archive: the commit's files below $name/" \
  "source archive: $(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | head -5 | tr '\n' ' ')" \
  test "$got" = "$want"
mkdir -p "$scratch/source"
tar -xzf "$dist/$name.tar.gz" -C "$scratch/source"
"${git[@]}" archive --format=tar "$commit" | tar -xf - -C "$scratch/source" --one-top-level=from-git
check "source archive: the bytes of the commit's files" "source archive: files differ from the commit" \
  diff -r "$scratch/source/$name" "$scratch/source/from-git"

# --- the binary archives ---------------------------------------------------

# The sample's output from the native build: both streams and the status.
run_sample() {
  local out=$1
  shift
  for cmd in "parse by-user" "export json"; do
    # shellcheck disable=SC2086
    "$@" $cmd >"$out.${cmd// /-}.stdout" 2>"$out.${cmd// /-}.stderr"
    echo "$?" >>"$out.${cmd// /-}.stderr"
  done
}

# same_as_native WHAT PREFIX: the sample's runs saved under PREFIX give the
# native build's stdout and stderr; WHAT names them, %s the command.
same_as_native() {
  local cmd stream what
  for cmd in parse-by-user export-json; do
    # shellcheck disable=SC2059  # WHAT is the format
    what=$(printf "$1" "${cmd/-/ }")
    for stream in stdout stderr; do
      check "$what: the native build's $stream and status" "$what: $stream differs from the native build's" \
        cmp -s "$scratch/native.$cmd.$stream" "$2.$cmd.$stream"
    done
  done
}
(cd "$source_dir/examples/sample" && run_sample "$scratch/native" "$native")

# The emulator for aarch64, found as cmake/cross-debian.cmake finds it.
qemu=$(command -v qemu-aarch64-static || command -v qemu-aarch64 || true)

# empty_root ROOT BINARY [EMULATOR]: ROOT holds the binary, the sample and,
# for another architecture, the emulator with what it loads itself: no
# library of the binary's own architecture.
empty_root() {
  mkdir -p "$1"
  cp "$2" "$1/quillmark"
  cp -r "$source_dir/examples/sample" "$1/sample"
  if [ -n "${3:-}" ]; then
    cp "$3" "$1/emulator"
    ldd "$3" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' |
      while read -r lib; do cp --parents -L "$lib" "$1/"; done
  fi
}

# in_root ROOT COMMAND...: COMMAND run with ROOT as /, in /sample.
in_root() {
  local root=$1
  shift
  unshare -r --root="$root" --wd=/sample "$@"
}

# The checks of a binary: no .comment section; hardening-check's REPORT
# says yes to read-only relocations and immediate binding; the list of
# IMPORTS of the objects names the stack protector's and a checked libc
# function.
no_comment() { ! readelf -SW "$1" | grep -qF " .comment "; }
relro_and_now() {
  grep -q "Read-only relocations: yes" <<<"$1" && grep -q "Immediate binding: yes" <<<"$1"
}
protected_calls() { grep -qx __stack_chk_fail <<<"$1" && grep -qE '^__[a-z]+_chk$' <<<"$1"; }

for arch in "${archs[@]}"; do
  archive=$name-$arch-linux
  top=$archive/
  listing=$(TZ=UTC tar --numeric-owner -tvzf "$dist/$archive.tar.gz")
  # Every entry under the one top folder, owned by 0/0, at the commit's
  # time; the committed completions, whatever shells they are for.
  want=$( (printf '%s\n' "" quillmark quillmark.1 README.md CHANGELOG.md LICENSE completions/
    "${git[@]}" ls-tree --name-only "$commit" completions/) | sed "s|^|$top|" | LC_ALL=C sort)
  got=$(tar -tzf "$dist/$archive.tar.gz" | LC_ALL=C sort)
  check "$archive: the binary, the man page, the completions, README, CHANGELOG, LICENSE" \
    "$archive holds: $(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | tr '\n' ' ')" \
    test "$got" = "$want"
  stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
  bad=$(awk -v stamp="$stamp" -v top="$top" '{
    if ($6 ~ /\/$/) want = "drwxr-xr-x"
    else if ($6 == top "quillmark") want = "-rwxr-xr-x"
    else want = "-rw-r--r--"
    if ($1 != want || $2 != "0/0" || $4 " " $5 != stamp) print $6 " " $1 " " $2 " " $4 " " $5 }' \
    <<<"$listing")
  check "$archive: modes 0755/0644, owner 0/0, the commit's time" "$archive: entries: $bad" test -z "$bad"

  mkdir -p "$scratch/$arch"
  tar -xzf "$dist/$archive.tar.gz" -C "$scratch/$arch"
  unpacked=$scratch/$arch/$archive
  for file in README.md CHANGELOG.md LICENSE doc/quillmark.1 $("${git[@]}" ls-tree --name-only "$commit" completions/); do
    in=$unpacked/${file#doc/}
    check "$archive: ${in#"$unpacked"/} is the committed $file" \
      "$archive: ${in#"$unpacked"/} differs from the committed $file" \
      cmp -s "$in" <("${git[@]}" show "$commit:$file")
  done

  binary=$unpacked/quillmark
  kind=$(file -b "$binary")
  machine=$([ "$arch" = x86_64 ] && echo x86-64 || echo "ARM aarch64")
  check "$archive: $kind" "$archive: the binary is: $kind" \
    grep -qE "^ELF 64-bit LSB pie executable, $machine, .*static-pie linked.*, stripped$" <<<"$kind"
  check "$archive: no .comment section" "$archive: the binary has a .comment section" \
    no_comment "$binary"
  # hardening-check reads the stack protector and the checked libc calls off
  # the dynamic symbols a binary imports, which a static one has none of:
  # here it vouches for relocations and binding, and the program's own
  # objects in the build show the calls that the other two flags add.
  if command -v hardening-check >/dev/null 2>&1; then
    report=$(hardening-check "$binary" 2>&1)
    check "$archive: hardening-check: read-only relocations, immediate binding" \
      "$archive: hardening-check: $report" \
      relro_and_now "$report"
  fi
  objects=$(find "$dist/work/$arch/CMakeFiles" -path '*/src/*.o' 2>/dev/null)
  if [ -z "$objects" ]; then
    fail "$archive: no objects in $dist/work/$arch to check the hardening of"
  else
    # shellcheck disable=SC2086
    imports=$(nm -u $objects 2>/dev/null | awk '{ print $NF }' | LC_ALL=C sort -u)
    check "$archive: the program's objects call __stack_chk_fail and checked libc functions" \
      "$archive: the objects do not call __stack_chk_fail and a __*_chk function" \
      protected_calls "$imports"
  fi

  root=$scratch/root-$arch
  emulator=()
  if [ "$arch" = aarch64 ]; then
    if [ -z "$qemu" ]; then
      fail "$archive: no qemu-aarch64 (scripts/install-deps arm64); not run"
      continue
    fi
    empty_root "$root" "$binary" "$qemu"
    emulator=(/emulator)
  else
    empty_root "$root" "$binary"
  fi
  if ! in_root "$root" "${emulator[@]}" /quillmark version 2>"$scratch/version"; then
    fail "$archive: the binary does not run in an empty root: $(cat "$scratch/version")"
    continue
  fi
  check "$archive: version prints $program_version in an empty root" \
    "$archive: version prints '$(cat "$scratch/version")', want '$program_version'" \
    test "$(cat "$scratch/version")" = "$program_version"
  run_sample "$scratch/$arch" in_root "$root" "${emulator[@]}" /quillmark
  same_as_native "$archive: %s in an empty root" "$scratch/$arch"
  check "$archive: the sample's parse by-user is not empty" "$archive: parse by-user printed nothing" \
    test -s "$scratch/$arch.parse-by-user.stdout"
done

# --- the Windows archive ---------------------------------------------------

# Its entries with their Unix modes and times, one a line, in its order.
zip_listing() {
  python3 - "$1" <<'PY'
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename, oct(i.external_attr >> 16), "%04d-%02d-%02d %02d:%02d:%02d" % i.date_time)
PY
}
archive=$name-x86_64-windows
top=$archive/
# A zip holds times to the even second.
stamp=$(date -u -d "@$((epoch - epoch % 2))" "+%Y-%m-%d %H:%M:%S")
want=$(printf '%s\n' "$top 0o40755" "${top}CHANGELOG.md 0o100644" "${top}LICENSE 0o100644" \
  "${top}README.md 0o100644" "${top}quillmark.exe 0o100755" | sed "s/\$/ $stamp/")
got=$(zip_listing "$dist/$archive.zip")
check "$archive.zip: the program, README, CHANGELOG, LICENSE in byte order, modes, the commit's time" \
  "$archive.zip holds: $(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | tr '\n' ' ')" \
  test "$got" = "$want"
mkdir -p "$scratch/windows"
python3 -m zipfile -e "$dist/$archive.zip" "$scratch/windows"
unpacked=$scratch/windows/$archive
for file in README.md CHANGELOG.md LICENSE; do
  check "$archive.zip: $file is the committed one" "$archive.zip: $file differs from the committed one" \
    cmp -s "$unpacked/$file" <("${git[@]}" show "$commit:$file")
done
kind=$(file -b "$unpacked/quillmark.exe")
check "$archive.zip: $kind" "$archive.zip: the program is: $kind" \
  grep -qE "^PE32\+ executable \(console\) x86-64.*MS Windows" <<<"$kind"
imports=$(x86_64-w64-mingw32-objdump -p "$unpacked/quillmark.exe" | sed -n 's/^\tDLL Name: //p')
check "$archive.zip: static, it loads system DLLs alone ($(tr '\n' ' ' <<<"$imports"))" \
  "$archive.zip: the program loads $(tr '\n' ' ' <<<"$imports")" \
  test -z "$(grep -viE '^(kernel32|msvcrt|ntdll|advapi32|user32|shell32|ws2_32)\.dll$' <<<"$imports")"
wine=$(command -v wine64 || command -v /usr/lib/wine/wine64 || true)
if [ -z "$wine" ]; then
  echo "skip: $archive.zip: no wine64 (scripts/install-deps windows); the program is not run"
else
  exe=$(cd "$unpacked" && pwd)/quillmark.exe
  got=$(WINEDEBUG=-all "$wine" "$exe" version 2>&1)
  check "$archive.zip: version prints $program_version under Wine" \
    "$archive.zip: version prints '$got' under Wine, want '$program_version'" \
    test "$got" = "$program_version"
  (cd "$source_dir/examples/sample" && run_sample "$scratch/windows" env WINEDEBUG=-all "$wine" "$exe")
  same_as_native "$archive.zip: %s under Wine" "$scratch/windows"
fi

# --- the same bytes from a second run --------------------------------------

if "$source_dir/scripts/make-dist" "$scratch/again" >"$scratch/again.log" 2>&1; then
  check "a second make-dist, in another folder, gives the same bytes" \
    "a second make-dist gives other bytes: $(diff "$dist/SHA256SUMS" "$scratch/again/SHA256SUMS" | tr '\n' ' ')" \
    cmp -s "$dist/SHA256SUMS" "$scratch/again/SHA256SUMS"
else
  fail "the second make-dist failed:"; tail -20 "$scratch/again.log"
fi

if [ "$failed" -ne 0 ]; then
  echo "dist test: FAILED"
  exit 1
fi
echo "dist test: passed"
