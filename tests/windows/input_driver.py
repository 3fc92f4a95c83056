#!/usr/bin/env python3
"""The editor of the Windows library driven with real X input under Wine.

Starts input_host.exe (which loads Filter.dll, shows the editor and runs the
chosen message loop) on the test run's X display, then runs a table of cases.
Each case starts from a fresh effect; each of its steps is one user action sent
with xdotool (pointer moves, clicks, typing, keys, the wheel), followed by a
synchronisation: the pointer goes to the other of the host's two marker spots,
and the host, when its loop retrieves that mouse move (so every earlier input and
every message it posted has been handled), writes a report of the parameters it
reads through slot 11, the notices it recorded, the focus, the edits' texts and
the check states. The step's expectations are checked against that report.
Nothing waits on a clock: every wait is for a report or for an X state that the
server answers, bounded by a generous timeout that only ends a hung run.

Usage: input_driver.py --runner wine-run.sh --host input_host.exe --dll Filter.dll
                       --loop dispatch|dialog --work DIR [--shots DIR]
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

TIMEOUT = 60.0  # seconds for one report; only a hung run comes near it

LOWPASS, BANDLOW, HIGHPASS_EDIT, BANDHIGH, FIRLEN = 13007, 13008, 13009, 13010, 13016
R_LOW, R_BAND, R_HIGH, R_TIME, R_FREQ, BYPASS = 13004, 13005, 13006, 13014, 13015, 13021


class Failure(Exception):
    pass


def xdotool(*args):
    result = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(f"xdotool {' '.join(map(str, args))}: {result.stderr.strip()}")
    return result.stdout


class Host:
    def __init__(self, runner, exe, dll, work, loop):
        self.work = work
        self.sequence = 0
        self.marker = 1  # the next sync goes to marker 0
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        # The pointer rests away from every window the host will show.
        xdotool("mousemove", 0, 0)
        self.log = open(os.path.join(work, "host.log"), "w")
        self.process = subprocess.Popen([runner, exe, dll, work, loop], stdout=self.log,
                                        stderr=subprocess.STDOUT)
        layout = self.wait_for_file("layout.txt")
        self.points = {}
        for line in layout.splitlines():
            parts = line.split()
            if parts[0] in ("control", "marker"):
                self.points[(parts[0], int(parts[1]))] = (int(parts[2]), int(parts[3]))
            elif parts[0] == "close":
                self.points["close"] = (int(parts[1]), int(parts[2]))
            elif parts[0] == "editor":
                self.editor = tuple(int(p) for p in parts[1:5])
        if "close" not in self.points:
            raise Failure("the host found no close button on the editor's caption")

    def wait_for_file(self, name):
        path = os.path.join(self.work, name)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(path):
            if self.process.poll() is not None:
                raise Failure(f"the host ended (exit {self.process.returncode}) before {name}")
            if time.monotonic() > deadline:
                raise Failure(f"no {name} from the host within {TIMEOUT} s")
            time.sleep(0.005)  # polling interval of the wait, not a wait for the host
        with open(path) as f:
            return f.read()

    def point(self, control):
        return self.points[("control", control)]

    def sync(self, request="sync"):
        """Everything sent so far handled; returns the host's report as a dict."""
        self.sequence += 1
        with open(os.path.join(self.work, "request.txt.part"), "w") as f:
            f.write(f"{self.sequence} {request}\n")
        os.replace(os.path.join(self.work, "request.txt.part"),
                   os.path.join(self.work, "request.txt"))
        self.marker = 1 - self.marker
        xdotool("mousemove", *self.points[("marker", self.marker)])
        text = self.wait_for_file(f"report-{self.sequence}.txt")
        report = {}
        for line in text.splitlines():
            key, _, value = line.partition(" ")
            if key in ("param", "text", "checked"):
                sub, _, value = value.partition(" ")
                key = f"{key} {sub}"
            report[key] = value
        if report.get("seq") != str(self.sequence) or report.get("marker") != str(self.marker):
            raise Failure(f"report {self.sequence} out of step: {report}")
        if "error" in report:
            raise Failure(f"host: {report['error']}")
        return report

    def wait_keyboard_focus(self):
        """Keys go to the X window that has the input focus: wait until the
        editor's window has it (the host made the editor the foreground window)."""
        deadline = time.monotonic() + TIMEOUT
        seen = ""
        while True:
            try:
                focus = xdotool("getwindowfocus", "-f").strip()
                seen = xdotool("getwindowgeometry", "--shell", focus)
                values = dict(line.split("=", 1) for line in seen.split() if "=" in line)
                if (int(values.get("X", -1)), int(values.get("Y", -1))) == self.editor[:2]:
                    return
            except Failure as failure:  # no window has the focus (yet)
                seen = str(failure)
            if time.monotonic() > deadline:
                raise Failure(f"the editor never got the keyboard focus ({seen.strip()})")
            time.sleep(0.005)

    def quit(self):
        try:
            self.sync("quit")
            self.process.wait(timeout=TIMEOUT)
        finally:
            if self.process.poll() is None:
                self.process.kill()
            self.log.close()


