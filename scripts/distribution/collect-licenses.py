#!/usr/bin/env python3
"""Fills LICENSES/ of the recovery distribution.

Usage: collect-licenses.py LICENSES_DIR [--runtime RUNTIME_DIR]
                           [--windows-licenses WINDOWS_LICENSES_DIR]

LICENSES_DIR (which must not exist yet) receives:
- one file per component compiled into the Linux programs and tools on the
  disc: the Debian copyright file of the package the component was built
  from (velloran: OpenSSL, zlib, minizip, nlohmann-json, the GNU C++ library
  and GCC runtime, the GNU C library; age-linux: the Go standard library,
  age and the Go packages it imports);
- the licence texts that the Windows build writes for what
  VELLORAN-Windows.exe links and ships (libgcrypt, libgpg-error, the
  mingw-w64 runtime), taken unchanged from WINDOWS_LICENSES_DIR;
- common-licenses/: the common licence texts those files refer to;
- runtime/: the licence notices and common licence texts of the portable
  Linux runtime, and runtime-packages.json, runtime-files.json and
  runtime-sources.json, the indexes of its Debian packages, its files and
  their source packages (taken from RUNTIME_DIR, a folder the launcher
  unpacked with --extract-runtime);
- README.txt naming every component, its program and its Debian package.

The packages are found from the files the build links (dpkg -S), so the
texts always belong to the versions that were compiled in.
"""
import argparse
import json
import os
import re
import subprocess
import sys

COMMON = "/usr/share/common-licenses"


def fail(message):
    sys.exit("collect-licenses: " + message)


def run(*argv):
    try:
        return subprocess.run(argv, check=True, capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError) as e:
        fail(f"{' '.join(argv)}: {e}")


def package_of(path):
    """The Debian package that installed `path`."""
    out = run("dpkg-query", "-S", os.path.realpath(path))
    return out.split(":", 1)[0].split(",")[0].strip()


def version_of(package):
    return run("dpkg-query", "-W", "-f=${Version}", package)


def gcc_file(name):
    return run("g++", "-print-file-name=" + name)


def go_root():
    return run("go", "env", "GOROOT")


# (file, program, description, how to find the package)
def components():
    lib = "/usr/lib/x86_64-linux-gnu"
    return [
        ("openssl.txt", "velloran", "OpenSSL (libcrypto)", lambda: package_of(f"{lib}/libcrypto.a")),
        ("zlib.txt", "velloran", "zlib", lambda: package_of(f"{lib}/libz.a")),
        ("minizip.txt", "velloran", "minizip", lambda: package_of(f"{lib}/libminizip.a")),
        ("nlohmann-json.txt", "velloran", "JSON for Modern C++",
         lambda: package_of("/usr/include/nlohmann/json.hpp")),
        ("gcc-runtime.txt", "velloran",
         "GNU C++ library and GCC runtime (GCC Runtime Library Exception)",
         lambda: package_of(gcc_file("libstdc++.a"))),
        ("glibc.txt", "velloran", "GNU C library", lambda: package_of(f"{lib}/libc.a")),
        ("go.txt", "age-linux", "Go standard library and runtime",
         lambda: package_of(os.path.join(go_root(), "src/runtime/runtime.go"))),
        ("age.txt", "age-linux", "age", lambda: "golang-filippo-age-dev"),
        ("golang-x-crypto.txt", "age-linux", "golang.org/x/crypto", lambda: "golang-golang-x-crypto-dev"),
        ("golang-x-sys.txt", "age-linux", "golang.org/x/sys", lambda: "golang-golang-x-sys-dev"),
        ("golang-x-term.txt", "age-linux", "golang.org/x/term", lambda: "golang-golang-x-term-dev"),
        ("edwards25519.txt", "age-linux", "filippo.io/edwards25519",
         lambda: "golang-filippo-edwards25519-dev"),
    ]


def copy_file(src, dst):
    with open(src, "rb") as f:
        data = f.read()
    if not data:
        fail(f"{src} is empty")
    with open(dst, "xb") as f:
        f.write(data)
    os.chmod(dst, 0o600)


