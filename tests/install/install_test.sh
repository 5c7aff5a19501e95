#!/usr/bin/env bash
# Installs a finished build into a scratch root and checks what lands there:
# the files, the man page (linted), the copyright file and the changelog, the
# bash, zsh and fish completions (driven as the shells drive them, zsh and
# fish finding theirs through their default search paths, under the
# prefixes /usr and /usr/local), the PowerShell completion of the source
# tree (driven by pwsh where it is installed, its words checked elsewhere)
# and, where the tools exist, the Debian package (its fields, modes,
# hardening, lintian's verdict, and the same bytes from two runs).
#
#   tests/install/install_test.sh BUILD_DIR
#
# Needs only the "version" command of the binary. Writes into a temporary
# directory, which it removes, and nothing else but the install_manifest.txt
# that cmake --install leaves in the build dir. Also checks the modes of an
# install under umask 077, and make install and make uninstall.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
  echo "usage: $0 BUILD_DIR (a configured and built tree)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failed=1; }
skip() { echo "skip: $*"; }
# check OK_TEXT FAIL_TEXT COMMAND...: one check, passed when COMMAND succeeds.
check() {
  local ok=$1 bad=$2
  shift 2
  if "$@"; then pass "$ok"; else fail "$bad"; fi
}

# The version the build was configured with; the binary must print the same.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no CMAKE_PROJECT_VERSION in $build/CMakeCache.txt" >&2; exit 2; }
# The package carries the release version (cmake/version.cmake): this
# version on the commit tagged v$version, else $version+gitN.HASH, N the
# commits since that tag or, with no such tag, all of them, HASH the
# commit's 12 first hex digits. Outside git, or where the build was given
# one, the version configured.
release=$(sed -n 's/^QUILLMARK_RELEASE_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -z "$release" ] && git -C "$source_dir" rev-parse -q --verify HEAD >/dev/null 2>&1; then
  git=(git -C "$source_dir")
  if tagged=$("${git[@]}" rev-parse -q --verify "refs/tags/v$version^{commit}"); then
    count=$("${git[@]}" rev-list --count "$tagged..HEAD")
  else
    count=$("${git[@]}" rev-list --count HEAD)
  fi
  release=$version
  [ "$count" -eq 0 ] || release=$version+git$count.$("${git[@]}" rev-parse --short=12 HEAD)
fi
release=${release:-$version}
# A sanitizer build is built without the hardening flags (CMakeLists.txt).
sanitized=$(sed -n 's/^QUILLMARK_SANITIZE:[A-Z]*=//p' "$build/CMakeCache.txt")
# clang 14 with Debian 12's C library calls the checked functions of
# _FORTIFY_SOURCE nowhere in this program: a clang build is held to the
# other hardening checks only. The package is built with g++.
clang_build=no
grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang' "$build/CMakeCache.txt" && clang_build=yes

# The installed files, below the prefix, and where each one comes from; a
# .gz file is the gzipped source, the copyright file is made from LICENSE.
files=(bin/quillmark share/man/man1/quillmark.1.gz
       share/bash-completion/completions/quillmark share/zsh/vendor-completions/_quillmark
       share/fish/vendor_completions.d/quillmark.fish
       share/doc/quillmark/copyright share/doc/quillmark/changelog.gz)
sources=("$build/quillmark" "$source_dir/doc/quillmark.1"
         "$source_dir/completions/quillmark.bash" "$source_dir/completions/_quillmark"
         "$source_dir/completions/quillmark.fish"
         "$source_dir/LICENSE" "$source_dir/packaging/changelog")

# A cross-built binary runs under the qemu-user emulator that
# QUILLMARK_EMULATOR names, for example "/usr/bin/qemu-aarch64", whose -E
# sets a variable for the emulated program alone.
read -ra emulator <<<"${QUILLMARK_EMULATOR:-}"

# check_version BINARY WHAT: BINARY version prints the version on standard
# error, nothing on standard output, and exits 0.
check_version() {
  local out err status
  out=$("${emulator[@]}" "$1" version 2>"$scratch/stderr"); status=$?
  err=$(cat "$scratch/stderr")
  if [ "$status" -eq 0 ] && [ -z "$out" ] && [ "$err" = "$version" ]; then
    pass "$2 version prints $version"
  else
    fail "$2 version: status $status, stdout '$out', stderr '$err', want '$version' on stderr"
  fi
}

# check_gzip FILE SOURCE: FILE is SOURCE compressed with gzip -9n: the
# header holds no name and no time (so builds are reproducible) and says
# "best compression".
check_gzip() {
  local header
  header=$(od -An -tx1 -N10 "$1" | tr -d ' \n')
  [ "$header" = 1f8b0800000000000203 ] || { echo "gzip header $header"; return 1; }
  gzip -dc "$1" | cmp -s - "$2" || { echo "does not unpack to ${2#"$source_dir"/}"; return 1; }
}

# The copyright file that LICENSE should give, in Debian's machine-readable
# format: the MIT licence's permission text is Debian's Expat licence, and
# in a field every continuation line starts with a blank, an empty one being
# " .".
expected_copyright() {
  local holder
  holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
  printf '%s\n' "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "Upstream-Name: quillmark" "" "Files: *" "Copyright: $holder" "License: Expat"
  sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | sed 's/^$/./; s/^/ /'
}

# check_changelog FILE: a Debian changelog whose newest entry is this version
# of quillmark.
check_changelog() {
  if ! command -v dpkg-parsechangelog >/dev/null 2>&1; then
    echo "(dpkg-parsechangelog not installed; version not read)"; return 0
  fi
  gzip -dc "$1" >"$scratch/changelog"
  local source got
  source=$(dpkg-parsechangelog -l "$scratch/changelog" -S Source 2>&1) &&
    got=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>&1) ||
    { echo "dpkg-parsechangelog: $source $got"; return 1; }
  [ "$source" = quillmark ] && [ "$got" = "$version" ] ||
    { echo "newest entry: $source $got, want quillmark $version"; return 1; }
}

