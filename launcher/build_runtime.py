#!/usr/bin/env python3
"""Assembles the runtime payload of the portable launcher from the installed
Debian packages, and the self-extracting file made of launcher and payload.

Usage:
  build_runtime.py --velloran PROGRAM --payload OUT.tar.gz
                   [--launcher LAUNCHER --run OUT.run] [--list]

PROGRAM is the statically linked main program; LAUNCHER the launcher
program (VELLORAN-Linux) to which the payload is appended to give OUT.run.
--list prints every runtime path with its size and source instead of
writing anything.

What goes into the runtime (paths relative to the runtime folder):
  bin/velloran              the main program
  bin/python, bin/zenity    two-line scripts that run the real programs
                            through the runtime's own dynamic loader
  lib/                      that loader and every shared library the
                            runtime's programs, Python modules, typelibs and
                            image loaders need (the closure of DT_NEEDED)
  usr/bin/                  python3.11, zenity, gdk-pixbuf-query-loaders
  usr/lib/python3.11/       the standard library without test suites,
                            idlelib, tkinter (and the turtle modules that
                            need it) and ensurepip
  usr/lib/python3/dist-packages/   the gi and cairo bindings
  usr/lib/girepository-1.0/ the typelibs the screens need, with the ones
                            they depend on
  usr/lib/pixbuf-loaders/   the ICO and SVG image loaders
  usr/lib/locale/C.utf8/    the C.UTF-8 locale, used when the host's locale
                            cannot serve UTF-8 text to the runtime
  usr/share/fonts/          three Liberation fonts and DejaVu Sans for the
                            signs they lack
  usr/share/glib-2.0/schemas/  the GTK schema sources, compiled here
  usr/share/icons/Adwaita/  the Adwaita icon theme without its mouse
                            pointers (see CURSORS)
  usr/share/mime/mime.cache the MIME database, built from the distribution's
                            definitions
  usr/share/zenity/         Zenity's interface definition and images
  LICENSES/                 the common licence texts and the copyright
                            file of every package used
  runtime-packages.json     binary, version, source, source_version of
                            every package used
  runtime-files.json        the system paths the files were taken from

Zenity reads its interface definition from a path compiled into it
(/usr/share/zenity/zenity.ui), and before that from ./zenity.ui in whatever
folder it is started in. Neither may decide which file a runtime uses, and
the runtime's own folder is only known when the launcher starts. The copy
of Zenity in the runtime therefore has two strings changed in place, with
their lengths kept: "./zenity.ui" becomes the empty name (never found), and
"/usr/share/zenity/" becomes "/proc/self/fd/9///", the folder that
bin/zenity opens as descriptor 9 (the runtime's usr/share/zenity) before it
starts Zenity. LICENSES/MODIFICATIONS.txt records the change.

The payload is reproducible: entries sorted by path (the icon caches last
in their folder, so that their folder is not newer than they are after
unpacking), every time stamp 0, owner 0:0 without names, modes 0755 or
0644 (0700 for the main program), the gzip header without a time stamp and
with the member name "payload.tar". Two builds from the same installed
packages give the same bytes.

The self-extracting file is the launcher followed directly by the payload:
the launcher finds the payload at the end of its own ELF image.
"""

import argparse
import gzip
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile

MULTIARCH = "x86_64-linux-gnu"
PYTHON = "python3.11"
LOADER = "/lib64/ld-linux-x86-64.so.2"
LOADER_NAME = "ld-linux-x86-64.so.2"

# The typelibs the screens and the graphics probe load; their dependencies
# are added by reading each typelib.
TYPELIBS = ["GLib-2.0", "GObject-2.0", "GModule-2.0", "Gio-2.0", "Gdk-3.0", "GdkX11-3.0", "Gtk-3.0",
            "GdkPixbuf-2.0", "Pango-1.0", "PangoCairo-1.0", "PangoFT2-1.0", "HarfBuzz-0.0", "cairo-1.0",
            "xlib-2.0", "Atk-1.0"]
PIXBUF_LOADERS = ["libpixbufloader-ico.so", "libpixbufloader-svg.so"]
FONTS = ["/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
         "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
         "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
         # The fallback for signs the Liberation fonts lack, such as the
         # ratio sign GTK's file chooser puts between hours and minutes.
         "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"]
