#!/usr/bin/env python3
"""Draws the program icon "ZOVICON" and writes it as a multi-size .ico.

An archive box on a rounded teal tile: a white box with a lid band and a dark zipper
running down its middle. Sizes 16, 24, 32 and 48 are 32-bit DIB images (with an AND mask),
256 is PNG, as Windows expects. Pure Python, no imaging library needed.

    scripts/make-icon.py uninstall/resources/zovicon.ico
"""
import struct
import sys
import zlib

TEAL = (0x1F, 0x6F, 0x78)
WHITE = (0xF7, 0xF7, 0xF2)
LID = (0xD9, 0xE4, 0xE2)
ZIP = (0x17, 0x3F, 0x45)


def inside_rounded(x, y, x0, y0, x1, y1, r):
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shade(x, y):
    """Colour at a point of the unit square, or None for transparent."""
    if not inside_rounded(x, y, 0.03, 0.03, 0.97, 0.97, 0.18):
        return None
    colour = TEAL
    if inside_rounded(x, y, 0.2, 0.24, 0.8, 0.82, 0.04):
        colour = LID if y < 0.38 else WHITE
        if abs(x - 0.5) < 0.045 and y > 0.3:
            # The zipper: teeth alternate left and right of the middle line.
            tooth = int((y - 0.3) / 0.06) % 2
            if abs(x - 0.5) < 0.018 or (tooth == 0) == (x < 0.5):
                colour = ZIP
    return colour


def render(size, samples=4):
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = shade((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c is not None:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 1
            n = samples * samples
            if acc[3]:
                row.append((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], acc[3] * 255 // n))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def dib(pixels):
    size = len(pixels)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b''.join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + xor + bytes(mask)


def png(pixels):
    size = len(pixels)
    raw = b''.join(b'\0' + b''.join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main(out):
    images = [(s, dib(render(s))) for s in (16, 24, 32, 48)] + [(256, png(render(256, 2)))]
    offset = 6 + 16 * len(images)
    data = struct.pack('<HHH', 0, 1, len(images))
    for size, blob in images:
        data += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    data += b''.join(blob for _, blob in images)
    with open(out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'zovicon.ico')
