#!/usr/bin/env python3
"""Draws the 512x512 RGBA window icon (a white "Z" on a blue rounded square) without PIL.

Run from this folder: python3 make_icon.py  (writes host_agent_icon.png)."""
import struct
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


def pixel(px, py):
    bg = z = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if inside_rounded_square(x, y):
                bg += 1
                if inside_z(x, y):
                    z += 1
    total = SAMPLES * SAMPLES
    if bg == 0:
        return (0, 0, 0, 0)
    # Vertical gradient from a light to a deep blue, the letter in white.
    t = py / SIZE
    blue = (int(40 + 10 * t), int(132 - 60 * t), int(235 - 55 * t))
    w = z / bg
    rgb = tuple(int(round(c * (1 - w) + 255 * w)) for c in blue)
    return rgb + (int(round(255 * bg / total)),)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # filter: none
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open("host_agent_icon.png", "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
