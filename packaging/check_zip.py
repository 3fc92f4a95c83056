#!/usr/bin/python3
"""Checks the Windows zip that the windows-i686 build made (target package_zip) as a
Windows user meets it: its name and contents, the SHA-256 list, the stripped DLL
(no debug sections, the build's own system imports, the two ordinals, dialog 13000,
the version resource), README.txt, the license and the ready filters; then, on an
unpacked copy under Wine, the Windows suite's conformance tests against the zipped
DLL, its editor under real input, filterhost.exe validate, and the README's examples.

Usage: check_zip.py BUILD_DIR     e.g. build/windows-i686 (an X display for the dialogs)
"""
import cmath
import hashlib
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
RUNNER = os.path.join(SOURCE, "scripts", "wine-run.sh")
CHECK_PE = os.path.join(SOURCE, "tests", "windows", "check_pe.py")
PARAMETERS = ["Pin Type", "Filtering", "Filter Type", "Fir Length", "Low Freq [Hz]",
              "High Freq [Hz]", "Custom Filter Path", "Bypass"]

failures = []


def check(condition, message):
    print(("ok    " if condition else "FAIL  ") + message)
    if not condition:
        failures.append(message)
    return condition


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(rf"{name}:[A-Z]+=(.*)", line.rstrip("\n"))
            if m:
                return m.group(1)
    return ""


def imports_of(pe):
    return sorted(e.dll.decode().lower() for e in pe.DIRECTORY_ENTRY_IMPORT)


def section_names(pe, data):
    # Names longer than eight characters are "/N": offset N into the COFF string
    # table, which follows the symbol table.
    table = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    names = []
    for s in pe.sections:
        name = s.Name.rstrip(b"\0").decode(errors="replace")
        if name.startswith("/") and name[1:].isdigit() and pe.FILE_HEADER.PointerToSymbolTable:
            start = table + int(name[1:])
            name = data[start:data.index(b"\0", start)].decode(errors="replace")
        names.append(name)
    return names


def check_stripped(path, name):
    data = open(path, "rb").read()
    pe = pefile.PE(data=data)
    debug = [n for n in section_names(pe, data) if n.startswith(".debug") or n.startswith("/")]
    check(not debug, f"{name}: no debug sections (sections {section_names(pe, data)})")
    check(pe.FILE_HEADER.NumberOfSymbols == 0, f"{name}: no symbols")


def version_resource(pe):
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
               fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
    strings = {}
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            for k, v in table.entries.items():
                strings[k.decode()] = v.decode()
    return numbers, strings


def response(taps, frequency, rate):
    w = -2j * math.pi * frequency / rate
    return abs(sum(t * cmath.exp(w * n) for n, t in enumerate(taps)))


# What each ready filter must pass (gain near 1) and stop (gain near 0), in Hz.
FILTER_BANDS = {
    "lowpass-1000Hz": ([0, 200, 600], [2000, 5000]),
    "highpass-100Hz": ([400, 1000, 5000], [0, 20]),
    "bandpass-300-3000Hz": ([600, 1000, 2000], [0, 50, 8000]),
}


def check_filters(root, names):
    flts = sorted(n for n in names if n.startswith("filters/"))
    check(len(flts) >= 3 and all(n.endswith(".flt") for n in flts), f"ready filters {flts}")
    for name in flts:
        m = re.fullmatch(r"filters/(.+)-(\d+)\.flt", name)
        if not check(m and m.group(1) in FILTER_BANDS, f"{name}: a known design and its rate"):
            continue
        with open(os.path.join(root, name), "rb") as f:
            data = f.read()
        if not check(len(data) % 8 == 0 and len(data) > 0, f"{name}: whole doubles"):
            continue
        taps = struct.unpack(f"<{len(data) // 8}d", data)
        check(all(math.isfinite(t) for t in taps), f"{name}: {len(taps)} finite taps")
        rate = int(m.group(2))
        passes, stops = FILTER_BANDS[m.group(1)]
        gains = [response(taps, f, rate) for f in passes]
        losses = [response(taps, f, rate) for f in stops]
        check(all(abs(g - 1) < 0.02 for g in gains) and all(l < 0.01 for l in losses),
              f"{name}: passes {passes} Hz (gains {[round(g, 3) for g in gains]}), "
              f"stops {stops} Hz (gains {[round(l, 4) for l in losses]})")


