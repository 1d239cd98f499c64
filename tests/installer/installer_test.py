#!/usr/bin/env python3
"""The Windows installer, end to end under wine, in a fresh prefix.

Builds the setup program and the zip with scripts/package-windows from a
Windows build's bin/ folder, plus an older release (a lower version, other
files) to upgrade from, then in one fresh wine prefix:

  1. silent install: every shipped file in place, byte for byte, nothing
     else; the Start-menu shortcut; the uninstall entry (wine reg query)
  2. the installed deza.exe: --version and `db version`, started from another
     folder, so it finds ProductData.db beside itself
  3. the installed window: starts, and its About box shows the database
     version (read by installer_about_probe.exe)
  4. silent uninstall with a user's own files in the folders: every shipped
     file, the shortcut and the entry gone; the user's files and their
     folders stay
  3b. uninstall and reinstall while the window runs: both silent runs
     cancel with exit code 2 and change nothing (the window's running mark,
     a named mutex; wine would let the files be overwritten)
  5. upgrade: the older release, packed with the previous release's script
     (its uninstaller is uninstall.exe), then this one over it, first while
     the window runs (refused, the older install intact), then with the
     window closed; programs, database and firmware replaced, a firmware file
     only the older release shipped gone, the user's files kept, one entry
     with the new version
  6. uninstall of the emptied install: the install folder goes entirely
  7. a folder shared with another product, named in CJK and a character
     outside the BMP: its uninstall.exe is neither run nor touched, by the
     install, a reinstall or the uninstall; the installed deza.exe finds its
     database there

A program missing from bin/ (not built yet) is packed as a stand-in, and the
parts that run it are skipped with a line that says so. Prints one line per
check; exits 1 when any check failed.

    installer_test.py --package-script scripts/package-windows --bin build-win/bin
                      --version 1.0.0 --probe installer_about_probe.exe
                      --mutex-probe installer_mutex_probe.exe
                      --foreign-uninstaller installer_foreign_uninstaller.exe
                      --previous-nsi tests/installer/previous-release.nsi --work DIR
"""
import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

PRODUCT = "Velbrook Vevaro ORSAN USB Deza"
APP = "VelbrookVevaroOrsanUsbDeza.exe"
CLI = "deza.exe"
DB = "ProductData.db"
UNINSTALLER = "VelbrookVevaroOrsanUsbDeza-uninstall.exe"
# The previous release's name for it, and another product's.
OLD_UNINSTALLER = "uninstall.exe"
FOREIGN_MARKER = "FOREIGN-UNINSTALLER-RAN.txt"
WINDOW_MUTEX = r"Local\VelbrookVevaroOrsanUsbDeza.Running.Window"
# Another product's folder, named with CJK and a character outside the BMP:
# an ANSI call anywhere on the way would lose them.
# No space: the installer takes /D=FOLDER unquoted, and wine would quote it.
SHARED_FOLDER = "C:\\共享\\固件😀"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelbrookVevaroOrsanUsbDeza"
# The version text of DBVerInfo in data/productdb.sql, which the build turns
# into ProductData.db.
DB_VERSION = "PDB 2026.12.1"
ABOUT_TITLE = "关于 VelbrookVevaroOrsanUsbDeza"
OLD_VERSION = "0.9.0"
# Spaces, brackets and & test the quoting of the installer's file list.
OLD_ONLY_FIRMWARE = "Old only (V0.1) & more.mmc"
USER_FIRMWARE = "MY_OWN_V99.mmc"
USER_NOTE = "my notes.txt"
WINE_TIMEOUT = 300
NOTICES = ("LICENSE.txt", "NOTICES.txt")
# Each library linked into the programs, and a phrase of its own terms.
NOTICE_TERMS = [
    ("SQLCipher", "Copyright (c) 2008, ZETETIC LLC"),
    ("SQLCipher", "The author disclaims copyright to this source code."),
    ("LibTomCrypt", "LibTomCrypt is public domain."),
    ("MinGW-w64 runtime and winpthreads", "Files: mingw-w64-libraries/winpthreads/*"),
    ("GCC runtime (libstdc++, libgcc)", "GCC RUNTIME LIBRARY EXCEPTION"),
    ("CLI11", "University of Cincinnati"),
    ("nlohmann-json", "Copyright: 2013-2022 Niels Lohmann"),
]


