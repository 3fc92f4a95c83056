#!/usr/bin/python3
# GStreamer's lv2 element runs the mono plug-in as an audio filter: every control port is
# an element property, set before the stream starts, and there is no worker. The output
# must follow the properties from its first sample, at several buffer sizes; the
# reference is an independent convolution (scipy) with the taps filterhost designs for
# the same settings. (GStreamer offers no element for plug-ins of two audio inputs, so
# the stereo plug-in is not among its elements.)
#   gst_check.py GST_LAUNCH FILTERHOST PLUGIN BUNDLE_PARENT WORK_FOLDER
import os
import subprocess
import sys

import numpy as np
import scipy.io.wavfile as wavfile
import scipy.signal as signal

gst_launch, filterhost, plugin, lv2_path, work = sys.argv[1:6]
os.makedirs(work, exist_ok=True)
# A registry of the test's own: the user's cache may list the element from another
# bundle, or hold the lv2 plug-in as blacklisted after an earlier failed scan.
env = dict(os.environ, LV2_PATH=lv2_path,
           GST_REGISTRY_1_0=os.path.join(work, "registry.bin"), GST_REGISTRY_FORK="no")
RATE = 48000
# GStreamer starts every toggled control off, whatever its default, so the enabled port
# (the host's bypass) is given, as for every plug-in with one.
ELEMENT = ["urn-firfilter-lv2-mono", "enabled=true"]

# (name, element properties, filterhost settings of the same filter)
CASES = [
    ("time high-pass", ["filter-type=2", "high-freq=2000", "fir-length=511"],
     ["Filter Type=High-Pass", "High Freq [Hz]=2000", "Fir Length=511"]),
    # The band's edges given the wrong way round, in the frequency domain.
    ("frequency band-pass",
     ["filtering=1", "filter-type=1", "low-freq=3000", "high-freq=300", "fir-length=1001"],
     ["Filtering=Frequency", "Filter Type=Band-Pass", "Low Freq [Hz]=300",
      "High Freq [Hz]=3000", "Fir Length=1001"]),
]
# Bytes per buffer read from the file (float32 mono: 4 bytes a frame).
BLOCKS = [4 * 7, 4 * 1021, 4 * 65537]
failures = []


def run(args):
    r = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=300)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(args), r.stdout))
    return r.stdout


def taps_for(settings, name):
    out = os.path.join(work, name + ".flt")
    args = [filterhost, "--plugin", plugin, "taps", "--rate", str(RATE), "--out", out]
    for s in settings:
        args += ["--set", s]
    run(args)
    return np.fromfile(out, "<f8")


def gst_filter(infile, outfile, properties, blocksize):
    run([gst_launch, "-q", "filesrc", "location=" + infile, "blocksize=%d" % blocksize, "!",
         "wavparse", "!", "audioconvert", "!"] + ELEMENT + properties +
        ["!", "audioconvert", "!", "audio/x-raw,format=F32LE", "!", "wavenc", "!", "filesink",
         "location=" + outfile])
    return wavfile.read(outfile)[1].astype(np.float64)


rng = np.random.default_rng(22)
x = (0.3 * rng.standard_normal(2 * RATE)).astype(np.float32)
infile = os.path.join(work, "in.wav")
wavfile.write(infile, RATE, x)

for index, (name, properties, settings) in enumerate(CASES):
    h = taps_for(settings, "case%d" % index)
    expected = signal.lfilter(h, [1.0], x.astype(np.float64))
    for blocksize in BLOCKS:
        y = gst_filter(infile, os.path.join(work, "out.wav"), properties, blocksize)
        err = np.abs(y - expected).max() if len(y) == len(expected) else np.inf
        print("%-20s buffers of %6d bytes: %d samples, largest difference %.3g" %
              (name, blocksize, len(y), err))
        if not err <= 2e-6:
            failures.append("%s, buffers of %d bytes: difference %g" % (name, blocksize, err))

if failures:
    print("FAILED:\n  " + "\n  ".join(failures))
    sys.exit(1)
print("all checks passed")