def wine(args, cwd, env=None, timeout=600):
    run_env = dict(os.environ)
    run_env.update(env or {})
    return subprocess.run([RUNNER] + args, cwd=cwd, env=run_env, capture_output=True, text=True,
                          timeout=timeout)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    version = cache_value(build, "CMAKE_PROJECT_VERSION")
    objdump = cache_value(build, "FILTER_OBJDUMP") or shutil.which("i686-w64-mingw32-objdump")
    top = f"Filter-{version}-win32"
    archive = os.path.join(build, "packages", top + ".zip")
    if not version or not os.path.isfile(archive):
        sys.exit(f"no {archive} (cmake --build --preset windows-i686 --target package_zip)")

    # ---- The zip as a file.
    with zipfile.ZipFile(archive) as z:
        check(z.testzip() is None, f"{os.path.basename(archive)}: every member reads back")
        members = [i.filename for i in z.infolist() if not i.is_dir()]
        check(all(m.startswith(top + "/") for m in members), f"everything inside {top}/")
        names = sorted(m[len(top) + 1:] for m in members)
        work = tempfile.mkdtemp(prefix="filter-zip-check.")
        z.extractall(work)
    root = os.path.join(work, top)
    try:
        expected = {"Filter.dll", "filterhost.exe", "README.txt", "LICENSE.txt", "SHA256SUMS.txt"}
        others = [n for n in names if n not in expected and not n.startswith("filters/")]
        check(expected <= set(names) and not others, f"contents {names}")

        # SHA-256 list: every other file, each sum right.
        listed = {}
        with open(os.path.join(root, "SHA256SUMS.txt")) as f:
            for line in f:
                m = re.fullmatch(r"([0-9a-f]{64})  (.+)", line.rstrip("\n"))
                if check(m is not None, f"SHA256SUMS.txt line {line.rstrip()!r}"):
                    listed[m.group(2)] = m.group(1)
        check(sorted(listed) == [n for n in names if n != "SHA256SUMS.txt"],
              "SHA256SUMS.txt lists every other file")
        for n, digest in sorted(listed.items()):
            path = os.path.join(root, n)
            actual = hashlib.sha256(open(path, "rb").read()).hexdigest() if os.path.isfile(path) else ""
            check(actual == digest, f"sha256 of {n}")

        # The DLL: stripped, and otherwise what the build made.
        dll = os.path.join(root, "Filter.dll")
        built = pefile.PE(os.path.join(build, "PlugIn", "Filter", "Filter.dll"))
        pe = pefile.PE(dll)
        check_stripped(dll, "Filter.dll")
        check(imports_of(pe) == imports_of(built) and len(imports_of(pe)) == 4,
              f"Filter.dll imports the build's four system DLLs {imports_of(pe)}")
        exports = sorted((e.ordinal, e.name.decode() if e.name else None)
                         for e in pe.DIRECTORY_ENTRY_EXPORT.symbols)
        check(exports == [(1, "LoadEffect"), (2, "GetInfoEffect")], f"Filter.dll exports {exports}")
        result = subprocess.run([sys.executable, CHECK_PE, dll, objdump], capture_output=True, text=True)
        check(result.returncode == 0, "Filter.dll passes check_pe.py (exports, imports, dialog 13000)"
              + ("" if result.returncode == 0 else ": " + result.stdout + result.stderr))
        numbers, strings = version_resource(pe)
        major, minor, patch = (int(x) for x in version.split("."))
        check(numbers == (major, minor, patch, 0) and strings.get("FileVersion") == version
              and strings.get("ProductVersion") == version,
              f"Filter.dll version resource {numbers} {strings.get('FileVersion')!r} is {version}")
        check_stripped(os.path.join(root, "filterhost.exe"), "filterhost.exe")

        # The texts.
        readme = open(os.path.join(root, "README.txt"), "rb").read()
        check(b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b""),
              "README.txt has Windows line ends")
        text = readme.decode("ascii")
        missing = [p for p in PARAMETERS + [".flt", "filterhost.exe", "plug-in folder", version]
                   if p not in text]
        check(not missing, f"README.txt tells the parameters, .flt, filterhost.exe, the plug-in "
                           f"folder and the version (missing: {missing})")
        license_text = open(os.path.join(root, "LICENSE.txt")).read()
        check("MIT License" in license_text and "the Filter developers" in license_text,
              "LICENSE.txt is the MIT license of the Filter developers")

        check_filters(root, names)

        # ---- Under Wine, from the unpacked copy.
        r = wine(["filterhost.exe", "--version"], root)
        check(r.stdout.strip() == f"filterhost {version}", f"filterhost.exe --version: {r.stdout.strip()!r}")
        suite = os.path.join(build, "tests", "windows", "windows_tests.exe")
        r = wine([suite, "--gtest_brief=1"], root, {"FILTER_LIBRARY": dll})
        summary = [l for l in r.stdout.splitlines() if "PASSED" in l or "FAILED" in l]
        check(r.returncode == 0 and any("PASSED" in l for l in summary),
              f"the Windows suite against the zipped DLL: {summary}"
              + ("" if r.returncode == 0 else "\n" + r.stdout[-3000:] + r.stderr[-2000:]))
        # The editor of the zipped DLL driven with real X input, in both message loops.
        driver = os.path.join(SOURCE, "tests", "windows", "input_driver.py")
        host = os.path.join(build, "tests", "windows", "input_host.exe")
        for loop in ("dispatch", "dialog"):
            r = subprocess.run([sys.executable, driver, "--runner", RUNNER, "--host", host, "--dll", dll,
                                "--loop", loop, "--work", os.path.join(work, "input-" + loop)],
                               capture_output=True, text=True, timeout=600)
            check(r.returncode == 0, f"the editor of the zipped DLL under real input ({loop} loop)"
                  + ("" if r.returncode == 0 else "\n" + r.stdout[-3000:] + r.stderr[-2000:]))
        # validate loads Filter.dll from filterhost.exe's own folder.
        r = wine(["filterhost.exe", "validate"], root)
        loaded = re.search(r"^validating (.*) \(strictness", r.stdout, re.M)
        check(r.returncode == 0 and loaded is not None
              and loaded.group(1).replace("\\", "/").endswith(f"/{top}/Filter.dll"),
              "filterhost.exe validate with the zipped DLL beside it: "
              + (loaded.group(1) if loaded else "?") + ", "
              + (r.stdout.strip().splitlines() or ["?"])[-1])
        # The README's examples, as written.
        r = wine(["filterhost.exe", "-q", "demo"], root)
        check(r.returncode == 0 and os.path.getsize(os.path.join(root, "filterhost-demo", "input.wav")) > 0,
              "filterhost.exe demo writes filterhost-demo\\input.wav")
        examples = [
            ["process", "filterhost-demo\\input.wav", "lowpass.wav", "--set", "Low Freq [Hz]=1000"],
            ["taps", "--set", "Filter Type=High-Pass", "--set", "High Freq [Hz]=200", "--out",
             "highpass.flt"],
        ]
        for args in examples:
            out = os.path.join(root, args[2] if args[0] == "process" else args[-1])
            r = wine(["filterhost.exe", "-q"] + args, root)
            check(r.returncode == 0 and os.path.isfile(out) and os.path.getsize(out) > 0,
                  "filterhost.exe " + " ".join(args) + (": " + r.stderr.strip() if r.returncode else ""))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        print(f"{len(failures)} check(s) of {archive} failed")
        return 1
    print(f"all checks of {archive} passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