class Checks:
    def __init__(self):
        self.failed = 0
        self.passed = 0
        self.skipped = []

    def check(self, condition, what, detail=""):
        if condition:
            self.passed += 1
            print(f"ok    {what}", flush=True)
        else:
            self.failed += 1
            print(f"FAIL  {what}" + (f"\n      {detail}" if detail else ""), flush=True)
        return condition

    def skip(self, what, why):
        self.skipped.append(what)
        print(f"SKIP  {what}: {why}", flush=True)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree(folder):
    """Every file and folder under folder, as relative paths with '/'."""
    found = set()
    for here, dirs, files in os.walk(folder):
        rel = os.path.relpath(here, folder)
        for name in dirs + files:
            found.add(os.path.normpath(os.path.join(rel, name)).replace(os.sep, "/"))
    return found


class Wine:
    def __init__(self, prefix):
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": prefix,
            "WINEDEBUG": "-all",
            # Non-ASCII arguments and paths cross from Python to wine in
            # the Unix locale's encoding.
            "LC_ALL": "C.UTF-8",
            # No Mono or Gecko (installing them asks questions), and no
            # menu builder: it would turn the Start-menu shortcut into a
            # desktop entry in the real home folder.
            "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=d",
        })
        self.prefix = prefix
        self.wine = shutil.which("/usr/lib/wine/wine64") or shutil.which("wine64") or shutil.which("wine")
        self.server = (shutil.which("/usr/lib/wine/wineserver64") or shutil.which("wineserver64")
                       or shutil.which("wineserver"))
        if not self.wine or not self.server:
            sys.exit("installer_test: wine is missing")

    def run(self, args, cwd=None, wait_all=True):
        """Runs a Windows program and waits for every process it started
        (unless wait_all is False: a window left running would hold that
        wait for ever).

        Output goes through files: wine's service processes would hold a
        pipe open long after the program ended."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                code = subprocess.run([self.wine] + args, cwd=cwd, env=self.env, stdout=out, stderr=err,
                                      stdin=subprocess.DEVNULL, timeout=WINE_TIMEOUT).returncode
            except subprocess.TimeoutExpired:
                code = "timeout"
            if wait_all:
                self.wait()
            out.seek(0)
            err.seek(0)
            return code, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")

    def wait(self):
        subprocess.run([self.server, "-w"], env=self.env, timeout=WINE_TIMEOUT)

    def stop(self):
        subprocess.run([self.server, "-k"], env=self.env, stderr=subprocess.DEVNULL)

    def unix(self, windows_path):
        drive, rest = windows_path.split(":", 1)
        if drive.upper() != "C":
            raise ValueError(windows_path)
        return os.path.join(self.prefix, "drive_c", *[p for p in rest.split("\\") if p])

    def reg_query(self, key):
        """The values of a key as {name: data}, or None when it is missing.

        Read from an export, which is UTF-16: reg query prints in the
        console's code page, which turns a folder named in CJK into '?'."""
        export = "C:\\deza-test-export.reg"
        path = self.unix(export)
        if os.path.exists(path):
            os.remove(path)
        # reg.exe starts nothing that outlives it; a running window would
        # hold a wait for every process.
        code, _, _ = self.run(["reg", "export", key, export, "/y"], wait_all=False)
        if code != 0 or not os.path.exists(path):
            return None
        with open(path, encoding="utf-16") as f:
            text = f.read()
        os.remove(path)
        values = {}
        for line in text.splitlines():
            match = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
            if not match:
                continue
            name, data = match.group(1), match.group(2)
            if data.startswith('"') and data.endswith('"'):
                data = re.sub(r"\\(.)", r"\1", data[1:-1])
            values[re.sub(r"\\(.)", r"\1", name)] = data
        return values

    def run_raw(self, command_line):
        """Runs a command line as it stands, through a batch file: an
        argument such as _?=FOLDER must reach the program unquoted even when
        the folder has spaces, and wine would quote it. ASCII only (the
        batch file is read in the console's code page)."""
        batch = "C:\\deza-test-run.bat"
        with open(self.unix(batch), "w", newline="\r\n") as f:
            f.write(f"@{command_line}\nexit /b %ERRORLEVEL%\n")
        return self.run(["cmd", "/c", batch], wait_all=False)


