#!/usr/bin/python3
"""filterhost process side by side with the tools a user would pick instead, on the same work.

Peers (Debian 12 packages): ffmpeg's afir in float and with precision=double, brutefir file to
file (its default 32-bit floats; partitions of min(L, 65536) taps, its transforms planned by an
untimed run first), sox -D fir (no dither). Each (filter, channels, length) is one row: 16-bit
44.1 kHz noise filtered by the same taps in every tool (the designed 1024-tap low-pass at 1 kHz
as filterhost designs it, or a custom filter of decaying noise), wall time and peak resident
memory from GNU time, CPU time from perf stat (every thread and forked child: brutefir forks
its filters), the median over the repetitions. Every output is
checked against the exact convolution (scipy, double precision), in steps of 16 bits (LSB),
after the alignment the tool uses (causal, or the (L - 1) / 2 delay removed); a tool that fails
or is off by more than one LSB is marked.

usage: bench/compare_peers.py [--quick] [--filterhost PATH] [--plugin PATH] [--reps N]
                              [--taps LIST] [--channels LIST] [--seconds LIST]
                              [--threads N] [--work DIR] [--markdown FILE] [--scaling]
                              [--tools LIST] [--symmetric] [--cores LIST] [--against PATH]
  --tools: only these of filterhost, ffmpeg, brutefir, sox (e.g. filterhost,brutefir).
  --symmetric: linear-phase custom filters, whose delay filterhost removes.
  --scaling: filterhost alone, on one core with --threads 1 and on N cores with --threads N
  (N from --cores, a list, or --threads; default 8); with --against, another filterhost build
  (such as main's) runs the same work in turn with this one, so both are measured in the same
  minutes.
  --quick: 20 s and 1 s, 1 2 12 channels, 1024 / 65536 / 2^18 / 2^21 taps, 1 repetition
  (a few minutes); the default is the whole table (10 minutes and 1 s; 1, 2, 6, 12 channels;
  1024, 65536, 2^18, 2^20, 2^21 taps; 3 repetitions), which takes long.
"""
import argparse
import os
import platform
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import signal

RATE = 44100
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def noise_input(work, seconds, channels):
    """16-bit uniform noise of the row's length and channels as work/in.wav, seeded by both."""
    frames = int(seconds * RATE)
    rng = np.random.default_rng(channels * 1000 + int(seconds))
    x = (rng.uniform(-0.3, 0.3, (frames, channels)) * 32768).astype(np.int16)
    inp = os.path.join(work, 'in.wav')
    write_wav(inp, x)
    return x, inp


def write_wav(path, frames, bits=16):
    """frames (frames x channels, or one channel) as 16-bit PCM or 64-bit float WAV."""
    frames = np.asarray(frames)
    channels = 1 if frames.ndim == 1 else frames.shape[1]
    if bits == 64:
        tag, data = 3, frames.astype('<f8').tobytes()
    else:
        tag, data = 1, frames.astype('<i2').tobytes()
    width = bits // 8
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +
                struct.pack('<IHHIIHH', 16, tag, channels, RATE, RATE * channels * width,
                            channels * width, bits) +
                b'data' + struct.pack('<I', len(data)))
        f.write(data)


