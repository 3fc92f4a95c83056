#!/usr/bin/python3
# ffmpeg's lv2 filter runs the plug-in: it connects the control ports only after
# activate() and offers no worker. The output must follow the controls from its
# first sample, at every frame size, and be the same run after run. The reference
# is an independent convolution (scipy) of the input with the taps filterhost
# designs for the same settings.
#   ffmpeg_check.py FFMPEG FILTERHOST PLUGIN BUNDLE_PARENT WORK_FOLDER
import os
import sys

import numpy as np
import scipy.io.wavfile as wavfile
import scipy.signal as signal

import hostcheck

ffmpeg, filterhost, plugin, lv2_path, work = sys.argv[1:6]
os.makedirs(work, exist_ok=True)
env = dict(os.environ, LV2_PATH=lv2_path)
RATE = 44100

# (name, LV2 controls, filterhost settings of the same filter)
CASES = [
    ("time high-pass", "filter_type=2|high_freq=2000|fir_length=511",
     ["Filter Type=High-Pass", "High Freq [Hz]=2000", "Fir Length=511"]),
    # The band's edges given the wrong way round, in the frequency domain.
    ("frequency band-pass", "filtering=1|filter_type=1|low_freq=3000|high_freq=300|fir_length=1001",
     ["Filtering=Frequency", "Filter Type=Band-Pass", "Low Freq [Hz]=300", "High Freq [Hz]=3000",
      "Fir Length=1001"]),
]
FRAMES = [1, 7, 1021, 4099, 65537]
failures = []


def run(args):
    return hostcheck.run(args, env)


def taps_for(settings, name):
    return hostcheck.designed_taps(filterhost, plugin, RATE, settings,
                                   os.path.join(work, name + ".flt"), env)


def ffmpeg_filter(infile, outfile, controls, frames):
    af = "asetnsamples=n=%d:p=0,lv2=p='urn\\:firfilter\\:lv2\\:mono':c='%s'" % (frames, controls)
    run([ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-i", infile, "-af", af, "-c:a", "pcm_f32le",
         outfile])
    return wavfile.read(outfile)[1].astype(np.float64)


x, infile = hostcheck.noise_file(work, RATE, 3, 20)

for index, (name, controls, settings) in enumerate(CASES):
    h = taps_for(settings, "case%d" % index)
    expected = signal.lfilter(h, [1.0], x.astype(np.float64))
    for frames in FRAMES:
        y = ffmpeg_filter(infile, os.path.join(work, "out.wav"), controls, frames)
        err = hostcheck.largest_difference(y, expected)
        first = np.abs(y[:1024] - expected[:1024]).max() if len(y) >= 1024 else np.inf
        print("%-20s frames %6d: largest difference %.3g (first 1024 samples %.3g)" %
              (name, frames, err, first))
        if not err <= 2e-6:
            failures.append("%s, frames %d: difference %g" % (name, frames, err))

# Twenty runs in a row give the same output, bit for bit.
name, controls, _ = CASES[0]
first = None
for i in range(20):
    y = ffmpeg_filter(infile, os.path.join(work, "repeat.wav"), controls, 1021)
    if first is None:
        first = y
    elif not np.array_equal(first, y):
        failures.append("run %d differs from the first" % (i + 1))
        break
print("20 runs: %s" % ("identical" if len(failures) == 0 or "differs" not in failures[-1] else "differ"))

if failures:
    print("FAILED:\n  " + "\n  ".join(failures))
    sys.exit(1)
print("all checks passed")
