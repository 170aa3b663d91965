#!/usr/bin/env python3
"""Writes the content folders the package tests pack, below FOLDER:
main/ (Cyrillic and blank-holding names, an empty folder, System folders one
inside another, a 0-byte file, a compressible text and incompressible noise
each larger than the packer's 4 MiB blocks), data/ and russian/.  Every file
and folder gets the same modification time, so that an installed tree can
be compared with it time and all.

    content.py FOLDER
"""
import os
import random
import sys

TIME = 1620000001  # 2021-05-03, an odd second: only the exact time field holds it

root = sys.argv[1]
rng = random.Random(7)
text = b"".join(b"line %d of a long text that compresses well\n" % i for i in range(200000))
files = {
    "main/System/Game.ini": b"[Game]\r\nName=Test\r\n",
    "main/System/Tools/System/deep.txt": b"deep\n",
    "main/Мои данные/file one.txt": "Привет, мир\n".encode(),
    "main/empty.dat": b"",
    "main/Data/big text.txt": text,
    "main/Data/noise.bin": rng.randbytes(5 << 20),
    "data/Data/strings.txt": b"strings\n",
    "data/readme.txt": b"readme\n",
    "russian/Data/strings-ru.txt": "строки\n".encode(),
}
folders = ["main/Мои данные/Пустая папка", "main/Saves/slot 1"]
for name, data in files.items():
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
for name in folders:
    os.makedirs(os.path.join(root, name), exist_ok=True)
for folder, subfolders, names in os.walk(root, topdown=False):
    for name in names:
        os.utime(os.path.join(folder, name), (TIME, TIME))
    os.utime(folder, (TIME, TIME))
