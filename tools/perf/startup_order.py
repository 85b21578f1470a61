#!/usr/bin/env python3
"""Lists what of the executable a start reads, for the linker to place
together: scattered, each piece pulls its 64 KiB neighbourhood into memory.

usage: startup_order.py EXECUTABLE OUT CALLGRIND_OUT...
Reads callgrind profiles of starts (valgrind --tool=callgrind --demangle=no
--dump-instr=no EXECUTABLE, interrupted once the screen has shown and settled);
functions of the first profile come first. Then the data a start reads: every
class's meta-object tables (type registration reads them all) and the compiled
units of the QML files whose code ran. Writes one mangled name per line.
"""
import os
import re
import subprocess
import sys

def executed(path, executable):
    names = {}          # compressed id -> name, per kind
    objects = {}
    current_object = None
    order = []
    seen = set()
    with open(path, errors="replace") as profile:
        for line in profile:
            match = re.match(r"^(c?)(ob|fn)=(?:\((\d+)\))?\s*(.*)$", line.rstrip("\n"))
            if not match:
                continue
            called, kind, ident, name = match.groups()
            table = objects if kind == "ob" else names
            if ident and name:
                table[ident] = name
            elif ident:
                name = table.get(ident, "")
            if kind == "ob":
                if not called:
                    current_object = name
                continue
            # A called function's own block follows wherever it cost anything.
            if called or os.path.basename(current_object or "") != executable:
                continue
            if name and name not in seen:
                seen.add(name)
                order.append(name)
    return order

def main():
    executable, out, profiles = os.path.basename(sys.argv[1]), sys.argv[2], sys.argv[3:]
    names, seen = [], set()
    for profile in profiles:
        for name in executed(profile, executable):
            # Callgrind's "name'2" marks a recursion level, not another symbol.
            name = name.split("'")[0]
            if name not in seen and not name.startswith("0x"):
                seen.add(name)
                names.append(name)
    # QmlCacheGeneratedCode::<file>::... names the QML file a function is from.
    files = set(re.findall(r"QmlCacheGeneratedCode(\d+_0x5f_\w+?_qml)", "\n".join(names)))
    symbols = subprocess.run(["nm", "--defined-only", sys.argv[1]], capture_output=True,
                             text=True, check=True).stdout.split("\n")
    data = []
    for line in symbols:
        parts = line.split()
        if len(parts) != 3 or parts[1] not in "rRdD":
            continue
        name = parts[2]
        unit = re.match(r"_ZN21QmlCacheGeneratedCode(\d+_0x5f_\w+?_qml)7qmlDataE$", name)
        if (unit and unit.group(1) in files) or re.search(r"qt_meta_(string)?data_", name):
            data.append(name)
    names += sorted(set(data) - seen)
    with open(out, "w") as output:
        output.write("\n".join(names) + "\n")
    print(f"{len(names)} names")

main()
