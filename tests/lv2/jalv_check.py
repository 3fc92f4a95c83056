#!/usr/bin/python3
# The LV2 plug-ins in jalv (console) on a dummy JACK server of this run's own:
# jack_loop plays noise into the plug-in's inputs and records its outputs in the
# same cycles, and the recording must be scipy's convolution of what was played
# with the taps filterhost designs for the same settings (shifted by the whole
# periods the JACK graph adds). A second run changes a control through jalv's
# console while the audio runs: the output goes from the old filter's to the new
# one's in one 512-sample crossfade.
#   jalv_check.py JACKD JALV JACK_LOOP FILTERHOST PLUGIN LV2_PATH WORK_FOLDER
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import traceback

import numpy as np
import scipy.signal as sps

import hostcheck

jackd, jalv, jack_loop, filterhost, plugin, lv2_path, work = sys.argv[1:8]
RATE, PERIOD = 48000, 256
TOLERANCE = 2e-6  # float output of double arithmetic
TIMEOUT = 60

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
# JACK keeps a table of at most eight servers and frees an entry whose server died
# without cleaning up (SIGKILL, a crash) only when a server of the same name starts: a
# name of the run's own folder, not of the run, lets the next run in this build take back
# what a killed one left, instead of filling the machine's table for every JACK user.
server = "filter-jalv-" + hashlib.sha1(os.path.realpath(work).encode()).hexdigest()[:12]
env = dict(os.environ, JACK_DEFAULT_SERVER=server, LV2_PATH=lv2_path, JACK_NO_AUDIO_RESERVATION="1")
failures = []


def dying_with_us(sig):
    """For a child, run before it starts: it gets sig when this script dies, even of
    SIGKILL (a test timeout), so that no server or client of the run outlives it. A
    JACK client may hang in the server once its peers are gone: clients get SIGKILL,
    the server SIGTERM (it then removes its shared memory)."""
    def arm():
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(1, sig)  # PR_SET_PDEATHSIG
    return arm


def stop(process, name, first=signal.SIGTERM):
    """Ends a process of ours: first signal, then SIGKILL if it does not go."""
    if process.poll() is not None:
        return
    process.send_signal(first)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        print("%s did not stop: killed" % name)
        process.kill()
        process.wait()


def taps(settings):
    return hostcheck.designed_taps(filterhost, plugin, RATE, settings, os.path.join(work, "taps.flt"), env)


def noise(channels, frames, seed):
    rng = np.random.default_rng(seed)
    x = np.zeros((frames, channels), np.float32)
    x[2048:frames - 4096] = rng.uniform(-0.5, 0.5, (frames - 6144, channels))
    return x


def offset_of(y, expected):
    """The whole number of periods by which y follows expected, or None."""
    for d in range(0, 16 * PERIOD + 1, PERIOD):
        if np.abs(y[d:] - expected[:len(y) - d]).max() <= TOLERANCE:
            return d
    return None


def run_jalv(name, uri, controls, x, inputs, outputs, change=None):
    """Plays x through jalv running uri with the controls; returns the recording.
    change, a console line, is sent once jack_loop has played a second of x."""
    client = "%s-%d" % (name, os.getpid())
    args = [jalv, "-x", "-n", client] + sum([["-c", c] for c in controls], []) + [uri]
    log = open(os.path.join(work, name + "-jalv.log"), "w")
    j = subprocess.Popen(args, env=env, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT,
                         text=True, preexec_fn=dying_with_us(signal.SIGKILL))
    inp, outp = os.path.join(work, name + "-in.f32"), os.path.join(work, name + "-out.f32")
    x.tofile(inp)
    loop = [jack_loop, inp, outp, str(TIMEOUT)] + (["--mark", str(RATE)] if change else [])
    loop += ["--play"] + ["%s:%s" % (client, p) for p in inputs]
    loop += ["--record"] + ["%s:%s" % (client, p) for p in outputs]
    try:
        player = subprocess.Popen(loop, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, preexec_fn=dying_with_us(signal.SIGKILL))
        said = player.stdout.readline()  # "playing" once connected
        if change and said.startswith("playing"):
            said += player.stdout.readline()  # "at ..." a second into the noise
            if "at " in said:
                j.stdin.write(change + "\n")
                j.stdin.flush()
        rest = player.communicate(timeout=TIMEOUT + 10)[0]
        if player.returncode != 0:
            failures.append("%s: jack_loop failed: %s%s%s" % (name, said, rest, stacks_of(j)))
            return None
    finally:
        if j.poll() is None:
            j.stdin.close()  # the console ends at the end of its input
        stop(j, "jalv", signal.SIGINT)
        log.close()
    return np.fromfile(outp, np.float32).astype(np.float64).reshape(-1, len(outputs))


