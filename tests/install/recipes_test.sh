#!/usr/bin/env bash
# Runs the shell recipes of the README's "Using the exports" and "When a run
# stops" against a built binary, in small trees made for them, and checks
# what each one prints or writes, byte for byte.
#
#   tests/install/recipes_test.sh BUILD_DIR
#
# The recipes below are the README's text. A recipe is an indented block of
# those two sections whose first line starts with a lower-case word (so it
# holds no blank line); the test fails when the README has a recipe that is
# not here or has lost one that is, so editing either side alone fails it.
# The sample error lines and the sample source lines of "When a run stops"
# are checked against what the binary does, too, and the man page's export
# recipes must be the README's. The recipes must save their files in
# $TMPDIR, each under its own name, and leave the tree as it was. Needs jq,
# python3 and sqlite3 (scripts/install-deps docs). Writes only below a
# temporary directory, which it removes.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/quillmark" ]; then
  echo "usage: $0 BUILD_DIR (a built tree holding the quillmark binary)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
readme=$source_dir/README.md

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failed=1; }

for tool in jq python3 sqlite3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool not installed (scripts/install-deps docs); its recipes cannot run"
    exit 1
  fi
done

# --- the recipes, as the README has them -----------------------------------

recipe_csv=$(cat <<'EOF'
set -o pipefail
quillmark export csv | tail -n +4 > "${TMPDIR:-/tmp}/todos.csv"
EOF
)
recipe_python=$(cat <<'EOF'
quillmark export csv | tail -n +4 | python3 -c '
import csv, io, sys
rows = csv.reader(io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8",
                                   errors="surrogateescape", newline=""))
for user, path, message, timestamp, priority in rows:
    print(f"{user} {priority} {path!a}: {message!a}")
'
EOF
)
recipe_sqlite=$(cat <<'EOF'
sqlite3 "${TMPDIR:-/tmp}/todos.db" 'DROP TABLE IF EXISTS todos' 'CREATE TABLE todos(user TEXT, file TEXT, message TEXT, timestamp TEXT, priority INTEGER)' ".import --csv '${TMPDIR:-/tmp}/todos.csv' todos"
EOF
)
recipe_jira=$(cat <<'EOF'
set -o pipefail
quillmark export jira | tail -n +4 > "${TMPDIR:-/tmp}/todos-jira.csv"
EOF
)
recipe_jira_check=$(cat <<'EOF'
quillmark export json | tail -n +4 | jq -r '.todos[] | select(.message == "" or (.message | length) >= 255 or .priority < 1 or .priority > 5) | [.file, .user, .priority, (.message | length)] | @tsv'
EOF
)
recipe_jq=$(cat <<'EOF'
quillmark export json | tail -n +4 | jq -r '.todos[] | select(.priority >= 1 and .priority <= 2) | [.file, .message] | @tsv'
EOF
)
recipe_sed=$(cat <<'EOF'
sed -n 12p src/app.js | grep -a -o 'TODO(.*' | cut -c 1-200
EOF
)
recipe_find=$(cat <<'EOF'
find . -xtype l
EOF
)
recipes=("$recipe_csv" "$recipe_python" "$recipe_sqlite" "$recipe_jira"
         "$recipe_jira_check" "$recipe_jq" "$recipe_sed" "$recipe_find")

# readme_blocks REGEX: the indented blocks of the two sections whose first
# line matches REGEX, without their indentation, each followed by \036.
readme_blocks() {
  awk -v first="$1" '
    function flush(   i, out) {
      if (n > 0 && block[1] ~ first) {
        out = block[1]
        for (i = 2; i <= n; i++) out = out "\n" block[i]
        printf "%s\036", out
      }
      n = 0
    }
    /^## / { flush(); inside = ($0 == "## Using the exports" || $0 == "## When a run stops"); next }
    inside && /^    / {
      if (n == 0) { match($0, /^ +/); indent = RLENGTH }
      block[++n] = substr($0, indent + 1)
      next
    }
    { flush() }
    END { flush() }
  ' "$readme"
}

mapfile -t -d $'\036' readme_recipes < <(readme_blocks '^[a-z]')
for r in "${readme_recipes[@]}"; do
  known=0
  for mine in "${recipes[@]}"; do [ "$r" = "$mine" ] && known=1; done
  if [ "$known" -eq 0 ]; then fail "README recipe not run by this test: $r"; fi
done
for mine in "${recipes[@]}"; do
  found=0
  for r in "${readme_recipes[@]}"; do [ "$r" = "$mine" ] && found=1; done
  if [ "$found" -eq 1 ]; then pass "README holds: $(tr "\n" " " <<<"$mine" | cut -c 1-90)"; else fail "README lost the recipe: $mine"; fi
