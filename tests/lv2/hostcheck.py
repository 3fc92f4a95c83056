# What the checks of the plug-ins in outside LV2 hosts share: running a tool with its
# output kept for the message, and the taps filterhost designs for the settings a case
# gives the host, for the independent convolution the host's output is held to.
import os
import subprocess
import sys

import numpy as np


def run(args, env, timeout=300):
    r = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=timeout)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(args), r.stdout))
    return r.stdout


def designed_taps(filterhost, plugin, rate, settings, out, env):
    args = [filterhost, "--plugin", plugin, "taps", "--rate", str(rate), "--out", out]
    for s in settings:
        args += ["--set", s]
    run(args, env)
    return np.fromfile(out, "<f8")


def noise_file(work, rate, seconds, seed):
    """Mono float noise written as a WAV file: the samples and the file's path."""
    import scipy.io.wavfile as wavfile
    rng = np.random.default_rng(seed)
    x = (0.3 * rng.standard_normal(int(seconds * rate))).astype(np.float32)
    path = os.path.join(work, "in.wav")
    wavfile.write(path, rate, x)
    return x, path


def largest_difference(y, expected):
    """The largest difference of two signals; infinite when their lengths differ."""
    return np.abs(y - expected).max() if len(y) == len(expected) else np.inf
