#!/usr/bin/env python3
"""Mutation run over the plug-in's own sources.

Each mutant changes one token (or one statement) of one file, outside comments, strings,
character literals, preprocessor lines and macro arguments. Every mutant is built in a worker's
own copy of the tree from an incremental build and must make a test fail: the plug-in's test
programs (stopping at the first failure), then the scenarios. A mutant that does not compile is
counted apart ("stillborn"), as is one that runs past the time limit.

    mutate.py [--jobs N] [--timeout S] [--smoke] [--list] [--only FILE[:LINE]] [FILE...]

Prints one line per surviving mutant and a summary. Mutants that cannot change what the plug-in
does are listed in equivalent.txt beside this script, each with its reason; they are counted
apart, and a listed mutant that a test kills fails the run (the list must stay true).
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PLUGIN = "services/plugins/hallix"
EQUIVALENT = os.path.join(HERE, "equivalent.txt")
SMOKE_FILE = PLUGIN + "/hallixLog.cpp"
SMOKE_SAMPLE = 12
# Build jobs of one mutant's build: 1 while every processor has a worker of its own.
MAKE_JOBS = 1
# The processors this process may run on (a CI runner's share, not the machine's).
CPUS = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 2)

# ---------------------------------------------------------------------------------------------
# Tokens

TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<char>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])+')
  | (?P<number>0[xX][0-9a-fA-F']+[uUlL]*|\d[\d']*(?:\.\d+)?(?:[eE][+-]?\d+)?[uUlLfF]*)
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<op>->\*?|\+\+|--|<<=|>>=|<=>|<<|>>|<=|>=|==|!=|&&|\|\||::|\.\.\.|[-+*/%&|^!=<>]=|[-+*/%&|^~!=<>?:;,.(){}\[\]#])
""", re.VERBOSE | re.DOTALL)


class Token:
    __slots__ = ("kind", "text", "start", "end", "line")

    def __init__(self, kind, text, start, end, line):
        self.kind, self.text, self.start, self.end, self.line = kind, text, start, end, line


def tokenize(source):
    """Code tokens only: comments, spaces and preprocessor lines are dropped."""
    tokens = []
    pos, line, at_line_start = 0, 1, True
    while pos < len(source):
        if at_line_start:
            m = re.match(r"[ \t]*#", source[pos:pos + 200])
            if m:
                # A preprocessor line, with its continuations.
                end = pos
                while True:
                    nl = source.find("\n", end)
                    if nl < 0:
                        end = len(source)
                        break
                    if source[nl - 1] == "\\":
                        end = nl + 1
                        continue
                    end = nl
                    break
                line += source.count("\n", pos, end)
                pos = end
                continue
        m = TOKEN.match(source, pos)
        if not m:
            raise ValueError("cannot read the source at line %d" % line)
        kind = m.lastgroup if m.lastgroup != "delim" else "string"
        text = m.group(0)
        if kind not in ("space", "comment"):
            tokens.append(Token(kind, text, pos, m.end(), line))
        newlines = text.count("\n")
        line += newlines
        if kind == "space":
            at_line_start = at_line_start or newlines > 0
        elif kind != "comment":
            at_line_start = False
        pos = m.end()
    return tokens


def macro_argument_spans(tokens):
    """Index ranges of the arguments of macro calls (an upper-case name followed by '(')."""
    spans = []
    for i, tok in enumerate(tokens):
        if tok.kind == "ident" and re.fullmatch(r"[A-Z][A-Z0-9_]+", tok.text) and \
                i + 1 < len(tokens) and tokens[i + 1].text == "(":
            close = matching(tokens, i + 1)
            if close is not None:
                spans.append((i + 1, close))
    return spans


def matching(tokens, open_index):
    pairs = {"(": ")", "[": "]", "{": "}"}
    opener = tokens[open_index].text
    closer = pairs[opener]
    depth = 0
    for j in range(open_index, len(tokens)):
        if tokens[j].text == opener:
            depth += 1
        elif tokens[j].text == closer:
            depth -= 1
            if depth == 0:
                return j
    return None

