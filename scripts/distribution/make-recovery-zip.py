#!/usr/bin/env python3
"""Packs the recovery distribution of a staging folder into recovery.zip.

Usage: make-recovery-zip.py STAGING OUT.zip

Every regular file below STAGING/PROGRAM, STAGING/LICENSES and STAGING/TOOLS
becomes one deflated entry named by its "/"-separated path relative to
STAGING. The archive is reproducible: no folder entries, names in byte
order, one fixed time stamp and fixed attributes, so that the same files
always give the same bytes. Anything else in those folders (a link, a
device, an empty file) and more than 1 GiB of content stop the build, since
the program would refuse such a distribution.
"""
import os
import stat
import sys
import zipfile

TOP_FOLDERS = ("PROGRAM", "LICENSES", "TOOLS")
LIMIT = 1 << 30
FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def fail(message):
    sys.exit("make-recovery-zip: " + message)


def collect(staging):
    """Returns (name, path) of every file, names as bytes in byte order."""
    files = []
    for top in TOP_FOLDERS:
        root = os.path.join(staging, top)
        if not os.path.lexists(root):
            continue
        if not stat.S_ISDIR(os.lstat(root).st_mode):
            fail(f"{root} is not a folder")
        for folder, dirs, names in os.walk(root):
            for name in dirs:
                if os.path.islink(os.path.join(folder, name)):
                    fail(f"{os.path.join(folder, name)} is a symbolic link")
            for name in names:
                path = os.path.join(folder, name)
                st = os.lstat(path)
                if not stat.S_ISREG(st.st_mode):
                    fail(f"{path} is not a regular file")
                if st.st_size == 0:
                    fail(f"{path} is empty")
                rel = os.path.relpath(path, staging)
                files.append((os.fsencode(rel), path))
    files.sort()
    return files


def mode_of(name):
    """The Linux programs are executable by their owner, the rest is not."""
    last = name.rsplit(b"/", 1)[-1]
    return 0o100700 if name.endswith(b".run") or last == b"age-linux" else 0o100600


def main():
    if len(sys.argv) != 3:
        fail("usage: make-recovery-zip.py STAGING OUT.zip")
    staging, out = sys.argv[1], sys.argv[2]
    files = collect(staging)
    total = sum(os.path.getsize(path) for _, path in files)
    if total > LIMIT:
        fail(f"{total} bytes of content exceed the limit of {LIMIT}")
    tmp = out + ".tmp"
    print(f"recovery.zip: packing {len(files)} files, {total >> 20} MB", flush=True)
    with zipfile.ZipFile(tmp, "w") as zf:
        for name, path in files:
            if os.path.getsize(path) >= 16 << 20:
                print(f"recovery.zip: {name.decode('utf-8', 'replace')}, {os.path.getsize(path) >> 20} MB", flush=True)
            try:
                text = name.decode("utf-8")
            except UnicodeDecodeError:
                fail(f"{path} has a name that is not UTF-8")
            info = zipfile.ZipInfo(text, date_time=FIXED_TIME)
            info.create_system = 3
            info.external_attr = mode_of(name) << 16
            with open(path, "rb") as src:
                zf.writestr(info, src.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(tmp, out)
    print(f"recovery.zip: {len(files)} files, {total} bytes of content, {os.path.getsize(out)} bytes")


if __name__ == "__main__":
    main()
