#!/usr/bin/env python3
"""Writes the seed corpus: tiny Sun Raster files of each type and depth, each behind the three
bytes of host behaviour the fuzz target reads first (bytes per Read, stop pattern, flags)."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def ras(width, height, depth, typ, cmap=b"", pixels=b"", maplength=None):
    ml = len(cmap) if maplength is None else maplength
    head = struct.pack(">8I", 0x59A66A95, width, height, depth, len(pixels), typ,
                       1 if ml else 0, ml & 0xFFFFFFFF)
    return head + cmap + pixels


SEEDS = {
    "plain-d1": (b"\x7f\x00\x00", ras(10, 3, 1, 1, pixels=b"\xa5\xc0\x5a\x40\xff\xc0")),
    "plain-d1-map": (b"\x03\x05\x00", ras(9, 2, 1, 1, bytes(range(6)), b"\x81\x80\x7f\x00")),
    "plain-d8-map": (b"\x7f\x01\x02", ras(3, 2, 8, 1, bytes([10, 20, 30, 40, 50, 60]),
                                      b"\x01\x00\x01\x00\x00\x01\x01\x00")),
    "plain-d8-grey": (b"\x00\x03\x00", ras(5, 3, 8, 0, pixels=bytes(range(18)))),
    "plain-d24": (b"\x10\x00\x02", ras(2, 2, 24, 1, pixels=bytes(range(12)))),
    "rgb-d24": (b"\x05\x02\x00", ras(3, 1, 24, 3, pixels=bytes(range(10)))),
    "rle-d8": (b"\x7f\x00\x00", ras(7, 4, 8, 2, pixels=b"\x41\x80\x00\x42\x80\x05\x43\x80\x01\x80\x44\x80\xff\x00")),
    "rle-d24": (b"\x01\x07\x02", ras(4, 3, 24, 2, pixels=b"\x80\x10\x11\x01\x02\x03\x80\x02\x80\x80\x00")),
    "rle-d1": (b"\x02\x01\x06", ras(17, 5, 1, 2, pixels=b"\x80\x08\xaa\xff\x80\x00\x00")),
    "rle-lone-escape": (b"\x7f\x00\x00", ras(4, 2, 8, 2, pixels=b"\x01\x02\x80")),
    "rle-cut-count": (b"\x00\x00\x00", ras(4, 2, 8, 2, pixels=b"\x80\x09")),
    "truncated-map": (b"\x7f\x00\x00", ras(4, 2, 8, 1, maplength=768)),
    "huge-maplength": (b"\x7f\x00\x08", ras(4, 2, 8, 1, maplength=0x7FFFFFFF)),
    "depth32": (b"\x7f\x00\x00", ras(2, 2, 32, 1, pixels=bytes(16))),
    "depth16": (b"\x7f\x02\x00", ras(2, 2, 16, 1, pixels=bytes(8))),
    "wide-70000": (b"\x7f\x00\x00", ras(70000, 1, 8, 2, pixels=b"\x80\xff\x07" * 20)),
    "zero-width": (b"\x7f\x00\x00", ras(0, 4, 8, 1, pixels=bytes(8))),
    "short-header": (b"\x7f\x00\x00", ras(5, 1, 8, 1)[:20]),
    "alloc-fails": (b"\x7f\x00\x18", ras(3, 2, 8, 1, bytes(6), bytes(8))),
}

os.makedirs(HERE, exist_ok=True)
for name, (behaviour, body) in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(behaviour + body)