# ---------------------------------------------------------------------------------------------
# Mutants


class Mutant:
    __slots__ = ("file", "line", "start", "end", "replacement", "what", "key")

    def __init__(self, file, line, start, end, replacement, what):
        self.file, self.line, self.start, self.end = file, line, start, end
        self.replacement, self.what = replacement, what
        self.key = None

    def apply(self, source):
        return source[:self.start] + self.replacement + source[self.end:]


SWAPS = {
    "==": ["!="], "!=": ["=="],
    "<": ["<="], "<=": ["<"], ">": [">="], ">=": [">"],
    "&&": ["||"], "||": ["&&"],
}
RETURN_SWAPS = {"TRUE": "FALSE", "FALSE": "TRUE", "true": "false", "false": "true", "0": "1", "1": "0",
                "ERROR_SUCCESS": "ERROR_GEN_FAILURE", "MI_RESULT_OK": "MI_RESULT_FAILED"}
TEMPLATE_OPENERS = {"static_cast", "reinterpret_cast", "const_cast", "dynamic_cast", "vector", "string", "lock_guard",
                    "unique_lock", "atomic"}
DECLARATION_WORDS = {"static", "const", "unsigned", "signed", "int", "long", "short", "char", "bool", "void",
                     "double", "float", "struct", "enum", "auto", "size_t", "gsize", "gboolean", "gchar", "guint",
                     "gint", "gint64", "guint64", "gpointer", "typedef", "using", "return", "break", "continue",
                     "goto", "case", "default", "else", "do", "if", "for", "while", "switch"}


def in_spans(index, spans):
    return any(a <= index <= b for a, b in spans)


def function_bodies(tokens):
    """Index ranges of top-level brace blocks that follow a ')' (function bodies)."""
    bodies = []
    depth = 0
    for i, tok in enumerate(tokens):
        if tok.text == "{":
            if depth == 0 and i > 0 and tokens[i - 1].text in (")", "const"):
                close = matching(tokens, i)
                if close is not None:
                    bodies.append((i, close))
            depth += 1
        elif tok.text == "}":
            depth -= 1
    return bodies


def statements(tokens, body):
    """(first, last) index of each expression statement in a body: after ; { } or ) of a
    control head, up to its ';' at bracket depth 0."""
    a, b = body
    result = []
    parens = [0] * (b + 1)   # brackets open at each token, counted from the body's start
    depth = 0
    for k in range(a, b + 1):
        parens[k] = depth
        if tokens[k].text in ("(", "["):
            depth += 1
        elif tokens[k].text in (")", "]"):
            depth -= 1
    i = a + 1
    while i < b:
        start = i
        if parens[start] != 0:
            i += 1
            continue
        prev = tokens[start - 1].text
        if prev not in (";", "{", "}") and not (prev == ")" and control_head_close(tokens, start - 1)) and \
                prev != "else":
            i += 1
            continue
        tok = tokens[start]
        if tok.kind != "ident" and tok.text not in ("*", "++", "--", "("):
            i += 1
            continue
        if tok.text in DECLARATION_WORDS:
            i += 1
            continue
        # Find the end at depth 0; give up at a brace (a block, a lambda, an initializer).
        depth, j, ok = 0, start, True
        while j < b:
            t = tokens[j].text
            if t in ("(", "["):
                depth += 1
            elif t in (")", "]"):
                depth -= 1
                if depth < 0:
                    ok = False
                    break
            elif t in ("{", "}"):
                ok = False
                break
            elif t == ";" and depth == 0:
                break
            j += 1
        if ok and j < b and j > start:
            # A declaration starts with two names in a row (a type and a variable) or a name and '*'.
            second = tokens[start + 1]
            declaration = tok.kind == "ident" and (second.kind == "ident" or
                                                   (second.text == "*" and start + 2 <= j and
                                                    tokens[start + 2].kind == "ident" and
                                                    tokens[start + 3].text in ("=", ";", "[")))
            if tok.kind == "ident" and second.text == "::":
                declaration = True
            if not declaration:
                result.append((start, j))
        i += 1
    return result


