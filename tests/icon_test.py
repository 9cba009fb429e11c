#!/usr/bin/env python3
"""The program's icon as built: its 16, 24, 32, 48 and 256 pixel images,
each drawn at its own size.

Usage: icon_test.py ICO DRAWING

DRAWING (app/varnel_icon.txt) names the colours of the text lines (g) and
of the paper (w). An image scaled from another one shows in them: averaged
down, a line shades its neighbours; enlarged by a fraction, lines of one
width come out of two; enlarged by a whole number, the image is the smaller
one with each pixel repeated.
"""
import struct
import sys
import zlib

SIZES = [16, 24, 32, 48, 256]


def fail(text):
    sys.exit(f'icon_test: {text}')


def png(data):
    """A PNG's RGBA rows, as Windows takes it in an icon: 8-bit RGBA."""
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        fail('the 256-pixel image is not a PNG')
    at, chunks = 8, {}
    while at < len(data):
        length, kind = struct.unpack_from('>I4s', data, at)
        body = data[at + 8:at + 8 + length]
        if struct.unpack_from('>I', data, at + 8 + length)[0] != zlib.crc32(kind + body):
            fail(f'PNG chunk {kind} damaged')
        chunks[kind] = chunks.get(kind, b'') + body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', chunks[b'IHDR'])
    if (width, height, depth, colour, interlace) != (256, 256, 8, 6, 0):
        fail(f'PNG {width}x{height}, depth {depth}, colour type {colour}, interlace {interlace}')
    raw = zlib.decompress(chunks[b'IDAT'])
    rows, stride = [], 1 + 4 * width
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        if line[0] != 0:  # make_icon.py filters no row
            fail(f'PNG row {y}: filter {line[0]}')
        rows.append([tuple(line[1 + 4 * x:5 + 4 * x]) for x in range(width)])
    return rows


def bitmap(data, size):
    header = struct.unpack_from('<IiiHH', data)
    if header != (40, size, 2 * size, 1, 32):
        fail(f'the {size}-pixel bitmap header {header}')
    stride = 4 * size
    rows = [[(r, g, b, a) for b, g, r, a in struct.iter_unpack('4B', data[at:at + stride])]
            for at in range(40, 40 + stride * size, stride)]
    return rows[::-1]  # stored bottom up


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], 'rb') as f:
        ico = f.read()
    palette = {}
    with open(sys.argv[2], encoding='ascii') as f:
        for line in f:
            if line.startswith('= '):
                letter, *rgb = line.split()[1:]
                palette[letter] = tuple(int(v) for v in rgb) + (255,)
    text, paper = palette['g'], palette['w']

    reserved, kind, count = struct.unpack_from('<HHH', ico)
    entries = [struct.unpack_from('<BBBBHHII', ico, 6 + 16 * i) for i in range(count)]
    sizes = [width or 256 for width, *_ in entries]
    if (reserved, kind, sizes) != (0, 1, SIZES):
        fail(f'an icon of {sizes}, not of {SIZES}')
    images = {}
    for size, (width, height, _, _, planes, bits, length, at) in zip(sizes, entries):
        if (height, planes, bits) != (width, 1, 32) or at + length > len(ico):
            fail(f'the {size}-pixel entry {width}x{height}, {planes} planes, {bits} bits')
        data = ico[at:at + length]
        images[size] = png(data) if size == 256 else bitmap(data, size)

    for size, rows in images.items():
        # The text lines: runs of rows holding the line colour, each as high
        # as the others, its left end a sharp corner on the paper.
        lined = [y for y, row in enumerate(rows) if text in row]
        runs = []
        for y in lined:
            if runs and runs[-1][1] == y:
                runs[-1][1] = y + 1
            else:
                runs.append([y, y + 1])
        heights = {end - start for start, end in runs}
        if len(runs) < 2 or len(heights) != 1:
            fail(f'{size} pixels: text lines of rows {runs}')
        for start, end in runs:
            x = rows[start].index(text)
            around = {rows[start - 1][x], rows[end][x]} | {rows[y][x - 1] for y in range(start, end)}
            if any(rows[y][x] != text for y in range(start, end)) or around != {paper}:
                fail(f'{size} pixels: the text line of rows {start} to {end - 1} at x {x} is not '
                     f'sharp: {around} around it')
    for small in SIZES:
        for large in SIZES:
            n = large // small
            if large > small and large % small == 0 and images[large] == [
                    [p for p in row for _ in range(n)] for row in images[small] for _ in range(n)]:
                fail(f'the {large}-pixel image is the {small}-pixel one enlarged')
    print('icon_test: ' + ', '.join(f'{size}: {len(rows)}x{len(rows[0])}'
                                     for size, rows in images.items()))


if __name__ == '__main__':
    main()
