#!/usr/bin/python3
"""Short files, where start-up is most of the work: one or more filterhost builds and sox -D
run in turn, round after round, on the same 16-bit 44.1 kHz noise and the same taps (the
designed 1024-tap low-pass at 1 kHz, or a custom filter of decaying noise), so that the
machine's load falls on every command alike. Each cell is the mean wall time and the mean
CPU time (user + system, from the kernel's account of the finished process) in ms, with
the standard error of the wall time. Every filterhost output must equal the first
build's byte for byte (a different build must not change what is written).

usage: bench/short_files.py [--filterhost PATH ...] [--rounds N] [--taps LIST]
                            [--channels LIST] [--seconds S] [--work DIR] [--markdown FILE]
  --filterhost may be given several times (e.g. main's build and this one); the default
  is dist/linux-x86_64/bin/filterhost.
"""
import argparse
import filecmp
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare_peers  # noqa: E402  (its inputs and filters)


class Peers:
    def __init__(self, filterhost):
        self.fh = [filterhost]


def run_once(command):
    """(wall ms, CPU ms) of one run of command, its output discarded."""
    start = time.perf_counter()
    with open(os.devnull, 'wb') as null:
        child = subprocess.Popen(command, stdout=null, stderr=null)
        _, status, usage = os.wait4(child.pid, 0)
    wall = (time.perf_counter() - start) * 1000
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit('failed: ' + ' '.join(command))
    return wall, (usage.ru_utime + usage.ru_stime) * 1000


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--filterhost', action='append')
    p.add_argument('--rounds', type=int, default=30)
    p.add_argument('--taps', default='1024,65536')
    p.add_argument('--channels', default='1,2,6,12')
    p.add_argument('--seconds', type=float, default=1.0)
    p.add_argument('--work')
    p.add_argument('--markdown')
    args = p.parse_args()
    builds = args.filterhost or [os.path.join(compare_peers.ROOT, 'dist/linux-x86_64/bin/filterhost')]
    work = args.work or tempfile.mkdtemp(prefix='short-files-')
    os.makedirs(work, exist_ok=True)
    names = ['filterhost %d' % (i + 1) for i in range(len(builds))] if len(builds) > 1 else ['filterhost']
    rows = []
    for taps in [int(t) for t in args.taps.split(',')]:
        case = compare_peers.make_filter(Peers(builds[0]), taps, taps != 1024, work)
        for channels in [int(c) for c in args.channels.split(',')]:
            _, inp = compare_peers.noise_input(work, args.seconds, channels)
            fh_filter = (['--custom-filter', case['flt']] if case['custom']
                         else ['--set', 'Low Freq [Hz]=1000'])
            commands = [[b, '-q', 'process', inp, os.path.join(work, 'fh%d.wav' % i)] + fh_filter
                        for i, b in enumerate(builds)]
            commands.append(['sox', '-V1', '-D', inp, os.path.join(work, 'sox.wav'), 'fir',
                             case['txt']])
            for c in commands:  # once untimed: the page cache holds every file
                run_once(c)
            times = [[] for _ in commands]
            order = list(range(len(commands)))
            shuffle = random.Random(taps * 100 + channels)
            for _ in range(args.rounds):
                shuffle.shuffle(order)
                for k in order:
                    times[k].append(run_once(commands[k]))
            for i in range(1, len(builds)):
                if not filecmp.cmp(os.path.join(work, 'fh0.wav'), os.path.join(work, 'fh%d.wav' % i),
                                   shallow=False):
                    raise SystemExit('%s and %s wrote different files (%d taps, %d channels)'
                                     % (builds[0], builds[i], taps, channels))
            cells = []
            for t in times:
                wall = np.array([w for w, _ in t])
                cpu = np.array([c for _, c in t])
                se = wall.std(ddof=1) / math.sqrt(len(wall)) if len(wall) > 1 else 0.0
                cells.append('%.1f ± %.1f / %.1f' % (wall.mean(), se, cpu.mean()))
            work_name = '%s, %d ch' % ('1024-tap low-pass' if not case['custom'] else
                                       '%d-tap custom' % taps, channels)
            rows.append([work_name] + cells)
            print(' | '.join(rows[-1]), flush=True)
    lines = ['| %g s, 16-bit 44.1 kHz | ' % args.seconds + ' | '.join(names + ['sox -D']) + ' |',
             '|---|' + '---:|' * (len(names) + 1)]
    lines += ['| ' + ' | '.join(r) + ' |' for r in rows]
    lines.append('')
    lines.append('Cells: wall ms ± its standard error / CPU ms, means of %d rounds in a random order; '
                 '%s.' % (args.rounds, ', '.join('%s = %s' % (n, b) for n, b in zip(names, builds))))
    text = '\n'.join(lines) + '\n'
    print(text)
    if args.markdown:
        open(args.markdown, 'w').write(text)
    if not args.work:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
