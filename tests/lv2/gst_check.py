#!/usr/bin/python3
# GStreamer's lv2 element runs the mono plug-in as an audio filter: every control port is
# an element property, set before the stream starts, and there is no worker. The output
# must follow the properties from its first sample, at several buffer sizes; the
# reference is an independent convolution (scipy) with the taps filterhost designs for
# the same settings. (GStreamer offers no element for plug-ins of two audio inputs, so
# the stereo plug-in is not among its elements.)
#   gst_check.py GST_LAUNCH FILTERHOST PLUGIN BUNDLE_PARENT WORK_FOLDER
import os
import sys

import numpy as np
import scipy.io.wavfile as wavfile
import scipy.signal as signal

import hostcheck

gst_launch, filterhost, plugin, lv2_path, work = sys.argv[1:6]
os.makedirs(work, exist_ok=True)
# A registry of the test's own: the user's cache may list the element from another
# bundle, or hold the lv2 plug-in as blacklisted after an earlier failed scan.
env = dict(os.environ, LV2_PATH=lv2_path,
           GST_REGISTRY_1_0=os.path.join(work, "registry.bin"), GST_REGISTRY_FORK="no")
RATE = 48000
# The element as a pipeline names it, every property left at its default but the case's.
# (GStreamer starts a toggled port off whatever its default: the enabled port must run the
# plug-in without being given.)
ELEMENT = ["urn-firfilter-lv2-mono"]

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
# The mix: a share of the input between 0 and 1 (a property GStreamer offers only with
# every value of the port's range).
MIXES = [0.25]
# Bytes per buffer read from the file (float32 mono: 4 bytes a frame).
BLOCKS = [4 * 7, 4 * 1021, 4 * 65537]
failures = []


def run(args):
    return hostcheck.run(args, env)


def taps_for(settings, name):
    return hostcheck.designed_taps(filterhost, plugin, RATE, settings,
                                   os.path.join(work, name + ".flt"), env)


def gst_filter(infile, outfile, properties, blocksize):
    run([gst_launch, "-q", "filesrc", "location=" + infile, "blocksize=%d" % blocksize, "!",
         "wavparse", "!", "audioconvert", "!"] + ELEMENT + properties +
        ["!", "audioconvert", "!", "audio/x-raw,format=F32LE", "!", "wavenc", "!", "filesink",
         "location=" + outfile])
    return wavfile.read(outfile)[1].astype(np.float64)


x, infile = hostcheck.noise_file(work, RATE, 2, 22)

for index, (name, properties, settings) in enumerate(CASES):
    h = taps_for(settings, "case%d" % index)
    expected = signal.lfilter(h, [1.0], x.astype(np.float64))
    for blocksize in BLOCKS:
        y = gst_filter(infile, os.path.join(work, "out.wav"), properties, blocksize)
        err = hostcheck.largest_difference(y, expected)
        print("%-20s buffers of %6d bytes: %d samples, largest difference %.3g" %
              (name, blocksize, len(y), err))
        if not err <= 2e-6:
            failures.append("%s, buffers of %d bytes: difference %g" % (name, blocksize, err))

name, properties, settings = CASES[0]
h = taps_for(settings, "mix")
wet = signal.lfilter(h, [1.0], x.astype(np.float64))
for share in MIXES:
    # (gst-launch refuses a value the property does not take: the check fails there.)
    y = gst_filter(infile, os.path.join(work, "mix.wav"), properties + ["dry-wet=%g" % share],
                   BLOCKS[1])
    err = hostcheck.largest_difference(y, share * x.astype(np.float64) + (1 - share) * wet)
    print("%-20s dry-wet=%g: largest difference %.3g" % (name, share, err))
    if not err <= 2e-6:
        failures.append("%s, dry-wet=%g: difference %g" % (name, share, err))

# Enabled off: the input passes (after the fade, from the first sample when off from the
# start).
y = gst_filter(infile, os.path.join(work, "off.wav"), properties + ["enabled=0"], BLOCKS[1])
err = hostcheck.largest_difference(y, x.astype(np.float64))
print("%-20s enabled=0: largest difference from the input %.3g" % (name, err))
if not err <= 2e-6:
    failures.append("%s, enabled=0: difference from the input %g" % (name, err))

if failures:
    print("FAILED:\n  " + "\n  ".join(failures))
    sys.exit(1)
print("all checks passed")
