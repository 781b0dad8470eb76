#!/usr/bin/env python3
"""Runs a shell command and prints its wall time and its I/O in one line:
"SECONDS RCHAR WCHAR READ_BYTES WRITE_BYTES" (bytes).

The counts come from this process's /proc/self/io, into which the kernel
adds the counts of every child once it has been waited for, so the whole
pipeline is measured. rchar/wchar are the bytes passed through read and
write calls; read_bytes/write_bytes those that reached the storage.
"""
import subprocess
import sys
import time


def io():
    out = {}
    with open("/proc/self/io") as f:
        for line in f:
            k, v = line.split(":")
            out[k] = int(v)
    return out


before = io()
start = time.monotonic()
rc = subprocess.run(["bash", "-c", sys.argv[1]], stdout=subprocess.DEVNULL).returncode
seconds = time.monotonic() - start
after = io()
if rc != 0:
    sys.exit("command failed (%d): %s" % (rc, sys.argv[1]))
print("%.2f %d %d %d %d" % (seconds, *(after[k] - before[k] for k in ("rchar", "wchar", "read_bytes", "write_bytes"))))
