#!/usr/bin/python3
"""Checks the shipped scenario and machine files against docs/schema, and that the files of
docs/schema/invalid are refused, by the schema and (with --hallix-sim) by hallix-sim too. The
examples of the documents that follow a line `<!-- schema: machine -->` (or `scenario`) are
checked as well.

Usage: check-schemas.py [--hallix-sim PATH] ROOT
Exit status 0 when every check holds; each failure is printed with its file."""
import argparse
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

import jsonschema

# Files meant to be refused by the reader whose shape is still right: the reader knows what
# no schema can (winsim's table of operations).
SHAPE_VALID_READER_REFUSES = {"host/tests/data/misspeltOperation.json"}
# Test data that exists to be refused for its shape.
SHAPE_INVALID = {"host/tests/data/misspeltMember.json"}


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def validators(root):
    folder = os.path.join(root, "docs", "schema")
    machine = load(os.path.join(folder, "machine-file.schema.json"))
    scenario = load(os.path.join(folder, "scenario.schema.json"))
    for schema in (machine, scenario):
        jsonschema.Draft202012Validator.check_schema(schema)
    try:  # jsonschema 4.18 and later resolve references through a registry
        import referencing
        registry = referencing.Registry().with_resources(
            (s["$id"], referencing.Resource.from_contents(s)) for s in (machine, scenario))
        return {name: jsonschema.Draft202012Validator(schema, registry=registry)
                for name, schema in (("machine", machine), ("scenario", scenario))}
    except ImportError:  # Debian 12's 4.10
        store = {machine["$id"]: machine, scenario["$id"]: scenario}
        return {name: jsonschema.Draft202012Validator(schema,
                                                      resolver=jsonschema.RefResolver.from_schema(schema, store=store))
                for name, schema in (("machine", machine), ("scenario", scenario))}


def shipped(root):
    """(relative path, schema name) of every file meant to be valid, and those meant not to be."""
    def rel(pattern):
        return sorted(os.path.relpath(p, root) for p in glob.glob(os.path.join(root, pattern)))
    valid = []
    for path in rel("scenarios/*.json") + rel("host/tests/data/*.json") + rel("host/tests/data/randomFindings/*.json") + \
            rel("windows/sim/tests/*.json"):
        if path not in SHAPE_INVALID:
            valid.append((path, "scenario"))
    for path in rel("scenarios/machines/*.json") + rel("windows/tests/*.json"):
        valid.append((path, "machine"))
    invalid = [(p, "scenario") for p in sorted(SHAPE_INVALID)]
    for path in rel("docs/schema/invalid/*.json"):
        invalid.append((path, os.path.basename(path).split(".")[0]))
    return valid, invalid


EXAMPLE_MARKER = re.compile(r"^<!-- schema: (machine|scenario) -->$")


def examples(root):
    """(place, schema name, text) of each fenced block of the documents after a schema marker."""
    found = []
    for doc in sorted(glob.glob(os.path.join(root, "*.md")) + glob.glob(os.path.join(root, "docs", "**", "*.md"),
                                                                        recursive=True)):
        lines = open(doc, encoding="utf-8").read().split("\n")
        for i, line in enumerate(lines):
            m = EXAMPLE_MARKER.match(line.strip())
            if m is None:
                continue
            place = f"{os.path.relpath(doc, root)}:{i + 1}"
            if i + 1 >= len(lines) or not lines[i + 1].startswith("```"):
                found.append((place, m.group(1), None))
                continue
            end = next((j for j in range(i + 2, len(lines)) if lines[j].startswith("```")), len(lines))
            found.append((place, m.group(1), "\n".join(lines[i + 2:end])))
    return found


def errors(validator, document):
    return sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))


def where(error):
    return "".join(f"[{p}]" if isinstance(p, int) else f".{p}" for p in error.absolute_path).lstrip(".") or "(top)"


def reader_refuses(hallix_sim, root, path, kind):
    """hallix-sim's exit status for the file: as a scenario, or a machine file a scenario names."""
    full = os.path.join(root, path)
    with tempfile.TemporaryDirectory() as scratch:
        if kind == "machine":
            scenario = os.path.join(scratch, "machine-only.json")
            with open(scenario, "w", encoding="utf-8") as f:
                json.dump({"machineFile": full, "events": [{"event": "load"}]}, f)
            full = scenario
        run = subprocess.run([hallix_sim, full], cwd=scratch, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, timeout=60)
        return run.returncode, run.stderr.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--hallix-sim", help="also check that hallix-sim refuses each invalid file (exit 2)")
    parser.add_argument("root")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if args.hallix_sim:
        args.hallix_sim = os.path.abspath(args.hallix_sim)
    checks = validators(root)
    valid, invalid = shipped(root)
    failures = 0
    for path, kind in valid:
        found = errors(checks[kind], load(os.path.join(root, path)))
        for error in found[:5]:
            print(f"{path}: {where(error)}: {error.message} (against the {kind} schema)")
        failures += bool(found)
    for place, kind, text in examples(root):
        try:
            found = errors(checks[kind], json.loads(text)) if text is not None else None
        except json.JSONDecodeError as e:
            print(f"{place}: the example is not JSON: {e}")
            failures += 1
            continue
        if found is None:
            print(f"{place}: a schema marker before no fenced block")
            failures += 1
            continue
        for error in found[:5]:
            print(f"{place}: {where(error)}: {error.message} (the example, against the {kind} schema)")
        failures += bool(found)
    if not invalid:
        print("docs/schema/invalid holds no file")
        failures += 1
    for path, kind in invalid:
        if kind not in checks:
            print(f"{path}: the name must start with 'machine.' or 'scenario.'")
            failures += 1
            continue
        if not errors(checks[kind], load(os.path.join(root, path))):
            print(f"{path}: the {kind} schema accepts it, but it is meant to be refused")
            failures += 1
        if args.hallix_sim:
            status, message = reader_refuses(args.hallix_sim, root, path, kind)
            if status != 2:
                print(f"{path}: hallix-sim exits with {status}, not 2 (a malformed file): {message}")
                failures += 1
    if args.hallix_sim:
        for path in sorted(SHAPE_VALID_READER_REFUSES):
            status, message = reader_refuses(args.hallix_sim, root, path, "scenario")
            if status != 2:
                print(f"{path}: hallix-sim exits with {status}, not 2: {message}")
                failures += 1
    print(f"{len(valid)} files valid as shipped, {len(examples(root))} examples of the documents, "
          f"{len(invalid)} files refused: {failures} failing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
