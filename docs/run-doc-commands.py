#!/usr/bin/python3
"""Runs the shell commands of the Markdown documents, so that none can go stale.

Every fenced block whose info string is `sh` must follow a marker line:
  <!-- doc-test: run -->                     run it; it must exit with 0
  <!-- doc-test: run; expect "TEXT" -->      and a line of its output must contain TEXT (repeatable)
  <!-- doc-test: not run: REASON -->         never run, for the reason given
The blocks of one document run in order in one scratch copy of the source tree (build/ and .git
left out, committed to a repository of its own), each with `bash -e -o pipefail`, HOME in the
scratch folder, and --hallix-sim first on PATH. Exit status 0 when every block that is run
passed, every block is marked and every relative link names a file (and a heading of it).

Usage: run-doc-commands.py [--hallix-sim PATH] [--timeout S] [--list] ROOT DOC.md...
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!-- doc-test: (.*) -->$")
EXPECT = re.compile(r'expect "((?:[^"\\]|\\.)*)"')


class Block:
    def __init__(self, doc, line, text, marker):
        self.doc, self.line, self.text, self.marker = doc, line, text, marker
        self.run = False
        self.expects = []
        self.error = None
        if marker is None:
            self.error = "a shell block without a doc-test marker line before it"
        elif marker.startswith("not run:") and marker[len("not run:"):].strip():
            pass
        elif marker == "run" or marker.startswith("run;"):
            self.run = True
            rest = marker[len("run"):].lstrip(";").strip()
            while rest:
                m = EXPECT.match(rest)
                if m is None:
                    self.error = f"cannot read the marker from '{rest}'"
                    break
                self.expects.append(m.group(1).replace('\\"', '"').replace("\\\\", "\\"))
                rest = rest[m.end():].lstrip(";").strip()
        else:
            self.error = f"unknown marker '{marker}' (run, run; expect \"TEXT\", or not run: REASON)"

    def place(self):
        return f"{self.doc}:{self.line}"


def blocks(root, doc):
    """The shell blocks of a document, and markers that precede no shell block."""
    found, strays = [], []
    lines = open(os.path.join(root, doc), encoding="utf-8").read().split("\n")
    marker, marker_line = None, 0
    i = 0
    while i < len(lines):
        line = lines[i]
        fence = re.match(r"^(```+)\s*(\S*)", line)
        if fence:
            info = fence.group(2)
            start = i
            body = []
            i += 1
            while i < len(lines) and not lines[i].startswith(fence.group(1)):
                body.append(lines[i])
                i += 1
            if info == "sh":
                found.append(Block(doc, start + 1, "\n".join(body) + "\n", marker))
            elif marker is not None:
                strays.append(f"{doc}:{marker_line}: a doc-test marker before a block that is not `sh`")
            marker = None
        else:
            m = MARKER.match(line.strip())
            if m:
                if marker is not None:
                    strays.append(f"{doc}:{marker_line}: a doc-test marker before no block")
                marker, marker_line = m.group(1).strip(), i + 1
            elif line.strip() and marker is not None:
                strays.append(f"{doc}:{marker_line}: a doc-test marker before no block")
                marker = None
            elif line.startswith("    ") and line.strip() and not line.lstrip().startswith(("-", "|")) and \
                    (i == 0 or not lines[i - 1].strip()) and re.match(r"^    (\S+/)*[a-z][\w.-]*(\s|$)", line) and \
                    re.match(r"^    (cmake|ctest|scripts/|build/|hallix-sim|bench/|fuzz/|windows/|\./)", line):
                strays.append(f"{doc}:{i + 1}: an indented command; put it in a marked `sh` block")
        i += 1
    if marker is not None:
        strays.append(f"{doc}:{marker_line}: a doc-test marker before no block")
    return found, strays


def slug(heading):
    """The anchor a Markdown renderer gives a heading: lower case, punctuation dropped, spaces as '-'."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    found, fenced = set(), False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and line.startswith("#"):
            found.add(slug(line.lstrip("#")))
    return found


