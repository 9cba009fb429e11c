#!/usr/bin/env python3
"""Writes the program's icon (a Windows .ico) from its drawings.

Usage: make_icon.py DRAWING ICO [PNG]

DRAWING: lines "= LETTER RED GREEN BLUE" (the palette), then for each size
a line "size N" and the shapes of that size's drawing, painted in order;
'#' starts a comment line. Coordinates are in pixels from the top left
corner, a whole number falling between two pixels, so that a straight edge
there is sharp; only a slanted or round edge shades the pixels it crosses.
  rect C X0 Y0 X1 Y1                 a rectangle
  poly C X Y X Y ...                 a convex polygon
  disc C X Y R                       a disc, its centre and radius
  page C_LINE C_PAPER C_FOLD X0 Y0 X1 Y1 T F
                                     a sheet outlined T wide, its top right
                                     corner folded down F
Each size is its own drawing: an image scaled from another one has smeared
or uneven strokes. The .ico holds them smallest first, each a 32-bit image:
up to 48 pixels a bitmap with its mask, as every version of Windows reads
them; the 256-pixel one PNG-compressed, as Windows Vista and later read it.
PNG, if named: the images side by side, to look at.
"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
# The samples a side of a pixel that an edge crosses.
SAMPLES = 8


def read_drawing(path):
    palette, drawings, shapes = {}, {}, None
    with open(path, encoding='ascii') as f:
        for number, line in enumerate(f, 1):
            words = line.split()
            if not words or words[0].startswith('#'):
                continue
            try:
                if words[0] == '=':
                    palette[words[1]] = tuple(int(v) for v in words[2:5])
                elif words[0] == 'size':
                    shapes = drawings.setdefault(int(words[1]), [])
                else:
                    shapes.append(shape(words, palette))
            except (KeyError, IndexError, ValueError, AttributeError) as e:
                sys.exit(f'{path}:{number}: {line.strip()}: {e!r}')
    if sorted(drawings) != list(SIZES):
        sys.exit(f'{path}: drawings of {sorted(drawings)} pixels, not of {list(SIZES)}')
    return drawings


def shape(words, palette):
    """The layers of one line, each a colour and two tests: of a pixel by
    its top left corner (0 outside, 1 inside, None where an edge crosses
    it), and of a point, for the samples of a crossed pixel."""
    kind, args = words[0], words[1:]
    if kind == 'page':
        return page(palette, *args[:3], *(float(v) for v in args[3:]))
    colour, numbers = palette[args[0]], [float(v) for v in args[1:]]
    if kind == 'rect':
        x0, y0, x1, y1 = numbers
        numbers = [x0, y0, x1, y0, x1, y1, x0, y1]
        kind = 'poly'
    if kind == 'poly':
        points = list(zip(numbers[::2], numbers[1::2]))
        if len(points) < 3 or len(numbers) % 2:
            raise ValueError('a polygon of three points or more')
        return [(colour, polygon(points))]
    if kind == 'disc':
        return [(colour, disc(*numbers))]
    raise ValueError(f'no shape {kind}')


def page(palette, line, paper, fold, x0, y0, x1, y1, t, f):
    """The sheet: its outline, its paper inside, and the folded corner, a
    triangle outlined like the sheet, its long side on the sheet's cut."""
    d = t * math.sqrt(2)  # a line T wide across the cut, measured along x or y
    return [
        (palette[line], polygon([(x0, y0), (x1 - f, y0), (x1, y0 + f), (x1, y1), (x0, y1)])),
        (palette[paper], polygon([(x0 + t, y0 + t), (x1 - f - d + t, y0 + t),
                                  (x1 - t, y0 + f + d - t), (x1 - t, y1 - t), (x0 + t, y1 - t)])),
        (palette[line], polygon([(x1 - f, y0), (x1, y0 + f), (x1 - f, y0 + f)])),
        (palette[fold], polygon([(x1 - f + t, y0 + t + d), (x1 - t - d, y0 + f - t),
                                 (x1 - f + t, y0 + f - t)])),
    ]


def polygon(points):
    """A convex polygon's tests; the points go either way round."""
    area = sum(ax * by - bx * ay for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]))
    sign = 1 if area > 0 else -1
    edges = [(ax, ay, bx - ax, by - ay) for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1])]

    def inside(x, y):
        return all(sign * (dx * (y - ay) - dy * (x - ax)) >= 0 for ax, ay, dx, dy in edges)

    def pixel(x, y):
        corners = ((x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1))
        whole = True
        for ax, ay, dx, dy in edges:
            sides = [sign * (dx * (cy - ay) - dy * (cx - ax)) for cx, cy in corners]
            if all(s <= 0 for s in sides) and any(s < 0 for s in sides):
                return 0
            whole = whole and all(s >= 0 for s in sides)
        return 1 if whole else None
    return pixel, inside


def disc(cx, cy, r):
    def inside(x, y):
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    def pixel(x, y):
        near_x, near_y = min(max(cx, x), x + 1), min(max(cy, y), y + 1)
        if (near_x - cx) ** 2 + (near_y - cy) ** 2 >= r * r:
            return 0
        far_x, far_y = max(abs(x - cx), abs(x + 1 - cx)), max(abs(y - cy), abs(y + 1 - cy))
        return 1 if far_x ** 2 + far_y ** 2 <= r * r else None
    return pixel, inside


def draw(size, shapes):
    """The image, rows of (red, green, blue, alpha), each shape painted
    over those before it."""
    colour = [[(0.0, 0.0, 0.0)] * size for _ in range(size)]
    alpha = [[0.0] * size for _ in range(size)]
    offsets = [(i + 0.5) / SAMPLES for i in range(SAMPLES)]
    for layer in shapes:
        for rgb, (pixel, inside) in layer:
            for y in range(size):
                for x in range(size):
                    cover = pixel(x, y)
                    if cover is None:
                        cover = sum(inside(x + dx, y + dy) for dy in offsets
                                    for dx in offsets) / SAMPLES ** 2
                    if cover == 0:
                        continue
                    below = alpha[y][x] * (1 - cover)
                    total = cover + below
                    colour[y][x] = tuple((c * cover + d * below) / total
                                         for c, d in zip(rgb, colour[y][x]))
                    alpha[y][x] = total
    return [[tuple(round(c) for c in colour[y][x]) + (round(alpha[y][x] * 255),)
             for x in range(size)] for y in range(size)]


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
    header = struct.pack('>IIBBBBB', len(rows[0]), len(rows), 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header)
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    drawings = read_drawing(sys.argv[1])
    images = {size: draw(size, drawings[size]) for size in SIZES}
    data = [png(images[size]) if size == 256 else bitmap(images[size]) for size in SIZES]
    out = struct.pack('<HHH', 0, 1, len(SIZES))
    offset = 6 + 16 * len(SIZES)
    for size, image in zip(SIZES, data):
        # A width and height of 0: 256.
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b''.join(data)
    with open(sys.argv[2], 'wb') as f:
        f.write(out)
    if len(sys.argv) == 4:
        sheet = [sum((images[size][y] if y < size else [(0, 0, 0, 0)] * size for size in SIZES), [])
                 for y in range(max(SIZES))]
        with open(sys.argv[3], 'wb') as f:
            f.write(png(sheet))


if __name__ == '__main__':
    main()
