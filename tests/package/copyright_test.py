#!/usr/bin/env python3
"""The Debian package's copyright file, as the package installs it: installs
the build into a scratch folder (cmake --install with DESTDIR, as CPack does),
or unpacks a built .deb there, and reads /usr/share/doc/velbrook-deza/copyright as a machine-readable
(DEP-5) file: every paragraph well formed, every licence it names written
out, every Files pattern matching an installed file, and the terms the
package must carry present.

    copyright_test.py BUILD_DIR | PACKAGE.deb
"""
import fnmatch
import os
import re
import subprocess
import sys
import tempfile

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
DOC = "usr/share/doc/velbrook-deza/copyright"


def paragraphs(text):
    """DEP-5 paragraphs as lists of (field, value) with continuation lines
    joined by newlines; raises ValueError on a line that is neither."""
    result = []
    for block in re.split(r"\n[ \t]*\n", text.strip("\n")):
        fields = []
        for line in block.split("\n"):
            if line[:1] in (" ", "\t"):
                if not fields:
                    raise ValueError(f"continuation line before any field: {line!r}")
                name, value = fields[-1]
                fields[-1] = (name, value + "\n" + line[1:])
            elif re.match(r"^[A-Za-z][A-Za-z0-9-]*:", line):
                name, value = line.split(":", 1)
                fields.append((name, value.strip()))
            else:
                raise ValueError(f"not a field: {line!r}")
        result.append(fields)
    return result


def licence_names(expression):
    return [n.strip() for n in re.split(r"\s+(?:and|or)\s+", expression.split("\n", 1)[0]) if n.strip()]


class Checks:
    def __init__(self):
        self.failed = 0

    def check(self, ok, what, detail=""):
        print(f"{'ok  ' if ok else 'FAIL'}  {what}" + ("" if ok or not detail else f": {detail}"), flush=True)
        self.failed += 0 if ok else 1
        return ok


def installed_files(root):
    found = []
    for folder, _, files in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return found


def check_copyright(checks, root):
    path = os.path.join(root, DOC)
    if not checks.check(os.path.isfile(path), f"the package installs /{DOC}"):
        return
    with open(path, encoding="utf-8") as f:
        text = f.read()
    try:
        paras = [dict(p) for p in paragraphs(text)]
    except ValueError as e:
        checks.check(False, "the copyright file parses as DEP-5 paragraphs", str(e))
        return
    header, rest = paras[0], paras[1:]
    checks.check(header.get("Format") == FORMAT, "the header names the machine-readable format 1.0",
                 f"found {header.get('Format')!r}")
    files = [p for p in rest if "Files" in p]
    standalone = {p["License"].split("\n", 1)[0]: p["License"] for p in rest if "Files" not in p and "License" in p}
    checks.check(all("Copyright" in p and "License" in p for p in files),
                 "every Files paragraph has Copyright and License")
    # A licence named without its text must be written out in a paragraph of its own.
    for p in files:
        first, _, body = p.get("License", "").partition("\n")
        for name in licence_names(first):
            checks.check(bool(body.strip()) or name in standalone,
                         f"licence {name} of {p['Files']!r} is written out")
    installed = installed_files(root)
    for p in files:
        for pattern in p["Files"].split():
            checks.check(any(fnmatch.fnmatchcase(f, pattern) for f in installed),
                         f"Files pattern {pattern!r} matches an installed file")
    everything = next((p for p in files if p["Files"].split() == ["*"]), {})
    checks.check(everything.get("Copyright") == "2026 Velbrook" and everything.get("License") == "Expat",
                 "the package's own files: 2026 Velbrook, Expat (MIT)",
                 f"found {everything.get('Copyright')!r}, {everything.get('License')!r}")
    # What deza compiles in, and Qt's terms for the window.
    for name, phrase in [("Expat", "Permission is hereby granted, free of charge"),
                         ("BSD-3-clause", "Redistributions in binary form must reproduce"),
                         ("LGPL-3", "/usr/share/common-licenses/LGPL-3")]:
        checks.check(phrase in standalone.get(name, ""), f"the {name} text is in the file ({phrase!r})")
    cli = next((p for p in files if "usr/lib/velbrook-deza/deza" in p["Files"].split()), {})
    for holder in ("University of Cincinnati", "Niels Lohmann"):
        checks.check(holder in cli.get("Copyright", ""), f"deza's paragraph names {holder}")
    checks.check("Qt 6" in header.get("Comment", "") and "LGPL-3" in header.get("Comment", ""),
                 "the header says the window links Qt 6 under LGPL-3")


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    source = sys.argv[1]
    checks = Checks()
    with tempfile.TemporaryDirectory() as root:
        if source.endswith(".deb"):
            command, what, env = ["dpkg-deb", "-x", source, root], f"unpack {source}", None
        else:
            command, what = ["cmake", "--install", source, "--prefix", "/usr"], "cmake --install into a scratch folder"
            env = dict(os.environ, DESTDIR=root)
        result = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if not checks.check(result.returncode == 0, what, result.stderr):
            return 1
        check_copyright(checks, root)
    if checks.failed:
        print(f"{checks.failed} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
