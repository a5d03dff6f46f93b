#!/usr/bin/env python3
"""Runs the benchmarks under callgrind, splits each profile into the plug-in's own instructions
and the simulated platform's, counts the plug-in's allocations in a native run, and prints
every figure with its target and whether it is met. Exit status 1 when a target is missed.

Callgrind instruments only the measured call (the benchmark switches instrumentation and
collection on around it), so the warm-up call before it counts neither instructions nor calls.
The platform's part of a profile is the inclusive cost of every call from outside the simulated
machine's library (libwinsim) into it, and its calls are the number of those calls. Everything else collected is the plug-in's own, with the
GLib, C library and host library code it runs; its logging part is what the calls into the
plug-in's log helpers cost (GLib formats every line, shown or not).

Usage: callgrindReport.py BENCH_BINARY [WORK_DIR]
"""

import json
import os
import subprocess
import sys
import tempfile

SIZES = (16, 256, 1024, 4096)
PLATFORM_OBJECT = "libwinsim"
LOG_HELPERS = ("HallixLog(", "HallixLogW(")


def split(path):
    """(total, platform, platform calls, call log, logging) of one callgrind profile."""
    names = {"ob": {}, "fl": {}, "fn": {}}
    kind_of = {"ob": "ob", "cob": "ob", "fl": "fl", "fi": "fl", "fe": "fl", "cfi": "fl", "cfl": "fl",
               "fn": "fn", "cfn": "fn"}

    def resolve(key, text):
        table = names[kind_of[key]]
        text = text.strip()
        if text.startswith("("):
            close = text.index(")")
            ident, rest = text[1:close], text[close + 1:].strip()
            if rest:
                table[ident] = rest
            return table.get(ident, "")
        return text

    total = platform = calls = calllog = logging = 0
    ob = fn = cfn = ""
    cob = None
    pending = None
    with open(path, encoding="utf-8", errors="replace") as profile:
        for line in profile:
            line = line.rstrip("\n")
            if pending is not None:
                callee_ob, callee_fn, count = pending
                pending = None
                parts = line.split()
                cost = int(parts[1]) if len(parts) > 1 else 0
                caller_in = PLATFORM_OBJECT in ob
                callee_in = PLATFORM_OBJECT in callee_ob
                if callee_in and not caller_in:
                    platform += cost
                    calls += count
                if callee_in and "WinsimEnterCall" in callee_fn and "WinsimEnterCall" not in fn:
                    calllog += cost
                if (callee_fn.startswith(LOG_HELPERS) and not fn.startswith(LOG_HELPERS)
                        and not caller_in):
                    logging += cost
                continue
            if not line or line[0] == "#":
                continue
            key, sep, value = line.partition("=")
            if sep and key in kind_of:
                text = resolve(key, value)
                if key == "ob":
                    ob = text
                elif key == "fn":
                    fn = text
                elif key == "cob":
                    cob = text
                elif key == "cfn":
                    cfn = text
                continue
            if line.startswith("calls="):
                pending = (cob if cob is not None else ob, cfn, int(line[6:].split()[0]))
                cob = None
                continue
            if line.startswith(("summary:", "totals:")):
                total = int(line.split(":", 1)[1].split()[0])
    return {"total": total, "platform": platform, "calls": calls, "calllog": calllog,
            "logging": logging, "own": total - platform}


