#!/usr/bin/python3
"""The runner of the documents' commands on small documents, each with one fault: it must fail,
naming the place and the fault, and pass the sound document."""
import os
import subprocess
import sys
import tempfile

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "run-doc-commands.py")

SOUND = """# Sound
<!-- doc-test: run; expect "hello there" -->
```sh
echo hello there > said.txt
cat said.txt
```

<!-- doc-test: run; expect "hello there" -->
```sh
cat said.txt    # an earlier block's file
```

<!-- doc-test: not run: it would take an hour -->
```sh
false
```

```json
{"not": "a command"}
```

[a heading](#sound) and [a file](other.md#other-heading)
"""

# (name, document, the text the runner's output must hold); each must make it fail.
CASES = [
    ("failing command", "<!-- doc-test: run -->\n```sh\ntrue\nfalse\necho never\n```\n", "exit status 1"),
    ("missing line", "<!-- doc-test: run; expect \"goodbye\" -->\n```sh\necho hello\n```\n",
     'no line contains "goodbye"'),
    ("no marker", "Text.\n\n```sh\necho unmarked\n```\n", "without a doc-test marker"),
    ("not run without reason", "<!-- doc-test: not run: -->\n```sh\necho x\n```\n", "unknown marker"),
    ("unknown marker", "<!-- doc-test: maybe -->\n```sh\necho x\n```\n", "unknown marker"),
    ("marker before text", "<!-- doc-test: run -->\nSome text.\n\n```sh\necho x\n```\n", "before no block"),
    ("marker before json", "<!-- doc-test: run -->\n```json\n{}\n```\n", "not `sh`"),
    ("indented command", "Run:\n\n    scripts/run-sim.sh --help\n", "an indented command"),
    ("missing file", "[gone](gone.md)\n", "gone.md: no such file"),
    ("missing heading", "[gone](other.md#no-such-heading)\n", "no such heading"),
    ("too long", "<!-- doc-test: run -->\n```sh\nsleep 30\n```\n", "no end after 2 s"),
]


def run(root, doc):
    return subprocess.run([sys.executable, RUNNER, "--timeout", "2", root, doc], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "other.md"), "w") as f:
            f.write("# Other heading\n")
        with open(os.path.join(root, "sound.md"), "w") as f:
            f.write(SOUND)
        done = run(root, "sound.md")
        if done.returncode != 0 or "2 blocks run, 1 not run" not in done.stdout:
            print(f"the sound document failed:\n{done.stdout}")
            failures += 1
        for name, text, wanted in CASES:
            with open(os.path.join(root, "case.md"), "w") as f:
                f.write(text)
            done = run(root, "case.md")
            if done.returncode != 1 or wanted not in done.stdout or "case.md:" not in done.stdout:
                print(f"{name}: exit status {done.returncode}, wanted 1 and '{wanted}' with the place:\n{done.stdout}")
                failures += 1
    print(f"{len(CASES)} faulty documents and a sound one: {failures} failing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
