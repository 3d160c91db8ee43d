#!/usr/bin/env python3
"""Compares a DLL's export and import tables, as objdump -p prints them, with
the module definition files they must match.

    check_dll_tables.py OBJDUMP DLL EXPORTS.def [IMPORTED_DLL IMPORTS.def]
    check_dll_tables.py OBJDUMP DLL EXPORTS.def --provides IMPORTS.def

Every entry of EXPORTS.def must be exported under its name and its ordinal,
and nothing else. Every function imported from IMPORTED_DLL must be imported
by number, and the numbers must be exactly those of IMPORTS.def. Any other
DLL imported must be one of Windows' own. With --provides, the DLL is the one
that others import from by number: each entry of IMPORTS.def must be exported
under that number and that name.
"""
import re
import subprocess
import sys

# Windows' own DLLs: what every Windows installation carries.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "user32.dll", "ntdll.dll",
               "ws2_32.dll", "bcrypt.dll", "synchronization.dll"}


def def_entries(path):
    """name -> ordinal of a module definition file's EXPORTS."""
    entries = {}
    for line in open(path, encoding="utf-8"):
        line = line.split(";", 1)[0].strip()
        match = re.fullmatch(r"(\w+)\s+@(\d+)(\s+NONAME)?", line)
        if match:
            entries[match.group(1)] = int(match.group(2))
    return entries


def tables(objdump, dll):
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True,
                          text=True).stdout
    base = int(re.search(r"^Ordinal Base\s+(\d+)", text, re.M).group(1))
    exports = {}
    section = re.search(r"\[Ordinal/Name Pointer\] Table\n(.*?)(?:\n\n|\Z)", text, re.S)
    for line in (section.group(1).splitlines() if section else []):
        match = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)", line)
        if match:
            exports[match.group(2)] = int(match.group(1)) + base
    imports = {}
    for block in re.split(r"\n\s*DLL Name: ", text)[1:]:
        name, body = block.split("\n", 1)
        entries = []
        for line in body.split("\n\n", 1)[0].splitlines():
            by_number = re.match(r"\s*[0-9a-f]{16}\s+([0-9a-f]+)\s+<none>", line)
            by_name = re.match(r"\s*[0-9a-f]+\s+([0-9a-f]+)\s+(\w+)", line)
            if by_number:
                entries.append(int(by_number.group(1), 16))
            elif by_name and not line.strip().startswith("vma"):
                entries.append(by_name.group(2))
        imports[name.strip()] = entries
    return exports, imports


def main():
    objdump, dll, exports_def = sys.argv[1:4]
    imported_dll, imports_def = (sys.argv[4:6] + [None, None])[:2]
    provided_def = None
    if imported_dll == "--provides":
        imported_dll, provided_def = None, imports_def
    exports, imports = tables(objdump, dll)
    problems = []

    if provided_def:
        provided = def_entries(provided_def)
        for name, number in sorted(provided.items(), key=lambda entry: entry[1]):
            if exports.get(name) != number:
                problems.append(f"imported as {name} @{number}, exported as "
                                f"@{exports.get(name)}")
        print(f"{dll}: the {len(provided)} numbers of {provided_def} exported")

    wanted = def_entries(exports_def)
    if exports != wanted:
        for name in sorted(set(wanted) | set(exports)):
            if wanted.get(name) != exports.get(name):
                problems.append(f"export {name}: wanted ordinal {wanted.get(name)}, "
                                f"found {exports.get(name)}")
    print(f"{dll}: {len(exports)} exports")

    for name, entries in imports.items():
        if imported_dll and name.lower() == imported_dll.lower():
            wanted_numbers = sorted(def_entries(imports_def).values())
            by_name = [e for e in entries if isinstance(e, str)]
            if by_name:
                problems.append(f"{name}: imported by name: {', '.join(by_name)}")
            numbers = sorted(e for e in entries if isinstance(e, int))
            if numbers != wanted_numbers:
                problems.append(f"{name}: imported numbers {numbers}, wanted {wanted_numbers}")
            print(f"{dll}: {len(numbers)} imports from {name}, all by number")
        elif name.lower() not in SYSTEM_DLLS and not name.lower().startswith("api-ms-win-"):
            problems.append(f"imports from {name}, which is not one of Windows' own DLLs")
    if imported_dll and not any(n.lower() == imported_dll.lower() for n in imports):
        problems.append(f"nothing imported from {imported_dll}")

    for problem in problems:
        print("FAIL", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
