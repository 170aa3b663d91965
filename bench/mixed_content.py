#!/usr/bin/env python3
"""Writes about SIZE MiB of mixed mod content below FOLDER, the same bytes
on every run: text (scripts, dialogue, configuration; compresses well),
already-compressed data (pictures, sound: random bytes, which do not), and
programs (copies of the system's own binaries).  Sizes from a few KiB to
tens of MiB, in nested folders.

    mixed_content.py FOLDER [SIZE]      (default 1024)
"""
import os
import random
import sys

root = sys.argv[1]
total = int(sys.argv[2] if len(sys.argv) > 2 else 1024) << 20
rng = random.Random(26)
words = ("the of and to in is was he for it with as his on be at by had are but from or have an "
         "they which one you were her all she there would their we him been has when who will "
         "more no if out so said what up its about into than them can only other new some could "
         "time these two may then do first any my now such like our over man me even most made "
         "Xardas Diego Milten Lester Gorn Khorinis Myrtana orc sword armour quest dialog npc").split()
lines = [" ".join(rng.choices(words, k=rng.randint(4, 14))).encode() + b"\n" for _ in range(20000)]
programs = [os.path.join("/usr/bin", n) for n in sorted(os.listdir("/usr/bin"))]
programs = [p for p in programs if os.path.isfile(p) and 50_000 < os.path.getsize(p) < 20_000_000]


def text(size):
    out = bytearray()
    while len(out) < size:
        out += b"".join(rng.choices(lines, k=256))
    return bytes(out[:size])


def program(size):
    out = bytearray()
    while len(out) < size:
        with open(rng.choice(programs), "rb") as f:
            out += f.read()
    return bytes(out[:size])


kinds = [(0.45, "txt", text), (0.40, "ogg", rng.randbytes), (0.15, "exe", program)]
written = 0
n = 0
while written < total:
    share, ext, make = rng.choices(kinds, weights=[k[0] for k in kinds])[0]
    size = int(min(rng.lognormvariate(11.5, 1.6), 64 << 20, total - written)) + 1
    folder = os.path.join(root, "Data%d" % rng.randint(0, 7), "Part%d" % rng.randint(0, 15))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%05d.%s" % (n, ext)), "wb") as f:
        f.write(make(size))
    written += size
    n += 1
print("%d files, %d bytes" % (n, written))
