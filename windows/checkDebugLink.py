#!/usr/bin/env python3
"""A shipped DLL and its symbol file: the DLL has no debug sections and no symbol table, and its
.gnu_debuglink names the symbol file with that file's CRC-32; the symbol file holds the debug
information and the symbols of the same image (the same sections at the same addresses).

Usage: checkDebugLink.py OBJDUMP DLL SYMBOLS SYMBOL...   (SYMBOL: names the symbol file must hold)
"""
import os
import re
import subprocess
import sys
import zlib


def objdump(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def sections(tool, path):
    """name -> (size, vma) of every section objdump -h lists."""
    found = {}
    for line in objdump(tool, "-h", path).splitlines():
        m = re.match(r"\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s", line)
        if m:
            found[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16))
    return found


def section_bytes(tool, path, name):
    data = bytearray()
    for line in objdump(tool, "-s", "-j", name, path).splitlines():
        m = re.match(r"\s[0-9a-f]+\s((?:[0-9a-f]{2,8}\s){1,4})", line + " ")
        if m:
            data += bytes.fromhex("".join(m.group(1).split()))
    return bytes(data)


def main():
    tool, dll, symbols, wanted = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    failures = []
    shipped = sections(tool, dll)
    debug = [name for name in shipped if name.startswith(".debug") or name.startswith(".zdebug")]
    if debug:
        failures.append(f"{dll} still has debug sections: {', '.join(debug)}")
    if "no symbols" not in objdump(tool, "-t", dll):
        failures.append(f"{dll} still has a symbol table")
    if ".gnu_debuglink" not in shipped:
        failures.append(f"{dll} has no .gnu_debuglink")
    else:
        link = section_bytes(tool, dll, ".gnu_debuglink")
        name = link.split(b"\0", 1)[0].decode()
        crc = int.from_bytes(link[-4:], "little")
        with open(symbols, "rb") as f:
            actual = zlib.crc32(f.read()) & 0xFFFFFFFF
        if name != os.path.basename(symbols):
            failures.append(f"the debug link names {name}, not {os.path.basename(symbols)}")
        if crc != actual:
            failures.append(f"the debug link's CRC is {crc:08x}, {symbols} has {actual:08x}")
    kept = sections(tool, symbols)
    for name in (".debug_info", ".debug_line"):
        if name not in kept:
            failures.append(f"{symbols} has no {name}")
    for name, (size, vma) in shipped.items():
        if name == ".gnu_debuglink":
            continue
        if name not in kept or kept[name] != (size, vma):
            failures.append(f"{name}: {size:#x} bytes at {vma:#x} in {dll}, {kept.get(name)} in {symbols}")
    table = objdump(tool, "-t", symbols)
    for symbol in wanted:
        if not re.search(r"\s" + re.escape(symbol) + r"$", table, re.M):
            failures.append(f"{symbols} has no symbol {symbol}")
    if failures:
        print("\n".join(failures))
        return 1
    print(f"{dll}: stripped, linked to {os.path.basename(symbols)} ({len(kept)} sections, CRC matches)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