COMMON_LICENSES = ["Apache-2.0", "BSD", "GFDL-1.2", "GFDL-1.3", "GPL-2", "GPL-3", "LGPL-2", "LGPL-2.1",
                   "LGPL-3", "MPL-2.0"]
# Static archives linked into the main program; their packages are part of
# what the runtime carries.
STATIC_ARCHIVES = ["libc.a", "libstdc++.a", "libgcc.a", "libcrypto.a", "libz.a", "libminizip.a"]
# Parts of the standard library that are never used by a runtime: test
# suites, the IDE, Tk and what needs it, the pip bootstrapper.
PRUNED_DIRS = {"test", "tests", "idle_test", "idlelib", "tkinter", "turtledemo", "ensurepip", "__pycache__"}
PRUNED_FILES = {"turtle.py"}

# Mouse pointers are read by libXcursor and wayland-cursor only from
# XCURSOR_PATH or their own fixed folders (~/.icons, /usr/share/icons, ...),
# never from XDG_DATA_DIRS, so the theme's cursors in a runtime would never
# be loaded.
CURSORS = "/usr/share/icons/Adwaita/cursors/"

ZENITY_UI = b"/usr/share/zenity/"
ZENITY_UI_RUNTIME = b"/proc/self/fd/9///"
ZENITY_UI_RELATIVE = b"\0./zenity.ui\0"

PYTHON_SCRIPT = ('#!/bin/sh\n'
                 'exec "$VELLORAN_RUNTIME/lib/%s" --library-path "$VELLORAN_RUNTIME/lib" '
                 '"$VELLORAN_RUNTIME/usr/bin/%s" "$@"\n' % (LOADER_NAME, PYTHON))
ZENITY_SCRIPT = ('#!/bin/sh\n'
                 'exec "$VELLORAN_RUNTIME/lib/%s" --library-path "$VELLORAN_RUNTIME/lib" '
                 '"$VELLORAN_RUNTIME/usr/bin/zenity" "$@" 9<"$VELLORAN_RUNTIME/usr/share/zenity"\n' % LOADER_NAME)

MODIFICATIONS = """Changes made to the distribution's files in this runtime
=========================================================

usr/bin/zenity (package zenity): two strings of the program were changed in
place, with their lengths kept, so that Zenity loads the interface
definition and images carried in this runtime rather than files of the
machine it runs on:
  "./zenity.ui"          -> "" (the look-up in the current folder is off)
  "/usr/share/zenity/"   -> "/proc/self/fd/9///" (bin/zenity opens the
                            runtime's usr/share/zenity as descriptor 9)
Nothing else of the program was changed. Zenity's source code is available
from Debian (source package zenity, version in runtime-packages.json).
"""


class BuildError(Exception):
    pass


class Entry:
    """One file of the runtime: copied from `source` or made of `data`."""

    def __init__(self, source=None, data=None, mode=0o644, listed=True):
        self.source = source
        self.data = data
        self.mode = mode
        self.listed = listed  # recorded in runtime-files.json

    def size(self):
        return len(self.data) if self.data is not None else os.path.getsize(self.source)


def run(argv, **kw):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if result.returncode != 0:
        raise BuildError("%s failed: %s" % (" ".join(argv), result.stderr.strip()))
    return result.stdout


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def executable_mode(path):
    return 0o755 if os.stat(path).st_mode & 0o111 else 0o644


# ---------------------------------------------------------------------------
# Package files

def package_files(*packages):
    """The regular files (after links) that the packages installed."""
    files = []
    for line in run(["dpkg-query", "-L"] + list(packages)).splitlines():
        if line.startswith("/") and os.path.isfile(line):
            files.append(line)
    return sorted(set(files))