def referenced_common_licenses(text):
    names = set()
    for name in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]+)", text):
        name = name.rstrip(".")
        if os.path.isfile(os.path.join(COMMON, name)):
            names.add(name)
    return names


def copy_runtime(runtime, target):
    """The runtime's notices and indexes, taken as the launcher carries them."""
    notices = os.path.join(runtime, "LICENSES")
    if not os.path.isdir(notices):
        fail(f"{notices} is missing: the launcher's runtime carries no licences")
    for folder, _, names in os.walk(notices):
        rel = os.path.relpath(folder, notices)
        dst_folder = os.path.normpath(os.path.join(target, "runtime", rel))
        os.makedirs(dst_folder, mode=0o700, exist_ok=True)
        for name in names:
            copy_file(os.path.join(folder, name), os.path.join(dst_folder, name))
    for name in ("runtime-packages.json", "runtime-files.json"):
        src = os.path.join(runtime, name)
        if not os.path.isfile(src):
            fail(f"{src} is missing")
        copy_file(src, os.path.join(target, "runtime", name))
    sources = os.path.join(runtime, "runtime-sources.json")
    dst = os.path.join(target, "runtime", "runtime-sources.json")
    if os.path.isfile(sources):
        copy_file(sources, dst)
        return
    # The source packages the runtime's binaries were built from, one row
    # per source package and version.
    with open(os.path.join(runtime, "runtime-packages.json"), encoding="utf-8") as f:
        rows = json.load(f)
    pairs = sorted({(r["source"], r["source_version"]) for r in rows})
    index = [{"source": s, "source_version": v} for s, v in pairs]
    with open(dst, "x", encoding="utf-8") as f:
        f.write(json.dumps(index, indent=2, ensure_ascii=False) + "\n")
    os.chmod(dst, 0o600)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("licenses")
    parser.add_argument("--runtime")
    parser.add_argument("--windows-licenses")
    args = parser.parse_args()
    target = args.licenses
    try:
        os.makedirs(target, mode=0o700)
    except OSError as e:
        fail(f"{target}: {e.strerror}")

    readme = ["Licencie súčastí programov a nástrojov na tomto disku.", "",
              "súbor | program | súčasť | balík Debianu", ""]
    common = set()
    for name, program, what, find in components():
        package = find()
        copyright_file = f"/usr/share/doc/{package}/copyright"
        if not os.path.isfile(copyright_file):
            fail(f"{copyright_file} is missing (is {package} installed?)")
        copy_file(copyright_file, os.path.join(target, name))
        with open(copyright_file, encoding="utf-8", errors="replace") as f:
            common |= referenced_common_licenses(f.read())
        readme.append(f"{name} | {program} | {what} | {package} {version_of(package)}")

    if args.windows_licenses:
        names = sorted(os.listdir(args.windows_licenses))
        if not names:
            fail(f"{args.windows_licenses} holds no licence texts")
        for name in names:
            dst = os.path.join(target, name)
            if os.path.exists(dst):
                fail(f"{name} of the Windows build clashes with a licence text of the Linux programs")
            copy_file(os.path.join(args.windows_licenses, name), dst)
            readme.append(f"{name} | VELLORAN-Windows.exe | (zostavenie pre Windows) |")

    os.makedirs(os.path.join(target, "common-licenses"), mode=0o700)
    for name in sorted(common):
        copy_file(os.path.join(COMMON, name), os.path.join(target, "common-licenses", name))
    readme += ["", "common-licenses/: spoločné texty licencií, na ktoré sa tieto súbory odvolávajú."]

    if args.runtime:
        copy_runtime(args.runtime, target)
        readme += ["runtime/: licencie balíkov prenosného prostredia VELLORAN-Linux.run a zoznamy jeho",
                   "balíkov (runtime-packages.json), súborov (runtime-files.json) a zdrojových balíkov",
                   "(runtime-sources.json); zdrojové balíky sú dostupné v archíve Debianu",
                   "(https://snapshot.debian.org/)."]
    with open(os.path.join(target, "README.txt"), "x", encoding="utf-8") as f:
        f.write("\n".join(readme) + "\n")
    os.chmod(os.path.join(target, "README.txt"), 0o600)


if __name__ == "__main__":
    main()