def control_head_close(tokens, close_index):
    """True when the ')' at close_index ends the head of an if, for, while or switch."""
    depth = 0
    for k in range(close_index, -1, -1):
        t = tokens[k].text
        if t == ")":
            depth += 1
        elif t == "(":
            depth -= 1
            if depth == 0:
                return k > 0 and tokens[k - 1].text in ("if", "for", "while", "switch")
    return False


def initializer_spans(tokens):
    """Index ranges of brace initializer lists (`= { ... }`): a table's data, not code."""
    spans = []
    for i, tok in enumerate(tokens):
        if tok.text == "{" and i > 0 and tokens[i - 1].text == "=":
            close = matching(tokens, i)
            if close is not None:
                spans.append((i, close))
    return spans


# Statements whose removal cannot change behaviour on any ABI the plug-in is built for.
NO_EFFECT_CALLS = {"va_end"}


def mutants_of(path, rel):
    with open(path, encoding="utf-8") as f:
        source = f.read()
    tokens = tokenize(source)
    macro_spans = macro_argument_spans(tokens)
    table_spans = initializer_spans(tokens)
    bodies = function_bodies(tokens)
    found = []

    def add(tok_first, tok_last, replacement, what):
        if any(in_spans(k, macro_spans) for k in (tok_first, tok_last)):
            return
        if tok_first == tok_last and in_spans(tok_first, table_spans):
            return
        if not any(a < tok_first and tok_last < b for a, b in bodies):
            return   # declarations, initializers of tables: not code that runs
        found.append(Mutant(rel, tokens[tok_first].line, tokens[tok_first].start, tokens[tok_last].end,
                            replacement, what))

    for i, tok in enumerate(tokens):
        prev = tokens[i - 1] if i > 0 else None
        nxt = tokens[i + 1] if i + 1 < len(tokens) else None
        if tok.kind == "op" and tok.text in SWAPS:
            if tok.text in ("<", ">") and prev is not None and prev.text in TEMPLATE_OPENERS:
                continue
            if tok.text == ">" and template_close(tokens, i):
                continue
            for other in SWAPS[tok.text]:
                add(i, i, other, "%s -> %s" % (tok.text, other))
        elif tok.text in ("if", "while") and nxt is not None and nxt.text == "(":
            close = matching(tokens, i + 1)
            if close is not None and close > i + 2:
                inner = source[tokens[i + 2].start:tokens[close - 1].end]
                add(i + 2, close - 1, "!(" + inner + ")", "%s condition negated" % tok.text)
        elif tok.text == "return" and nxt is not None and nxt.text != ";":
            end = i + 1
            while end < len(tokens) and tokens[end].text != ";":
                end += 1
            value = source[tokens[i + 1].start:tokens[end - 1].end]
            if value in RETURN_SWAPS:
                add(i + 1, end - 1, RETURN_SWAPS[value], "return %s -> %s" % (value, RETURN_SWAPS[value]))
            elif re.fullmatch(r"ERROR_\w+|CR_\w+|MI_RESULT_\w+", value):
                add(i + 1, end - 1, "ERROR_SUCCESS" if value.startswith("ERROR_") else "0",
                    "return %s -> success" % value)
        elif tok.kind == "number" and re.fullmatch(r"\d+[uUlL]*|0[xX][0-9a-fA-F]+[uUlL]*", tok.text):
            if in_array_declarator(tokens, i):
                continue   # an array's size in a declaration
            digits = re.match(r"0[xX][0-9a-fA-F]+|\d+", tok.text).group(0)
            value = int(digits, 0)
            suffix = tok.text[len(digits):]
            add(i, i, str(value + 1) + suffix, "%s -> %d" % (tok.text, value + 1))
            if value > 0:
                add(i, i, str(value - 1) + suffix, "%s -> %d" % (tok.text, value - 1))

    for body in bodies:
        for first, last in statements(tokens, body):
            if tokens[first].text in NO_EFFECT_CALLS:
                continue
            text = source[tokens[first].start:tokens[last].end]
            short = " ".join(text.split())
            if len(short) > 60:
                short = short[:57] + "..."
            add(first, last, ";", "statement removed: %s" % short)
            # An assignment from a call: the call's result replaced.
            if last - first >= 4 and tokens[first + 1].text == "=" and tokens[first + 2].kind == "ident" and \
                    tokens[first + 3].text == "(" and matching(tokens, first + 3) == last - 1:
                lhs = source[tokens[first].start:tokens[first].end]
                # Zero of the variable's own type, so that an enum result compiles too.
                add(first, last, "%s = decltype(%s)();" % (lhs, lhs), "result of %s replaced by 0" % tokens[first + 2].text)

    # Keys: the file, the line's text and the change, numbered within the line.
    lines = source.split("\n")
    seen = {}
    for m in found:
        base = "%s | %s | %s" % (m.file, lines[m.line - 1].strip(), m.what)
        seen[base] = seen.get(base, 0) + 1
        m.key = base if seen[base] == 1 else "%s #%d" % (base, seen[base])
    return source, found


