#!/usr/bin/python3
"""Reference taps for the window-method designs, computed with scipy.signal.

Run once with /usr/bin/python3 (Debian's scipy); the output is committed as
data/design_reference.txt. Format: one header line per case,
    <kind> <window> <tapCount> <f1> <f2>
(kind: lowpass, bandpass, highpass; frequencies as fractions of the sampling rate;
window numbers: 0 Bartlett, 1 Blackman family, 2 Hamming, 3 Hann, 7 rectangular),
followed by tapCount lines with one tap each (17 significant digits).
"""
import os

import numpy as np
from scipy.signal import firwin
from scipy.signal import windows


def window_array(window, n):
    if window == 0:
        return windows.bartlett(n)
    if window == 1:
        alpha = -0.25 / np.cos(np.pi / (n - 1)) ** 2
        return windows.general_cosine(n, [(alpha + 1) / 2, 0.5, -alpha / 2])
    if window == 2:
        return windows.hamming(n)
    if window == 3:
        return windows.hann(n)
    return np.ones(n)


def ideal_lowpass(n, f):
    # firwin takes the cutoff relative to Nyquist; with the rectangular window and no
    # scaling it is the plain truncated ideal low-pass.
    return firwin(n, 2 * f, window='boxcar', scale=False)


def design(kind, window, n, f1, f2):
    if window == 2:
        lp = lambda f: firwin(n, 2 * f, window='hamming', scale=False)
    else:
        w = window_array(window, n)
        lp = lambda f: ideal_lowpass(n, f) * w
    if kind == 'lowpass':
        return lp(f1)
    if kind == 'bandpass':
        return lp(f2) - lp(f1)
    if kind == 'highpass':
        assert n % 2 == 1
        h = -lp(f1)
        h[(n - 1) // 2] += 1.0
        return h
    raise ValueError(kind)


CASES = [
    ('lowpass', 2, 5, 0.1, 0.0),
    ('lowpass', 2, 101, 0.05, 0.0),
    ('lowpass', 2, 1024, 100.0 / 44100.0, 0.0),
    ('lowpass', 2, 4097, 0.23, 0.0),
    ('lowpass', 0, 64, 0.125, 0.0),
    ('lowpass', 1, 65, 0.2, 0.0),
    ('lowpass', 3, 64, 0.3, 0.0),
    ('lowpass', 7, 33, 0.1, 0.0),
    ('bandpass', 2, 257, 0.1, 0.2),
    ('bandpass', 2, 1000, 0.01, 0.3),
    ('bandpass', 3, 128, 0.2, 0.45),
    ('highpass', 2, 101, 0.2, 0.0),
    ('highpass', 2, 2049, 0.01, 0.0),
    ('highpass', 1, 33, 0.4, 0.0),
]


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'data',
                       'design_reference.txt')
    with open(out, 'w') as f:
        for kind, window, n, f1, f2 in CASES:
            h = design(kind, window, n, f1, f2)
            f.write('%s %d %d %.17g %.17g\n' % (kind, window, n, f1, f2))
            for v in h:
                f.write('%.17g\n' % v)


if __name__ == '__main__':
    main()