def previous_package_script(script, previous_nsi, work):
    """scripts/package-windows in a copy of the source tree whose installer
    script is the previous release's."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(script)))
    fake = os.path.join(work, "previous-root")
    os.makedirs(os.path.join(fake, "packaging", "windows"))
    os.makedirs(os.path.join(fake, "scripts"))
    for name in os.listdir(root):
        if name not in ("packaging", "scripts", ".git"):
            os.symlink(os.path.join(root, name), os.path.join(fake, name))
    # Every other file of the two folders as it is (the packer's helpers).
    for folder in (os.path.join("packaging", "windows"), "scripts"):
        for name in os.listdir(os.path.join(root, folder)):
            if name not in ("VelbrookVevaroOrsanUsbDeza.nsi", "package-windows"):
                os.symlink(os.path.join(root, folder, name), os.path.join(fake, folder, name))
    shutil.copy(previous_nsi, os.path.join(fake, "packaging", "windows", "VelbrookVevaroOrsanUsbDeza.nsi"))
    shutil.copy(script, os.path.join(fake, "scripts", "package-windows"))
    return os.path.join(fake, "scripts", "package-windows")


def package(script, bin_dir, out_dir, version):
    result = subprocess.run([script, "--bin", bin_dir, "--out", out_dir, "--version", version],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"installer_test: {script} failed:\n{result.stderr}")
    setup, zip_path = result.stdout.split()
    stage = os.path.join(out_dir, "work", f"velbrook-deza-{version}-win64")
    return setup, zip_path, stage


def older_program(source, target):
    """A copy of a program that differs from it even once stripped: another
    link time stamp in the PE header."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        sys.exit(f"installer_test: {source} is not a Windows program")
    stamp = struct.unpack_from("<I", data, header + 8)[0]
    struct.pack_into("<I", data, header + 8, stamp ^ 0x5A5A5A5A)
    with open(target, "wb") as f:
        f.write(data)


def make_bins(args, work, checks):
    """The bin folder to pack (stand-ins for programs not built yet) and an
    older release's: other programs and database, one shipped firmware file
    changed, one the new release does not ship, one the new release adds."""
    present = {name: os.path.isfile(os.path.join(args.bin, name)) for name in (APP, CLI)}
    new_bin = args.bin
    if not all(present.values()):
        new_bin = os.path.join(work, "bin-standin")
        os.makedirs(new_bin)
        shutil.copy(os.path.join(args.bin, DB), new_bin)
        shutil.copytree(os.path.join(args.bin, "Firmware"), os.path.join(new_bin, "Firmware"))
        for name, built in present.items():
            source = os.path.join(args.bin, name) if built else args.probe
            if not built:
                print(f"note  {name} is not in {args.bin}: packing a stand-in", flush=True)
            shutil.copy(source, os.path.join(new_bin, name))

    old_bin = os.path.join(work, "bin-old")
    os.makedirs(old_bin)
    for name in (APP, CLI):
        older_program(args.probe, os.path.join(old_bin, name))
    with open(os.path.join(old_bin, DB), "wb") as f:
        f.write(b"the older release's database")
    firmware = sorted(os.listdir(os.path.join(new_bin, "Firmware")))
    checks.check(len(firmware) >= 2, "the build ships at least two firmware files", str(firmware))
    os.makedirs(os.path.join(old_bin, "Firmware"))
    for name in firmware[:-1]:
        shutil.copy(os.path.join(new_bin, "Firmware", name), os.path.join(old_bin, "Firmware", name))
    with open(os.path.join(old_bin, "Firmware", firmware[0]), "ab") as f:
        f.write(b"\n; the older release's copy\n")
    with open(os.path.join(old_bin, "Firmware", OLD_ONLY_FIRMWARE), "wb") as f:
        f.write(b"; shipped by the older release only\n")
    return new_bin, old_bin, present


