"""Runs one shell command on a pseudo-terminal and types the benchmark
password (VELLORAN_BENCH_PASSWORD) whenever age asks for a passphrase: once
when decrypting, twice when encrypting. Exits with the command's status.

Usage: python3 type_password.py "age -d pkg.tar.age | tar -xO >/dev/null"
(Named so that it does not shadow Python's own pty module.)
"""
import os
import pty
import sys

cmd, pw = sys.argv[1], os.environ["VELLORAN_BENCH_PASSWORD"].encode()
pid, fd = pty.fork()
if pid == 0:
    os.execvp("bash", ["bash", "-c", cmd])
seen, answered = b"", 0
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
    while answered < 2 and seen.lower().count(b"passphrase") > answered:
        os.write(fd, pw + b"\n")
        answered += 1
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
