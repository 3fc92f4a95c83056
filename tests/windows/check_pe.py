#!/usr/bin/python3
"""Checks the built Filter.dll as a file: its exports (LoadEffect @1, GetInfoEffect @2,
nothing else, plain names), its imports (system DLLs only) and its dialog resource
13000 (an extended template with the expected header, caption and font).

Usage: check_pe.py <Filter.dll> <objdump>
"""
import re
import struct
import subprocess
import sys

import pefile

SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "comdlg32.dll", "gdi32.dll", "msvcrt.dll",
    "advapi32.dll", "shell32.dll", "ole32.dll", "comctl32.dll", "ntdll.dll",
}
RT_DIALOG = 5

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def read_sz_or_ord(data, pos):
    first = struct.unpack_from("<H", data, pos)[0]
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    if first == 0:
        return "", pos + 2
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def check_dialog(pe):
    dialogs = [e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries if e.id == RT_DIALOG]
    check(len(dialogs) == 1, "one dialog resource directory")
    if not dialogs:
        return
    ids = [e.id for e in dialogs[0].directory.entries]
    check(ids == [13000], f"dialog ids {ids}")
    entry = dialogs[0].directory.entries[0].directory.entries[0]
    data = pe.get_data(entry.data.struct.OffsetToData, entry.data.struct.Size)
    ver, sig, _help, exstyle, style, count, x, y, cx, cy = struct.unpack_from("<HHIIIHhhhh", data, 0)
    check((ver, sig) == (1, 0xFFFF), "extended dialog template (DIALOGEX)")
    check(style == 0x80C800C0, f"dialog style {style:#x}")
    check(exstyle == 0, f"dialog extended style {exstyle:#x}")
    check(count == 24, f"{count} controls")
    check((x, y, cx, cy) == (0, 0, 196, 94), f"dialog rectangle {(x, y, cx, cy)}")
    pos = 26
    menu, pos = read_sz_or_ord(data, pos)
    cls, pos = read_sz_or_ord(data, pos)
    title, pos = read_sz_or_ord(data, pos)
    check(menu == "" and cls == "", "no menu, standard dialog class")
    check(title == "Finestra di dialogo", f"caption {title!r}")
    point, _weight, _italic, _charset = struct.unpack_from("<HHBB", data, pos)
    face, pos = read_sz_or_ord(data, pos + 6)
    check(point == 8 and face == "MS Sans Serif", f"font {point} {face!r}")


def main():
    dll, objdump = sys.argv[1], sys.argv[2]
    pe = pefile.PE(dll)
    check(pe.FILE_HEADER.Machine == 0x14C, "i386 machine")
    check(pe.is_dll(), "a DLL")

    exports = [(e.ordinal, e.name.decode() if e.name else None) for e in pe.DIRECTORY_ENTRY_EXPORT.symbols]
    check(sorted(exports) == [(1, "LoadEffect"), (2, "GetInfoEffect")], f"exports {exports}")

    imports = sorted(e.dll.decode().lower() for e in pe.DIRECTORY_ENTRY_IMPORT)
    foreign = [d for d in imports if d not in SYSTEM_DLLS]
    check(not foreign, f"non-system imports {foreign}")
    check("user32.dll" in imports and "comdlg32.dll" in imports, f"imports {imports}")

    # The same through the toolchain's own reader, as a second opinion.
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    named = re.findall(r"DLL Name: (\S+)", text)
    check(named and all(n.lower() in SYSTEM_DLLS for n in named), f"objdump imports {named}")

    check_dialog(pe)
    for f in failures:
        print("FAIL:", f)
    print("imports:", ", ".join(imports))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