# ---- Actions ------------------------------------------------------------------------

def click(control):
    return ("click", control)


def type_text(text):
    return ("type", text)


def key(name):
    return ("key", name)


def wheel(control, notches):
    return ("wheel", control, notches)


def close():
    return ("close",)


def perform(host, action):
    kind = action[0]
    if kind == "click":
        xdotool("mousemove", *host.point(action[1]), "click", "1")
    elif kind == "type":
        # The user selects the edit's whole text and types over it.
        xdotool("key", "End", "shift+Home")
        xdotool("type", "--delay", "20", action[1])
    elif kind == "key":
        xdotool("key", action[1])
    elif kind == "wheel":
        button = "4" if action[2] > 0 else "5"
        xdotool("mousemove", *host.point(action[1]), "click", "--repeat", abs(action[2]), button)
    elif kind == "close":
        xdotool("mousemove", *host.points["close"], "click", "1")
    else:
        raise ValueError(kind)


def describe(action):
    return " ".join(str(a) for a in action)


# ---- The table ------------------------------------------------------------------------
# Each step: an action and what the report then shows, for both loops or, where
# they differ, for each ("dispatch" and "dialog" entries). Numbers compare as
# numbers; the notices are those recorded since the previous step.

def step(action, both=None, dispatch=None, dialog=None):
    return (action, both or {}, dispatch or {}, dialog or {})


CASES = [
    ("a cutoff then Return", [
        step(click(LOWPASS), {"focus": LOWPASS, "notices": ""}),
        step(type_text("2500"), {"text 13007": "2500", "param 4": 100, "notices": ""}),
        step(key("Return"), {"param 4": 2500, "text 13007": "2500.0", "notices": "C2 C4",
                             "focus": LOWPASS}),
    ]),
    ("a cutoff then Tab", [
        step(click(LOWPASS)),
        step(type_text("2500")),
        step(key("Tab"),
             dispatch={"param 4": 100, "text 13007": "2500", "notices": "", "focus": LOWPASS},
             dialog={"param 4": 2500, "text 13007": "2500.0", "notices": "C2 C4",
                     "focus": BANDLOW}),
    ]),
    ("a cutoff then a click on another edit", [
        step(click(LOWPASS)),
        step(type_text("2500")),
        step(click(BANDLOW), {"param 4": 2500, "text 13007": "2500.0", "notices": "C2 C4",
                              "focus": BANDLOW}),
    ]),
    ("99999 then Return: 22050 is half the rate, refused", [
        step(click(LOWPASS)),
        step(type_text("99999")),
        step(key("Return"), {"param 4": 100, "text 13007": "100.0", "notices": "C2 C4"}),
    ]),
    ("99999.0 then Return: 22049.5 is taken", [
        step(click(LOWPASS)),
        step(type_text("99999.0")),
        step(key("Return"), {"param 4": 22049.5, "text 13007": "22049.5", "notices": "C2 C4"}),
    ]),
    ("the FIR length then Return", [
        step(click(FIRLEN), {"focus": FIRLEN}),
        step(type_text("2048"), {"param 3": 1024, "notices": ""}),
        step(key("Return"), {"param 3": 2048, "text 13016": "2048", "notices": "C3"}),
    ]),
    # The wheel reaches the window under the pointer (here Wine does what Windows 10
    # does), not the focus, which stays on the first combo box.
    ("the wheel over a cutoff edit steps it", [
        step(wheel(LOWPASS, 1), {"param 4": 101.2, "text 13007": "101.2", "notices": "C2 C4",
                                 "focus": 13000}),
        step(wheel(LOWPASS, -1), {"param 4": 100, "text 13007": "100.0", "notices": "C2 C4"}),
    ]),
    ("the wheel over the FIR-length edit does not step it", [
        step(wheel(FIRLEN, 1), {"param 3": 1024, "text 13016": "1024", "notices": "",
                                "focus": 13000}),
    ]),
    ("a cutoff then a click on HighPass: the commit comes first", [
        step(click(LOWPASS)),
        step(type_text("5000")),
        step(click(R_HIGH), {"param 2": 2, "param 4": "-", "param 5": 100,
                             "text 13007": "5000.0", "checked 13006": 1, "checked 13004": 0,
                             "notices": "C2 C4 C2 C5 U4=0 U5=1 C2 C6"}, ),
    ]),
    ("Frequency Filtering and back", [
        step(click(R_FREQ), {"param 1": 1, "checked 13015": 1, "checked 13014": 0,
                             "notices": "C1 C3"}),
        step(click(R_TIME), {"param 1": 0, "checked 13014": 1, "notices": "C1 C3"}),
    ]),
    ("the Bypass box", [
        step(click(BYPASS), {"param 7": 1, "checked 13021": 1, "notices": "C7"}),
        step(click(BYPASS), {"param 7": 0, "checked 13021": 0, "notices": "C7"}),
    ]),
    ("Escape and Enter leave the editor open", [
        step(click(LOWPASS)),
        step(key("Escape"), {"visible": 1, "notices": "", "focus": LOWPASS}),
        step(key("Return"), {"visible": 1, "notices": "", "focus": LOWPASS}),
        step(click(BYPASS), {"param 7": 1, "notices": "C7"}),
        step(key("Escape"), {"visible": 1, "notices": ""}),
        step(key("Return"), {"visible": 1, "notices": ""}),
    ]),
    ("the close button hides the editor", [
        step(close(), {"visible": 0, "notices": ""}),
    ]),
]