def check_zip(checks, zip_path, stage, version):
    top = f"velbrook-deza-{version}-win64/"
    with zipfile.ZipFile(zip_path) as z:
        names = set(z.namelist())
        expected = {top + p for p in tree(stage) if os.path.isfile(os.path.join(stage, p))}
        checks.check(names == expected, "the zip holds the staged folder and nothing else",
                     f"extra {sorted(names - expected)}, missing {sorted(expected - names)}")
        same = all(hashlib.sha256(z.read(name)).hexdigest() == sha256(os.path.join(stage, name[len(top):]))
                   for name in names & expected)
        checks.check(same, "the zip's files are the staged files, byte for byte")
        checks.check(z.testzip() is None, "the zip's checksums are sound")


def check_notices(checks, zip_path, version):
    """The licence and the third-party notices ship with the programs; the
    installs below compare them with the staged copies byte for byte."""
    top = f"velbrook-deza-{version}-win64/"
    with zipfile.ZipFile(zip_path) as z:
        names = set(z.namelist())
        texts = {n: z.read(top + n).decode("utf-8") for n in NOTICES if top + n in names}
    checks.check(set(texts) == set(NOTICES), f"the zip holds {', '.join(NOTICES)}", f"found {sorted(texts)}")
    licence = texts.get("LICENSE.txt", "")
    checks.check(licence.startswith("MIT License\r\n") and "Copyright (c) 2026 Velbrook\r\n" in licence,
                 "LICENSE.txt is the MIT licence, held by Velbrook, with Windows line ends")
    notices = texts.get("NOTICES.txt", "")
    for library, phrase in NOTICE_TERMS:
        checks.check(library in notices and phrase in notices,
                     f"NOTICES.txt names {library} with its terms ({phrase!r})")


def check_installed(checks, wine, install, stage, bin_dir, version, label, uninstaller=UNINSTALLER):
    """The install folder against the staged release it came from."""
    firmware = sorted(os.listdir(os.path.join(bin_dir, "Firmware")))
    # The older release shipped no notices.
    notices = set(NOTICES) if uninstaller == UNINSTALLER else set()
    expected = {APP, CLI, DB, uninstaller, "Firmware", *notices} | {f"Firmware/{n}" for n in firmware}
    found = tree(install)
    checks.check(expected <= found, f"{label}: every shipped file is installed",
                 f"missing {sorted(expected - found)}")
    # The programs are stripped when staged; the rest ships as built.
    sources = {name: os.path.join(stage, name) for name in (APP, CLI, *notices)}
    sources.update({rel: os.path.join(bin_dir, rel) for rel in [DB] + [f"Firmware/{n}" for n in firmware]})
    differ = [rel for rel, source in sources.items()
              if not os.path.isfile(os.path.join(install, rel)) or sha256(os.path.join(install, rel)) != sha256(source)]
    checks.check(not differ, f"{label}: programs, database and firmware are the {version} release's, byte for byte",
                 f"differ: {differ}")
    return found - expected


def check_registered(checks, wine, install_windows, version, label, uninstaller=UNINSTALLER):
    entry = wine.reg_query(UNINSTALL_KEY)
    if not checks.check(entry is not None, f"{label}: the uninstall entry exists"):
        return
    want = {
        "DisplayName": PRODUCT,
        "DisplayVersion": version,
        "InstallLocation": install_windows,
        "UninstallString": f'"{install_windows}\\{uninstaller}"',
        "QuietUninstallString": f'"{install_windows}\\{uninstaller}" /S',
    }
    for name, value in want.items():
        checks.check(entry.get(name) == value, f"{label}: entry {name} is {value}", f"found {entry.get(name)!r}")


