#!/usr/bin/python3
# Checks an Ardour export (ardour_audio.lua) against scipy's convolution of the
# session's recording with the taps filterhost designs for the same settings: the
# export must be that convolution shifted by the latency Ardour compensates.
#   ardour_compare.py SESSION_FOLDER LATENCY_LOG EXPECTED_LATENCY FILTERHOST PLUGIN SETTING ...
# With the single setting "dry" the export must be the recording itself.
import glob
import re
import subprocess
import sys

import numpy as np
import scipy.io.wavfile as wavfile
import scipy.signal as signal

folder, log, wanted, filterhost, plugin = sys.argv[1:6]
settings = sys.argv[6:]
latency = int(float(re.search(r"latency ([-\d.]+)", open(log).read()).group(1)))
recorded = glob.glob(folder + "/interchange/*/audiofiles/*.wav")
assert len(recorded) == 1, recorded
rate, x = wavfile.read(recorded[0])
x = x.astype(np.float64)
erate, y = wavfile.read(folder + "/out/filtered.wav")
assert erate == rate
scale = {np.dtype(np.int16): 32768.0, np.dtype(np.int32): 2147483648.0}.get(y.dtype, 1.0)
y = (y if y.ndim == 1 else y[:, 0]).astype(np.float64) / scale
if len(y) < len(x):
    print("FAILED: the export holds %d samples, the recording %d" % (len(y), len(x)))
    sys.exit(1)

if settings == ["dry"]:
    expected = x
else:
    taps = folder + "/taps.flt"
    args = [filterhost, "--plugin", plugin, "taps", "--rate", str(rate), "--out", taps]
    for s in settings:
        args += ["--set", s]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    expected = signal.lfilter(np.fromfile(taps, "<f8"), [1.0], x)

# Ardour starts an export with a short ramp of its own (seen with the plug-in bypassed
# too): the comparison starts after it.
start = 2048
n = min(len(y), len(expected) - latency)
diff = np.abs(y[start:n] - expected[start + latency:n + latency])
print("latency %d, largest difference %.3g over %d samples, peak %.3g" %
      (latency, diff.max(), len(diff), np.abs(expected).max()))
# The export is 16-bit with Ardour's dither.
if latency != int(wanted) or not diff.max() <= 5e-4:
    print("FAILED")
    sys.exit(1)
print("all checks passed")