def stacks_of(process):
    """The threads' stacks of a process of ours that is still running (gdb, where the
    machine has it): a cycle it never finishes shows where it waits."""
    gdb = shutil.which("gdb")
    if process.poll() is not None or not gdb:
        return ""
    try:
        r = subprocess.run([gdb, "-p", str(process.pid), "-batch", "-ex", "thread apply all bt"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        return "\n(gdb did not finish)"
    return "\nthe threads of jalv:\n" + "\n".join(l for l in r.stdout.splitlines() if l.startswith(("#", "Thread")))


def check_filter(name, uri, controls, settings, inputs, outputs, seed):
    x = noise(len(inputs), RATE, seed)
    y = run_jalv(name, uri, controls, x, inputs, outputs)
    if y is None:
        return
    h = taps(settings)
    for c in range(len(outputs)):
        expected = sps.lfilter(h, [1.0], x[:, c].astype(np.float64))
        d = offset_of(y[:, c], expected)
        if d is None:
            failures.append("%s: channel %d is not the convolution at any offset (%.3g apart at 256)"
                            % (name, c, np.abs(y[256:, c] - expected[:-256]).max()))
        else:
            print("%s: channel %d equals the convolution %d samples on" % (name, c, d))


def check_change(name, uri, before, after, change, inputs, outputs, seed):
    x = noise(len(inputs), 4 * RATE, seed)
    y = run_jalv(name, uri, before[0], x, inputs, outputs, change)
    if y is None:
        return
    y = y[:, 0]
    old = sps.lfilter(taps(before[1]), [1.0], x[:, 0].astype(np.float64))
    new = sps.lfilter(taps(after), [1.0], x[:, 0].astype(np.float64))
    for d in range(0, 16 * PERIOD + 1, PERIOD):
        e_old, e_new = old[:len(y) - d], new[:len(y) - d]
        z = y[d:]
        bad_old = np.nonzero(np.abs(z - e_old) > TOLERANCE)[0]
        bad_new = np.nonzero(np.abs(z - e_new) > TOLERANCE)[0]
        if len(bad_old) == 0 or len(bad_new) == 0:
            continue
        a, b = bad_old[0], bad_new[-1] + 1  # the old filter up to a, the new one from b
        if a < 2048 + 511 or b >= len(z) - 4096:
            continue  # before the noise's filter history or after its end: not a switch
        if not 500 <= b - a <= 512:  # the crossfade's 512 samples, its ends may match either
            failures.append("%s: %d samples between the old filter and the new one, not a "
                            "512-sample crossfade" % (name, b - a))
            return
        # In between, a crossfade: each sample lies between the two filters' outputs.
        lo, hi = np.minimum(e_old[a:b], e_new[a:b]), np.maximum(e_old[a:b], e_new[a:b])
        if np.any(z[a:b] < lo - TOLERANCE) or np.any(z[a:b] > hi + TOLERANCE):
            failures.append("%s: the switch is not a crossfade" % name)
            return
        print("%s: the old filter to sample %d, the new one from %d (%d samples on)" % (name, a, b, d))
        return
    failures.append("%s: the output is not the old filter and then the new one" % name)


# Synchronous mode with a long client timeout: under load a late cycle is waited for
# rather than run without the plug-in's output.
def run_checks():
    jack = subprocess.Popen([jackd, "-S", "-t", "10000", "-n", server, "-d", "dummy", "-r", str(RATE),
                             "-p", str(PERIOD)],
                            env=env, stdout=open(os.path.join(work, "jackd.log"), "w"),
                            stderr=subprocess.STDOUT, preexec_fn=dying_with_us(signal.SIGTERM))
    try:
        up = subprocess.run([os.path.join(os.path.dirname(jackd), "jack_wait"), "-s", server, "-w", "-t", "20"],
                            env=env, capture_output=True, text=True)
        if up.returncode != 0 or "server is available" not in up.stdout:
            raise RuntimeError("the JACK server did not start")
        checks = [
            lambda: check_filter("mono", "urn:firfilter:lv2:mono",
                                 ["filter_type=2", "fir_length=511", "high_freq=2000"],
                                 ["Filter Type=High-Pass", "High Freq [Hz]=2000", "Fir Length=511"],
                                 ["in"], ["out"], 1),
            lambda: check_filter("stereo", "urn:firfilter:lv2:stereo",
                                 ["filtering=1", "filter_type=1", "fir_length=1023", "low_freq=300",
                                  "high_freq=3000"],
                                 ["Filtering=Frequency", "Filter Type=Band-Pass", "Low Freq [Hz]=300",
                                  "High Freq [Hz]=3000", "Fir Length=1023"],
                                 ["in_l", "in_r"], ["out_l", "out_r"], 2),
            lambda: check_change("change", "urn:firfilter:lv2:mono",
                                 (["filter_type=0", "fir_length=511", "low_freq=1000"],
                                  ["Filter Type=Low-Pass", "Low Freq [Hz]=1000", "Fir Length=511"]),
                                 ["Filter Type=Low-Pass", "Low Freq [Hz]=5000", "Fir Length=511"],
                                 "set low_freq 5000", ["in"], ["out"], 3),
        ]
        for check in checks:
            check()
            if failures and server_stalled():
                break  # a stalled server runs no further cycles
    except Exception:
        # A check that cannot go on (a file not written, a tool missing) still reports
        # what the checks before it found, and the logs below.
        failures.append("the checks stopped:\n" + traceback.format_exc())
    finally:
        stop(jack, "jackd")


def server_stalled():
    """Whether jackd itself stopped running cycles: its freewheel driver lost a client's
    reference mid-cycle and then waited out a whole client timeout (jack2's own fault,
    seen right after a client connects on a loaded machine; no client thread is then
    in the plug-in)."""
    with open(os.path.join(work, "jackd.log"), errors="replace") as f:
        return "SuspendRefNum error" in f.read()


run_checks()
if failures and server_stalled():
    # Once, on a fresh server: the stalled one stays stuck for the rest of its timeout.
    # The first run's logs are kept beside the second's.
    for log in os.listdir(work):
        if log.endswith(".log"):
            os.rename(os.path.join(work, log), os.path.join(work, "stalled-" + log))
    print("the JACK server stalled (SuspendRefNum error); the checks run again on a fresh one:")
    for f in failures:
        print("  first run: " + f)
    del failures[:]
    server += "-again"  # of this folder too, so that a killed rerun is taken back as well
    env["JACK_DEFAULT_SERVER"] = server
    run_checks()

for f in failures:
    print("FAILED: " + f)
if failures:
    # The run's own evidence, so that a failure on a loaded machine explains itself:
    # the server's log (xruns, refused connections) and each jalv's.
    for log in sorted(os.listdir(work)):
        if log.endswith(".log"):
            print("---- %s" % log)
            with open(os.path.join(work, log), errors="replace") as f:
                text = f.read()[-4000:]
            print(text, end="" if text.endswith("\n") else "\n")
    print("---- disk space left in %s: %d MB" % (work, shutil.disk_usage(work).free >> 20))
    sys.exit(1)
print("all checks passed")
