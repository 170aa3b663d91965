#!/usr/bin/env python3
"""Compares an installed tree with the content folders it came from: the
same folders and files, the same bytes, the same modification times (to the
second; MS-DOS times are even seconds, so the odd second these tests set
comes through only in the exact time field).  The installation's record
(.pelgar at the top of the installed folder) is the installer's, not the
content's, and is left out.

    compare.py INSTALLED CONTENT...     exit 0 when they match, else 1
"""
import os
import sys


def tree(root):
    entries = {}
    for folder, subfolders, names in os.walk(root):
        if folder == root and ".pelgar" in subfolders:
            subfolders.remove(".pelgar")
        for name in subfolders:
            entries[os.path.relpath(os.path.join(folder, name), root)] = None
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                # Whole seconds from the nanoseconds: the float st_mtime of a
                # time within a few hundred ns of the next second rounds up.
                seconds = os.stat(path).st_mtime_ns // 1_000_000_000
                entries[os.path.relpath(path, root)] = (f.read(), seconds)
    return entries


installed = tree(sys.argv[1])
wanted = {}
for content in sys.argv[2:]:
    wanted.update(tree(content))
problems = []
for name in sorted(set(installed) | set(wanted)):
    if name not in installed:
        problems.append("missing: " + name)
    elif name not in wanted:
        problems.append("not in the content: " + name)
    elif installed[name] != wanted[name]:
        if installed[name] is None or wanted[name] is None:
            problems.append("a file in one, a folder in the other: " + name)
        elif installed[name][0] != wanted[name][0]:
            problems.append("other bytes: " + name)
        else:
            problems.append("time %d, not %d: %s" % (installed[name][1], wanted[name][1], name))
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