def owners(paths):
    """Maps each path to the package that installed it. The merged /usr
    means a file may be registered under /lib or /usr/lib; both are asked."""
    variants = {}
    for p in paths:
        forms = {p, os.path.realpath(p)}
        for f in list(forms):
            if f.startswith("/usr/lib/") or f.startswith("/usr/bin/") or f.startswith("/usr/sbin/"):
                forms.add(f[4:])
            elif f.startswith("/lib") or f.startswith("/bin/") or f.startswith("/sbin/"):
                forms.add("/usr" + f)
        for f in forms:
            variants.setdefault(f, set()).add(p)
    found = {}
    names = sorted(variants)
    for i in range(0, len(names), 500):
        out = subprocess.run(["dpkg-query", "-S"] + names[i:i + 500], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout
        for line in out.splitlines():
            if line.startswith("diversion "):
                continue
            pkgs, _, path = line.partition(": ")
            if path not in variants:
                continue
            pkg = pkgs.split(",")[0].strip().split(":")[0]
            for p in variants[path]:
                found.setdefault(p, pkg)
    missing = [p for p in paths if p not in found]
    if missing:
        raise BuildError("no package installed these files: " + ", ".join(missing[:10]))
    return found


# ---------------------------------------------------------------------------
# Shared-library closure

def ldconfig_cache():
    cache = {}
    for line in run(["/sbin/ldconfig", "-p"]).splitlines()[1:]:
        m = re.match(r"\s*(\S+) \(([^)]*)\) => (\S+)", line)
        if m and "x86-64" in m.group(2):
            cache.setdefault(m.group(1), m.group(3))
    return cache


def dynamic_sections(paths):
    """NEEDED, RPATH and RUNPATH of every ELF file, read in one readelf run."""
    info = {}
    out = run(["readelf", "-dW"] + list(paths)) if paths else ""
    current = paths[0] if len(paths) == 1 else None
    for line in out.splitlines():
        m = re.match(r"^File: (.*)$", line)
        if m:
            current = m.group(1)
            continue
        m = re.search(r"\((NEEDED|RPATH|RUNPATH)\)\s+\S+(?: \S+)*?: \[(.*)\]", line)
        if m and current is not None:
            entry = info.setdefault(current, {"NEEDED": [], "RPATH": [], "RUNPATH": []})
            entry[m.group(1)].append(m.group(2))
    for p in paths:
        info.setdefault(p, {"NEEDED": [], "RPATH": [], "RUNPATH": []})
    return info


def library_closure(roots):
    """Every shared library the ELF files in `roots` need, directly or not,
    as soname -> path. The C library's loader is carried separately."""
    cache = ldconfig_cache()
    default_dirs = ["/lib/" + MULTIARCH, "/usr/lib/" + MULTIARCH, "/lib", "/usr/lib"]
    libs = {}
    pending = sorted(set(roots))
    seen = set()
    while pending:
        batch = [p for p in pending if p not in seen]
        seen.update(batch)
        pending = []
        for path, dyn in dynamic_sections(batch).items():
            if dyn["RPATH"]:
                # RPATH is searched before the loader's --library-path and
                # would let a host folder take part.
                raise BuildError("%s has an RPATH (%s); the runtime cannot confine it" % (path, dyn["RPATH"]))
            search = []
            for rp in dyn["RUNPATH"]:
                for d in rp.split(":"):
                    search.append(d.replace("$ORIGIN", os.path.dirname(path)))
            for name in dyn["NEEDED"]:
                if name == LOADER_NAME or name in libs:
                    continue
                found = None
                for d in search:
                    if os.path.isfile(os.path.join(d, name)):
                        found = os.path.join(d, name)
                        break
                if found is None:
                    found = cache.get(name)
                if found is None:
                    for d in default_dirs:
                        if os.path.isfile(os.path.join(d, name)):
                            found = os.path.join(d, name)
                            break
                if found is None:
                    raise BuildError("%s needs %s, which is not installed" % (path, name))
                libs[name] = found
                pending.append(found)
    return libs


# ---------------------------------------------------------------------------
# Typelibs

def typelib_strings(path):
    """The shared libraries and dependencies named in a typelib's header."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:16] != b"GOBJ\nMETADATA\r\n\x1a":
        raise BuildError("%s is not a typelib" % path)

    def string(offset):
        return data[offset:data.index(b"\0", offset)].decode() if offset else ""

    deps = string(struct.unpack_from("<I", data, 36)[0])
    libs = string(struct.unpack_from("<I", data, 52)[0])
    return ([d for d in deps.split("|") if d], [l for l in libs.split(",") if l])


def typelib_closure():
    folder = "/usr/lib/%s/girepository-1.0" % MULTIARCH
    chosen, libraries = {}, set()
    pending = list(TYPELIBS)
    while pending:
        name = pending.pop()
        if name in chosen:
            continue
        path = os.path.join(folder, name + ".typelib")
        if not os.path.isfile(path):
            raise BuildError("typelib %s is not installed" % name)
        chosen[name] = path
        deps, libs = typelib_strings(path)
        pending.extend(deps)
        libraries.update(libs)
    return chosen, sorted(libraries)


# ---------------------------------------------------------------------------
# Assembly

def patched_zenity():
    with open("/usr/bin/zenity", "rb") as f:
        data = f.read()
    if data.count(ZENITY_UI_RELATIVE) != 1 or data.count(ZENITY_UI + b"zenity.ui\0") != 1:
        raise BuildError("/usr/bin/zenity does not name its interface file as expected")
    data = data.replace(ZENITY_UI_RELATIVE, b"\0\0" + ZENITY_UI_RELATIVE[2:])
    data = data.replace(ZENITY_UI, ZENITY_UI_RUNTIME)
    assert len(ZENITY_UI) == len(ZENITY_UI_RUNTIME)
    return data


def compiled_schemas(sources):
    with tempfile.TemporaryDirectory() as tmp:
        for s in sources:
            shutil.copy(s, tmp)
        run(["glib-compile-schemas", "--strict", tmp])
        with open(os.path.join(tmp, "gschemas.compiled"), "rb") as f:
            return f.read()


def icon_cache(files, theme):
    """The icon cache of exactly the theme files carried, made the way the
    distribution's trigger makes it."""
    with tempfile.TemporaryDirectory() as tmp:
        for path in files:
            target = os.path.join(tmp, path[len(theme):])
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.symlink(path, target)
        run(["gtk-update-icon-cache", "--quiet", "--force", tmp])
        with open(os.path.join(tmp, "icon-theme.cache"), "rb") as f:
            return f.read()


def mime_cache(source):
    """The MIME database's cache, built from the distribution's definitions
    as its trigger builds it. GIO (and so gdk-pixbuf) recognises images
    through it; without it not even a PNG file can be loaded."""
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "packages"))
        shutil.copy(source, os.path.join(tmp, "packages"))
        env = dict(os.environ, PKGSYSTEM_ENABLE_FSYNC="0")
        run(["update-mime-database", tmp], env=env)
        with open(os.path.join(tmp, "mime.cache"), "rb") as f:
            return f.read()


