#!/usr/bin/env python3
"""Builds the source trees that the benchmarks scan.

  gen_corpus.py synthetic (--cache DIR | --out DIR) [--files N] [--annotations N]
  gen_corpus.py small     (--cache DIR | --out DIR) [--files N] [--annotations N]
  gen_corpus.py large     (--cache DIR | --out DIR) [--files N] [--bytes N] [--annotations N]
  gen_corpus.py linux     (--cache DIR | --out DIR) [--tarball PATH] [--annotations N]
  gen_corpus.py chain     (--cache DIR | --out DIR) [--depth N]
  gen_corpus.py flat      (--cache DIR | --out DIR) [--files N] [--annotations N] [--dirs N]

synthetic: many small files of several languages in a nested project tree,
    about five annotations a file, a few near misses that must not match, some
    CRLF files, hidden directories and a few binary blobs.
small: the same kind of tree with files of a few hundred bytes (about 630 on
    average), each with about five annotations: a tree where opening and
    reading each file, not scanning its bytes, is most of the work.
large: a tree shaped like a kernel source tree (few directories, big C files
    with a long tail of sizes) with annotations spread thinly.
linux: unpacks a kernel source tarball and inserts annotations into its text
    files.
chain: one directory a level, each holding only the next (and, every 1,000
    levels, a file with one annotation), --depth levels deep (20,000 by
    default): a walk with one directory at a time to take, whose paths are
    far longer than a system call takes.
flat: --files small files (1,000,000 by default) in --dirs directories
    directly below the root (1 by default: all in one), file i in directory
    i // (files / dirs) and named by i, so the walk meets them in the order of
    i; each file's bytes depend on i and --files/--annotations alone, never
    on --dirs, so that one huge directory and the same files spread over
    many give the same records (by other paths). Each dir count is a kind of
    its own in the cache (flat<dirs>).

Every annotation written is a line that the TODO pattern matches and whose
timestamp is a valid YYYY-MM-DDThh:mm, so a tool run over the tree never
stops on a bad date; there are no symlinks (linux keeps the tarball's own,
and nothing is inserted into their targets), no line of 65,536 bytes or more
in any file that holds an annotation, no invalid UTF-8 in text files and no
non-ASCII digits. The count of annotations is written to a manifest.

The output depends only on the arguments, the seed and this file: each file is
generated from a random stream of its own, seeded by its index, so the worker
pool does not change the result. With --cache, the tree goes to
DIR/<kind>-<key> where the key hashes this file, the arguments and (for linux)
the tarball's size and mtime; an existing complete tree is reused, and trees
of the same kind with other keys are removed (a chain's kind is chain<depth>,
so that chains of several depths live side by side). The path of the tree is printed
on stdout; the manifest is <tree>.json beside it.
"""

import argparse
import hashlib
import json
import multiprocessing
import os
import random
import subprocess
import sys

SEED = 20160513

# ---------------------------------------------------------------- vocabulary

WORDS = """
account action adapter agent alloc api app archive arena array asset async
audit auth backend batch bench bind bitmap block blob boot bridge broker
buffer bundle bus cache call canvas catalog cell channel chart check chunk
cipher client clock cluster codec column command commit config conn console
context control core cursor daemon dashboard data debug decode device diff
dispatch dns doc driver dump editor encode engine entry error event export
feature fetch field file filter flag format frame gate gateway graph grid
handler hash header heap helper history hook host http image import index
inode input item job journal kernel key label layer layout lexer lib limit
link list loader lock log loop mail main manager map match media memory menu
merge message meta metric mirror model module monitor mount mux net node
notify object option order output packet page panel parser patch path peer
pipe pixel plan plugin policy pool port printer probe process profile proto
proxy query queue quota range reader record region registry render replica
report request resolver resource result retry route router rule runner
sample scanner schema scope screen script search secret segment sender
server service session shard shell signal sink slot socket sort source span
spool splitter stack state stats storage store stream string style sync table
tag task template tenant test text thread ticket timer token tool trace
tracker tree tuple type unit update upload user util value vector view
volume watch widget window worker writer zone
""".split()

USERS = """
alice bob carol dave erin frank grace heidi ivan judy mallory niaj olivia
peggy rupert sybil trent victor walter xavier yolanda zoe amir bea chen.wei
dmitri esra fatima gunnar hiro ines jonas kofi lena marta nils omar priya
quentin rosa sven tomas ulla vikram wen j.smith m.lopez ops-team web_team
qa
""".split() + ["dev team"]