done

# The man page shows the same recipes in USING THE EXPORTS and EXAMPLES,
# some broken over lines: each of its export recipes must be one of the
# README's, white space aside.
man_recipes() {
  awk '
    /^\.SH / { inside = ($0 == ".SH USING THE EXPORTS" || $0 == ".SH EXAMPLES") }
    inside && /^\.EX/ { n = 0; text = ""; block = 1; next }
    block && /^\.EE/ {
      block = 0
      if (text ~ /^(quillmark export|set \\-o pipefail)/) printf "%s\036", text
      next
    }
    block { text = n++ ? text "\n" $0 : $0 }
  ' "$source_dir/doc/quillmark.1" | sed 's/\\-/-/g; s/\\(aq/'"'"'/g; s/\\(dq/"/g'
}
squeeze() { tr -s ' \n' '  ' <<<"$1" | sed 's/ $//'; }
mapfile -t -d $'\036' man_page_recipes < <(man_recipes)
[ ${#man_page_recipes[@]} -gt 0 ] || fail "man page: no export recipes found in USING THE EXPORTS or EXAMPLES"
for m in "${man_page_recipes[@]}"; do
  known=0
  for r in "${readme_recipes[@]}"; do [ "$(squeeze "$m")" = "$(squeeze "$r")" ] && known=1; done
  if [ "$known" -eq 1 ]; then
    pass "man page recipe is the README's: $(squeeze "$m" | cut -c 1-70)"
  else
    fail "man page recipe is none of the README's: $m"
  fi
done

# --- the trees -------------------------------------------------------------

# The export tree: a comma and quotes, a NUL, a CR, a Latin-1 name, an LF in
# a name, an empty message, a summary of 255 characters, and the priorities
# 0 and 7, which Jira has no name for.
long=$(printf 'x%.0s' {1..255})
exports=$scratch/exports
mkdir -p "$exports"
printf '// TODO(dev) say "hi", then go 2016-05-13T18:54 0\n' >"$exports/a.c"
printf 'TODO(bob) nul\0 and cr\r here 2018-01-01T00:00 1\n' >"$exports/caf"$'\351'".txt"
printf '# TODO(eve)  2019-02-03T04:05 3\n' >"$exports/empty.txt"
printf 'TODO(kim) %s 2019-02-03T04:05 4\n' "$long" >"$exports/long.txt"
printf 'TODO(ann) tidy up 2017-01-02T03:04 2\n' >"$exports/new"$'\n'"line.txt"
printf 'TODO(lee) NA 2020-01-01T00:00 7\n' >"$exports/seven.txt"

# The README's sample source lines: the line that stops a run, which the
# README shows broken in two (whole, it would stop a run over this tree),
# and the same annotation mended.
mapfile -t -d $'\036' samples < <(readme_blocks '^//')
if [ ${#samples[@]} -ne 2 ]; then
  fail "README: want 2 sample blocks of source lines in \"When a run stops\", found ${#samples[@]}"
  samples=("" "")
fi
samples[0]=${samples[0]//$'\n'/}

# app_js DIR LINE: DIR/src/app.js, a generated-looking file whose line 12
# is LINE inside a long run of code.
bundle=$(printf 'var a=b;%.0s' {1..40})
app_js() {
  mkdir -p "$1/src"
  { printf 'line\n%.0s' {1..11}; printf '%s%s%s\n' "$bundle" "$2" "$bundle"; } >"$1/src/app.js"
}
hash_tree=$scratch/hash
app_js "$hash_tree" "${samples[0]}"
mended_tree=$scratch/mended
app_js "$mended_tree" "${samples[1]}"
# The dangling link of the second sample error.
link_tree=$scratch/link
mkdir -p "$link_tree/docs"
ln -s ../build/current "$link_tree/docs/current"

# run TREE RECIPE: runs RECIPE with bash in a fresh copy of TREE, with the
# built binary first on PATH and TMPDIR a fresh empty directory; leaves the
# copy in $work, that directory in $tmp, the output in $scratch/out and
# $scratch/err, the exit status in $status. Fails when the recipe changed
# the tree.
run() {
  work=$scratch/run.$((++runs))
  tmp=$scratch/tmp.$runs
  cp -a "$1" "$work"
  mkdir "$tmp"
  again "$2"
  if ! diff -r --no-dereference "$1" "$work" >/dev/null; then
    fail "recipe changed the tree it ran in: $(diff -rq --no-dereference "$1" "$work" | head -3)"
  fi
}
# again RECIPE: runs RECIPE as run does, in the same copy and TMPDIR.
again() {
  (cd "$work" && PATH="$build:$PATH" TMPDIR=$tmp bash -c "$1") >"$scratch/out" 2>"$scratch/err"
  status=$?
}
runs=0

# expect WHAT FILE WANT_FILE: FILE holds exactly the bytes of WANT_FILE.
expect() {
  if cmp -s "$2" "$3"; then
    pass "$1"
  else
    fail "$1: got"; od -c "$2" | head -20; echo "want"; od -c "$3" | head -20
  fi
}

# clean_run WHAT: the last run exited 0 and wrote nothing on standard error.
clean_run() {
  if [ "$status" -ne 0 ] || [ -s "$scratch/err" ]; then
    fail "$1: status $status, stderr: $(cat "$scratch/err")"
    return 1
  fi
}

# --- CSV -------------------------------------------------------------------

# The rows as RFC 4180 has them: only the fields with a comma, a quote, a
# CR or an LF quoted; NUL and the Latin-1 byte as they are.
{
  printf 'dev,a.c,"say ""hi"", then go",2016-05-13 18:54:00 +0000 UTC,0\n'
  printf 'bob,caf\351.txt,"nul\000 and cr\r here",2018-01-01 00:00:00 +0000 UTC,1\n'
  printf 'eve,empty.txt,,2019-02-03 04:05:00 +0000 UTC,3\n'
  printf 'kim,long.txt,%s,2019-02-03 04:05:00 +0000 UTC,4\n' "$long"
  printf 'ann,"new\nline.txt",tidy up,2017-01-02 03:04:00 +0000 UTC,2\n'
  printf 'lee,seven.txt,NA,2020-01-01 00:00:00 +0000 UTC,7\n'
} >"$scratch/want.csv"

run "$exports" "$recipe_csv"
clean_run "csv recipe" && expect "csv recipe writes the rows, heading stripped" "$tmp/todos.csv" "$scratch/want.csv"
csv_work=$work csv_tmp=$tmp

run "$exports" "$recipe_python"
clean_run "python csv recipe" && {
  printf '%s\n' \
    "dev 0 'a.c': 'say \"hi\", then go'" \
    "bob 1 'caf\\udce9.txt': 'nul\\x00 and cr\\r here'" \
    "eve 3 'empty.txt': ''" \
    "kim 4 'long.txt': '$long'" \
    "ann 2 'new\\nline.txt': 'tidy up'" \
    "lee 7 'seven.txt': 'NA'" >"$scratch/want"
  expect "python csv recipe reads every field back" "$scratch/out" "$scratch/want"
}

# sqlite3 imports the file the CSV recipe wrote: five columns of its own,
# the first row a record, the priority a number, a field cut at its NUL.
# Run twice, it gives the same table.
hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n' | tr a-f A-F; }
work=$csv_work tmp=$csv_tmp
again "$recipe_sqlite"
clean_run "sqlite3 recipe" && again "$recipe_sqlite"
clean_run "sqlite3 recipe run again" && {
  sqlite3 "$tmp/todos.db" \
    'SELECT user, hex(file), hex(message), priority, typeof(priority) FROM todos' >"$scratch/out" 2>&1
  printf '%s\n' \
    "dev|$(hex a.c)|$(hex 'say "hi", then go')|0|integer" \
    "bob|$(hex caf$'\351'.txt)|$(hex nul)|1|integer" \
    "eve|$(hex empty.txt)||3|integer" \
    "kim|$(hex long.txt)|$(hex "$long")|4|integer" \
    "ann|$(hex new$'\n'line.txt)|$(hex 'tidy up')|2|integer" \
    "lee|$(hex seven.txt)|$(hex NA)|7|integer" >"$scratch/want"
  expect "sqlite3 recipe, run twice, imports six records, NUL ends a field" "$scratch/out" "$scratch/want"
}

# --- Jira ------------------------------------------------------------------

{
  printf 'Summary,Assignee,Reporter,Priority\n'
  printf '"say ""hi"", then go",dev,dev,0\n'
  printf '"nul\000 and cr\r here",bob,bob,1\n'
  printf ',eve,eve,3\n'
  printf '%s,kim,kim,4\n' "$long"
  printf 'tidy up,ann,ann,2\n'
  printf 'NA,lee,lee,7\n'
} >"$scratch/want.jira"
again "$recipe_jira"
clean_run "jira recipe" && expect "jira recipe writes the header row and the rows" "$tmp/todos-jira.csv" "$scratch/want.jira"
# In the same TMPDIR, the CSV file is still the CSV recipe's.
expect "jira recipe leaves the csv recipe's file alone" "$tmp/todos.csv" "$scratch/want.csv"

if diff -r --no-dereference "$exports" "$csv_work" >/dev/null; then
  pass "csv, sqlite3 and jira recipes leave the tree as it was"
else
  fail "csv, sqlite3 and jira recipes changed the tree: $(diff -rq --no-dereference "$exports" "$csv_work" | head -3)"
fi

# An export whose row would stop the next run if it were saved in the tree:
# the message "see TODO(bob)" comes before the row's long-form timestamp.
# Saved where the recipes save it, the next run goes through.
stop_tree=$scratch/stop
mkdir -p "$stop_tree"
printf '// TODO(ann) see TODO(bob)2016-05-13T18:54 2\n' >"$stop_tree/a.c"
run "$stop_tree" 'quillmark export csv >/dev/null'
again 'quillmark export csv | tail -n +4 > todos.csv; quillmark export csv'
if [ "$status" -eq 1 ] && grep -q ' todos.csv:1: parsing time ' "$scratch/err"; then
  pass "an export saved in the tree stops the next run"
else
  fail "an export saved in the tree: status $status, stderr $(cat "$scratch/err"), want a stop at todos.csv:1"
fi
run "$stop_tree" "$recipe_csv"
clean_run "csv recipe on the stopping tree" && again "$recipe_jira"
clean_run "jira recipe on the stopping tree" && again "$recipe_sqlite"
clean_run "sqlite3 recipe on the stopping tree" && again "quillmark export csv"
clean_run "a run after the recipes" && pass "a run after the csv, jira and sqlite3 recipes goes through"

run "$exports" "$recipe_jira_check"
clean_run "jira check recipe" && {
  printf '%s\t%s\t%s\t%s\n' a.c dev 0 17 empty.txt eve 3 0 long.txt kim 4 255 seven.txt lee 7 2 \
    >"$scratch/want"
  expect "jira check recipe lists priorities 0 and 7, the empty and the long summary" \
    "$scratch/out" "$scratch/want"
}

# --- jq --------------------------------------------------------------------

run "$exports" "$recipe_jq"
clean_run "jq recipe" && {
  # @tsv writes LF, CR and NUL as \n, \r and \0; the Latin-1 byte is U+FFFD.
  printf 'caf\357\277\275.txt\t%s\nnew%sline.txt\t%s\n' 'nul\0 and cr\r here' '\n' 'tidy up' >"$scratch/want"
  expect "jq recipe: priorities 1 and 2 only, one line per record" "$scratch/out" "$scratch/want"
}

# --- when a run stops ------------------------------------------------------

# The sample error lines, without their date and time, must be what the
# binary prints; the saving recipes must fail and leave an empty file.
mapfile -t errors < <(readme_blocks '^[0-9][0-9][0-9][0-9]/' | tr -d '\036')
stamp='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
if [ ${#errors[@]} -ne 2 ]; then
  fail "README: want 2 sample error lines in \"When a run stops\", found ${#errors[@]}"
  errors=("" "")
fi
# check_stop WHAT WANT_LINE FILE: the last run failed with status 1, printed
# one dated line that is WANT_LINE apart from the date, and saved nothing in
# FILE.
check_stop() {
  local got
  got=$(cat "$scratch/err")
  if [ "$status" -eq 1 ] && [ ! -s "$tmp/$3" ] && grep -qE "$stamp" <<<"$got" &&
     [ "$(sed -E "s|$stamp||" <<<"$got")" = "$(sed -E "s|$stamp||" <<<"$2")" ]; then
    pass "$1"
  else
    fail "$1: status $status, $3 $(wc -c <"$tmp/$3") bytes, stderr '$got', want '$2'"
  fi
}
run "$hash_tree" "$recipe_csv"
check_stop "csv recipe stops at the hash with the README's error" "${errors[0]}" todos.csv
run "$link_tree" "$recipe_jira"
check_stop "jira recipe stops at the dangling link with the README's error" "${errors[1]}" todos-jira.csv

run "$hash_tree" "$recipe_sed"
clean_run "sed recipe" && {
  printf 'TODO(%s%s\n' "${samples[0]#*TODO(}" "$bundle" | cut -c 1-200 >"$scratch/want"
  expect "sed recipe shows the line from TODO( on, 200 characters" "$scratch/out" "$scratch/want"
}

# Mended, the line is no annotation at all: no error, and no record.
run "$mended_tree" "quillmark export csv | tail -n +4"
clean_run "mended sample" && {
  : >"$scratch/want"
  expect "the mended sample lines give no error and no record" "$scratch/out" "$scratch/want"
}

run "$link_tree" "$recipe_find"
clean_run "find recipe" && {
  printf '%s\n' ./docs/current >"$scratch/want"
  expect "find recipe lists the dangling link" "$scratch/out" "$scratch/want"
}

if [ "$failed" -ne 0 ]; then
  echo "recipes test: FAILED"
  exit 1
fi
echo "recipes test: passed"