def broken_links(root, doc):
    """Relative links of the document that name no file, or no heading of it."""
    broken = []
    path = os.path.join(root, doc)
    text = re.sub(r"```.*?```", "", open(path, encoding="utf-8").read(), flags=re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"^[a-z]+:", target):
            continue
        file_part, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
        if not os.path.exists(linked):
            broken.append(f"{doc}: a link to {target}: no such file")
        elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
            broken.append(f"{doc}: a link to {target}: no such heading")
    return broken


def copy_tree(root, scratch):
    def ignore(folder, names):
        return [n for n in names if os.path.abspath(folder) == root and n in ("build", ".git")]
    shutil.copytree(root, scratch, symlinks=True, ignore=ignore)
    # A repository of the tree as it is, for the scripts that read the committed tree.
    git = ["git", "-C", scratch, "-c", "user.name=doc-commands", "-c", "user.email=doc-commands@invalid"]
    for command in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "the tree under test"]):
        subprocess.run(git + command, check=True, stdout=subprocess.DEVNULL)


def run_doc(root, doc, doc_blocks, args):
    failures = 0
    with tempfile.TemporaryDirectory(prefix="doc-commands.") as scratch:
        tree = os.path.join(scratch, "tree")
        copy_tree(root, tree)
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        env = dict(os.environ, HOME=home)
        if args.hallix_sim:
            bin_dir = os.path.join(scratch, "bin")
            os.mkdir(bin_dir)
            os.symlink(os.path.abspath(args.hallix_sim), os.path.join(bin_dir, "hallix-sim"))
            env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
        for block in doc_blocks:
            if not block.run:
                continue
            try:
                done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", block.text], cwd=tree, env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                      errors="replace", timeout=args.timeout)
                status, output = done.returncode, done.stdout
            except subprocess.TimeoutExpired as e:
                status, output = f"no end after {args.timeout} s", (e.stdout or b"").decode(errors="replace")
            missing = [e for e in block.expects if not any(e in line for line in output.split("\n"))]
            if status != 0 or missing:
                failures += 1
                why = f"exit status {status}" if status != 0 else "no line contains " + \
                    ", ".join(f'"{m}"' for m in missing)
                print(f"FAIL {block.place()}: {why}\n--- commands\n{block.text}--- output (last 40 lines)")
                print("\n".join(output.rstrip("\n").split("\n")[-40:]))
                print("---")
            else:
                print(f"ok   {block.place()}")
    return failures


def main():
    parser = argparse.ArgumentParser(description="Runs the marked shell blocks of Markdown documents.")
    parser.add_argument("--hallix-sim", help="the hallix-sim the commands find first on PATH")
    parser.add_argument("--timeout", type=int, default=300, help="seconds a block may take (300)")
    parser.add_argument("--list", action="store_true", help="print each block and its marker, run nothing")
    parser.add_argument("root")
    parser.add_argument("docs", nargs="+", help="documents, relative to ROOT")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    failures = 0
    plan = []
    for doc in args.docs:
        found, strays = blocks(root, doc)
        strays += broken_links(root, doc)
        for stray in strays:
            print(f"FAIL {stray}")
        failures += len(strays)
        for block in found:
            if block.error:
                print(f"FAIL {block.place()}: {block.error}")
                failures += 1
        plan.append((doc, found))
    if args.list:
        for doc, found in plan:
            for block in found:
                print(f"{block.place()}: {block.marker}")
        return 1 if failures else 0
    ran = 0
    for doc, found in plan:
        if any(b.run for b in found):
            failures += run_doc(root, doc, found, args)
            ran += sum(b.run for b in found)
    skipped = sum(not b.run for _, found in plan for b in found)
    print(f"{ran} blocks run, {skipped} not run (each with its reason): {failures} failing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