MESSAGES = [
    "handle the empty case", "remove after the migration", "use a faster hash",
    "check the return value", "this leaks when the socket closes",
    "split this function", "add a test for the error path",
    "support more than one tenant", "cache the compiled template",
    "log at debug level only", "retry with backoff", "drop the legacy flag",
    "make this configurable", "document the locking rules",
    "avoid the extra copy", "free the buffer on the error path",
    "validate the input length", "replace the busy loop with a condition",
    "merge with the other parser", "handle daylight saving time",
    "clean up once the API is stable", "rename to something clearer",
    "the timeout should not be hard-coded", "use the shared pool",
    "batch these writes", "sort by name, then by size",
    "this is O(n^2) on large inputs", "guard against a null pointer",
    "ask the platform team about limits", "move into its own module",
    "gérer les accents correctement", "naïve approach, revisit",
    "überprüfen ob das reicht", "処理を分割する", "проверить кодировку",
    "emit a metric here", "handle partial reads", "close the file earlier",
    "support IPv6 addresses", "pin the dependency version",
    "delete when nobody calls it", "fix the off-by-one at the end",
    "escape quotes in the label", "tabs vs spaces, pick one",
    "keep this in sync with the schema", "measure before optimizing",
    "", "  ",
]

NEAR_MISSES = [
    "TODO: {msg}",
    "TODO {msg}",
    "TODO(Dev) {msg} {ts} {prio}",
    "TODO ({user}) {msg} {ts} {prio}",
    "todo({user}) {msg} {ts} {prio}",
    "TODO(x) {msg} {ts} {prio}",
    "TODO({user}) {msg}",
    "TODO({user}) {msg} {ts}",
    "TODO({user}){ts} {prio}",
    "TODO({user}) {msg} 2019-3-04T10:00 {prio}",
    "TODO({user}) {msg} {ts}{prio}",
    "FIXME({user}) {msg} {ts} {prio}",
]

# Code line templates per language family; {a} {b} {c} are identifiers, {n} a
# number, {s} a word.
CODE = {
    "c": [
        "int {a} = {b}({c}, {n});", "if ({a} == NULL) return -{n};",
        "static void {a}_{b}(struct {c} *{s});", "{a}->{b} = {c};",
        "for (i = 0; i < {n}; i++) {{", "}}", "return {a};",
        "#include \"{a}/{b}.h\"", "#define {A}_{B} {n}",
        "memcpy({a}, {b}, sizeof(*{c}));", "case {A}_{B}:", "break;",
        "unsigned long {a} = {b} & 0x{n:x};", "goto out_{s};",
        "struct {a} {{", "\tu32 {b};", "}};", "",
    ],
    "cpp": [
        "auto {a} = {b}.{c}({n});", "if (!{a}.ok()) return {a}.status();",
        "std::vector<{A}> {b};", "for (const auto& {a} : {b}) {{", "}}",
        "class {A} : public {B} {{", " public:", "  void {a}() override;",
        "#include \"{a}/{b}.h\"", "namespace {a} {{", "}}  // namespace {a}",
        "std::string {a} = \"{s}\";", "{a}_.push_back({b});", "",
        "return std::make_unique<{A}>({b});", "template <typename {A}>",
    ],
    "py": [
        "def {a}_{b}(self, {c}):", "    return self.{a}[{n}]",
        "import {a}", "from {a}.{b} import {C}", "class {A}({B}):",
        "if {a} is None:", "    raise ValueError(\"bad {s}\")",
        "for {a} in {b}:", "{a} = {b}.get(\"{s}\", {n})", "",
        "    \"\"\"Return the {s} of {a}.\"\"\"", "with open({a}) as {b}:",
    ],
    "go": [
        "func ({a} *{A}) {B}({c} int) error {{", "}}", "return nil",
        "if err != nil {{", "\treturn err", "{a} := {b}.{C}({n})",
        "import \"{a}/{b}\"", "type {A} struct {{", "\t{B} string",
        "for _, {a} := range {b} {{", "defer {a}.Close()", "",
    ],
    "js": [
        "const {a} = require('{b}');", "export function {a}({b}, {c}) {{",
        "}}", "return {a}.{b}({n});", "if (!{a}) {{", "  throw new Error('{s}');",
        "const {a} = await {b}.{c}();", "import {{ {A} }} from './{b}';",
        "{a}.on('{s}', ({b}) => {{", "}});", "let {a} = [{n}, {n}];", "",
    ],
    "java": [
        "public class {A} extends {B} {{", "}}", "private final {A} {b};",
        "@Override", "public void {a}({B} {c}) {{", "return {a}.{b}();",
        "import org.{a}.{B};", "if ({a} == null) {{", "throw new {A}Exception(\"{s}\");",
        "List<{A}> {b} = new ArrayList<>();", "",
    ],
    "rs": [
        "fn {a}(&self, {b}: usize) -> Result<{A}> {{", "}}", "Ok({a})",
        "use crate::{a}::{B};", "let {a} = {b}.{c}()?;", "match {a} {{",
        "    {A}::{B} => {n},", "impl {A} for {B} {{", "pub struct {A} {{", "",
    ],
    "sh": [
        "if [ -z \"${A}\" ]; then", "fi", "{a}=\"${{{B}:-{s}}}\"",
        "for {a} in \"$@\"; do", "done", "echo \"{s}: ${a}\" >&2",
        "exec {a} --{b}={n}", "set -euo pipefail", "",
    ],
    "yml": [
        "{a}:", "  {b}: {n}", "  - name: {s}", "    run: make {a}",
        "  {b}: \"{s}\"", "",
    ],
    "md": [
        "## {A} {b}", "The {a} keeps the {b} of each {c}.", "",
        "- `{a}`: the {b} to use", "See [{a}]({b}.md) for the {s}.",
        "```", "make {a}",
    ],
    "sql": [
        "SELECT {a}, {b} FROM {c} WHERE {s} = {n};",
        "CREATE INDEX {a}_{b} ON {c} ({s});", "ALTER TABLE {a} ADD {b} INT;", "",
    ],
    "css": [
        ".{a}-{b} {{", "  margin: {n}px;", "  color: #{n:x};", "}}", "",
    ],
    "html": [
        "<div class=\"{a}\">", "</div>", "<span id=\"{b}\">{s}</span>",
        "<a href=\"/{a}/{b}\">{s}</a>", "",
    ],
    "mk": [
        "{a}: {b}.o {c}.o", "\t$(CC) -o $@ $^", "{A}_FLAGS += -D{B}={n}",
        ".PHONY: {a}", "",
    ],
}

