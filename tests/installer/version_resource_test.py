#!/usr/bin/env python3
"""Reads the version resource (what Explorer's Details tab shows) and the
manifest out of the Windows programs with a small PE reader of its own, and
checks them against the release version.

    version_resource_test.py --version 1.2.3 --bin DIR
"""
import argparse
import os
import re
import struct
import sys

RT_VERSION = 16
RT_MANIFEST = 24
FIXED_SIGNATURE = 0xFEEF04BD

COMMON = {
    "CompanyName": "Velbrook",
    "ProductName": "Velbrook Vevaro ORSAN USB Deza",
    "LegalCopyright": "Copyright (C) 2026 Velbrook",
}
# Per program: its description and whether it carries the window's manifest.
PROGRAMS = [
    ("VelbrookVevaroOrsanUsbDeza.exe", "Velbrook Vevaro ORSAN USB Deza", True),
    ("deza.exe", "Velbrook Vevaro ORSAN USB Deza command line", False),
]


class PeError(Exception):
    pass


class Pe:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise PeError("no MZ header")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        sections, opt_size = struct.unpack_from("<H12xH", d, pe + 6)
        opt = pe + 24
        magic = struct.unpack_from("<H", d, opt)[0]
        if magic != 0x20B:
            raise PeError(f"not a 64-bit program (optional header magic {magic:#x})")
        # PE32+: the data directories begin 112 bytes into the optional header.
        self.rsrc_rva, self.rsrc_size = struct.unpack_from("<II", d, opt + 112 + 2 * 8)
        self.sections = []
        table = opt + opt_size
        for i in range(sections):
            vsize, rva, raw_size, raw_ptr = struct.unpack_from("<IIII", d, table + i * 40 + 8)
            self.sections.append((rva, max(vsize, raw_size), raw_ptr))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise PeError(f"RVA {rva:#x} is in no section")

    def resources(self, type_id):
        """The data of every resource of a type, as [(name_id, lang, bytes)]."""
        if not self.rsrc_rva:
            return []
        base = self.offset(self.rsrc_rva)
        found = []
        for t, type_dir in self._entries(base, base):
            if t != type_id:
                continue
            for name, lang_dir in self._entries(base, type_dir):
                for lang, leaf in self._entries(base, lang_dir):
                    rva, size = struct.unpack_from("<II", self.data, leaf)
                    start = self.offset(rva)
                    found.append((name, lang, self.data[start:start + size]))
        return found

    def _entries(self, base, directory):
        named, ids = struct.unpack_from("<HH", self.data, directory + 12)
        for i in range(named + ids):
            ident, target = struct.unpack_from("<II", self.data, directory + 16 + i * 8)
            yield ident, base + (target & 0x7FFFFFFF)


def align4(n):
    return (n + 3) & ~3


def version_block(data, at):
    """One VS_VERSIONINFO-style block: (key, value bytes, value type, children, end)."""
    length, value_len, value_type = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = align4(key_end + 2)
    value_bytes = value_len * 2 if value_type == 1 else value_len
    value = data[value_at:value_at + value_bytes]
    children = []
    child = align4(value_at + value_bytes)
    while child < end:
        block = version_block(data, child)
        children.append(block)
        child = align4(block[4])
    return key, value, value_type, children, end


def read_version(data):
    key, fixed, _, children, _ = version_block(data, 0)
    if key != "VS_VERSION_INFO":
        raise PeError(f"version resource key {key!r}")
    sig, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", fixed)
    if sig != FIXED_SIGNATURE:
        raise PeError(f"VS_FIXEDFILEINFO signature {sig:#x}")
    quad = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    strings = {}
    for child_key, _, _, tables, _ in children:
        if child_key != "StringFileInfo":
            continue
        for table_key, _, _, entries, _ in tables:
            for name, value, _, _, _ in entries:
                strings[(table_key, name)] = value.decode("utf-16-le").rstrip("\0")
    return quad(fms, fls), quad(pms, pls), strings


class Checks:
    def __init__(self):
        self.failed = 0

    def check(self, ok, what, detail=""):
        print(f"{'ok  ' if ok else 'FAIL'}  {what}" + ("" if ok or not detail else f": {detail}"), flush=True)
        self.failed += 0 if ok else 1


def check_program(checks, path, version, description, has_manifest):
    name = os.path.basename(path)
    quad = version + ".0"
    try:
        pe = Pe(path)
        versions = pe.resources(RT_VERSION)
    except (OSError, PeError, struct.error) as e:
        checks.check(False, f"{name}: readable as a 64-bit PE program", str(e))
        return
    checks.check(len(versions) == 1, f"{name}: carries one version resource", f"found {len(versions)}")
    if len(versions) != 1:
        return
    file_version, product_version, strings = read_version(versions[0][2])
    checks.check(file_version == quad, f"{name}: binary file version {quad}", f"found {file_version}")
    checks.check(product_version == quad, f"{name}: binary product version {quad}", f"found {product_version}")
    expected = dict(COMMON)
    expected.update({"FileDescription": description, "FileVersion": version, "ProductVersion": version,
                     "OriginalFilename": name})
    table = "040904B0"
    for key, want in expected.items():
        found = strings.get((table, key))
        checks.check(found == want, f"{name}: {key} is {want!r} (US English, Unicode)", f"found {found!r}")

    manifests = pe.resources(RT_MANIFEST)
    if has_manifest:
        text = manifests[0][2].decode("utf-8") if manifests else ""
        identity = re.search(r'<assemblyIdentity[^>]*name="Velbrook\.VevaroOrsanUsbDeza"[^>]*>', text)
        found = re.search(r'version="([^"]*)"', identity.group(0)).group(1) if identity else None
        checks.check(found == quad, f"{name}: the manifest's assembly version is {quad}", f"found {found!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--bin", required=True)
    args = parser.parse_args()
    checks = Checks()
    for program, description, has_manifest in PROGRAMS:
        check_program(checks, os.path.join(args.bin, program), args.version, description, has_manifest)
    if checks.failed:
        print(f"{checks.failed} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