def in_array_declarator(tokens, index):
    """A token inside the brackets of `type name[...]`: an array's size, not code that runs."""
    depth = 0
    for k in range(index - 1, max(index - 40, -1), -1):
        t = tokens[k].text
        if t == "]":
            depth += 1
        elif t == "[":
            if depth == 0:
                return k >= 2 and tokens[k - 1].kind == "ident" and tokens[k - 2].kind == "ident" and \
                    tokens[k - 2].text not in ("return", "case", "else", "do")
            depth -= 1
        elif t in (";", "{", "}"):
            return False
    return False


def template_close(tokens, index):
    """A '>' that closes a template argument list opened just before it on the same line."""
    for k in range(index - 1, max(index - 8, -1), -1):
        if tokens[k].text == "<":
            return k > 0 and tokens[k - 1].text in TEMPLATE_OPENERS
        if tokens[k].text in (";", "{", "}", "(", ")"):
            return False
    return False

# ---------------------------------------------------------------------------------------------
# Running


def run(cmd, cwd=None, timeout=None, env=None):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
                          env=env, text=True, errors="replace")


class Worker:
    """A copy of the tree with its own incremental build."""

    def __init__(self, base, index, build_type):
        self.dir = os.path.join(base, "w%d" % index)
        self.src = os.path.join(self.dir, "src")
        self.build = os.path.join(self.dir, "build")
        self.build_type = build_type
        # json-glib is built once for every worker, outside the copies: each copy is made the
        # snapshot again before it builds, which would take away a json-glib built inside it.
        self.jsonglib = os.path.join(base, "json-glib")

    def configure(self, env, snapshot):
        os.makedirs(self.dir, exist_ok=True)
        copy_tree(snapshot, self.src)
        cfg = run(["cmake", "-S", self.src, "-B", self.build, "-DCMAKE_BUILD_TYPE=" + self.build_type,
                   "-DHALLIX_SANITIZE=ON", "-DHALLIX_BENCH=OFF", "-DHALLIX_JSONGLIB_PREFIX=" + self.jsonglib,
                   "-DCMAKE_C_COMPILER_LAUNCHER=ccache",
                   "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"], env=env)
        if cfg.returncode != 0:
            raise RuntimeError("configure failed in %s:\n%s" % (self.build, cfg.stdout[-3000:]))

    def prepare(self, env, snapshot, jobs=2):
        if not os.path.exists(os.path.join(self.build, "CMakeCache.txt")):
            self.configure(env, snapshot)
        built = self.make(env, jobs=jobs, timeout=3600)
        if built.returncode != 0:
            raise RuntimeError("build failed in %s:\n%s" % (self.build, built.stdout[-3000:]))

    def make(self, env, jobs=1, timeout=None):
        return run(["cmake", "--build", self.build, "-j", str(jobs), "--target"] + TARGETS, env=env,
                   timeout=timeout)

    def test_programs(self):
        return [os.path.join(self.build, p) for p in TEST_PROGRAMS if os.path.exists(os.path.join(self.build, p))]