# language family -> (extensions, comment prefix, comment suffix)
LANGS = {
    "c": ([".c", ".h"], ["// ", "/* ", " * "], {"/* ": " */"}),
    "cpp": ([".cc", ".cpp", ".h", ".hpp"], ["// "], {}),
    "py": ([".py"], ["# "], {}),
    "go": ([".go"], ["// "], {}),
    "js": ([".js", ".ts", ".tsx", ".mjs"], ["// ", "/* "], {"/* ": " */"}),
    "java": ([".java", ".kt"], ["// "], {}),
    "rs": ([".rs"], ["// "], {}),
    "sh": ([".sh", ".bash"], ["# "], {}),
    "yml": ([".yml", ".yaml", ".toml"], ["# "], {}),
    "md": ([".md", ".txt", ".rst"], ["", "- ", "<!-- "], {"<!-- ": " -->"}),
    "sql": ([".sql"], ["-- "], {}),
    "css": ([".css", ".scss"], ["/* "], {"/* ": " */"}),
    "html": ([".html", ".vue"], ["<!-- "], {"<!-- ": " -->"}),
    "mk": ([""], ["# "], {}),
}

MAKE_NAMES = ["Makefile", "CMakeLists.txt", "BUILD", "Dockerfile", "makefile",
              "Makefile.am", "meson.build", "Justfile"]

# Relative weights of the language families in a directory.
FAMILY_WEIGHTS = [("c", 12), ("cpp", 14), ("py", 14), ("go", 10), ("js", 16),
                  ("java", 7), ("rs", 5), ("sh", 4), ("yml", 4), ("md", 6),
                  ("sql", 2), ("css", 2), ("html", 2)]

MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]


def timestamp(rng):
  year = rng.randint(2012, 2025)
  month = rng.randint(1, 12)
  days = MONTH_DAYS[month - 1]
  if month == 2 and (year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)):
    days = 29
  return "%04d-%02d-%02dT%02d:%02d" % (year, month, rng.randint(1, days),
                                       rng.randint(0, 23), rng.randint(0, 59))


def annotation(rng, prefix, suffix):
  """One annotation in a comment; the pattern always matches it."""
  msg = rng.choice(MESSAGES)
  # Never two blanks before the digit: the timestamp would take one of them
  # and no longer fit the layout.
  sep = rng.choices([" ", "\t", "-"], [92, 4, 4])[0]
  trailer = rng.choices(["", " ", " (see the design notes)", " and more words"],
                        [80, 5, 5, 10])[0]
  return "%sTODO(%s) %s %s%s%d%s%s" % (prefix, rng.choice(USERS), msg,
                                      timestamp(rng), sep, rng.randint(1, 5),
                                      trailer, suffix)


def ident(rng):
  w = rng.choice(WORDS)
  if rng.random() < 0.3:
    w += "_" + rng.choice(WORDS)
  return w