def python_stdlib():
    """The standard library of the Debian packages, pruned."""
    prefix = "/usr/lib/%s/" % PYTHON
    kept = []
    for path in package_files("lib%s-minimal" % PYTHON, "lib%s-stdlib" % PYTHON):
        if not path.startswith(prefix):
            continue
        rel = path[len(prefix):]
        parts = rel.split("/")
        if any(p in PRUNED_DIRS for p in parts[:-1]) or parts[-1] in PRUNED_FILES:
            continue
        kept.append(path)
    return kept


def collect(velloran):
    """The runtime as runtime path -> Entry, and the host packages of the
    static archives in the main program."""
    entries = {}

    def add(rel, source, mode=None):
        if rel in entries:
            raise BuildError("two files for %s" % rel)
        entries[rel] = Entry(source=source, mode=mode if mode is not None else executable_mode(source))

    entries["bin/velloran"] = Entry(source=velloran, mode=0o700, listed=False)
    entries["bin/python"] = Entry(data=PYTHON_SCRIPT.encode(), mode=0o755, listed=False)
    entries["bin/zenity"] = Entry(data=ZENITY_SCRIPT.encode(), mode=0o755, listed=False)

    add("lib/" + LOADER_NAME, LOADER, 0o755)
    add("usr/bin/" + PYTHON, "/usr/bin/" + PYTHON, 0o755)
    entries["usr/bin/zenity"] = Entry(source="/usr/bin/zenity", data=patched_zenity(), mode=0o755)
    add("usr/bin/gdk-pixbuf-query-loaders",
        "/usr/lib/%s/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders" % MULTIARCH, 0o755)

    for path in python_stdlib():
        add("usr/lib/" + path[len("/usr/lib/"):], path, 0o644)
    for path in package_files("python3-gi", "python3-gi-cairo", "python3-cairo"):
        rel = path[len("/usr/lib/python3/dist-packages/"):] if path.startswith(
            "/usr/lib/python3/dist-packages/") else None
        if rel and rel.split("/")[0] in ("gi", "cairo") and "__pycache__" not in rel:
            add("usr/lib/python3/dist-packages/" + rel, path, 0o644)

    typelibs, typelib_libraries = typelib_closure()
    for name, path in sorted(typelibs.items()):
        add("usr/lib/girepository-1.0/%s.typelib" % name, path, 0o644)
    loader_dir = "/usr/lib/%s/gdk-pixbuf-2.0/2.10.0/loaders" % MULTIARCH
    for name in PIXBUF_LOADERS:
        add("usr/lib/pixbuf-loaders/" + name, os.path.join(loader_dir, name), 0o755)

    for path in package_files("libc-bin"):
        if path.startswith("/usr/lib/locale/C.utf8/"):
            add(path[len("/"):], path, 0o644)
    for path in FONTS:
        add("usr/share/fonts/" + os.path.basename(path), path, 0o644)

    schema_dir = "/usr/share/glib-2.0/schemas"
    schemas = sorted(os.path.join(schema_dir, n) for n in os.listdir(schema_dir)
                     if n.startswith("org.gtk.Settings.") and n.endswith(".gschema.xml"))
    if len(schemas) != 4:
        raise BuildError("expected the four GTK settings schemas, found %d" % len(schemas))
    for path in schemas:
        add("usr/share/glib-2.0/schemas/" + os.path.basename(path), path, 0o644)
    entries["usr/share/glib-2.0/schemas/gschemas.compiled"] = Entry(
        data=compiled_schemas(schemas), mode=0o644, listed=False)

    icons = [p for p in package_files("adwaita-icon-theme")
             if p.startswith("/usr/share/icons/Adwaita/") and not p.startswith(CURSORS)]
    for path in icons:
        add(path[1:], path, 0o644)
    entries["usr/share/icons/Adwaita/icon-theme.cache"] = Entry(
        data=icon_cache(icons, "/usr/share/icons/Adwaita/"), mode=0o644, listed=False)
    mime = "/usr/share/mime/packages/freedesktop.org.xml"
    entries["usr/share/mime/mime.cache"] = Entry(source=mime, data=mime_cache(mime), mode=0o644)
    for path in package_files("zenity-common"):
        if path.startswith("/usr/share/zenity/"):
            add(path[1:], path, 0o644)

    # Every ELF file's libraries, and the libraries the typelibs open.
    elf_sources = sorted({e.source for e in entries.values() if e.source and is_elf(e.source)})
    cache_map = ldconfig_cache()
    extra = []
    for name in typelib_libraries:
        if name not in cache_map:
            raise BuildError("typelib library %s is not installed" % name)
        extra.append(cache_map[name])
    libs = library_closure(elf_sources + [p for p in extra if p != velloran])
    for name in typelib_libraries:
        libs.setdefault(name, cache_map[name])
    for name, path in sorted(libs.items()):
        add("lib/" + name, path, 0o755)

    static_packages = set(owners([find_static_archive(a) for a in STATIC_ARCHIVES]).values())
    return entries, static_packages


