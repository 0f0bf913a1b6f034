#!/usr/bin/env python3
"""Writes rasconv_corpus, the seeds of the rasconv fuzz target: small Sun Raster files of every
depth rasconv converts, with and without colour maps, plain and byte-run encoded, some cut short,
each written as every output kind. Three bytes precede each file: the output kind and PNG row
filter, the zlib level and compression threads, the stop pattern and PNG strip size."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rasconv_corpus")
KINDS = ["png", "pbm", "pgm", "ppm", "pnm", "pam"]


def ras(width, height, depth, typ, cmap=b"", pixels=b""):
    head = struct.pack(">8I", 0x59A66A95, width, height, depth, len(pixels), typ,
                       1 if cmap else 0, len(cmap))
    return head + cmap + pixels


def row_bytes(width, depth):
    return (width * depth + 15) // 16 * 2


def noise(n, seed):
    out, x = bytearray(), seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(x >> 16 & 0xFF)
    return bytes(out)


def plain(width, height, depth, typ=1, cmap=b"", seed=1):
    return ras(width, height, depth, typ, cmap, noise(row_bytes(width, depth) * height, seed))


def colour_map(entries, grey=False):
    if grey:
        levels = bytes(i * 255 // (entries - 1) for i in range(entries))
        return levels * 3
    return noise(entries, 7) + noise(entries, 8) + noise(entries, 9)


FILES = {
    "mono": plain(13, 5, 1),
    "d1-map": plain(11, 4, 1, cmap=colour_map(2)),
    "d2-map": plain(9, 4, 2, cmap=colour_map(4)),
    "d4-grey-ramp": plain(7, 6, 4, cmap=colour_map(16, grey=True)),
    "d4-short-map": plain(10, 3, 4, cmap=colour_map(5)),
    "d8-grey": plain(6, 5, 8, typ=0),
    "d8-grey-map": plain(5, 4, 8, cmap=colour_map(256, grey=True)),
    "d8-map": plain(6, 4, 8, cmap=colour_map(40)),
    "d24-bgr": plain(5, 4, 24),
    "d24-rgb": plain(4, 3, 24, typ=3),
    "d8-rle": ras(9, 4, 8, 2, pixels=b"\x10\x80\x05\x20\x30\x80\x00\x80\x08\x40\x80\xff\x11"),
    "d1-rle": ras(20, 6, 1, 2, pixels=b"\x80\x09\xaa\xff\x00\x80\x05\x0f"),
    "d24-cut": plain(6, 8, 24)[:32 + 40],
    "d24-strips": plain(40, 40, 24, seed=3),
    # A plain row cut after two of its four bytes: its missing part is blank, not the row above.
    "d8-cut-row": ras(4, 3, 8, 1, pixels=b"\x11" * 4 + b"\x22" * 4 + b"\x33" * 2),
    # A 24-bit image of four colours cut inside its second row: the stale bytes past the data
    # are no colour of it (its PNG is indexed from the colours of the rows written).
    "d24-cut-few": ras(2, 2, 24, 1, pixels=bytes(range(1, 11))),
}

os.makedirs(HERE, exist_ok=True)
for n, (name, body) in enumerate(FILES.items()):
    for k, kind in enumerate(KINDS):
        i = n * len(KINDS) + k
        control = bytes([k + 6 * (i % 7), i % 10 + 10 * (i % 3), i % 4 + 4 * (i % 16)])
        with open(os.path.join(HERE, f"{name}.{kind}"), "wb") as f:
            f.write(control + body)