def code_line(rng, family):
  t = rng.choice(CODE[family])
  a, b, c = ident(rng), ident(rng), ident(rng)
  return t.format(a=a, b=b, c=c, s=rng.choice(WORDS), n=rng.randint(0, 4096),
                  A=a.title().replace("_", ""), B=b.title().replace("_", ""),
                  C=c.title().replace("_", ""))


# A ")" in the message would give "TODO(x) ... O(n^2) ..." a user of more than
# one letter, and a match.
NEAR_MISS_MESSAGES = [m for m in MESSAGES if m.strip() and ")" not in m]


def near_miss(rng, prefix, suffix):
  t = rng.choice(NEAR_MISSES)
  return prefix + t.format(msg=rng.choice(NEAR_MISS_MESSAGES), user=rng.choice(USERS),
                           ts=timestamp(rng), prio=rng.randint(1, 5)) + suffix


def source_file(rng, family, lines, todos):
  """Text of one source file with exactly `todos` annotations."""
  _, prefixes, suffixes = LANGS[family]
  out = []
  todo_at = sorted(rng.sample(range(lines + todos), todos)) if todos else []
  k = 0
  depth = 0
  for i in range(lines + todos):
    indent = ("\t" if family in ("c", "go", "mk") else "    ") * depth
    if k < len(todo_at) and todo_at[k] == i:
      k += 1
      prefix = rng.choice(prefixes)
      suffix = suffixes.get(prefix, "")
      if family == "md":
        indent = ""
      if rng.random() < 0.15 and family not in ("md", "yml", "html", "css"):
        # Behind code on the same line.
        out.append(indent + code_line(rng, family) + "  " + annotation(rng, prefix, suffix))
      else:
        out.append(indent + annotation(rng, prefix, suffix))
      continue
    r = rng.random()
    if r < 0.004:
      out.append(indent + near_miss(rng, rng.choice(prefixes), ""))
    elif r < 0.06:
      out.append(indent + prefixes[0] + " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12))))
    else:
      out.append(indent + code_line(rng, family))
    if rng.random() < 0.2:
      depth = max(0, min(4, depth + rng.choice((-1, 1))))
  eol = "\r\n" if rng.random() < 0.03 else "\n"
  text = eol.join(out)
  if rng.random() < 0.95:
    text += eol
  return text.encode("utf-8")


def binary_blob(rng, size):
  data = rng.randbytes(size)
  while b"TODO(" in data:
    data = data.replace(b"TODO(", b"TODOx")
  return data


# ---------------------------------------------------------------- tree layout


def unique(name, taken):
  base, n = name, 2
  while name in taken:
    stem, dot, ext = base.partition(".")
    name = "%s%d%s%s" % (stem, n, dot, ext)
    n += 1
  taken.add(name)
  return name


# How big the files of a tree are: the code lines of a text file are
# lognormal(mu, sigma) clipped to [low, high]; a share of the text files hold
# no annotation, the others some in proportion to lognormal(0, spread), times
# their lines when by_lines is set; binary blobs take blob_bytes.
SHAPES = {
    "synthetic": dict(seed="layout", mu=3.8, sigma=0.8, low=3, high=2000, none=0.35,
                      spread=1.0, by_lines=True, blob_bytes=(200, 20000)),
    "small": dict(seed="small-layout", mu=2.3, sigma=0.45, low=2, high=40, none=0.05,
                  spread=0.4, by_lines=False, blob_bytes=(200, 1000)),
}


def layout_synthetic(files, annotations, shape="synthetic"):
  """Returns the file plan [(path, family, lines, todos, binary)]."""
  sh = SHAPES[shape]
  rng = random.Random("%d:%s" % (SEED, sh["seed"]))
  # A project tree: a few top-level areas, each a nest of components.
  dirs = []  # (path, family, depth)
  top = ["services", "libs", "tools", "web", "docs", "third_party", "scripts",
         "config", "tests", "examples", ".github", ".config", "packages",
         "Ext", "café"]
  frontier = [(t, None, 1) for t in top]
  target_dirs = max(len(top), files // 14)
  taken = {"": set(top)}
  while frontier and len(dirs) < target_dirs:
    path, family, depth = frontier.pop(rng.randrange(len(frontier)))
    if family is None or rng.random() < 0.1:
      family = rng.choices([f for f, _ in FAMILY_WEIGHTS], [w for _, w in FAMILY_WEIGHTS])[0]
    dirs.append((path, family, depth))
    taken.setdefault(path, set())
    kids = rng.choices([0, 1, 2, 3, 4, 6, 9], [20, 15, 20, 20, 12, 8, 5])[0]
    if depth > 7:
      kids = rng.choice([0, 0, 1])
    for _ in range(kids):
      name = rng.choice(WORDS)
      if rng.random() < 0.2:
        name += rng.choice(["_", "-", "."]) + rng.choice(WORDS)
      if rng.random() < 0.05:
        name = name.title()
      name = unique(name, taken[path])
      frontier.append((path + "/" + name, family, depth + 1))
  # One deep chain of package directories, as a vendored dependency makes.
  chain = "web/node_modules"
  for i in range(24):
    chain += "/" + ("@scope" if i == 0 else "pkg%d" % i if i % 3 else "lib")
    parent, _, name = chain.rpartition("/")
    taken.setdefault(parent, set()).add(name)
    dirs.append((chain, "js", 2 + i))
    taken.setdefault(chain, set())

  weights = [rng.lognormvariate(0, 1.0) for _ in dirs]
  plan = []
  # Top-level files a repository has.
  for name, family in [("README.md", "md"), ("Makefile", "mk"), ("LICENSE", "md"),
                       (".gitignore", "sh"), (".editorconfig", "yml"),
                       (".github/workflows/ci.yml", "yml"), (".github/CODEOWNERS", "sh")]:
    plan.append([name, family, 0, 0, False])
  picks = rng.choices(range(len(dirs)), weights, k=files - len(plan))
  for d in picks:
    path, family, _ = dirs[d]
    r = rng.random()
    if r < 0.01:
      name = unique(rng.choice(WORDS) + rng.choice([".png", ".jar", ".ico", ".bin"]), taken[path])
      plan.append([path + "/" + name, family, 0, 0, True])
      continue
    if r < 0.04:
      fam = "mk"
      name = unique(rng.choice(MAKE_NAMES), taken[path])
    elif r < 0.08:
      fam = "md"
      name = unique(rng.choice(["README", "NOTES", "CHANGELOG", "design", rng.choice(WORDS)]) +
                    rng.choice([".md", ".txt"]), taken[path])
    else:
      fam = family
      ext = rng.choice(LANGS[fam][0]) or ".mk"
      stem = ident(rng)
      if rng.random() < 0.15:
        stem += rng.choice(["_test", ".test", "_mock", "-impl", ".d"])
      name = unique(stem + ext, taken[path])
    plan.append([path + "/" + name, fam, 0, 0, False])

  # Sizes and annotation counts: a long tail of both, many files with none.
  text = [s for s in plan if not s[4]]
  raw = []
  for s in text:
    s[2] = min(sh["high"], max(sh["low"], int(rng.lognormvariate(sh["mu"], sh["sigma"]))))
    weight = 0.0 if rng.random() < sh["none"] else rng.lognormvariate(0, sh["spread"])
    raw.append(weight * s[2] if sh["by_lines"] else weight)
  scale = annotations / sum(raw)
  counts = [int(x * scale) for x in raw]
  # Hand out what rounding dropped, one each, to the files with most weight.
  short = annotations - sum(counts)
  order = sorted(range(len(text)), key=lambda i: (-(raw[i] * scale - counts[i]), i))
  for i in order[:short]:
    counts[i] += 1
  for s, c in zip(text, counts):
    s[3] = c
  return [tuple(s) for s in plan]


def write_synthetic(job):
  root, index, shape, (path, family, lines, todos, binary) = job
  rng = random.Random("%d:file:%d" % (SEED, index))
  if binary:
    data = binary_blob(rng, rng.randint(*SHAPES[shape]["blob_bytes"]))
  else:
    data = source_file(rng, family, lines, todos)
  full = os.path.join(root, path)
  with open(full, "wb") as f:
    f.write(data)
  return len(data)


# ---------------------------------------------------------- kernel-like shape

LARGE_DIRS = ["arch", "block", "crypto", "Documentation", "drivers", "fs",
              "include", "init", "ipc", "kernel", "lib", "mm", "net", "samples",
              "scripts", "security", "sound", "tools", "virt"]
LARGE_KINDS = [(".c", "c", 55), (".h", "c", 30), (".rst", "md", 4),
               (".S", "c", 2), (".dts", "c", 3), (".py", "py", 1),
               (".sh", "sh", 1), (".yaml", "yml", 2), ("", "mk", 2)]


def layout_large(files, total_bytes, annotations):
  rng = random.Random("%d:large" % SEED)
  dirs = []
  frontier = [(d, 1) for d in LARGE_DIRS]
  taken = {"": set(LARGE_DIRS)}
  target_dirs = max(len(LARGE_DIRS), files // 16)
  while frontier and len(dirs) < target_dirs:
    path, depth = frontier.pop(rng.randrange(len(frontier)))
    dirs.append(path)
    taken.setdefault(path, set())
    kids = rng.choices([0, 1, 2, 4, 8, 16], [30, 20, 20, 15, 10, 5])[0] if depth < 7 else 0
    for _ in range(kids):
      name = unique(rng.choice(WORDS) + rng.choice(["", "", "-" + rng.choice(WORDS), "_%d" % rng.randint(1, 99)]),
                    taken[path])
      frontier.append((path + "/" + name, depth + 1))
  weights = [rng.lognormvariate(0, 1.2) for _ in dirs]
  plan = [["COPYING", "md", 0, 0], ["MAINTAINERS", "md", 0, 0], ["Makefile", "mk", 0, 0],
           ["README", "md", 0, 0], [".gitignore", "sh", 0, 0]]
  for d in rng.choices(range(len(dirs)), weights, k=files - len(plan)):
    ext, fam, _ = rng.choices(LARGE_KINDS, [k[2] for k in LARGE_KINDS])[0]
    name = rng.choice(["Makefile", "Kconfig"]) if fam == "mk" else ident(rng).replace("_", "-") + ext
    plan.append([dirs[d] + "/" + unique(name, taken[dirs[d]]), fam, 0, 0])
  sizes = [rng.lognormvariate(0, 1.3) for _ in plan]
  scale = total_bytes / sum(sizes)
  for s, z in zip(plan, sizes):
    s[2] = max(64, int(z * scale))
  for i in rng.choices(range(len(plan)), [s[2] for s in plan], k=annotations):
    plan[i][3] += 1
  return [tuple(s) for s in plan]


_chunks = {}


def chunks(family):
  """A pool of code blocks, the same in every worker."""
  if family not in _chunks:
    rng = random.Random("%d:chunks:%s" % (SEED, family))
    pool = []
    for _ in range(400):
      text = source_file(rng, family, rng.randint(10, 60), 0).decode("utf-8")
      text = text.replace("\r\n", "\n")
      # Blocks are glued end to end; each must end its own last line.
      pool.append(text if text.endswith("\n") else text + "\n")
    _chunks[family] = pool
  return _chunks[family]


def write_large(job):
  root, index, (path, family, size, todos) = job
  rng = random.Random("%d:file:%d" % (SEED, index))
  pool = chunks(family)
  parts, n = [], 0
  while n < size:
    c = rng.choice(pool)
    parts.append(c)
    n += len(c)
  lines = "".join(parts).split("\n")
  _, prefixes, suffixes = LANGS[family]
  for _ in range(todos):
    prefix = rng.choice(prefixes)
    lines.insert(rng.randrange(len(lines)), annotation(rng, prefix, suffixes.get(prefix, "")))
  data = "\n".join(lines).encode("utf-8")
  with open(os.path.join(root, path), "wb") as f:
    f.write(data)
  return len(data)


# ------------------------------------------------------------ kernel tarball

INJECT_STYLES = {
    ".c": ("/* ", " */"), ".h": ("/* ", " */"), ".S": ("/* ", " */"),
    ".dts": ("// ", ""), ".dtsi": ("// ", ""), ".rs": ("// ", ""),
    ".py": ("# ", ""), ".sh": ("# ", ""), ".pl": ("# ", ""),
    ".yaml": ("# ", ""), ".rst": (".. ", ""), ".txt": ("", ""),
    "Makefile": ("# ", ""), "Kconfig": ("# ", ""), "Kbuild": ("# ", ""),
}


def inject_style(path):
  base = os.path.basename(path)
  for key in ("Makefile", "Kconfig", "Kbuild"):
    if base.startswith(key):
      return INJECT_STYLES[key]
  return INJECT_STYLES.get(os.path.splitext(base)[1])


def eligible_linux(root):
  """Text files that can take an annotation and still count once: no NUL
  byte, no line of 65,536 bytes or more, not a symlink or the target of one."""
  targets = set()
  candidates = []
  for dirpath, dirnames, filenames in os.walk(root):
    dirnames.sort()
    for name in sorted(filenames) + dirnames:
      full = os.path.join(dirpath, name)
      if os.path.islink(full):
        targets.add(os.path.realpath(full))
  for dirpath, dirnames, filenames in os.walk(root):
    dirnames.sort()
    for name in sorted(filenames):
      full = os.path.join(dirpath, name)
      if os.path.islink(full) or inject_style(full) is None:
        continue
      if os.path.realpath(full) in targets:
        continue
      candidates.append(os.path.relpath(full, root))
  return candidates


def inject_one(job):
  root, index, (path, count) = job
  rng = random.Random("%d:inject:%d" % (SEED, index))
  full = os.path.join(root, path)
  with open(full, "rb") as f:
    data = f.read()
  if b"\0" in data or not data:
    return 0
  lines = data.split(b"\n")
  if max(len(l) for l in lines) >= 65535:
    return 0
  try:
    data.decode("utf-8")
  except UnicodeDecodeError:
    return 0
  crlf = data.count(b"\r\n") * 2 > data.count(b"\n")
  prefix, suffix = inject_style(path)
  # Never split the last line if the file has no final line feed.
  slots = max(1, len(lines) - 1)
  for _ in range(count):
    at = rng.randrange(slots)
    nxt = lines[at] if at < len(lines) else b""
    indent = nxt[:len(nxt) - len(nxt.lstrip(b" \t"))]
    text = indent + annotation(rng, prefix, suffix).encode("utf-8")
    lines.insert(at, text + (b"\r" if crlf else b""))
  with open(full, "wb") as f:
    f.write(b"\n".join(lines))
  return count


# ------------------------------------------------------------------- flat

FLAT_FAMILIES = [f for f, _ in FAMILY_WEIGHTS]
FLAT_WEIGHTS = [w for _, w in FAMILY_WEIGHTS]


def write_flat(job):
  root, index, files, dirs, annotations = job
  rng = random.Random("%d:flat:%d" % (SEED, index))
  family = rng.choices(FLAT_FAMILIES, FLAT_WEIGHTS)[0]
  sh = SHAPES["small"]
  lines = min(sh["high"], max(sh["low"], int(rng.lognormvariate(sh["mu"], sh["sigma"]))))
  # The annotations spread evenly, the first files taking what is left over.
  todos = annotations // files + (1 if index < annotations % files else 0)
  data = source_file(rng, family, lines, todos)
  name = "f%07d%s" % (index, LANGS[family][0][0] or ".mk")
  if dirs > 1:
    name = os.path.join("d%04d" % (index // -(-files // dirs)), name)
  with open(os.path.join(root, name), "wb") as f:
    f.write(data)
  return len(data)


def build_flat(out, args):
  if args.files < 1 or not 1 <= args.dirs <= min(args.files, 10000):
    raise SystemExit("gen_corpus: flat takes 1 to min(files, 10000) dirs")
  per = -(-args.files // args.dirs)
  if args.dirs > 1:
    for d in range(-(-args.files // per)):
      os.mkdir(os.path.join(out, "d%04d" % d))
  sizes = pool_map(write_flat, [(out, i, args.files, args.dirs, args.annotations)
                                for i in range(args.files)])
  return {"files": args.files, "bytes": sum(sizes), "annotations": args.annotations,
          "dirs": args.dirs}


# ------------------------------------------------------------------ chain

CHAIN_NOTE_EVERY = 1000


def build_chain(out, args):
  """Makes the chain relative to the level above: its paths outgrow PATH_MAX."""
  rng = random.Random("%d:chain" % SEED)
  files = sizes = 0
  fd = os.open(out, os.O_RDONLY | os.O_DIRECTORY)
  try:
    for level in range(1, args.depth + 1):
      os.mkdir("d", dir_fd=fd)
      below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
      os.close(fd)
      fd = below
      if level % CHAIN_NOTE_EVERY == 0:
        data = (annotation(rng, "// ", "") + "\n").encode("utf-8")
        f = os.open("level.c", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=fd)
        os.write(f, data)
        os.close(f)
        files += 1
        sizes += len(data)
  finally:
    os.close(fd)
  return {"files": files, "bytes": sizes, "annotations": files, "depth": args.depth}


def remove_tree(path):
  """Removes a tree of any depth, which a recursive removal in Python is not."""
  subprocess.run(["rm", "-rf", "--", path], check=True)


# ------------------------------------------------------------------- driver


def pool_map(fn, jobs):
  with multiprocessing.Pool() as pool:
    return pool.map(fn, jobs, chunksize=256)


def build_synthetic(out, args):
  plan = layout_synthetic(args.files, args.annotations, args.kind)
  made = set()
  for path, *_ in plan:
    d = os.path.dirname(path)
    if d not in made:
      os.makedirs(os.path.join(out, d), exist_ok=True)
      made.add(d)
  sizes = pool_map(write_synthetic, [(out, i, args.kind, s) for i, s in enumerate(plan)])
  return {"files": len(plan), "bytes": sum(sizes),
          "annotations": sum(s[3] for s in plan)}


def build_large(out, args):
  plan = layout_large(args.files, args.bytes, args.annotations)
  for path, *_ in plan:
    os.makedirs(os.path.join(out, os.path.dirname(path)), exist_ok=True)
  sizes = pool_map(write_large, [(out, i, s) for i, s in enumerate(plan)])
  return {"files": len(plan), "bytes": sum(sizes),
          "annotations": sum(s[3] for s in plan)}


def build_linux(out, args):
  os.makedirs(out)
  subprocess.run(["tar", "-xJf", args.tarball, "-C", out, "--strip-components=1"],
                 check=True)
  candidates = eligible_linux(out)
  rng = random.Random("%d:linux" % SEED)
  counts = {}
  for i in rng.choices(range(len(candidates)), k=args.annotations):
    counts[i] = counts.get(i, 0) + 1
  jobs = [(out, i, (candidates[i], c)) for i, c in sorted(counts.items())]
  injected = sum(pool_map(inject_one, jobs))
  files = sizes = 0
  for dirpath, _, filenames in os.walk(out):
    for name in filenames:
      full = os.path.join(dirpath, name)
      if not os.path.islink(full):
        files += 1
        sizes += os.path.getsize(full)
  # Files that turned out unfit keep their text, so fewer may be injected
  # than asked for; the manifest holds what was written.
  # Lines of the tarball's own that match are not counted here.
  return {"files": files, "bytes": sizes, "annotations": injected}


def key_for(args):
  h = hashlib.sha256()
  with open(__file__, "rb") as f:
    h.update(f.read())
  h.update(repr(sorted((k, v) for k, v in vars(args).items()
                       if k not in ("cache", "out"))).encode())
  if args.kind == "linux":
    st = os.stat(args.tarball)
    h.update(b"%d:%d" % (st.st_size, int(st.st_mtime)))
  return h.hexdigest()[:12]


def main():
  parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
  parser.add_argument("kind", choices=["synthetic", "small", "large", "linux", "chain", "flat"])
  where = parser.add_mutually_exclusive_group(required=True)
  where.add_argument("--cache", help="cache directory; the tree goes below it")
  where.add_argument("--out", help="exact output directory (must not exist)")
  parser.add_argument("--files", type=int)
  parser.add_argument("--bytes", type=int)
  parser.add_argument("--annotations", type=int)
  parser.add_argument("--tarball", default="/usr/src/linux-source-6.1.tar.xz")
  parser.add_argument("--depth", type=int, help="chain: the levels of the chain")
  parser.add_argument("--dirs", type=int, help="flat: the directories the files are spread over")
  args = parser.parse_args()
  defaults = {"synthetic": (200_000, None, 1_000_000, None, None),
              "small": (200_000, None, 1_000_000, None, None),
              "large": (80_000, 1_300_000_000, 50_000, None, None),
              "linux": (None, None, 50_000, None, None),
              "chain": (None, None, None, 20_000, None),
              "flat": (1_000_000, None, 5_000_000, None, 1)}[args.kind]
  for name, value in zip(("files", "bytes", "annotations", "depth", "dirs"), defaults):
    if getattr(args, name) is None:
      setattr(args, name, value)
  kind = {"chain": "chain%s" % args.depth, "flat": "flat%s" % args.dirs}.get(args.kind, args.kind)

  if args.cache:
    out = os.path.join(os.path.abspath(args.cache), "%s-%s" % (kind, key_for(args)))
    if os.path.exists(out + ".json") and os.path.isdir(out):
      print(out)
      return 0
    os.makedirs(args.cache, exist_ok=True)
    for old in os.listdir(args.cache):
      if old.startswith(kind + "-"):
        victim = os.path.join(args.cache, old)
        print("gen_corpus: removing stale %s" % victim, file=sys.stderr)
        if os.path.isdir(victim) and not os.path.islink(victim):
          remove_tree(victim)
        else:
          os.remove(victim)
  else:
    out = os.path.abspath(args.out)
    if os.path.exists(out):
      print("gen_corpus: %s exists" % out, file=sys.stderr)
      return 2

  # Build beside the target and rename, so a tree that exists is complete.
  tmp = out + ".partial"
  if os.path.exists(tmp):
    remove_tree(tmp)
  print("gen_corpus: building %s corpus in %s" % (args.kind, out), file=sys.stderr)
  build = {"synthetic": build_synthetic, "small": build_synthetic, "large": build_large,
           "linux": build_linux, "chain": build_chain, "flat": build_flat}[args.kind]
  if args.kind != "linux":
    os.makedirs(tmp)
  manifest = build(tmp, args)
  manifest["kind"] = args.kind
  os.rename(tmp, out)
  with open(out + ".json", "w") as f:
    json.dump(manifest, f, indent=1)
    f.write("\n")
  print(out)
  return 0


if __name__ == "__main__":
  sys.exit(main())