# check_tree ROOT WHAT: every file is installed below ROOT/usr.
check_tree() {
  local i why
  for i in "${!files[@]}"; do
    local f="$1/usr/${files[i]}"
    if [ ! -f "$f" ]; then
      fail "$2: /usr/${files[i]} missing"
    elif [ "${files[i]}" = bin/quillmark ]; then
      check "$2: /usr/${files[i]}" "$2: /usr/${files[i]} not executable" test -x "$f"
    elif [ "${files[i]}" = share/doc/quillmark/copyright ]; then
      if expected_copyright | cmp -s - "$f"; then
        pass "$2: /usr/${files[i]} holds LICENSE in Debian's format"
      else
        fail "$2: /usr/${files[i]} is not LICENSE in Debian's format:"
        expected_copyright | diff - "$f"
      fi
    elif [[ ${files[i]} == *.gz ]]; then
      if ! why=$(check_gzip "$f" "${sources[i]}"); then
        fail "$2: /usr/${files[i]}: $why"
      elif [[ ${files[i]} == */changelog.gz ]] && ! why=$(check_changelog "$f"); then
        fail "$2: /usr/${files[i]}: $why"
      else
        pass "$2: /usr/${files[i]} is ${sources[i]#"$source_dir"/}, gzip -9n${why:+; $why}"
      fi
    elif cmp -s "$f" "${sources[i]}"; then
      pass "$2: /usr/${files[i]}"
    else
      fail "$2: /usr/${files[i]} differs from ${sources[i]#"$source_dir"/}"
    fi
  done
}

