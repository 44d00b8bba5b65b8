#!/usr/bin/env python3
"""gc1log and gc1fleet inflating with ISA-L against their twins built with zlib's inflate alone
(libarchive's): the same inputs must give the same output to the byte, whole or damaged.

  inflate_paths.py gc1log GC1LOG GC1LOG_ZLIB EXAMPLES_DIR
      every example zip and .gz, and gzip streams and zips made of the example texts, whole,
      of every header form, in several members, cut short, with bytes flipped, with wrong sizes
      and CRCs: the text and JSON reports, the messages and the exit statuses; and from a pipe
  inflate_paths.py gc1fleet GC1FLEET GC1FLEET_ZLIB GEN_LAB
      a generated lab (cut and damaged reports among them): the store's rows and the JSON
"""

import bz2
import gzip
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gc1fleet_test import store_rows  # noqa: E402


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


def raw_deflate(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def gzip_member(data, flags=0, extra=b"", name=b"", comment=b"", level=6):
    header = b"\x1f\x8b\x08" + bytes([flags]) + b"\0\0\0\0\0\3"
    if flags & 4:
        header += struct.pack("<H", len(extra)) + extra
    if flags & 8:
        header += name + b"\0"
    if flags & 16:
        header += comment + b"\0"
    if flags & 2:
        header += struct.pack("<H", zlib.crc32(header) & 0xffff)
    trailer = struct.pack("<II", zlib.crc32(data), len(data) & 0xffffffff)
    return header + raw_deflate(data, level) + trailer


def flipped(data, at):
    return data[:at] + bytes([data[at] ^ 0x55]) + data[at + 1:]


def gzip_cases(text):
    """name -> bytes: gzip streams of text, whole and damaged."""
    one = gzip_member(text)
    body = len(one) - 8
    half = len(text) // 2
    cases = {
        "gz": one,
        "gz-fastest": gzip_member(text, level=1),
        "gz-smallest": gzip_member(text, level=9),
        "gz-stored": gzip_member(text, level=0),
        "gz-header-fields": gzip_member(text, flags=2 | 4 | 8 | 16, extra=b"ab\2\0xy",
                                        name=b"phone.log", comment=b"a comment"),
        "gz-members": gzip_member(text[:half]) + gzip_member(b"") + gzip_member(text[half:]),
        "gz-then-garbage": one + b"not a member\n",
        "gz-then-zeros": one + b"\0" * 512,
        "gz-then-cut-header": one + b"\x1f\x8b\x08",
        "gz-then-cut-member": one + gzip_member(text)[:200],
        "gz-empty": gzip_member(b""),
        "gz-bad-trailer-crc": one[:-8] + b"\xde\xad\xbe\xef" + one[-4:],
        "gz-reserved-flag": one[:3] + b"\x20" + one[4:],
        "gz-of-gz": gzip_member(one),
        "gz-of-bzip2": gzip_member(bz2.compress(text)),
        "gz-utf16": gzip_member(b"\xff\xfe" + text.decode("utf-8", "replace").encode("utf-16-le")),
        "gz-python": gzip.compress(text, mtime=0),
    }
    for cut in (2, 9, 15, 200, body // 2, body - 1, body, body + 3, len(one) - 1):
        cases[f"gz-cut-{cut}"] = one[:cut]
    for at in (12, 40, body // 3, body // 2, body - 2, body - 1):
        cases[f"gz-flip-{at}"] = flipped(one, at)
    return cases


def zip_of(entries, compression=zipfile.ZIP_DEFLATED, force_zip64=False):
    path = os.path.join(tempfile.mkdtemp(), "z.zip")
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, data in entries:
            with z.open(name, "w", force_zip64=force_zip64) as f:
                f.write(data)
    with open(path, "rb") as f:
        data = f.read()
    shutil.rmtree(os.path.dirname(path))
    return data


def patched(zip_bytes, name, field, value, local=True, central=True):
    """The zip with the entry's crc, compressed or size field set in its headers."""
    out = bytearray(zip_bytes)
    local_at, central_at = {"crc": (14, 16), "compressed": (18, 20), "size": (22, 24)}[field]
    with zipfile.ZipFile(io.BytesIO(zip_bytes)) as z:
        offset = z.getinfo(name).header_offset
    if local:
        struct.pack_into("<I", out, offset + local_at, value)
    at = zip_bytes.find(b"PK\x01\x02")
    while central and at >= 0:
        length = struct.unpack_from("<H", zip_bytes, at + 28)[0]
        if zip_bytes[at + 46:at + 46 + length] == name.encode():
            struct.pack_into("<I", out, at + central_at, value)
        at = zip_bytes.find(b"PK\x01\x02", at + 4)
    return bytes(out)


def zip_cases(text):
    """name -> bytes: bugreport zips holding text, whole and damaged."""
    main = "bugreport-phone-2026-12-23.txt"
    entries = [("version.txt", b"2.0"), (main, text), ("main_entry.txt", main.encode())]
    z = zip_of(entries)
    with zipfile.ZipFile(io.BytesIO(z)) as info:
        entry = info.getinfo(main)
    data = entry.header_offset + 30 + len(main)
    crc, size, packed = entry.CRC, entry.file_size, entry.compress_size
    cases = {
        "zip": z,
        "zip-stored": zip_of(entries, zipfile.ZIP_STORED),
        "zip64": zip_of(entries, force_zip64=True),
        "zip-after-data": b"#!/bin/sh\nexit 0\n" + z,
        "zip-bad-crc": patched(z, main, "crc", crc ^ 1),
        "zip-bad-central-crc": patched(z, main, "crc", crc ^ 1, local=False),
        "zip-crc-local-zero": patched(z, main, "crc", 0, central=False),
        "zip-size-short": patched(z, main, "size", size - 1),
        "zip-compressed-long": patched(z, main, "compressed", packed + 5),
        "zip-compressed-short": patched(z, main, "compressed", packed - 5),
        "zip-compressed-zero": patched(z, main, "compressed", 0),
        "zip-cut-in-data": z[:data + packed // 2],
        "zip-cut-before-end": z[:-10],
    }
    for at in (data + 2, data + packed // 3, data + packed // 2, data + packed - 3):
        cases[f"zip-flip-{at - data}"] = flipped(z, at)
    return cases


def run(program, args, stdin=None):
    result = subprocess.run([program] + args, input=stdin, capture_output=True)
    return result.returncode, result.stdout, result.stderr


def compare(what, isal, zlib_only, args, stdin=None):
    got, expected = run(isal, args, stdin), run(zlib_only, args, stdin)
    if got != expected:
        fail(f"{what}: ISA-L's reading differs from zlib's:\n  status {got[0]} vs {expected[0]}\n"
             f"  stdout {got[1][-400:]!r}\n  vs     {expected[1][-400:]!r}\n"
             f"  stderr {got[2][-400:]!r}\n  vs     {expected[2][-400:]!r}")
    return got


def case_gc1log(gc1log, gc1log_zlib, examples):
    work = tempfile.mkdtemp(prefix="inflate-paths-")
    try:
        inputs = {}
        for name in sorted(os.listdir(examples)):
            path = os.path.join(examples, name)
            if name.endswith((".zip", ".gz")):
                inputs[name] = path
        texts = {"stall-recovery": "stall-recovery.log", "bugreport": "bugreport.txt"}
        for label, name in texts.items():
            with open(os.path.join(examples, name), "rb") as f:
                text = f.read()
            made = gzip_cases(text)
            made.update(zip_cases(text))
            for case, data in made.items():
                path = os.path.join(work, f"{label}.{case}")
                with open(path, "wb") as f:
                    f.write(data)
                inputs[path] = path
        read = 0
        for what, path in inputs.items():
            status, _, _ = compare(what, gc1log, gc1log_zlib, ["--json", "-", path])
            read += status != 2
            with open(path, "rb") as f:
                compare(what + " from a pipe", gc1log, gc1log_zlib, ["-"], f.read())
        # Most inputs are read whole: a test that only compares messages would prove little.
        if read < len(inputs) // 3:
            fail(f"only {read} of {len(inputs)} inputs were readable")
        print(f"{len(inputs)} inputs, {read} readable, alike")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def case_gc1fleet(gc1fleet, gc1fleet_zlib, gen_lab):
    work = tempfile.mkdtemp(prefix="inflate-paths-")
    try:
        subprocess.run([gen_lab, "--text-kb", "200", "11", "40", os.path.join(work, "lab")],
                       check=True)
        outputs = []
        for program, db in ((gc1fleet, "isal.db"), (gc1fleet_zlib, "zlib.db")):
            outputs.append(subprocess.run(
                [program, "--db", db, "--night", "n1", "--jobs", "2", "--json", "-", "lab"],
                cwd=work, capture_output=True).stdout)
        if outputs[0] != outputs[1] or not outputs[0]:
            fail("the JSON summaries differ")
        if store_rows(os.path.join(work, "isal.db")) != store_rows(os.path.join(work, "zlib.db")):
            fail("the stores' rows differ")
        print("the lab's JSON and store alike")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        sys.exit(2)
    case = sys.argv[1]
    globals()["case_" + case](*[os.path.abspath(a) for a in sys.argv[2:]])
    print("ok")


if __name__ == "__main__":
    main()