def check_estimated_size(checks, wine, install):
    """Settings > Apps shows the installed files' own size in KiB (rounded
    up), not the blocks of the file system the release was packed on."""
    entry = wine.reg_query(UNINSTALL_KEY) or {}
    files = [os.path.join(install, rel) for rel in tree(install) if os.path.isfile(os.path.join(install, rel))]
    # The uninstaller is written at install time; it is not part of the size.
    want = -(-sum(os.path.getsize(f) for f in files if os.path.basename(f) != UNINSTALLER) // 1024)
    found = entry.get("EstimatedSize", "")
    # `reg export` writes a DWORD as "dword:0000abcd".
    checks.check(found.startswith("dword:") and int(found[len("dword:"):], 16) == want,
                 f"install: entry EstimatedSize is {want} KiB, the files' apparent size", f"found {found!r}")


def check_shortcut(checks, shortcut, install_windows, label):
    if not checks.check(os.path.isfile(shortcut), f"{label}: the Start-menu shortcut exists", shortcut):
        return
    with open(shortcut, "rb") as f:
        data = f.read()
    target = f"{install_windows}\\{APP}"
    # A shell link keeps its target path in the local code page, in UTF-16 or both.
    checks.check(target.encode("utf-16-le") in data or target.encode("latin-1") in data,
                 f"{label}: the shortcut points at {APP} in the install folder")


def snapshot(folder):
    """Every file and folder under folder, files with their SHA-256: a run
    that changed nothing leaves it equal."""
    if not os.path.isdir(folder):
        return {}
    return {rel: sha256(os.path.join(folder, rel)) if os.path.isfile(os.path.join(folder, rel)) else "folder"
            for rel in tree(folder)}


class RunningWindow:
    """The built window, started from its own folder and left running; its
    running mark is the same whichever copy holds it."""

    def __init__(self, wine, program, mutex_probe):
        self.wine = wine
        self.program = program
        self.mutex_probe = mutex_probe
        self.process = None

    def marked(self):
        code, _, _ = self.wine.run([self.mutex_probe, WINDOW_MUTEX], wait_all=False)
        return code == 0

    def start(self):
        self.process = subprocess.Popen([self.wine.wine, self.program], cwd=os.path.dirname(self.program),
                                        env=self.wine.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 120
        while time.monotonic() < end and self.process.poll() is None:
            if self.marked():
                return True
            time.sleep(0.5)
        return False

    def close(self):
        """Asks the window to close (WM_CLOSE, as its close button does);
        True when it ended by itself."""
        self.wine.run(["taskkill", "/IM", os.path.basename(self.program)], wait_all=False)
        try:
            self.process.wait(timeout=60)
            ended = True
        except subprocess.TimeoutExpired:
            ended = False
            self.wine.stop()
        self.wine.wait()
        return ended


def check_refused_while_running(checks, wine, command, install, label):
    """A silent run while the window runs: exit code 2, and the install and
    its entry as they were."""
    before, entry = snapshot(install), wine.reg_query(UNINSTALL_KEY)
    if isinstance(command, str):
        code, _, err = wine.run_raw(command)
    else:
        code, _, err = wine.run(command, wait_all=False)
    # 2: cancelled by the installer's own check (a run that failed to start
    # would give another code).
    checks.check(code == 2, f"{label}: the silent run cancels with exit code 2", f"exit {code}: {err}")
    after = snapshot(install)
    checks.check(after == before and before, f"{label}: the install is left as it was, byte for byte",
                 f"changed {sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))}")
    checks.check(wine.reg_query(UNINSTALL_KEY) == entry, f"{label}: the uninstall entry is left as it was")


def check_prompt(checks, wine, prompt_probe, setup, install):
    """The setup program with its pages while the window runs: after
    Install, a Retry/Cancel box names the program to close; Cancel ends the
    run with exit code 2 and the install as it was."""
    label = "upgrade with its pages, window running"
    before = snapshot(install)
    code, out, err = wine.run([prompt_probe, setup], wait_all=False)
    lines = dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)
    want = f"{PRODUCT} is running.\\n\\nClose it, then choose Retry."
    checks.check(code == 0 and lines.get("box") == want, f"{label}: a box says '{want}'",
                 f"exit {code}, out {out!r}, err {err!r}")
    checks.check(lines.get("buttons") == "retry cancel", f"{label}: the box offers Retry and Cancel",
                 f"found {lines.get('buttons')!r}")
    checks.check(lines.get("exit") == "2", f"{label}: Cancel ends the setup program with exit code 2",
                 f"found {lines.get('exit')!r}")
    checks.check(snapshot(install) == before, f"{label}: the install is left as it was, byte for byte")


def run_programs(checks, wine, install_windows, elsewhere, version, present):
    if present[CLI]:
        code, out, err = wine.run([f"{install_windows}\\{CLI}", "--version"], cwd=elsewhere)
        checks.check(code == 0 and out.strip() == f"deza {version}",
                     f"installed deza.exe --version prints 'deza {version}'", f"exit {code}, out {out!r}, err {err!r}")
        code, out, err = wine.run([f"{install_windows}\\{CLI}", "db", "version"], cwd=elsewhere)
        checks.check(code == 0 and out.strip() == DB_VERSION,
                     f"installed deza.exe db version prints '{DB_VERSION}' (the database beside it)",
                     f"exit {code}, out {out!r}, err {err!r}")
    else:
        checks.skip("installed deza.exe --version and db version", f"{CLI} is not built yet")

    if not present[APP]:
        checks.skip("installed window's About box", f"{APP} is not built yet")
    elif not os.environ.get("DISPLAY"):
        checks.skip("installed window's About box", "no X display (install xvfb)")
    else:
        # The probe starts the window in the install folder, as the shortcut does.
        code, out, err = wine.run([wine.probe, f"{install_windows}\\{APP}", install_windows], cwd=elsewhere)
        lines = dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)
        checks.check(code == 0, "the installed window starts, opens its About box and closes",
                     f"exit {code}, out {out!r}, err {err!r}")
        checks.check(lines.get("title") == ABOUT_TITLE, f"the About box is titled '{ABOUT_TITLE}'",
                     f"found {lines.get('title')!r}")
        checks.check(lines.get("database") == DB_VERSION,
                     f"the About box shows the database version '{DB_VERSION}'", f"found {lines.get('database')!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package-script", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--mutex-probe", required=True)
    parser.add_argument("--foreign-uninstaller", required=True)
    parser.add_argument("--previous-nsi", required=True)
    parser.add_argument("--prompt-probe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the wine prefix afterwards")
    args = parser.parse_args()

    # The window needs a display; a virtual one when there is none.
    if not os.environ.get("DISPLAY") and not os.environ.get("DEZA_NO_XVFB") and shutil.which("xvfb-run"):
        os.environ["DEZA_NO_XVFB"] = "1"
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
                               sys.executable, os.path.abspath(__file__)] + sys.argv[1:])

    checks = Checks()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    new_bin, old_bin, present = make_bins(args, work, checks)

    setup, zip_path, stage = package(args.package_script, new_bin, os.path.join(work, "new"), args.version)
    old_setup, _, old_stage = package(previous_package_script(args.package_script, args.previous_nsi, work),
                                      old_bin, os.path.join(work, "old"), OLD_VERSION)
    check_zip(checks, zip_path, stage, args.version)
    check_notices(checks, zip_path, args.version)
    # Else the upgrade checks could not tell the two releases apart.
    checks.check(all(sha256(os.path.join(stage, n)) != sha256(os.path.join(old_stage, n)) for n in (APP, CLI, DB)),
                 "the older release's programs and database differ from this one's")

    wine = Wine(os.path.join(work, "prefix"))
    wine.probe = os.path.join(work, "installer_about_probe.exe")
    shutil.copy(args.probe, wine.probe)
    mutex_probe = os.path.join(work, "installer_mutex_probe.exe")
    shutil.copy(args.mutex_probe, mutex_probe)
    prompt_probe = os.path.join(work, "installer_prompt_probe.exe")
    shutil.copy(args.prompt_probe, prompt_probe)
    window = RunningWindow(wine, os.path.abspath(os.path.join(new_bin, APP)), mutex_probe)
    can_run_window = present[APP] and bool(os.environ.get("DISPLAY"))
    elsewhere = os.path.join(work, "elsewhere")
    os.makedirs(elsewhere)
    try:
        print("--    fresh wine prefix", flush=True)
        subprocess.run([wine.wine, "wineboot", "-i"], env=wine.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=WINE_TIMEOUT)
        wine.wait()
        code, out, _ = wine.run(["cmd", "/c", "echo %LOCALAPPDATA%;%APPDATA%"])
        local_appdata, appdata = out.strip().split(";")
        install_windows = f"{local_appdata}\\Programs\\{PRODUCT}"
        install = wine.unix(install_windows)
        shortcut = os.path.join(wine.unix(appdata), "Microsoft", "Windows", "Start Menu", "Programs",
                                f"{PRODUCT}.lnk")

        print("--    1. silent install", flush=True)
        code, _, err = wine.run([setup, "/S"])
        checks.check(code == 0, "the silent install ends with 0", f"exit {code}: {err}")
        extra = check_installed(checks, wine, install, stage, new_bin, args.version, "install")
        checks.check(not extra, "install: nothing but the shipped files", f"extra {sorted(extra)}")
        check_shortcut(checks, shortcut, install_windows, "install")
        check_registered(checks, wine, install_windows, args.version, "install")
        check_estimated_size(checks, wine, install)

        print("--    2./3. the installed programs", flush=True)
        run_programs(checks, wine, install_windows, elsewhere, args.version, present)

        print("--    3b. uninstall and reinstall while the window runs", flush=True)
        if not can_run_window:
            checks.skip("uninstall and reinstall while the window runs", f"{APP} is not built or no display")
        elif checks.check(window.start(), "the window runs and holds its running mark"):
            # _?= runs the uninstaller itself, not a copy in %TEMP%, so its
            # exit code is the one that counts.
            check_refused_while_running(
                checks, wine, f'"{install_windows}\\{UNINSTALLER}" /S _?={install_windows}', install,
                "uninstall, window running")
            check_refused_while_running(checks, wine, [setup, "/S"], install, "reinstall, window running")
            checks.check(window.close(), "the window ends on WM_CLOSE")
            checks.check(not window.marked(), "the running mark goes with the window")

        print("--    4. silent uninstall, the user's own files in place", flush=True)
        user_files = [os.path.join(install, "Firmware", USER_FIRMWARE), os.path.join(install, USER_NOTE)]
        for path in user_files:
            with open(path, "w") as f:
                f.write("the user's own\n")
        code, _, err = wine.run([f"{install_windows}\\{UNINSTALLER}", "/S"])
        checks.check(code == 0, "the silent uninstall ends with 0", f"exit {code}: {err}")
        left = tree(install) if os.path.isdir(install) else set()
        want_left = {"Firmware", f"Firmware/{USER_FIRMWARE}", USER_NOTE}
        checks.check(left == want_left, "uninstall: only the user's files and their folders are left",
                     f"left {sorted(left)}")
        checks.check(not os.path.exists(shortcut), "uninstall: the shortcut is gone")
        checks.check(wine.reg_query(UNINSTALL_KEY) is None, "uninstall: the uninstall entry is gone")

        print("--    5. upgrade from an older release", flush=True)
        code, _, err = wine.run([old_setup, "/S"])
        checks.check(code == 0, f"the older release ({OLD_VERSION}) installs", f"exit {code}: {err}")
        check_installed(checks, wine, install, old_stage, old_bin, OLD_VERSION, "older release", OLD_UNINSTALLER)
        check_registered(checks, wine, install_windows, OLD_VERSION, "older release", OLD_UNINSTALLER)
        if not can_run_window:
            checks.skip("upgrade while the window runs", f"{APP} is not built or no display")
        elif checks.check(window.start(), "the window runs again"):
            check_refused_while_running(checks, wine, [setup, "/S"], install, "upgrade, window running")
            check_prompt(checks, wine, prompt_probe, setup, install)
            checks.check(window.close(), "the window ends on WM_CLOSE")
        code, _, err = wine.run([setup, "/S"])
        checks.check(code == 0, f"this release ({args.version}) installs over it", f"exit {code}: {err}")
        extra = check_installed(checks, wine, install, stage, new_bin, args.version, "upgrade")
        checks.check(extra == {f"Firmware/{USER_FIRMWARE}", USER_NOTE},
                     "upgrade: the older release's own firmware file is gone, the user's files are kept",
                     f"besides the shipped files: {sorted(extra)}")
        check_shortcut(checks, shortcut, install_windows, "upgrade")
        check_registered(checks, wine, install_windows, args.version, "upgrade")
        code, out, _ = wine.run(["reg", "query", UNINSTALL_KEY.rsplit("\\", 1)[0], "/s"])
        checks.check(out.count(f"DisplayName    REG_SZ    {PRODUCT}") == 1,
                     "upgrade: one entry in the list of programs", out)

        print("--    6. uninstall of an install without user files", flush=True)
        for path in user_files:
            if os.path.exists(path):
                os.remove(path)
        code, _, err = wine.run([f"{install_windows}\\{UNINSTALLER}", "/S"])
        checks.check(code == 0, "the silent uninstall ends with 0", f"exit {code}: {err}")
        checks.check(not os.path.exists(install), "uninstall: the emptied install folder is gone",
                     str(sorted(tree(install))) if os.path.isdir(install) else "")
        checks.check(not os.path.exists(shortcut) and wine.reg_query(UNINSTALL_KEY) is None,
                     "uninstall: no shortcut and no entry")

        print("--    7. a folder shared with another product", flush=True)
        shared = wine.unix(SHARED_FOLDER)
        os.makedirs(shared)
        shutil.copy(args.foreign_uninstaller, os.path.join(shared, OLD_UNINSTALLER))
        with open(os.path.join(shared, "other product.dat"), "wb") as f:
            f.write(b"another product's data\n")
        foreign = snapshot(shared)
        marker = os.path.join(shared, FOREIGN_MARKER)
        # Over a registered install elsewhere, as a user moving it would.
        code, _, err = wine.run([setup, "/S"])
        checks.check(code == 0, "a fresh install in the default folder", f"exit {code}: {err}")
        for label in ("install into the shared folder", "reinstall into the shared folder"):
            code, _, err = wine.run([setup, "/S", f"/D={SHARED_FOLDER}"])
            checks.check(code == 0, f"{label}: the silent run ends with 0", f"exit {code}: {err}")
            checks.check(not os.path.exists(marker), f"{label}: the other product's uninstall.exe was not run",
                         open(marker, encoding="utf-16-le", errors="replace").read() if os.path.exists(marker) else "")
            kept = {rel: digest for rel, digest in snapshot(shared).items() if rel in foreign}
            checks.check(kept == foreign, f"{label}: the other product's files are untouched")
            extra = check_installed(checks, wine, shared, stage, new_bin, args.version, label)
            checks.check(extra == set(foreign), f"{label}: nothing else is in the folder", f"extra {sorted(extra)}")
            check_registered(checks, wine, SHARED_FOLDER, args.version, label)
        checks.check(not os.path.exists(install), "the install in the default folder was moved away",
                     str(sorted(tree(install))) if os.path.isdir(install) else "")
        if present[CLI]:
            code, out, err = wine.run([f"{SHARED_FOLDER}\\{CLI}", "db", "version"], cwd=elsewhere)
            checks.check(code == 0 and out.strip() == DB_VERSION,
                         "deza.exe installed in the shared folder finds its database there",
                         f"exit {code}, out {out!r}, err {err!r}")
        code, _, err = wine.run([f"{SHARED_FOLDER}\\{UNINSTALLER}", "/S"])
        checks.check(code == 0, "uninstall from the shared folder ends with 0", f"exit {code}: {err}")
        checks.check(snapshot(shared) == foreign,
                     "uninstall from the shared folder: only the other product's files are left, untouched, "
                     "and its uninstall.exe was not run", f"left {sorted(tree(shared))}")
        checks.check(wine.reg_query(UNINSTALL_KEY) is None, "uninstall from the shared folder: the entry is gone")
    finally:
        wine.stop()
        if not args.keep and checks.failed == 0:
            shutil.rmtree(os.path.join(work, "prefix"), ignore_errors=True)

    print(f"{checks.passed} passed, {checks.failed} failed, {len(checks.skipped)} skipped", flush=True)
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
