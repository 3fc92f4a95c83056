#!/usr/bin/python3
"""Checks filterhost's response output against scipy.

    response_reference.py make N CUTOFF RATE OUT.flt
        writes a windowed-sinc low-pass of N taps (scipy.signal.firwin, N odd, or N - 1
        taps and a zero for N even) as a .flt file
    response_reference.py check TAPS.flt RESPONSE.csv RATE STRIDE SUMMARY.txt
        compares every STRIDE-th CSV row with scipy.signal.freqz at the frequency written
        (magnitude within 0.01 dB where above -120 dB, phase within 1e-6 rad there) and
        the summary's -3 and -6 dB points with roots of |H| found by scipy's brentq;
        prints the largest differences and exits 1 when one is out of bounds.
"""
import re
import sys

import numpy as np
from scipy.optimize import brentq
from scipy.signal import firwin, freqz


def make(n, cutoff, rate, out):
    n, cutoff, rate = int(n), float(cutoff), float(rate)
    odd = n if n % 2 else n - 1
    h = firwin(odd, cutoff, fs=rate)
    if odd != n:
        h = np.append(h, 0.0)
    h.astype('<f8').tofile(out)


def check(taps_path, csv_path, rate, stride, summary_path):
    taps = np.fromfile(taps_path, dtype='<f8')
    rate, stride = float(rate), int(stride)
    rows = np.loadtxt(csv_path, delimiter=',', skiprows=1)[::stride]
    f, db, phase = rows[:, 0], rows[:, 1], rows[:, 2]
    _, h = freqz(taps, worN=f, fs=rate)
    ref = 20 * np.log10(np.maximum(np.abs(h), 1e-300))
    live = ref > -120
    db_error = np.max(np.abs(db[live] - ref[live]))
    phase_error = np.max(np.abs(np.angle(np.exp(1j * (phase[live] - np.angle(h[live]))))))

    n = np.arange(len(taps))

    def gain(x):  # the DTFT summed directly (freqz's Horner loop is slow for long filters)
        return 20 * np.log10(abs(np.dot(taps, np.exp(-2j * np.pi * x / rate * n))))

    summary = open(summary_path).read()
    peak_hz = float(re.search(r'peak gain\s+\S+ dB at (\S+) Hz', summary).group(1))
    peak_db = gain(peak_hz)  # the printed peak is rounded; the response is flat there
    point_error = 0.0
    for drop in (3, 6):
        line = re.search(r'-%d dB points (.*)' % drop, summary).group(1)
        for written in map(float, re.findall(r'([0-9.]+) Hz', line)):
            level = peak_db - drop
            # the root nearest the written point, bracketed 1 % either side
            lo, hi = written * 0.99, min(written * 1.01, rate / 2)
            root = brentq(lambda x: gain(x) - level, lo, hi, xtol=1e-9)
            point_error = max(point_error, abs(root - written))
    print('rows %d, dB error %.3g, phase error %.3g rad, -3/-6 dB point error %.3g Hz'
          % (len(f), db_error, phase_error, point_error))
    ok = db_error <= 0.01 and phase_error <= 1e-6 and point_error <= 0.006
    sys.exit(0 if ok else 1)


if __name__ == '__main__':
    {'make': make, 'check': check}[sys.argv[1]](*sys.argv[2:])
