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
