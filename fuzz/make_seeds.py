#!/usr/bin/python3
"""Writes the committed seed corpora (fuzz/corpus/<target>/): a few inputs per
target that reach its main paths. Run again after changing an input layout."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(here, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def state(lp=100.0, bl=100.0, bh=1000.0, hp=100.0, n=1024, t=0, mode=0, path=b''):
    p = path.ljust(262, b'\0')[:262]
    return struct.pack('<4d3i', lp, bl, bh, hp, n, t, mode) + p


# state: delivery byte, block byte, then the state bytes
put('state', 'default', b'\0\x80' + state())
put('state', 'bandpass_freq', b'\0\x40' + state(t=1, mode=1, n=63))
put('state', 'custom_file', b'\0\x10' + state(t=3, n=3, path=b'a.flt'))
put('state', 'custom_missing', b'\0\x10' + state(t=3, path=b'nothere.flt'))
put('state', 'bad_values', b'\0\x10' + state(lp=float('nan'), n=0, t=9, mode=-5))
put('state', 'no_nul_path', b'\0\x10' + state(t=3, n=7)[:44] + b'x' * 262)
put('state', 'short_delivery', b'\x03\x20' + state(n=17))
put('state', 'truncated', b'\0\x20' + state()[:40])

# flt: block byte, cut byte, file bytes
put('flt', 'three_taps', b'\x10\x80' + struct.pack('<3d', 0.5, 0.25, 0.125))
put('flt', 'odd_tail', b'\x10\xff' + struct.pack('<2d', 1.0, -1.0) + b'\x01\x02\x03')
put('flt', 'short', b'\x10\x00' + b'\x01\x02\x03')
put('flt', 'long', b'\x40\x40' + struct.pack('<200d', *[1.0 / (i + 1) for i in range(200)]))
put('flt', 'nonfinite', b'\x08\xc0' + struct.pack('<4d', float('inf'), float('nan'), 1e308, -1e308))


def setp(index, value):
    return bytes([index % 8, index & 0xff]) + value.ljust(64, b'\0')[:64]


def fmt(flags, count, second):
    return struct.pack('<qiBxxxii', 0, flags, 0, count, second)


put('setparam', 'types_and_lengths',
    setp(2, struct.pack('<i', 1)) + setp(3, struct.pack('<i', 64)) + b'\x08' +
    setp(4, struct.pack('<d', 300.0)) + setp(5, struct.pack('<d', 3000.0)) + b'\x08')
put('setparam', 'custom_bypass_mode',
    setp(2, struct.pack('<i', 3)) + setp(7, struct.pack('<i', 1)) + b'\x08' +
    setp(1, struct.pack('<i', 1)) + setp(7, struct.pack('<i', 0)) + b'\x08')
put('setparam', 'pin_type', setp(0, fmt(0x101 - 0x100 + 0x20, 16, 16)) + b'\x08')
put('setparam', 'rate_and_block',
    b'\x09' + struct.pack('<i', 0) + setp(4, struct.pack('<d', 50.0)) + b'\x09' +
    struct.pack('<i', 8000) + b'\x0a\x21' + b'\x0b\x08')
put('setparam', 'odd_indices', setp(-3, b'\xff' * 8) + setp(6, b'abc') + setp(99, b''))


def build(n, t, b):
    return struct.pack('<III', n - 1, t + 1, b + 2)


def blk(inf, outf, nin, nout, answer, switches):
    return struct.pack('<iiIIIB', inf, outf, nin + 4, nout + 4, answer + 2, switches)


put('process', 'time_then_freq', build(64, 0, 256) +
    blk(2, 2, 256, 256, 256, 0) + blk(2, 2, 256, 256, 256, 2))
put('process', 'int_pins_bypass', build(31, 2, 100) +
    blk(0x104, 0x104, 100, 100, 100, 0) + blk(0x108, 0x104, 100, 100, 100, 1) +
    blk(0x120, 0x140, 100, 100, 100, 3))
put('process', 'oversized_blocks', build(16, 1, 32) +
    blk(2, 2, 4000, 4000, 32, 2) + blk(2, 8, 10, 4000, 0, 0) + blk(0, 2, 5, 5, 5, 0x80))


def pin(sel, flags, count, second, answer, rate):
    return struct.pack('<BiiiIi', sel, flags, count, second, answer + 2, rate)


put('pinformat', 'vector_float', pin(0, 0x21, 32, 32, 64, 44100) + pin(2, 0x2, 64, 64, 64, 48000))
put('pinformat', 'scalar_int16', pin(4, 0x108, 1, 1, 64, 44100) + pin(1, 0, 0, 0, 64, 0))
put('pinformat', 'unknown_bits', pin(0, 0x7ffff000, -5, 7, 0, -1) + pin(2, 0x43, 4096, 1, 64, 8000))


def text(target, s, end=0):
    return bytes([(target << 3) | end, len(s)]) + s


put('editext', 'typing', text(0, b'250.5') + text(4, b'63', 1) + b'\x07' + text(1, b'1e9') +
    text(2, b'-3') + b'\x07')
put('editext', 'wheel', bytes([(0 << 3) | 3]) + struct.pack('<i', 120) +
    bytes([(3 << 3) | 4]) + struct.pack('<i', -240000) + b'\x07')
put('editext', 'buttons', bytes([(1 << 3) | 5, (4 << 3) | 5, (5 << 3) | 5, (0 << 3) | 6]) +
    text(5, b'8') + b'\x07')

# primitives: op byte (0 fft, 1 design, 2 fir) then its arguments
put('primitives', 'fft_order10', b'\x00' + bytes([12, 2, 1]) + b'\0' * 64)
put('primitives', 'design_each', b'\x01\x00' + b'\x10' + struct.pack('<H', 8000) + b'\x10' +
    struct.pack('<H', 20000) + struct.pack('<IBii', 63, 0, 2, 0) + b'\x01' +
    b'\x04\x10' + struct.pack('<H', 5000) + b'\x10' + struct.pack('<H', 20000) +
    struct.pack('<IBii', 40, 0, 3, 1) + b'\x01')
put('primitives', 'fir_calls', b'\x02' + struct.pack('<I', 34) + b'\x01' * 80 + b'\x01\x01' +
    struct.pack('<I', 602) + b'\x00' * 64 + b'\x00' + struct.pack('<I', 5) + b'\x00' * 10 + b'\x01')

# wav: stream byte (bit 0: a pipe), frames-per-call byte, then the file


def riff(*chunks, form=b'WAVE', size=None):
    body = form + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(body) if size is None else size) + body


def chunk(cid, data, size=None):
    pad = b'\0' if len(data) & 1 else b''
    return cid + struct.pack('<I', len(data) if size is None else size) + data + pad


def fmt(tag, channels, rate, bits, ext=None):
    width = bits // 8
    body = struct.pack('<HHIIHH', tag, channels, rate, rate * channels * width,
                       channels * width, bits)
    if ext is not None:  # extensible: valid bits, speaker mask, sub-format GUID
        body += struct.pack('<HHIH', 22, bits, ext[1], ext[0]) + \
            bytes.fromhex('000000001000800000aa00389b71')
    return chunk(b'fmt ', body)


ramp16 = struct.pack('<8h', 0, 1000, -1000, 32767, -32768, 5, -5, 0)
put('wav', 'pcm16_mono', b'\0\x03' + riff(fmt(1, 1, 44100, 16), chunk(b'data', ramp16)))
put('wav', 'pcm16_stereo_pipe', b'\x01\x02' + riff(fmt(1, 2, 48000, 16), chunk(b'data', ramp16)))
put('wav', 'u8_odd_list', b'\0\x00' + riff(fmt(1, 1, 8000, 8), chunk(b'LIST', b'INFOabc'),
                                            chunk(b'data', bytes([0, 128, 255]))))
put('wav', 'pcm24_ext_3ch', b'\0\x07' + riff(fmt(0xFFFE, 3, 96000, 24, ext=(1, 0x7)),
                                              chunk(b'data', bytes(range(18)))))
put('wav', 'pcm32', b'\x01\x00' + riff(fmt(1, 1, 22050, 32), chunk(b'data', b'\xff\xff\xff\x7f' * 3)))
put('wav', 'float32_streamed', b'\x01\x01' + riff(
    fmt(3, 1, 44100, 32), chunk(b'data', struct.pack('<3f', 0.5, -1.5, float('nan')),
                                size=0xFFFFFFFF), size=0xFFFFFFFF))
put('wav', 'float64_ext_claims_more', b'\0\x10' + riff(
    fmt(0xFFFE, 2, 44100, 64, ext=(3, 0x3)),
    chunk(b'data', struct.pack('<4d', 1.0, -1.0, 0.25, 1e300), size=1000)))
put('wav', 'fact_before_fmt', b'\x01\x05' + riff(chunk(b'fact', struct.pack('<I', 2)),
                                                 fmt(1, 1, 44100, 16), chunk(b'data', ramp16[:4])))

# ir: mode byte (normalisation | 4 raw taps | channel << 3), rate byte, tap limit - 1
# (two bytes), then the file
wav2 = riff(fmt(1, 2, 44100, 16), chunk(b'data', ramp16))
put('ir', 'flt_peak', bytes([1 | 4, 0]) + struct.pack('<H', 63) +
    struct.pack('<4d', 0.5, -2.0, 0.25, 0.0))
put('ir', 'flt_dc_limit', bytes([2 | 4, 0]) + struct.pack('<H', 2) + struct.pack('<4d', 1, 1, 1, 1))
put('ir', 'wav_stereo_energy', bytes([3, 0]) + struct.pack('<H', 1023) + wav2)
put('ir', 'wav_channel2_dc', bytes([2 | (2 << 3), 0]) + struct.pack('<H', 1023) + wav2)
put('ir', 'wav_resampled', bytes([0, 2]) + struct.pack('<H', 4095) +
    riff(fmt(3, 1, 44100, 32), chunk(b'data', struct.pack('<64f', *[1.0 / (i + 1) for i in range(64)]))))
put('ir', 'wav_in_flt', bytes([4, 0]) + struct.pack('<H', 1023) + wav2)