TARGETS = ["hallix_tests", "hallix", "hallix-sim"]
OPTIONAL_TARGETS = ["hallix_race_tests", "contract_plugin_tests"]
TEST_PROGRAMS = ["services/plugins/hallix/hallix_tests", "services/plugins/hallix/hallix_race_tests",
                 "contract/contract_plugin_tests"]


def copy_tree(source, target):
    """Makes target the same tree as source; files that did not change keep their times, so the
    build stays incremental. Files that are not in source go."""
    for folder, dirs, files in os.walk(target):
        rel = os.path.relpath(folder, target)
        for name in files:
            if not os.path.exists(os.path.join(source, rel, name)):
                os.remove(os.path.join(folder, name))
    for folder, dirs, files in os.walk(source):
        rel = os.path.relpath(folder, source)
        os.makedirs(os.path.join(target, rel), exist_ok=True)
        for name in files:
            a, b = os.path.join(folder, name), os.path.join(target, rel, name)
            with open(a, "rb") as f:
                data = f.read()
            if os.path.exists(b):
                with open(b, "rb") as f:
                    if f.read() == data:
                        continue
            with open(b, "wb") as f:
                f.write(data)
            shutil.copymode(a, b)


def snapshot_of(revision, work):
    """The tree at `revision` (default HEAD), never a half-edited working tree."""
    snapshot = os.path.join(work, "snapshot")
    shutil.rmtree(snapshot, ignore_errors=True)
    os.makedirs(snapshot)
    archive = subprocess.Popen(["git", "-C", ROOT, "archive", revision], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", snapshot], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        sys.exit("git archive %s failed" % revision)
    return snapshot


def existing_targets(build):
    help_out = run(["cmake", "--build", build, "--target", "help"]).stdout
    names = set(re.findall(r"^\.\.\. (\S+)", help_out, re.M))
    return [t for t in OPTIONAL_TARGETS if t in names]


# Tests that fail on the tree as it is: left out of every mutant's run, else each mutant that
# reaches them would count as killed.
BASELINE_FAILED_TESTS = []       # gtest names, Suite.Test
BASELINE_FAILED_SCENARIOS = []   # ctest names


def gtest_args():
    if not BASELINE_FAILED_TESTS:
        return []
    return ["--gtest_filter=-" + ":".join(BASELINE_FAILED_TESTS)]


def scenario_args():
    args = ["-R", r"^scenario\."]
    if BASELINE_FAILED_SCENARIOS:
        args += ["-E", "^(" + "|".join(re.escape(n) for n in BASELINE_FAILED_SCENARIOS) + ")$"]
    return args


def baseline(worker, env):
    """Runs every test once on the unmutated tree and records those that fail."""
    for program in worker.test_programs():
        r = run([program, "--gtest_brief=1"], cwd=worker.build, env=env, timeout=1800)
        if r.returncode != 0:
            failed = re.findall(r"^\[  FAILED  \] ([\w/.]+)", r.stdout, re.M)
            if not failed:
                sys.exit("baseline: %s fails outside any test:\n%s" % (program, r.stdout[-3000:]))
            BASELINE_FAILED_TESTS.extend(sorted(set(failed)))
    r = run(["ctest", "--test-dir", worker.build, "-j", str(CPUS), "--timeout", "120"] + scenario_args(),
            env=env, timeout=1800)
    if r.returncode != 0:
        BASELINE_FAILED_SCENARIOS.extend(sorted(set(re.findall(r"\d+ - (scenario\.\S+) \(", r.stdout))))
    for name in BASELINE_FAILED_TESTS + BASELINE_FAILED_SCENARIOS:
        print("BASELINE FAILS %s (left out of the run)" % name, flush=True)


def judge(worker, mutant, original, env, timeout):
    """'killed', 'survived', 'timeout' or 'stillborn', and a detail."""
    path = os.path.join(worker.src, mutant.file)
    with open(path, "w", encoding="utf-8") as f:
        f.write(mutant.apply(original))
    deadline = time.monotonic() + timeout
    try:
        built = worker.make(env, jobs=MAKE_JOBS, timeout=max(1, deadline - time.monotonic()))
        if built.returncode != 0:
            return "stillborn", ""
        for program in worker.test_programs():
            left = deadline - time.monotonic()
            if left <= 0:
                return "timeout", ""
            r = run([program, "--gtest_fail_fast", "--gtest_brief=1"] + gtest_args(), cwd=worker.build, timeout=left,
                    env=env)
            if r.returncode != 0:
                failed = re.findall(r"\[  FAILED  \] (\S+)", r.stdout)
                return "killed", (failed[0] if failed else os.path.basename(program))
        left = deadline - time.monotonic()
        if left <= 0:
            return "timeout", ""
        r = run(["ctest", "--test-dir", worker.build, "--stop-on-failure", "-j", "2", "--timeout", "60"] +
                scenario_args(), timeout=left, env=env)
        if r.returncode != 0:
            failed = re.findall(r"\*\*\*Failed\s+\S*\s*(scenario\.\S+)|(scenario\.\S+)\s+\.+\*\*\*", r.stdout)
            name = next((a or b for a, b in failed), "a scenario")
            return "killed", name
        return "survived", ""
    except subprocess.TimeoutExpired:
        return "timeout", ""
    finally:
        with open(path, "w", encoding="utf-8") as f:
            f.write(original)


def read_equivalent():
    listed = {}
    if not os.path.exists(EQUIVALENT):
        return listed
    with open(EQUIVALENT, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            parts = line.rsplit(" || ", 1)   # a key may hold "||" itself
            if len(parts) != 2 or not parts[1].strip():
                sys.exit("%s:%d: expected 'KEY || reason'" % (EQUIVALENT, n))
            listed[parts[0].strip()] = parts[1].strip()
    return listed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="*", help="plug-in sources (default: every %s/*.cpp)" % PLUGIN)
    parser.add_argument("--jobs", type=int, default=CPUS)
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds per mutant")
    parser.add_argument("--smoke", action="store_true",
                        help="only %s, %d of its mutants, for CI" % (SMOKE_FILE, SMOKE_SAMPLE))
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("--only", help="FILE[:LINE]: only the mutants there")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "mutate"), help="workers' folder")
    parser.add_argument("--build-type", default="Debug")
    parser.add_argument("--revision", default="HEAD", help="the committed tree to mutate")
    parser.add_argument("--sample", type=int, default=0, help="only N mutants, spread evenly")
    parser.add_argument("--verbose", action="store_true", help="also print each killed mutant and its first failing test")
    args = parser.parse_args()

    if args.smoke:
        # One worker building each mutant with every processor: a second worker's first build
        # costs more than the few mutants it would take.
        global MAKE_JOBS
        files = [SMOKE_FILE]
        args.sample = args.sample or SMOKE_SAMPLE
        args.jobs, MAKE_JOBS = 1, CPUS
    elif args.files:
        files = [os.path.relpath(os.path.abspath(f), ROOT) for f in args.files]
    else:
        files = sorted(PLUGIN + "/" + f for f in os.listdir(os.path.join(ROOT, PLUGIN)) if f.endswith(".cpp"))

    work = os.path.abspath(args.work)
    snapshot = snapshot_of(args.revision, work)
    originals, mutants = {}, []
    for rel in files:
        originals[rel], found = mutants_of(os.path.join(snapshot, rel), rel)
        mutants.extend(found)
    if args.only:
        file, _, line = args.only.partition(":")
        mutants = [m for m in mutants if m.file.endswith(file) and (not line or m.line == int(line))]
    if args.sample:
        step = max(1, len(mutants) // args.sample)
        mutants = mutants[::step][:args.sample]
    equivalent = read_equivalent()

    if args.list:
        for m in mutants:
            print("%s:%d: %s%s" % (m.file, m.line, m.what, "  [equivalent]" if m.key in equivalent else ""))
        print("%d mutants" % len(mutants))
        return 0

    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "halt_on_error=1:abort_on_error=1:detect_leaks=1")
    env.setdefault("UBSAN_OPTIONS", "halt_on_error=1")
    env["G_SLICE"] = "always-malloc"   # else GLib's slab allocator hides a leaked GArray from LeakSanitizer
    env["CCACHE_BASEDIR"] = work
    env["CCACHE_NOHASHDIR"] = "1"
    env.setdefault("CCACHE_DIR", os.path.join(work, "ccache"))

    jobs = max(1, min(args.jobs, len(mutants)))
    workers = [Worker(work, k, args.build_type) for k in range(jobs)]
    started = time.monotonic()
    print("mutation run: %d mutants in %d files, %d workers" % (len(mutants), len(files), jobs), flush=True)
    workers[0].configure(env, snapshot)
    TARGETS.extend(existing_targets(workers[0].build))
    for w in workers:
        copy_tree(snapshot, w.src)
    workers[0].prepare(env, snapshot, jobs=CPUS)   # fills the compiler cache the others then hit
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(lambda w: w.prepare(env, snapshot), workers[1:]))
    baseline(workers[0], env)
    print("workers ready in %.0f s" % (time.monotonic() - started), flush=True)

    free = list(workers)
    lock = threading.Lock()
    results = {}

    def one(mutant):
        with lock:
            worker = free.pop()
        try:
            results[mutant.key] = judge(worker, mutant, originals[mutant.file], env, args.timeout)
        finally:
            with lock:
                free.append(worker)
        outcome, detail = results[mutant.key]
        if args.verbose and outcome != "survived":
            print("%s %s:%d: %s (%s)" % (outcome.upper(), mutant.file, mutant.line, mutant.what, detail), flush=True)
        if outcome == "survived" and mutant.key not in equivalent:
            print("SURVIVED %s:%d: %s" % (mutant.file, mutant.line, mutant.what), flush=True)
        elif outcome != "survived" and mutant.key in equivalent:
            print("LISTED BUT %s %s:%d: %s (%s)" % (outcome.upper(), mutant.file, mutant.line, mutant.what, detail),
                  flush=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(one, mutants))

    counts = {"killed": 0, "survived": 0, "timeout": 0, "stillborn": 0, "equivalent": 0}
    wrongly_listed = 0
    for m in mutants:
        outcome, _ = results[m.key]
        if m.key in equivalent:
            if outcome == "survived":
                counts["equivalent"] += 1
            else:
                wrongly_listed += 1
                counts[outcome] += 1
        else:
            counts[outcome] += 1
    # Only a run over every mutant of its files can tell that a listed key matches none.
    whole = not args.only and not args.sample
    stale = [k for k in equivalent if whole and k not in results and any(k.startswith(f + " ") for f in files)]
    for key in stale:
        print("LISTED BUT NOT FOUND %s" % key)
    print("mutants %d: killed %d, survived %d, timed out %d, equivalent %d, stillborn %d (%.0f s)" %
          (len(mutants), counts["killed"], counts["survived"], counts["timeout"], counts["equivalent"],
           counts["stillborn"], time.monotonic() - started))
    if BASELINE_FAILED_TESTS or BASELINE_FAILED_SCENARIOS:
        print("%d test(s) failed on the unmutated tree and were left out" %
              (len(BASELINE_FAILED_TESTS) + len(BASELINE_FAILED_SCENARIOS)))
    if wrongly_listed or stale:
        print("equivalent.txt lists %d mutant(s) that a test kills or that no longer exist" %
              (wrongly_listed + len(stale)))
        return 2
    return 1 if counts["survived"] else 0


if __name__ == "__main__":
    sys.exit(main())