# library_packages BINARY: the Debian packages holding the shared libraries
# that BINARY loads, one a line, sorted. A library is looked up by its path
# with and without /usr, since on a merged /usr the loader and dpkg may name
# the same file by either.
library_packages() {
  if [ ${#emulator[@]} -eq 0 ]; then
    ldd "$1"
  else
    "${emulator[@]}" -E LD_TRACE_LOADED_OBJECTS=1 "$1"
  fi | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' | while read -r lib; do
    lib=${lib#/usr}
    dpkg -S "*$lib" 2>/dev/null |
      awk -F': ' -v lib="$lib" '{ path = $2; sub(/^\/usr/, "", path)
        if (path == lib) { sub(/:.*/, "", $1); print $1 } }'
  done | LC_ALL=C sort -u
}

# --- cmake --install with DESTDIR ------------------------------------------

root="$scratch/root"
if DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >"$scratch/install.log" 2>&1; then
  pass "cmake --install with DESTDIR"
else
  fail "cmake --install failed:"; cat "$scratch/install.log"
fi
# Every path the install reports must lie inside DESTDIR.
if grep -E -- '-- (Installing|Up-to-date): ' "$scratch/install.log" | grep -v -F -- ": $root/" ; then
  fail "cmake --install wrote outside DESTDIR (lines above)"
fi
check_tree "$root" "install"
check_version "$root/usr/bin/quillmark" "installed quillmark"

# --- modes under umask 077 -------------------------------------------------

# tree_modes ROOT: each entry below ROOT (ROOT itself too) whose mode is not
# 0755 for a directory or the binary, 0644 for another file: "MODE PATH".
tree_modes() {
  find "$1" -printf '%m %y %P\n' | awk '{
    want = ($2 == "d" || $3 ~ /(^|\/)bin\/quillmark$/) ? 755 : 644
    if ($1 != want) print $1 " /" $3 }'
}

# The install's directories are 0755 and its files 0644 (0755 the binary)
# whatever the umask: CMake makes directories with mkdir, which the umask
# cuts. Under a prefix some of whose directories exist, those keep the mode
# they had.
root_umask="$scratch/root-umask"
mkdir -p "$root_umask/opt"
chmod 0701 "$root_umask"
chmod 0750 "$root_umask/opt"
if (umask 077 && DESTDIR="$root_umask" "$cmake" --install "$build" --prefix /opt/q) \
     >"$scratch/install.log" 2>&1; then
  modes=$(tree_modes "$root_umask/opt/q")
  check "umask 077: directories 0755, files 0644 and 0755" \
    "umask 077: entries of other modes: $modes" test -z "$modes"
  modes=$(stat -c '%a' "$root_umask" "$root_umask/opt" | paste -sd ' ')
  check "umask 077: the directories that were there keep their modes" \
    "umask 077: the modes of DESTDIR and /opt became $modes, want 701 750" \
    test "$modes" = "701 750"
else
  fail "cmake --install under umask 077 failed:"; cat "$scratch/install.log"
fi

# --- man page --------------------------------------------------------------

# The source; check_tree has made sure that the installed page unpacks to it.
man_page="$source_dir/doc/quillmark.1"
if command -v groff >/dev/null 2>&1; then
  # groff reports warnings but still exits 0, so its output is the verdict.
  lint=$(groff -man -ww -z "$man_page" 2>&1 || echo "(exit status $?)")
  check "groff -man -ww -z" "groff -man -ww -z: $lint" test -z "$lint"
else
  skip "groff not installed (scripts/install-deps docs); man page not linted by groff"
fi
if command -v mandoc >/dev/null 2>&1; then
  lint=$(mandoc -T lint -W style "$man_page" 2>&1 || echo "(exit status $?)")
  check "mandoc -T lint" "mandoc -T lint: $lint" test -z "$lint"
else
  skip "mandoc not installed (scripts/install-deps docs); man page not linted by mandoc"
fi

# --- bash completion -------------------------------------------------------

# Each case: the command line up to the cursor, then the words offered
# (compared as sets). The same cases hold for every shell.
completion_cases=(
  "quillmark |export parse show version"
  "quillmark -|-h -help --help -v -version --version"
  "quillmark --v|--version"
  "quillmark -h|-h -help"
  "quillmark -ver|-version"
  "quillmark -v |export parse show version"
  "quillmark -help |export parse show version"
  "quillmark pa|parse"
  "quillmark parse |by-user by-file by-date by-priority"
  "quillmark parse by-p|by-priority"
  "quillmark parse by-user |-d"
  "quillmark -v parse by-date |-d"
  "quillmark show |format priorities"
  "quillmark export |csv jira json"
  "quillmark export j|jira json"
  "quillmark parse by-user -d |"
  "quillmark parse nosuch |"
  "quillmark show format |"
  "quillmark export json |"
  "quillmark version |"
)

sorted() { tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' '; }

bash_completion="$root/usr/share/bash-completion/completions/quillmark"
# Load the completion into a clean bash, print `complete -p`, then for each
# line split it into words as readline would (a trailing blank starts an
# empty word) and print what the function leaves in COMPREPLY.
bash --norc --noprofile -c '
  source "$1" || exit 1
  registered=$(complete -p quillmark) || exit 1
  echo "$registered"
  fn=$(sed -n "s/.* -F \([^ ]*\) .*/\1/p" <<<"$registered")
  shift
  for line in "$@"; do
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line COMP_POINT=${#line}
    COMPREPLY=()
    "$fn" quillmark "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    echo "${COMPREPLY[*]}"
  done
' bash "$bash_completion" "${completion_cases[@]%%|*}" >"$scratch/bash.out" 2>&1
bash_status=$?
if [ "$bash_status" -ne 0 ]; then
  fail "bash completion did not load:"; cat "$scratch/bash.out"
else
  registered=$(head -n 1 "$scratch/bash.out")
  check "bash: $registered" "bash: complete -p quillmark gives '$registered'" \
    grep -qE '^complete( -o [a-z]+)* -F [^ ]+ quillmark$' <<<"$registered"
  n=2
  for c in "${completion_cases[@]}"; do
    got=$(sed -n "${n}p" "$scratch/bash.out" | sorted); n=$((n + 1))
    want=$(sorted <<<"${c#*|}")
    check "bash: '${c%%|*}' -> '${c#*|}'" "bash: '${c%%|*}' offers '$got', want '$want'" \
      test "$got" = "$want"
  done
fi

# Where nothing can follow, bash offers nothing, not even file names;
# after a redirection readline completes file names: driven on a
# pseudo-terminal (zsh's zpty), with a key bound to print the line after
# the TAB.
# bash_readline DIR LINE: LINE as readline holds it after a TAB, typed into
# an interactive bash that has loaded the installed completion and stands
# in DIR.
bash_readline() {
  printf '%s\n' "PS1=" "source '$bash_completion'" "cd '$1'" \
    "bind -x '\"\\C-x\": printf \"QM_BEGIN%sQM_END\\n\" \"\$READLINE_LINE\"'" >"$scratch/bashrc"
  timeout 30 zsh -f -c '
    zmodload zsh/zpty || exit 3
    zpty b bash --rcfile "$1" --noprofile -i
    zpty -n -w b "$2"$'"'"'\t\x18'"'"'
    zpty -r b line "*QM_BEGIN*QM_END*" || exit 4
    line=${line##*QM_BEGIN}
    print -r -- "${line%%QM_END*}"
    zpty -d b
  ' zsh "$scratch/bashrc" "$2"
}
if ! command -v zsh >/dev/null 2>&1; then
  skip "zsh not installed (scripts/install-deps docs); bash's file name fallback not checked"
elif [ "$bash_status" -eq 0 ]; then
  mkdir -p "$scratch/files"
  : >"$scratch/files/dfile-one"
  for c in "quillmark export csv > dfi|quillmark export csv > dfile-one " \
           "quillmark parse by-user -d dfi|quillmark parse by-user -d dfi" \
           "quillmark show format dfi|quillmark show format dfi" \
           "quillmark 2> dfi|quillmark 2> dfile-one " \
           "quillmark pa|quillmark parse "; do
    got=$(bash_readline "$scratch/files" "${c%%|*}" 2>&1)
    check "bash, on a terminal: '${c%%|*}' -> '${c#*|}'" \
      "bash, on a terminal: '${c%%|*}' gives '$got', want '${c#*|}'" test "$got" = "${c#*|}"
  done
fi

# --- zsh completion --------------------------------------------------------

# zsh completes only inside its line editor, so an interactive zsh runs on a
# pseudo-terminal (zpty); compadd is wrapped to record what is offered.
# zsh_capture ROOT LINE: what zsh offers for LINE with its default fpath,
# each directory of it taken inside ROOT first, so that the completion loads
# only if it was installed where zsh looks; no directory is named here.
zsh_capture() {
  timeout 30 zsh -f -c '
    zmodload zsh/zpty || exit 3
    zpty z zsh -f -i
    zpty -w z "PS1=\"\"; root=${(q)1}; fpath=(\${fpath/#/\$root} \$fpath); autoload -Uz compinit; compinit -u -D"
    zpty -w z "zstyle \":completion:*\" insert-tab false"
    zpty -w z "compprefuncs=(_qm_start); comppostfuncs=(_qm_end)"
    zpty -w z "_qm_start() { _qm_hits=() }"
    zpty -w z "compadd() { if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)* ]]; then builtin compadd \"\$@\"; return; fi; local -a h; builtin compadd -A h \"\$@\"; _qm_hits+=(\$h); builtin compadd \"\$@\"; }"
    zpty -w z "_qm_end() { compstate[insert]=\"\"; compstate[list]=\"\"; print -r -- \"QM_\"\"BEGIN \${_qm_hits[*]} QM_\"\"END\" }"
    zpty -w z "bindkey \"^I\" complete-word"
    zpty -n -w z "$2"$'"'"'\t'"'"'
    zpty -r z line "*QM_BEGIN*QM_END*" || exit 4
    line=${line##*QM_BEGIN }
    print -r -- "${line%% QM_END*}"
    zpty -d z
  ' zsh "$1" "$2"
}

# Under the prefix /usr the completion goes where Debian's zsh looks,
# vendor-completions; under /usr/local, to site-functions.
root_local="$scratch/root-local"
if ! DESTDIR="$root_local" "$cmake" --install "$build" --prefix /usr/local >"$scratch/install.log" 2>&1; then
  fail "cmake --install --prefix /usr/local failed:"; cat "$scratch/install.log"
fi
if ! command -v zsh >/dev/null 2>&1; then
  skip "zsh not installed (scripts/install-deps docs); zsh completion not checked"
else
  for prefix in /usr /usr/local; do
    if [ "$prefix" = /usr ]; then
      dir=share/zsh/vendor-completions other=share/zsh/site-functions at=$root
      cases=("${completion_cases[@]}")
    else
      dir=share/zsh/site-functions other=share/zsh/vendor-completions at=$root_local
      cases=("${completion_cases[@]:0:2}")
    fi
    if [ ! -f "$at$prefix/$dir/_quillmark" ] || [ -e "$at$prefix/$other/_quillmark" ]; then
      fail "zsh, prefix $prefix: _quillmark not in $prefix/$dir alone; completion not checked"
      continue
    elif ! zsh -n "$at$prefix/$dir/_quillmark"; then
      fail "zsh: _quillmark does not parse"
      continue
    fi
    pass "zsh, prefix $prefix: _quillmark in $prefix/$dir"
    for c in "${cases[@]}"; do
      zsh_capture "$at" "${c%%|*}" >"$scratch/zsh.out" 2>&1
      status=$?
      if [ "$status" -ne 0 ]; then
        fail "zsh: '${c%%|*}': the completion did not run (status $status): $(cat "$scratch/zsh.out")"
        continue
      fi
      got=$(tr -d '\r' <"$scratch/zsh.out" | sorted)
      want=$(sorted <<<"${c#*|}")
      check "zsh, prefix $prefix: '${c%%|*}' -> '${c#*|}'" \
        "zsh, prefix $prefix: '${c%%|*}' offers '$got', want '$want'" test "$got" = "$want"
    done
  done
fi

# --- fish completion -------------------------------------------------------

# fish_capture ROOT LINE [DATA_DIRS]: what fish offers for LINE, one word a
# line, with the default fish_complete_path that XDG_DATA_DIRS=DATA_DIRS
# (or unset) gives, each directory of it taken inside ROOT alone, so that
# the completion loads only if it was installed where fish looks. fish
# loads the completion of a command only when it finds the command, so the
# installed binary comes first in PATH. HOME and the XDG directories of the
# user point into the scratch directory, so that no configuration of the
# user's is read.
fish_capture() {
  env -u XDG_DATA_DIRS ${3:+"XDG_DATA_DIRS=$3"} PATH="$1/usr/bin:$1/usr/local/bin:$PATH" \
    HOME="$scratch/fish-home" \
    XDG_CONFIG_HOME="$scratch/fish-home/config" XDG_DATA_HOME="$scratch/fish-home/data" \
    timeout 30 fish -c '
      set fish_complete_path $argv[1]$fish_complete_path
      complete -C $argv[2]' "$1" "$2" | cut -f1
}

if ! command -v fish >/dev/null 2>&1; then
  skip "fish not installed (scripts/install-deps docs); fish completion not checked"
else
  # Under the prefix /usr, fish's default search path finds it; under
  # /usr/local, the one that XDG_DATA_DIRS=/usr/local/share:/usr/share gives.
  for prefix in /usr /usr/local; do
    file=share/fish/vendor_completions.d/quillmark.fish
    if [ "$prefix" = /usr ]; then
      at=$root data_dirs="" cases=("${completion_cases[@]}")
    else
      at=$root_local data_dirs=/usr/local/share:/usr/share cases=("${completion_cases[@]:0:2}")
    fi
    if [ ! -f "$at$prefix/$file" ]; then
      fail "fish, prefix $prefix: $prefix/$file missing; completion not checked"
      continue
    elif ! fish --no-execute "$at$prefix/$file"; then
      fail "fish: quillmark.fish does not parse"
      continue
    fi
    pass "fish, prefix $prefix: quillmark.fish in $prefix/${file%/*}"
    for c in "${cases[@]}"; do
      got=$(fish_capture "$at" "${c%%|*}" "$data_dirs" 2>&1 | sorted)
      want=$(sorted <<<"${c#*|}")
      check "fish, prefix $prefix: '${c%%|*}' -> '${c#*|}'" \
        "fish, prefix $prefix: '${c%%|*}' offers '$got', want '$want'" test "$got" = "$want"
    done
  done
  # After a redirection fish completes file names itself.
  mkdir -p "$scratch/files"
  : >"$scratch/files/dfile-one"
  got=$(cd "$scratch/files" && fish_capture "$root" "quillmark export csv > dfi" 2>&1)
  check "fish: 'quillmark export csv > dfi' -> 'dfile-one'" \
    "fish: 'quillmark export csv > dfi' offers '$got', want 'dfile-one'" test "$got" = dfile-one
fi

# --- PowerShell completion -------------------------------------------------

# Installed nowhere on Linux: the file of the source tree is checked. pwsh
# is not in Debian; where it is installed, TabExpansion2 drives the
# completion through the same cases. Elsewhere only its words are checked:
# its tables must hold exactly the words the cases offer, so that a word
# missing or misspelt there shows; that checks neither its syntax nor its
# logic.
ps_completion="$source_dir/completions/quillmark.ps1"
if command -v pwsh >/dev/null 2>&1; then
  cat >"$scratch/drive.ps1" <<'PS'
. $args[0]
foreach ($line in $args[1..($args.Count - 1)]) {
    $result = TabExpansion2 -inputScript $line -cursorColumn $line.Length
    ($result.CompletionMatches | ForEach-Object { $_.CompletionText }) -join ' '
}
PS
  pwsh -NoProfile -NonInteractive -File "$scratch/drive.ps1" "$ps_completion" \
    "${completion_cases[@]%%|*}" >"$scratch/pwsh.out" 2>&1
  if [ $? -ne 0 ]; then
    fail "pwsh: the completion did not run:"; cat "$scratch/pwsh.out"
  else
    n=1
    for c in "${completion_cases[@]}"; do
      got=$(sed -n "${n}p" "$scratch/pwsh.out" | sorted); n=$((n + 1))
      want=$(sorted <<<"${c#*|}")
      check "pwsh: '${c%%|*}' -> '${c#*|}'" "pwsh: '${c%%|*}' offers '$got', want '$want'" \
        test "$got" = "$want"
    done
  fi
else
  skip "pwsh not installed; PowerShell completion not driven, only its words checked"
fi
got=$(sed -n "s/^ *'\([^']*\)' *= *'.*/\1/p" "$ps_completion" | sorted)
want=$(printf '%s\n' "${completion_cases[@]#*|}" | tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort -u |
       tr '\n' ' ')
check "PowerShell: the tables of quillmark.ps1 hold the words offered" \
  "PowerShell: the tables of quillmark.ps1 hold '$got', the cases offer '$want'" test "$got" = "$want"

# --- Debian package --------------------------------------------------------

if ! command -v "$cpack" >/dev/null 2>&1 || ! command -v dpkg-deb >/dev/null 2>&1; then
  skip "cpack or dpkg-deb not installed; package not built"
elif ! (umask 077 && env -u SOURCE_DATE_EPOCH "$cpack" --config "$build/CPackConfig.cmake" -G DEB \
         -B "$scratch/pkg") >"$scratch/cpack.log" 2>&1; then
  fail "cpack -G DEB failed:"; cat "$scratch/cpack.log"
else
  debs=("$scratch"/pkg/*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "cpack made no single .deb: ${debs[*]}"
  else
    deb=${debs[0]}
    pass "cpack built ${deb##*/}"
    field() { dpkg-deb -f "$deb" "$1"; }
    check "package name quillmark" "package name '$(field Package)'" \
      test "$(field Package)" = quillmark
    check "package version $release" "package version '$(field Version)', want '$release'" \
      test "$(field Version)" = "$release"
    check "package section utils" "package section '$(field Section)'" \
      test "$(field Section)" = utils
    # Depends names exactly the packages that hold the shared libraries the
    # binary loads, as dpkg-shlibdeps finds them (a sanitizer build adds its
    # runtimes); a line written by hand goes stale when a library's package
    # is renamed.
    depends=$(field Depends)
    got=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends" | LC_ALL=C sort -u)
    want=$(library_packages "$build/quillmark")
    check "package depends on the libraries' packages: $depends" \
      "package depends '$depends', the binary loads libraries of: $(tr '\n' ' ' <<<"$want")" \
      test -n "$want" -a "$got" = "$want"
    check "package has maintainer and description" "package lacks a maintainer or a description" \
      test -n "$(field Maintainer)" -a -n "$(field Description)"
    # The package holds exactly the installed files.
    got=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort)
    want=$(printf 'usr/%s\n' "${files[@]}" | LC_ALL=C sort)
    check "package holds exactly the installed files" \
      "package holds: $(tr '\n' ' ' <<<"$got"), want: $(tr '\n' ' ' <<<"$want")" \
      test "$got" = "$want"
    # Modes and owners as Debian wants them: directories 0755, files 0644,
    # the binary 0755 and stripped, everything owned by root.
    modes=$(dpkg-deb -c "$deb" | awk '{
      want = $6 ~ /\/$/ ? "drwxr-xr-x" : $6 == "./usr/bin/quillmark" ? "-rwxr-xr-x" : "-rw-r--r--"
      if ($1 != want || $2 != "root/root") print $6 " " $1 " " $2 }')
    check "package modes 0755/0644, owner root" "package entries with other modes or owners: $modes" \
      test -z "$modes"
    if command -v file >/dev/null 2>&1; then
      dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/quillmark >"$scratch/packaged-binary"
      kind=$(file -b "$scratch/packaged-binary")
      check "packaged binary is stripped" "packaged binary: $kind" grep -q ', stripped' <<<"$kind"
    fi
    if command -v lintian >/dev/null 2>&1; then
      # No tag at all, information and pedantic ones included; a sanitizer
      # build, not hardened, may have the hardening tags.
      lintian --pedantic --display-info "$deb" >"$scratch/lintian.out" 2>"$scratch/lintian.err"
      status=$?
      allowed=""
      if [ "$sanitized" = ON ]; then
        sed -i '/: hardening-/d' "$scratch/lintian.out"
        allowed=" but the hardening tags of a sanitizer build"
      elif [ "$clang_build" = yes ]; then
        sed -i '/: hardening-no-fortify-functions /d' "$scratch/lintian.out"
        allowed=" but the fortify tag of a clang build"
      fi
      if [ "$status" -eq 0 ] && [ ! -s "$scratch/lintian.out" ]; then
        pass "lintian --pedantic --display-info: no tag$allowed"
      else
        fail "lintian --pedantic --display-info (status $status):"
        cat "$scratch/lintian.out" "$scratch/lintian.err"
      fi
    else
      skip "lintian not installed (scripts/install-deps docs); package not linted"
    fi
    if [ "$sanitized" = ON ]; then
      skip "a sanitizer build is not hardened; hardening not checked"
    elif ! command -v hardening-check >/dev/null 2>&1; then
      skip "hardening-check not installed (scripts/install-deps docs); hardening not checked"
    elif [ ! -f "$scratch/packaged-binary" ]; then
      skip "file not installed; packaged binary not extracted, hardening not checked"
    else
      # Control-flow protection aside: the compiler marks the program's own
      # objects, but the C library's start files are not marked, so the
      # linked binary cannot claim it (README, "Packaging").
      flags=(--nocfprotection)
      [ "$clang_build" = yes ] && flags+=(--nofortify)
      if hardening-check "${flags[@]}" "$scratch/packaged-binary" >"$scratch/hardening.out" 2>&1; then
        pass "hardening-check ${flags[*]}:$(tail -n +2 "$scratch/hardening.out" | tr -s ' ' | paste -sd ';')"
      else
        fail "hardening-check ${flags[*]}:"; cat "$scratch/hardening.out"
      fi
    fi
    # The same build packed again, SOURCE_DATE_EPOCH unset as by default,
    # gives the same bytes; the first run was made under umask 077, this
    # one under the test's.
    sleep 1
    if env -u SOURCE_DATE_EPOCH "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg2" \
         >"$scratch/cpack.log" 2>&1 && cmp -s "$deb" "$scratch/pkg2/${deb##*/}"; then
      pass "a second cpack run gives the same bytes"
    else
      fail "a second cpack run gives other bytes (or failed):"; cat "$scratch/cpack.log"
    fi
    if dpkg -x "$deb" "$scratch/debroot"; then
      check_tree "$scratch/debroot" "package"
      check_version "$scratch/debroot/usr/bin/quillmark" "packaged quillmark"
    else
      fail "dpkg -x failed"
    fi
  fi
fi

# --- make install and make uninstall ---------------------------------------

# make install keeps a record of what it put down; make uninstall with the
# same PREFIX and DESTDIR removes those files and the directories the
# install made, once empty, and nothing else. The record must outlive a
# second install (which makes no directory) and a package build. The
# Makefile's own rules run, with this build and a record of the test's.
# tree_state ROOT: every entry below ROOT with its type and mode, sorted.
tree_state() { find "$1" -printf '%y %m %P\n' | LC_ALL=C sort; }
run_make() {
  make -s -C "$source_dir" -o build BUILD="$build" INSTALL_RECORD="$scratch/record" "$@" \
    >"$scratch/make.log" 2>&1
}
un_root="$scratch/root-uninstall"
mkdir -p "$un_root/usr/local/bin" "$un_root/usr/local/share/man/man1"
echo keep >"$un_root/usr/local/bin/other-tool"
before=$(tree_state "$un_root")
if ! command -v make >/dev/null 2>&1; then
  skip "make not installed; make install and make uninstall not checked"
elif ! run_make install PREFIX=/usr/local DESTDIR="$un_root" ||
     ! run_make install PREFIX=/usr/local DESTDIR="$un_root"; then
  fail "make install PREFIX=/usr/local DESTDIR=... failed:"; cat "$scratch/make.log"
else
  check "make install: bin/quillmark under the prefix" "make install: no bin/quillmark" \
    test -x "$un_root/usr/local/bin/quillmark"
  if command -v "$cpack" >/dev/null 2>&1; then
    "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg-record" >/dev/null 2>&1 ||
      fail "cpack after make install failed"
  fi
  if run_make uninstall PREFIX=/usr DESTDIR="$un_root"; then
    fail "make uninstall with another PREFIX than the install's succeeded"
  fi
  check "make uninstall refuses another PREFIX and leaves the install" \
    "make uninstall with another PREFIX removed the binary" test -x "$un_root/usr/local/bin/quillmark"
  if run_make uninstall PREFIX=/usr/local DESTDIR="$un_root"; then
    after=$(tree_state "$un_root")
    check "make uninstall leaves what was there before make install, and only that" \
      "make uninstall left: $(diff <(echo "$before") <(echo "$after") | tr '\n' ' ')" \
      test "$after" = "$before"
    check "make uninstall removes the record" "make uninstall left the record" \
      test ! -e "$scratch/record"
  else
    fail "make uninstall PREFIX=/usr/local DESTDIR=... failed:"; cat "$scratch/make.log"
  fi
fi

if [ "$failed" -ne 0 ]; then
  echo "install test: FAILED"
  exit 1
fi
echo "install test: passed"