def read_pcm16(path, channels):
    """The 16-bit samples of a WAV file (its data chunk) or of a raw file, frames x channels."""
    with open(path, 'rb') as f:
        head = f.read(12)
        if head[:4] in (b'RIFF', b'RF64') and head[8:12] == b'WAVE':
            while True:
                chunk = f.read(8)
                if len(chunk) < 8:
                    raise ValueError(path + ': no data chunk')
                name, size = chunk[:4], struct.unpack('<I', chunk[4:])[0]
                if name == b'data':
                    offset = f.tell()
                    break
                f.seek(size + (size & 1), 1)
        else:
            offset = 0
    data = np.memmap(path, dtype='<i2', mode='r', offset=offset)
    return data[:len(data) // channels * channels].reshape(-1, channels)


def measure(command, log):
    """Runs command under GNU time (wall, peak resident memory of the process and the
    children it waited for) and perf stat (task clock of every thread and forked child):
    (wall s, CPU s, peak MB), or None when it fails."""
    timing, stat = log + '.time', log + '.stat'
    with open(log, 'w') as err:
        rc = subprocess.call(['/usr/bin/time', '-f', '%e %M', '-o', timing, 'perf', 'stat', '-x,',
                              '-e', 'task-clock', '-o', stat, '--'] + command,
                             stdout=subprocess.DEVNULL, stderr=err)
    if rc != 0:
        return None
    wall, kb = open(timing).read().split()[-2:]
    cpu = [l for l in open(stat) if 'task-clock' in l][0].split(',')[0]
    return float(wall), float(cpu) / 1000, int(kb) / 1024


class Peers:
    def __init__(self, args, work):
        self.args, self.work = args, work
        self.fh = [args.filterhost] + (['--plugin', args.plugin] if args.plugin else [])
        self.ffmpeg_gain = {}

    def ffmpeg_irgain(self, channels):
        """afir with gtype=none still scales (by 2 in mono, by sqrt(2) in stereo): the
        irgain that undoes it, measured once per channel count with a two-tap filter."""
        if channels not in self.ffmpeg_gain:
            x = (np.random.default_rng(3).uniform(-0.3, 0.3, (4410, channels)) * 32768)
            x = x.astype(np.int16)
            inp, ir, out = (os.path.join(self.work, n) for n in ('cal.wav', 'cal_ir.wav', 'cal.raw'))
            write_wav(inp, x)
            h = np.zeros(64)
            h[0], h[5] = 0.5, 0.25
            write_wav(ir, np.repeat(h[:, None], channels, axis=1), bits=64)
            subprocess.check_call(['ffmpeg', '-y', '-v', 'error', '-i', inp, '-i', ir, '-lavfi',
                                   '[0:a][1:a]afir=gtype=none', '-f', 's16le', out])
            y = read_pcm16(out, channels)[:, 0].astype(float)
            e = np.convolve(x[:, 0].astype(float), h)[:len(x)]
            self.ffmpeg_gain[channels] = float(e @ e) / float(y @ e)
        return self.ffmpeg_gain[channels]

    def commands(self, case, inp, channels):
        """(tool, command, output file, alignment delays to try) for one row."""
        w, taps = self.work, case['taps']
        fh_filter = (['--custom-filter', case['flt']] if case['custom']
                     else ['--set', 'Low Freq [Hz]=1000'])
        threads = ['--threads', str(self.args.threads)] if self.args.threads else []
        aligned = [(taps - 1) // 2]
        runs = [('filterhost', self.fh + ['-q', 'process', inp, w + '/fh.wav'] + fh_filter + threads,
                 w + '/fh.wav', aligned if case['symmetric'] else [0])]
        gain = self.ffmpeg_irgain(channels)
        irwav = '%s_%d.wav' % (case['irwav'], channels)
        if not os.path.exists(irwav):  # one IR channel for each input channel
            write_wav(irwav, np.repeat(case['h'][:, None], channels, axis=1), bits=64)
        for precision in ('float', 'double'):
            graph = ('[0:a][1:a]afir=gtype=none:irgain=%.17g:maxir=60:precision=%s' %
                     (gain, precision))
            out = w + '/ff_%s.raw' % precision
            runs.append(('ffmpeg afir ' + precision,
                         ['ffmpeg', '-y', '-v', 'error', '-i', inp, '-i', irwav, '-lavfi',
                          graph, '-f', 's16le', out], out, [0]))
        runs.append(('brutefir', ['brutefir', '-nodefault', self.brutefir_config(case, inp, channels)],
                     w + '/bf.raw', [0]))
        if taps <= 200000:  # sox's fir writes silence from about 200000 taps on
            runs.append(('sox -D', ['sox', '-D', inp, w + '/sox.wav', 'fir', case['txt']],
                         w + '/sox.wav', [0, (taps - 1) // 2, taps // 2]))
        return runs

    def brutefir_config(self, case, inp, channels):
        taps = case['taps']
        part = min(taps, 65536)
        blocks = (taps + part - 1) // part
        names = ['i%d' % c for c in range(channels)]
        outs = ['o%d' % c for c in range(channels)]
        q = lambda v: ', '.join('"%s"' % n for n in v)
        text = ['float_bits: 32;', 'sampling_rate: %d;' % RATE,
                'filter_length: %d,%d;' % (part, blocks), 'overflow_warnings: false;',
                'show_progress: false;', 'lock_memory: false;',
                'modules_path: "/usr/lib/brutefir";',
                'convolver_config: "%s/brutefir_wisdom";' % self.work,
                'coeff "c" { filename: "%s"; format: "FLOAT64_LE"; };' % case['raw'],
                'input %s { device: "file" { path: "%s"; skip: 44; }; sample: "S16_LE"; '
                'channels: %d; };' % (q(names), inp, channels),
                'output %s { device: "file" { path: "%s/bf.raw"; }; sample: "S16_LE"; '
                'channels: %d; dither: false; };' % (q(outs), self.work, channels)]
        for c in range(channels):
            text.append('filter "f%d" { from_inputs: "%s"; to_outputs: "%s"; coeff: "c"; };'
                        % (c, names[c], outs[c]))
        path = self.work + '/brutefir.conf'
        open(path, 'w').write('\n'.join(text) + '\n')
        return path


def make_filter(peers, taps, custom, work, symmetric=False):
    """The taps as .flt (filterhost), 64-bit float WAV (ffmpeg), text (sox), raw (brutefir).
    A custom filter is decaying noise, or with `symmetric` noise under a window that peaks in
    the middle, mirrored (linear-phase: filterhost removes its delay of (L - 1) / 2)."""
    base = os.path.join(work, 'h%d%s' % (taps, 's' if symmetric and custom else ''))
    if custom:
        rng = np.random.default_rng(taps)
        h = rng.standard_normal(taps) * np.exp(-np.arange(taps) * (6.9 / taps))
        if symmetric:
            h = np.exp(-np.abs(np.arange(taps) - (taps - 1) / 2) * (13.8 / taps)) * \
                rng.standard_normal(taps)
            h = h + h[::-1]
        h *= 0.5 / np.sqrt(h @ h)
        h.astype('<f8').tofile(base + '.flt')
    else:
        subprocess.check_call(peers.fh + ['-q', 'taps', '--set', 'Fir Length=%d' % taps,
                                          '--set', 'Low Freq [Hz]=1000', '--out', base + '.flt'])
        h = np.fromfile(base + '.flt', dtype='<f8')
    shutil.copy(base + '.flt', base + '.raw')
    np.savetxt(base + '.txt', h, fmt='%.17g')
    return {'taps': taps, 'custom': custom, 'symmetric': symmetric or not custom, 'h': h,
            'flt': base + '.flt', 'raw': base + '.raw',
            'irwav': base + '_ir', 'txt': base + '.txt'}


def check(outputs, x, h):
    """Largest error of each output, in 16-bit steps, against the exact convolution at the
    best of its alignments (and that alignment)."""
    frames, channels = x.shape
    worst = {name: [0.0] * len(delays) for name, (_, delays) in outputs.items()}
    data = {name: read_pcm16(path, channels) for name, (path, _) in outputs.items()}
    for c in range(channels):
        full = signal.oaconvolve(x[:, c].astype(np.float64), h)
        for name, (_, delays) in outputs.items():
            y = data[name]
            if len(y) != frames:
                worst[name] = [float('inf')] * len(delays)
                continue
            for k, d in enumerate(delays):
                exact = np.clip(full[d:d + frames], -32768, 32767)
                worst[name][k] = max(worst[name][k], float(np.max(np.abs(y[:, c] - exact))))
    return {name: min(zip(v, outputs[name][1])) for name, v in worst.items()}


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--quick', action='store_true')
    p.add_argument('--filterhost', default=os.path.join(ROOT, 'dist/linux-x86_64/bin/filterhost'))
    p.add_argument('--plugin', default='')
    p.add_argument('--reps', type=int)
    p.add_argument('--taps', help='comma-separated tap counts (1024 is the designed filter)')
    p.add_argument('--channels')
    p.add_argument('--seconds')
    p.add_argument('--threads', type=int, default=0, help="filterhost's --threads (default: its own)")
    p.add_argument('--work', help='folder for the files (default: a temporary one)')
    p.add_argument('--markdown', help='also write the table to FILE')
    p.add_argument('--symmetric', action='store_true',
                   help='custom filters linear-phase (filterhost removes their delay; a long '
                        'filter on a short file is then cut at both ends)')
    p.add_argument('--tools', help='comma-separated tools to run (default: all): filterhost, '
                                   'ffmpeg (both precisions), brutefir, sox')
    p.add_argument('--scaling', action='store_true',
                   help='instead: filterhost on one core (--threads 1) against N cores '
                        '(--threads N, N from --cores or --threads, default 8), side by side')
    p.add_argument('--cores', help='--scaling: comma-separated core counts to set against one')
    p.add_argument('--against', help='--scaling: another filterhost, run in turn with this one')
    args = p.parse_args()
    quick = args.quick
    taps_list = [int(v) for v in (args.taps or ('1024,65536,262144,2097152' if quick else
                                                 '1024,65536,262144,1048576,2097152')).split(',')]
    channels_list = [int(v) for v in (args.channels or ('1,2,12' if quick else '1,2,6,12')).split(',')]
    seconds_list = [float(v) for v in (args.seconds or ('20,1' if quick else '600,1')).split(',')]
    reps = args.reps or (1 if quick else 3)
    for tool in ('ffmpeg', 'brutefir', 'sox'):
        if not shutil.which(tool):
            sys.exit('%s is missing (apt-get install %s)' % (tool, tool))
    work = args.work or tempfile.mkdtemp(prefix='compare-peers-')
    os.makedirs(work, exist_ok=True)
    peers = Peers(args, work)

    if args.scaling:
        scaling(peers, args, taps_list, channels_list, seconds_list, reps, work)
        if not args.work:
            shutil.rmtree(work)
        return

    rows = []
    for taps in taps_list:
        case = make_filter(peers, taps, taps != 1024, work, args.symmetric)
        for seconds in seconds_list:
            for channels in channels_list:
                x, inp = noise_input(work, seconds, channels)
                runs = peers.commands(case, inp, channels)
                if args.tools:
                    wanted = args.tools.split(',')
                    runs = [r for r in runs if r[0].split()[0] in wanted]
                results = {name: [] for name, *_ in runs}
                # brutefir plans its transforms on its first run with a partition length.
                for n, c, *_ in runs:
                    if n == 'brutefir':
                        subprocess.call(c, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for _ in range(reps):
                    for name, command, out, _ in runs:
                        results[name].append(measure(command, os.path.join(work, 'log')))
                ok = {name: all(r is not None for r in rs) for name, rs in results.items()}
                errors = check({name: (out, delays) for name, _, out, delays in runs if ok[name]},
                               x, case['h'])
                row = {'taps': taps, 'custom': case['custom'], 'channels': channels,
                       'seconds': seconds, 'tools': {},
                       'symmetric': case['custom'] and case['symmetric']}
                for name, rs in results.items():
                    if not ok[name]:
                        row['tools'][name] = None
                        continue
                    med = [float(np.median([r[i] for r in rs])) for i in range(2)]
                    row['tools'][name] = (med[0], med[1], max(r[2] for r in rs), errors[name][0])
                rows.append(row)
                print(format_row(row), flush=True)
    table = format_table(rows, reps)
    print()
    print(table)
    if args.markdown:
        open(args.markdown, 'w').write(table + '\n')
    if not args.work:
        shutil.rmtree(work)


def scaling(peers, args, taps_list, channels_list, seconds_list, reps, work):
    cores = [int(v) for v in (args.cores or str(args.threads or 8)).split(',')]
    builds = [('this', peers.fh)]
    if args.against:
        builds.append(('against', [args.against] + (['--plugin', args.plugin] if args.plugin
                                                   else [])))
    head = '| Work |%s 1 core [s] | %s | %s |' % (
        ' build |' if args.against else '',
        ' | '.join('%d cores [s]' % n for n in cores),
        ' | '.join('ratio %d' % n for n in cores))
    print(head)
    print('|---|' + ('---|' if args.against else '') + '---:|' * (1 + 2 * len(cores)))
    for taps in taps_list:
        case = make_filter(peers, taps, taps != 1024, work)
        for seconds in seconds_list:
            for channels in channels_list:
                _, inp = noise_input(work, seconds, channels)
                times = {(b, n): [] for b, _ in builds for n in [1] + cores}
                for _ in range(reps):  # alternating: every build and core count in turn
                    for n in [1] + cores:
                        for b, fh in builds:
                            command = (['taskset', '-c', '0' if n == 1 else '0-%d' % (n - 1)] +
                                       fh + ['-q', 'process', inp, work + '/fh.wav'] +
                                       (['--custom-filter', case['flt']] if case['custom']
                                        else ['--set', 'Low Freq [Hz]=1000']) +
                                       ['--threads', str(n)])
                            times[(b, n)].append(measure(command, work + '/log')[0])
                row = {'taps': taps, 'custom': taps != 1024, 'channels': channels,
                       'seconds': seconds}
                for b, _ in builds:
                    med = {n: float(np.median(times[(b, n)])) for n in [1] + cores}
                    print('| %s |%s %.2f | %s | %s |' % (
                        work_name(row), (' %s |' % b) if args.against else '', med[1],
                        ' | '.join('%.2f' % med[n] for n in cores),
                        ' | '.join('%.2f' % (med[n] / med[1]) for n in cores)), flush=True)


TOOLS = ['filterhost', 'ffmpeg afir float', 'ffmpeg afir double', 'brutefir', 'sox -D']


def cell(result):
    if result is None:
        return 'failed'
    wall, cpu, mb, err = result
    mark = '' if err <= 1.0 else ' **off by %.3g LSB**' % err
    return '%.2f / %.2f / %.0f%s' % (wall, cpu, mb, mark)


def cell_with_error(result):
    return cell(result) + ('' if result is None else ' (%.2f LSB)' % result[3])


def work_name(row):
    filt = ('%d-tap %scustom' % (row['taps'], 'linear-phase ' if row.get('symmetric') else '')
            if row['custom'] else '1024-tap low-pass')
    length = '%g min' % (row['seconds'] / 60) if row['seconds'] >= 60 else '%g s' % row['seconds']
    return '%s, %d ch, %s' % (filt, row['channels'], length)


def format_row(row):
    return work_name(row) + ': ' + '; '.join(
        '%s %s' % (t, cell_with_error(row['tools'][t])) for t in TOOLS if t in row['tools'])


def machine():
    """The processor, its vector level for the effect's kernels, the Linux kernel, the date."""
    model, flags = platform.machine(), ''
    try:
        for line in open('/proc/cpuinfo'):
            if line.startswith('model name') and model == platform.machine():
                model = line.split(':', 1)[1].strip()
            if line.startswith('flags') and not flags:
                flags = line
    except OSError:
        pass
    level = ('AVX-512' if ' avx512f' in flags else 'AVX2+FMA' if ' avx2' in flags and ' fma' in flags
             else 'SSE2')
    return '%s, %d logical CPUs, kernels %s, Linux %s, %s' % (
        model, os.cpu_count(), level, platform.release(),
        time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime()))


def format_table(rows, reps):
    lines = ['| Work | ' + ' | '.join(TOOLS) + ' | filterhost / best peer (wall) | largest error [LSB] |',
             '|---|' + '---:|' * (len(TOOLS) + 2)]
    for row in rows:
        tools = row['tools']
        peers = [tools[t][0] for t in TOOLS[1:] if tools.get(t) and tools[t][3] <= 1.0]
        ours = tools.get('filterhost')
        ratio = '%.2f' % (ours[0] / max(min(peers), 0.005)) if ours and peers else 'n/a'
        errs = ', '.join('%.2f' % tools[t][3] for t in TOOLS if tools.get(t))
        lines.append('| %s | %s | %s | %s |' % (
            work_name(row), ' | '.join(cell(tools.get(t)) if t in tools else 'n/a' for t in TOOLS),
            ratio, errs))
    lines.append('')
    lines.append('Cells: wall s / CPU s / peak MB, median of %d; %s.' % (reps, machine()))
    return '\n'.join(lines)


if __name__ == '__main__':
    main()
