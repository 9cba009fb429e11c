#!/usr/bin/env python3
"""Writes the program's icon (a Windows .ico) from its pixel drawing.

Usage: make_icon.py DRAWING ICO [PNG]

DRAWING: lines "= LETTER RED GREEN BLUE" (the palette), then one row of
letters per row of pixels, '.' transparent; '#' starts a comment line.
The .ico holds the drawing at 16, 32 and 48 pixels (halved by averaging,
enlarged by repeating pixels), each as a 32-bit bitmap with its mask, as
every version of Windows reads them. PNG, if named: the 32-pixel image, to
look at.
"""
import struct
import sys
import zlib


def read_drawing(path):
    palette, rows = {'.': (0, 0, 0, 0)}, []
    with open(path, encoding='ascii') as f:
        for line in f:
            line = line.rstrip('\n')
            if line.startswith('#') or not line:
                continue
            if line.startswith('= '):
                letter, r, g, b = line[2:].split()
                palette[letter] = (int(r), int(g), int(b), 255)
            else:
                rows.append([palette[c] for c in line])
    size = len(rows)
    if size == 0 or any(len(row) != size for row in rows):
        sys.exit(f'{path}: the drawing must be square')
    return rows


def scaled(rows, size):
    n = len(rows)
    if size * 2 == n:  # each pixel the average of four, weighted by opacity
        out = []
        for y in range(size):
            row = []
            for x in range(size):
                px = [rows[2 * y + dy][2 * x + dx] for dy in (0, 1) for dx in (0, 1)]
                alpha = sum(p[3] for p in px)
                if alpha == 0:
                    row.append((0, 0, 0, 0))
                    continue
                row.append(tuple(round(sum(p[i] * p[3] for p in px) / alpha) for i in range(3))
                           + (round(alpha / 4),))
            out.append(row)
        return out
    return [[rows[y * n // size][x * n // size] for x in range(size)] for y in range(size)]


def bitmap(rows):
    """The icon image as Windows stores it: a BITMAPINFOHEADER of twice the
    height, the pixels bottom up in BGRA, then the 1-bit mask (set: clear)."""
    size = len(rows)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    stride = (size + 31) // 32 * 4
    mask = b''
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def png(rows):
    raw = b''.join(b'\0' + bytes(v for p in row for v in p) for row in rows)
    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data
                + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))
    size = len(rows)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    rows = read_drawing(sys.argv[1])
    images = [bitmap(scaled(rows, size)) for size in (16, 32, 48)]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip((16, 32, 48), images):
        out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b''.join(images)
    with open(sys.argv[2], 'wb') as f:
        f.write(out)
    if len(sys.argv) == 4:
        with open(sys.argv[3], 'wb') as f:
            f.write(png(scaled(rows, 32)))


if __name__ == '__main__':
    main()
