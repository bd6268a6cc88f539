#!/usr/bin/env python3
"""Draws the 512x512 RGBA window icon (a white "Z" on a blue rounded square) without PIL.

Run from this folder: python3 make_icon.py  (writes host_agent_icon.png).
python3 make_icon.py <size> <file> draws the same icon at another size (the launcher's icons in
icons/hicolor/ come from it: for size in 16 22 24 32 48 64 128 256 512; do python3 make_icon.py
$size icons/hicolor/${size}x$size/apps/com.brimvak.zarnsupport.host-agent.png; done)."""
import os
import struct
import sys
import zlib

SIZE = 512
SAMPLES = 4  # supersampling per axis for smooth edges


def inside_rounded_square(x, y):
    margin, radius = 24, 96
    lo, hi = margin, SIZE - margin
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and lo <= x <= hi and lo <= y <= hi


def inside_z(x, y):
    left, right, top, bottom, bar = 136, 376, 136, 376, 52
    if left <= x <= right and top <= y <= top + bar:
        return True
    if left <= x <= right and bottom - bar <= y <= bottom:
        return True
    # Diagonal stroke from the top bar's right end down to the bottom bar's left end.
    if top + bar <= y <= bottom - bar and left <= x <= right:
        t = (y - (top + bar)) / (bottom - top - 2 * bar)
        centre = right - bar * 0.75 - t * (right - left - bar * 1.5)
        return abs(x - centre) <= bar * 0.75
    return False


def pixel(px, py, scale=1.0, samples=SAMPLES):
    """One output pixel; scale maps output pixels to the 512-pixel design grid."""
    bg = z = 0
    for sy in range(samples):
        for sx in range(samples):
            x = (px + (sx + 0.5) / samples) * scale
            y = (py + (sy + 0.5) / samples) * scale
            if inside_rounded_square(x, y):
                bg += 1
                if inside_z(x, y):
                    z += 1
    total = samples * samples
    if bg == 0:
        return (0, 0, 0, 0)
    # Vertical gradient from a light to a deep blue, the letter in white.
    t = py * scale / SIZE
    blue = (int(40 + 10 * t), int(132 - 60 * t), int(235 - 55 * t))
    w = z / bg
    rgb = tuple(int(round(c * (1 - w) + 255 * w)) for c in blue)
    return rgb + (int(round(255 * bg / total)),)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    size = int(sys.argv[1]) if len(sys.argv) > 1 else SIZE
    path = sys.argv[2] if len(sys.argv) > 2 else "host_agent_icon.png"
    scale = SIZE / size
    # Smaller icons take more samples per pixel, so their edges stay as smooth.
    samples = max(SAMPLES, SAMPLES * SIZE // size // 8)
    rows = bytearray()
    for y in range(size):
        rows.append(0)  # filter: none
        for x in range(size):
            rows.extend(pixel(x, y, scale, samples) if size != SIZE else pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    if os.path.dirname(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
