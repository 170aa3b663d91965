#!/usr/bin/env python3
"""The table of hostile zips, and of well-formed ones beside them.

    hostile_zips.py <container program> <out folder> [<pelgar-pack> <Linux Pelgar>]

Writes one package folder per row, <out>/<row>/, holding main_container.exe
(the container program with the row's zip behind it) and, for the rows
that install, <out>/<row>.expected/ (the tree they install).  <out>/rows.txt
lists the rows, one a line: the row's name, "accept" or "refuse", and the
container program's exit code.  Every reader of a container (the Linux
extraction, the container program, both checkers) must give the row's
verdict.

The zips come from Python's zipfile, Debian's zip and 7zz, pelgar-pack and
a small writer below whose local headers and directory can be made to
disagree.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

stub_path, out = sys.argv[1], sys.argv[2]
pack = sys.argv[3] if len(sys.argv) > 4 else ""
installer = sys.argv[4] if len(sys.argv) > 4 else ""
stub = open(stub_path, "rb").read()
rows = []
NOISE = bytes((i * 7919 + (i >> 7)) & 0xFF for i in range(100_000))  # compresses a little
FILES = {"Data/a.txt": b"a small text\n", "Data/noise.bin": NOISE, "readme.txt": b"read me\n"}


def write_expected(row, files):
    for name, data in files.items():
        path = os.path.join(out, row + ".expected", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "wb").write(data)


def add(row, verdict, code, archive, files=None, container=None):
    """A row: its archive behind the container program (or a container
    made whole)."""
    folder = os.path.join(out, row)
    os.makedirs(folder)
    open(os.path.join(folder, "main_container.exe"), "wb").write(
        container if container is not None else stub + archive)
    if verdict == "accept":
        write_expected(row, files if files is not None else FILES)
    rows.append((row, verdict, code))


def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def build(entries, tail=b"", central_extra=None):
    """A zip written by hand.  Each entry: name, data, method (8), and
    `local` / `central` dicts overriding that header's name, flags, method,
    crc, packed, size; `header` in `central` points it at another local
    header (an entry's index); `more` declares that many bytes after the
    data as part of it.  central_extra: more central records, as entries."""
    out_bytes = bytearray()
    records = []
    offsets = []
    for e in entries:
        data = e["data"]
        method = e.get("method", 8)
        packed = deflate(data) if method == 8 else data
        base = {"name": e["name"].encode() if isinstance(e["name"], str) else e["name"],
                "flags": e.get("flags", 0), "method": method, "crc": zlib.crc32(data),
                "packed": len(packed) + e.get("more", 0), "size": len(data) + e.get("more", 0)}
        local = dict(base, **e.get("local", {}))
        central = dict(base, **e.get("central", {}))
        offsets.append(len(out_bytes))
        out_bytes += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, local["flags"], local["method"],
                                 0, 0x21, local["crc"], local["packed"], local["size"],
                                 len(local["name"]), 0)
        out_bytes += local["name"] + packed
        records.append(central)
    start = len(out_bytes)
    for i, c in enumerate(records + (central_extra or [])):
        header = offsets[c["header"]] if "header" in c else offsets[i]
        out_bytes += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, c["flags"], c["method"],
                                 0, 0x21, c["crc"], c["packed"], c["size"], len(c["name"]), 0, 0,
                                 0, 0, 0, header)
        out_bytes += c["name"]
    count = len(records) + len(central_extra or [])
    out_bytes += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count,
                             len(out_bytes) - start, start, 0)
    return bytes(out_bytes + tail), start, offsets


def plain(**changes):
    """The three files, written by hand; `changes` alter readme.txt."""
    entries = [{"name": n, "data": d} for n, d in FILES.items()]
    entries[2].update(changes)
    return entries


def python_zip(method, unseekable=False, zip64=False):
    class Stream(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.data += b
            return len(b)

    sink = Stream() if unseekable else io.BytesIO()
    with zipfile.ZipFile(sink, "w", method) as z:
        z.writestr(zipfile.ZipInfo("Data/"), b"")
        for name, data in FILES.items():
            info = zipfile.ZipInfo(name, (2024, 5, 1, 12, 0, 0))
            info.compress_type = method
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
    return bytes(sink.data) if unseekable else sink.getvalue()


def tool_zip(row, command):
    """A zip made by another program from the three files."""
    source = os.path.join(out, row + ".source")
    write_expected_at = source
    for name, data in FILES.items():
        path = os.path.join(write_expected_at, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "wb").write(data)
    archive = os.path.join(out, row + ".zip")
    subprocess.run(command(archive), cwd=source, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    data = open(archive, "rb").read()
    os.remove(archive)
    shutil.rmtree(source)
    return data


os.makedirs(out, exist_ok=True)

# --- Well-formed: every reader installs them, exactly these files ---------
add("hand-built", "accept", 0, build(plain())[0])
add("python-deflated", "accept", 0, python_zip(zipfile.ZIP_DEFLATED))
add("python-stored", "accept", 0, python_zip(zipfile.ZIP_STORED))
# Crc and sizes after the data (the local header holds zeros).
add("python-descriptor", "accept", 0, python_zip(zipfile.ZIP_DEFLATED, unseekable=True))
# The local header's sizes in its zip64 field.
add("python-zip64", "accept", 0, python_zip(zipfile.ZIP_DEFLATED, zip64=True))
add("zip", "accept", 0, tool_zip("zip", lambda a: ["zip", "-q", "-r", a, "."]))
# To a pipe: data descriptors and zip64 local fields.
add("zip-streamed", "accept", 0,
    tool_zip("zip-streamed", lambda a: ["sh", "-c", "zip -q -r - . | cat > '%s'" % a]))
add("7zz", "accept", 0, tool_zip("7zz", lambda a: ["7zz", "a", "-tzip", "-bd", a, "."]))
# Cyrillic names, flagged UTF-8 and in DOS code page 866: one tree.
cyrillic = {"Данные/файл.txt": b"content\n"}
for row, encoding, flags in (("name-cyrillic-utf8", "utf-8", 0x800),
                             ("name-cyrillic-cp866", "cp866", 0)):
    add(row, "accept", 0,
        build([{"name": n.encode(encoding), "data": d, "flags": flags}
               for n, d in cyrillic.items()])[0], files=cyrillic)
if pack:
    content = os.path.join(out, "pack.content")
    for name, data in FILES.items():
        os.makedirs(os.path.dirname(os.path.join(content, name)), exist_ok=True)
        open(os.path.join(content, name), "wb").write(data)
    packed = os.path.join(out, "pack.package")
    subprocess.run([pack, packed, "--name", "Mod", "--type", "simple", "--main", content,
                    "--for", "linux", "--linux-installer", installer], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    add("pelgar-pack", "accept", 0, b"",
        container=open(os.path.join(packed, "main_container.exe"), "rb").read())
    shutil.rmtree(content)
    shutil.rmtree(packed)

# --- Names Windows would take for something else (exit code 3) ------------
for row, name in (("name-device", "CON"), ("name-trailing-dot", "x."),
                  ("name-stream", "file:stream"), ("name-control", "a\x01b.txt"),
                  ("name-dotdot-backslash", "..\\x.txt"), ("name-drive-backslash", "C:\\x.txt")):
    add(row, "refuse", 3, build(plain(name=name))[0])

# --- Members the container program does not extract (exit code 2) --------
# Encrypted, and packed with bzip2: other readers would extract them on
# Linux, while on Windows the container program stops.
add("zip-encrypted", "refuse", 2,
    tool_zip("zip-encrypted", lambda a: ["zip", "-q", "-r", "-P", "secret", a, "."]))
add("zip-bzip2", "refuse", 2, tool_zip("zip-bzip2", lambda a: ["zip", "-q", "-r", "-Z", "bzip2", a, "."]))

# --- A local header that is not the directory's (exit code 2) -------------
# The case: Linux read other.txt, Windows readme.txt.
add("local-name", "refuse", 2, build(plain(local={"name": b"other.txt"}))[0])
add("central-crc", "refuse", 2, build(plain(central={"crc": zlib.crc32(b"read me\n") ^ 1}))[0])
add("central-size", "refuse", 2, build(plain(central={"size": 9}))[0])
add("central-packed", "refuse", 2, build(plain(central={"packed": len(deflate(b"read me\n")) + 1}))[0])
add("local-crc", "refuse", 2, build(plain(local={"crc": 1}))[0])
add("local-method", "refuse", 2, build(plain(local={"method": 0}))[0])
add("local-encrypted", "refuse", 2, build(plain(local={"flags": 1}))[0])
add("local-utf8-flag", "refuse", 2, build(plain(central={"flags": 0x800}))[0])
# Stored, but its packed size is not its size (in both headers).
add("stored-sizes-differ", "refuse", 2,
    build(plain(method=0, local={"size": 4}, central={"size": 4}))[0])
# Bytes after the end record: the directory is no longer at the file's end.
add("trailing-garbage", "refuse", 2, build(plain(), tail=b"garbage after the end\n")[0])

# --- Entries that share bytes (exit code 2) --------------------------------
# Two directory entries on one local header: one file written twice.
twice = plain()
add("two-on-one-header", "refuse", 2,
    build(twice, central_extra=[dict(name=b"readme.txt", flags=0, method=8,
                                     crc=zlib.crc32(b"read me\n"),
                                     packed=len(deflate(b"read me\n")), size=8, header=2)])[0])
# The issue's: 50 names for one large entry's bytes.
big = bytes(1 << 20)
copies = [dict(name=b"copy-%02d.bin" % i, flags=0, method=8, crc=zlib.crc32(big),
               packed=len(deflate(big)), size=len(big), header=0) for i in range(49)]
add("fifty-names-one-entry", "refuse", 2,
    build([{"name": "big.bin", "data": big}], central_extra=copies)[0])
# A stored entry whose data run on over the next entry's header and data,
# with a checksum that holds for them: without the rule it is installed.
first = {"name": "a.bin", "data": b"first", "method": 0}
second = {"name": "b.txt", "data": b"second entry", "method": 0}
archive, start, offsets = build([first, second])
covered = archive[offsets[0] + 30 + len(b"a.bin") + len(b"first"):start]
over = dict(first, more=len(covered))
over["local"] = over["central"] = {"crc": zlib.crc32(b"first" + covered)}
add("into-next-entry", "refuse", 2, build([over, second])[0])
# The last entry's data run on into the directory, checksum made to hold.
archive, start, offsets = build([second, first])
covered = archive[start:start + 46 + len("b.txt")]  # the first directory record
last = dict(first, more=len(covered))
last["local"] = last["central"] = {"crc": zlib.crc32(b"first" + covered)}
add("into-directory", "refuse", 2, build([second, last])[0])

with open(os.path.join(out, "rows.txt"), "w") as f:
    for row in rows:
        f.write("%s %s %d\n" % row)