def callgrind(bench, name, work):
    out = os.path.join(work, "callgrind." + name.replace("/", "_"))
    subprocess.run(["valgrind", "--tool=callgrind", "--instr-atstart=no", "--collect-atstart=no",
                    "--callgrind-out-file=" + out,
                    bench, "--benchmark_filter=^%s(/|$)" % name],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    figures = split(out)
    if figures["total"] == 0:
        sys.exit("%s: nothing was collected (did the benchmark fail?)" % name)
    return figures


def allocations(bench, names):
    """Allocations per iteration, by maker, from a native run with the count on."""
    run = subprocess.run([bench, "--count_allocs", "--benchmark_min_time=0", "--benchmark_format=json",
                          "--benchmark_filter=^(%s)$" % "|".join(names)],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    result = {}
    for b in json.loads(run.stdout)["benchmarks"]:
        if "error_occurred" in b and b["error_occurred"]:
            sys.exit("%s: %s" % (b["name"], b.get("error_message", "failed")))
        result[b["name"]] = b
    return result


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bench = sys.argv[1]
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="hallix-bench-")
    os.makedirs(work, exist_ok=True)

    cases = ["%s/%d" % (p, n) for n in SIZES for p in ("SavePass", "RestorePass", "Enumeration")]
    cases += ["Load/NoStore", "Load/Store1024", "OptionWorkflow"]
    fig = {}
    for name in cases:
        fig[name] = callgrind(bench, name, work)
        print("measured %s" % name, file=sys.stderr)

    print("Instructions (callgrind Ir) of one warm call; own = plug-in's, platform = winsim's")
    print("%-18s %12s %12s %12s %10s %9s %8s %8s" % ("case", "total", "own", "platform", "own log",
                                                    "call log", "calls", "own/plat"))
    for name in cases:
        f = fig[name]
        print("%-18s %12d %12d %12d %10s %9s %8d %7.1f%%" % (
            name, f["total"], f["own"], f["platform"], "%.0f%%" % (100.0 * f["logging"] / max(f["own"], 1)),
            "%.0f%%" % (100.0 * f["calllog"] / max(f["platform"], 1)), f["calls"],
            100.0 * f["own"] / max(f["platform"], 1)))
    print()
    print("Per disk in a save+restore pass; platform calls per disk of the save and of the restore")
    print("%-6s %12s %12s %9s %14s %9s %11s %14s" % ("disks", "own/disk", "plat/disk", "own/plat", "own-log/disk",
                                                     "ex-log", "save calls", "restore calls"))
    for n in SIZES:
        s, r = fig["SavePass/%d" % n], fig["RestorePass/%d" % n]
        own, plat, log = s["own"] + r["own"], s["platform"] + r["platform"], s["logging"] + r["logging"]
        print("%-6d %12.0f %12.0f %8.1f%% %14.0f %8.1f%% %11.2f %14.2f" % (
            n, own / n, plat / n, 100.0 * own / plat, (own - log) / n, 100.0 * (own - log) / plat,
            s["calls"] / n, r["calls"] / n))
    print()

    results = []

    def target(what, value, limit, met, unit=""):
        results.append(met)
        print("%-62s %10s %10s  %s" % (what, ("%.2f" % value) + unit, limit, "met" if met else "NOT MET"))

    print("%-62s %10s %10s  %s" % ("target", "figure", "limit", "result"))
    s4, r4 = fig["SavePass/4096"], fig["RestorePass/4096"]
    ratio = 100.0 * (s4["own"] + r4["own"]) / (s4["platform"] + r4["platform"])
    target("own cost per disk / platform's, save+restore, 4096 disks", ratio, "< 5%", ratio < 5.0, "%")
    for n in SIZES[:-1]:
        s, r = fig["SavePass/%d" % n], fig["RestorePass/%d" % n]
        ratio = 100.0 * (s["own"] + r["own"]) / (s["platform"] + r["platform"])
        target("own cost per disk / platform's, save+restore, %d disks" % n, ratio, "< 5%", ratio < 5.0, "%")
    for label, parts in (("save", ("SavePass",)), ("restore", ("RestorePass",)),
                         ("save+restore", ("SavePass", "RestorePass")), ("enumeration", ("Enumeration",))):
        big = sum(fig["%s/4096" % p]["own"] for p in parts)
        small = sum(fig["%s/256" % p]["own"] for p in parts)
        growth = big / small
        target("own cost growth 256 -> 4096 disks, %s" % label, growth, "<= 17", growth <= 17.0)
    for label, key in (("own", "own"), ("total", "total")):
        without, withstore = fig["Load/NoStore"][key], fig["Load/Store1024"][key]
        diff = 100.0 * (withstore - without) / without
        target("ToolsOnLoad %s cost, 1024-disk store vs none" % label, diff, "<= 5%", abs(diff) <= 5.0, "%")

    allocs = allocations(bench, ["Enumeration/256", "Enumeration/4096", "SavePass/256", "SavePass/4096",
                                 "RestorePass/256", "RestorePass/4096"])
    for label in ("Enumeration", "SavePass", "RestorePass"):
        small, big = allocs["%s/256" % label], allocs["%s/4096" % label]
        per_disk = (big["allocs_plugin"] - small["allocs_plugin"]) / (4096 - 256)
        log_per_disk = (big["allocs_logging"] - small["allocs_logging"]) / (4096 - 256)
        print("allocations per disk, %-12s own %.2f, logging %.2f, platform %.2f" % (
            label, per_disk, log_per_disk,
            (big["allocs_platform"] - small["allocs_platform"]) / (4096 - 256)))
        if label == "Enumeration":
            enumeration = per_disk
    target("own allocations per disk in the enumeration (logging apart)", enumeration, "0", enumeration == 0)
    print()
    print("profiles in %s" % work)
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
