#!/usr/bin/env python3
"""Writes the seed corpus: tiny Sun Raster files of each type and depth, each behind the three
bytes of host behaviour the fuzz target reads first (bytes per Read, stop pattern, flags); and
the regression inputs for restored reading states, which add a state plan behind those bytes."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
REGRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "regressions")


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


# ---- Restored reading states ------------------------------------------------------------------
# Behaviour bytes: 128 bytes per Read, a stop after every row, a state plan follows (flag 0x40).
# The plan: where the restored state comes from, which of its fields are then replaced, and the
# 32 bytes they are replaced from (resumePos, bufPos, bufCount, 4 reserved, inBuf, rleState,
# rleValue, rleCount, 4 reserved).
OWN, OTHER_INSTANCE, BEFORE_REOPEN, FREED_INSTANCE = range(4)
F_RESUME, F_POS, F_COUNT, F_INBUF, F_STATE, F_VALUE, F_COUNT16, F_RESERVED = (1 << i for i in range(8))


def plan(source, fields=0, resume=0, pos=0, count=0, inbuf=0, state=0, value=0, count16=0):
    return bytes([0x7F, 0x07, 0x40, source, fields]) + struct.pack(
        "<IiiIQBBHI", resume, pos, count, 0, inbuf, state, value, count16, 0)


# 256 pixel bytes with no escape byte among them, rows of 4 bytes, so the first call stops with
# bufPos 4 and bufCount 124 in the first chunk.
LITERALS = bytes(i % 127 + 1 for i in range(256))
RLE_FILE = ras(3, 64, 8, 2, pixels=LITERALS)
PLAIN_FILE = ras(3, 64, 8, 1, pixels=LITERALS)

STATE_REGRESSIONS = {
    # The state of another instance, of the instance before it was re-opened, and of an
    # instance since freed: each names an input buffer the instance does not hold.
    "state-other-instance": plan(OTHER_INSTANCE) + RLE_FILE,
    "state-before-reopen": plan(BEFORE_REOPEN) + RLE_FILE,
    "state-freed-instance": plan(FREED_INSTANCE) + PLAIN_FILE,
    # A count of 0 waiting for its value: one copy, not a 2-byte fill before the row.
    "state-want-value-count-zero": plan(OWN, F_STATE | F_COUNT16, state=3, count16=0) + RLE_FILE,
    # Buffer indexes outside the 128-byte input buffer.
    "state-pos-count-100": plan(OWN, F_POS | F_COUNT, pos=100, count=100) + RLE_FILE,
    "state-pos-negative": plan(OWN, F_POS, pos=-64) + PLAIN_FILE,
    "state-count-huge": plan(OWN, F_COUNT, count=0x7FFFFFFF) + RLE_FILE,
    "state-count-huge-plain": plan(OWN, F_COUNT, count=0x7FFFFFFF) + PLAIN_FILE,
    # Every field from bytes no reader wrote.
    "state-every-field": plan(OTHER_INSTANCE, 0xFF, 0x40, 0x7FFFFFF0, -2, 0xA5A5A5A5A5A5A5A5, 0xA5,
                              0x11, 0xA5A5) + RLE_FILE,
}

# Seeds for the state plan: each source, with a few fields replaced by in-range values.
STATE_SEEDS = {
    "state-own-mid-escape": plan(OWN, F_STATE | F_COUNT16 | F_VALUE, state=4, value=0x55, count16=9)
    + RLE_FILE,
    "state-two-instances": plan(OTHER_INSTANCE, F_POS | F_COUNT, pos=8, count=16) + RLE_FILE,
    "state-reopen": plan(BEFORE_REOPEN, F_RESUME, resume=40) + PLAIN_FILE,
    "state-freed": plan(FREED_INSTANCE, F_STATE, state=2) + RLE_FILE,
}
for name, data in STATE_SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)

os.makedirs(REGRESSIONS, exist_ok=True)
for name, data in STATE_REGRESSIONS.items():
    with open(os.path.join(REGRESSIONS, name), "wb") as f:
        f.write(data)