# Shots of the editor after some steps: (case index, step index or -1 for the
# fresh editor, file name).
SHOTS = [
    (0, -1, "editor.png"),
    (8, 2, "editor-highpass.png"),
    (11, 3, "editor-bypass.png"),
]

FRESH = {"visible": 1, "param 1": 0, "param 2": 0, "param 3": 1024, "param 4": 100,
         "param 5": "-", "param 7": 0, "text 13007": "100.0", "text 13016": "1024",
         "checked 13004": 1, "checked 13014": 1, "notices": ""}


def matches(expected, actual):
    if isinstance(expected, (int, float)) and not isinstance(expected, bool):
        try:
            return float(actual) == float(expected)
        except (TypeError, ValueError):
            return False
    return actual == str(expected)


def check(report, expected, where, problems):
    for name, value in expected.items():
        if not matches(value, report.get(name)):
            problems.append(f"{where}: {name} is {report.get(name)!r}, expected {value!r}")


def take_shot(host, shots, name):
    bmp = os.path.join(host.work, name.replace(".png", ".bmp"))
    host.sync(f"shot {bmp}")
    png = os.path.join(shots, name)
    subprocess.run(["convert", bmp, png], check=True)
    out = subprocess.run(["identify", "-format", "%w %h %k", png], capture_output=True,
                         text=True, check=True).stdout.split()
    w, h, colours = int(out[0]), int(out[1]), int(out[2])
    if (w, h) != host.editor[2:4] or colours < 4:
        raise Failure(f"{name}: {w}x{h} with {colours} colours, expected the editor's "
                      f"{host.editor[2]}x{host.editor[3]} drawn")
    print(f"screenshot {png} ({w}x{h}, {colours} colours)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runner", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--loop", choices=("dispatch", "dialog"), required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--shots")
    args = parser.parse_args()
    for tool in ("xdotool",) + (("convert", "identify") if args.shots else ()):
        if shutil.which(tool) is None:
            print(f"{tool} is missing (scripts/setup.sh test installs it)", file=sys.stderr)
            return 1
    os.makedirs(args.work, exist_ok=True)
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    # Wine draws the caption and frame itself: the virtual display has no window manager.
    subprocess.run([args.runner, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v",
                    "Managed", "/d", "N", "/f"], check=True, stdout=subprocess.DEVNULL)

    problems = []
    host = Host(args.runner, args.host, args.dll, os.path.abspath(args.work), args.loop)
    try:
        for number, (name, steps) in enumerate(CASES):
            where = f"[{args.loop}] {name}"
            report = host.sync("reset")
            check(report, FRESH, f"{where}, fresh editor", problems)
            host.wait_keyboard_focus()
            if args.shots:
                for shot in SHOTS:
                    if shot[:2] == (number, -1):
                        take_shot(host, args.shots, shot[2])
            for index, (action, both, dispatch, dialog) in enumerate(steps):
                perform(host, action)
                report = host.sync()
                expected = dict(both, **(dispatch if args.loop == "dispatch" else dialog))
                check(report, expected, f"{where}, step {index + 1} ({describe(action)})",
                      problems)
                if args.shots:
                    for shot in SHOTS:
                        if shot[:2] == (number, index):
                            take_shot(host, args.shots, shot[2])
            print(f"{where}: done")
    except Failure as failure:
        problems.append(f"[{args.loop}] {failure}")
    finally:
        try:
            host.quit()
        except Failure as failure:
            problems.append(f"[{args.loop}] {failure}")
    for problem in problems:
        print(problem, file=sys.stderr)
    print(f"{len(CASES)} cases in the {args.loop} loop: "
          f"{'all as expected' if not problems else f'{len(problems)} problems'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