def find_static_archive(name):
    out = subprocess.run(["g++", "-print-file-name=" + name], stdout=subprocess.PIPE, text=True).stdout.strip()
    path = os.path.realpath(out) if out and out != name else ""
    if not path or not os.path.isfile(path):
        raise BuildError("static archive %s of the main program is not installed" % name)
    return path


def package_records(packages):
    fmt = "${Package}\t${Version}\t${source:Package}\t${source:Version}\n"
    records = []
    out = run(["dpkg-query", "-W", "-f", fmt] + sorted(packages))
    for line in out.splitlines():
        binary, version, source, source_version = line.split("\t")
        records.append({"binary": binary, "version": version, "source": source,
                        "source_version": source_version})
    records.sort(key=lambda r: r["binary"])
    if [r["binary"] for r in records] != sorted(packages):
        raise BuildError("dpkg-query did not report every package")
    return records


def add_metadata(entries, static_packages):
    listed = sorted({e.source for e in entries.values() if e.source and e.listed})
    owner = owners(listed)
    packages = set(owner.values()) | static_packages
    records = package_records(packages)
    for r in records:
        copyright_file = os.path.realpath("/usr/share/doc/%s/copyright" % r["binary"])
        if not os.path.isfile(copyright_file):
            raise BuildError("package %s has no copyright file" % r["binary"])
        entries["LICENSES/" + r["binary"]] = Entry(source=copyright_file, mode=0o644, listed=False)
    for name in COMMON_LICENSES:
        entries["LICENSES/" + name] = Entry(source="/usr/share/common-licenses/" + name, mode=0o644,
                                            listed=False)
    entries["LICENSES/MODIFICATIONS.txt"] = Entry(data=MODIFICATIONS.encode(), mode=0o644, listed=False)
    entries["runtime-packages.json"] = Entry(data=json_bytes(records), mode=0o644, listed=False)
    entries["runtime-files.json"] = Entry(data=json_bytes(listed), mode=0o644, listed=False)


def json_bytes(value):
    return (json.dumps(value, indent=2, ensure_ascii=False) + "\n").encode()


def entry_order(path):
    """Sorted by path, an icon cache after everything else of its folder."""
    folder, _, name = path.rpartition("/")
    return (path.encode(),) if name != "icon-theme.cache" else ((folder + "/\xff").encode(),)


def progress(text):
    """A progress line on the standard error, so that a long build is never silent."""
    sys.stderr.write("runtime: %s\n" % text)
    sys.stderr.flush()


def write_payload(entries, out_path):
    total = sum(e.size() for e in entries.values())
    done = 0
    shown = 0
    progress("compressing %d files, %d MB" % (len(entries), total >> 20))
    tmp = out_path + ".tmp"
    with open(tmp, "wb") as raw:
        with gzip.GzipFile(filename="payload.tar", mode="wb", compresslevel=6, fileobj=raw, mtime=0) as gz:
            with tarfile.open(fileobj=gz, mode="w", format=tarfile.PAX_FORMAT) as tar:
                for path in sorted(entries, key=entry_order):
                    e = entries[path]
                    info = tarfile.TarInfo(path)
                    info.size = e.size()
                    info.mode = e.mode
                    info.mtime = 0
                    info.uid = info.gid = 0
                    info.uname = info.gname = ""
                    if e.data is not None:
                        tar.addfile(info, io.BytesIO(e.data))
                    else:
                        with open(e.source, "rb") as f:
                            tar.addfile(info, f)
                    done += info.size
                    if done - shown >= 32 << 20:
                        shown = done
                        progress("compressed %d of %d MB" % (done >> 20, total >> 20))
    os.replace(tmp, out_path)


def write_run(launcher, payload, out_path):
    tmp = out_path + ".tmp"
    with open(tmp, "wb") as out:
        for part in (launcher, payload):
            with open(part, "rb") as f:
                shutil.copyfileobj(f, out, 1 << 20)
    os.chmod(tmp, 0o755)
    os.replace(tmp, out_path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--velloran", required=True)
    parser.add_argument("--payload", required=True)
    parser.add_argument("--launcher")
    parser.add_argument("--run")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    if bool(args.launcher) != bool(args.run):
        parser.error("--launcher and --run go together")
    try:
        if not is_elf(args.velloran) or dynamic_sections([args.velloran])[args.velloran]["NEEDED"]:
            raise BuildError("%s is not a statically linked program" % args.velloran)
        if not args.list:
            progress("collecting the files and libraries from the installed packages")
        entries, static_packages = collect(args.velloran)
        add_metadata(entries, static_packages)
        if args.list:
            for path in sorted(entries, key=entry_order):
                e = entries[path]
                print("%10d %s %s" % (e.size(), path, e.source or "-"))
            return 0
        write_payload(entries, args.payload)
        if args.run:
            write_run(args.launcher, args.payload, args.run)
    except (BuildError, OSError) as err:
        sys.stderr.write("build_runtime: %s\n" % err)
        return 1
    total = sum(e.size() for e in entries.values())
    print("runtime: %d files, %d bytes unpacked, %d bytes compressed" % (
        len(entries), total, os.path.getsize(args.payload)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
