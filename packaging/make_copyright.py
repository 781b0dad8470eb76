#!/usr/bin/env python3
"""Writes the Debian copyright file of the velloran package.

Usage: make_copyright.py LICENSES_DIR WEBSITE > copyright

LICENSES_DIR is LICENSES/ of the recovery distribution as the distribution
build filled it (scripts/distribution/collect-licenses.py): its README.txt
names every component of the programs and tools with its Debian package,
each component's file is that package's copyright file, and runtime/ holds
the notices of the portable Linux runtime's packages.

The file is in the machine-readable format. /usr/bin/velloran is the
program statically linked with the components of "velloran" in README.txt,
and it carries the recovery distribution (the disc programs, age-linux and
the runtime) as data; so its paragraph names the rights holders and licences
of all of them. The licence of each component is the one of the main
("Files: *") paragraph of its Debian copyright file; files that are not in
the machine-readable format have theirs in NOT_MACHINE_READABLE.
"""
import json
import os
import sys

COMMON = "/usr/share/common-licenses"

# Components whose Debian copyright file is free text: their rights holders
# and licence as those files state them.
NOT_MACHINE_READABLE = {
    "gcc-runtime.txt": ("1986-2022 Free Software Foundation, Inc.", "GPL-3+ with GCC-exception-3.1"),
    "glibc.txt": ("1991-2023 Free Software Foundation, Inc.", "LGPL-2.1+"),
    "VELLORAN-Windows.txt": ("2009-2016 the mingw-w64 project", "ZPL-2.1"),
    "zlib-mingw-w64.txt": ("1995-2022 Jean-loup Gailly and Mark Adler", "Zlib"),
    "libgcrypt.txt": ("1989-2023 Free Software Foundation, Inc., g10 Code GmbH", "LGPL-2.1+"),
    "libgpg-error.txt": ("2001-2023 g10 Code GmbH, Free Software Foundation, Inc.", "LGPL-2.1+"),
}

GCC_EXCEPTION = """\
 GCC RUNTIME LIBRARY EXCEPTION, Version 3.1: the GCC runtime libraries may be
 combined with an independent module into a target program under terms of
 the module's choice. The full text is in LICENSES/gcc-runtime.txt of the
 export (velloran --export-recovery-programs)."""


def paragraphs(text):
    """The paragraphs of a deb822 file as lists of (field, value lines)."""
    result, fields = [], []
    for line in text.splitlines():
        if not line.strip():
            if fields:
                result.append(fields)
            fields = []
        elif line[0] in " \t" and fields:
            fields[-1][1].append(line.strip())
        elif ":" in line:
            name, value = line.split(":", 1)
            fields.append((name.strip(), [value.strip()]))
    if fields:
        result.append(fields)
    return [dict((k.lower(), v) for k, v in p) for p in result]


def component_terms(path):
    """(copyright lines, licence name, {licence name: text lines}) of one
    machine-readable copyright file."""
    paras = paragraphs(open(path, encoding="utf-8", errors="replace").read())
    texts = {}
    main = None
    for p in paras:
        if "license" in p:
            name = p["license"][0]
            if len(p["license"]) > 1:
                texts.setdefault(name, p["license"][1:])
        if main is None and "files" in p and p["files"][0].split()[0] == "*":
            main = p
    if main is None:
        main = next(p for p in paras if "files" in p)
    copyright = [line for line in main.get("copyright", []) if line]
    return copyright, main["license"][0], texts


def common_text(name):
    """The reference to Debian's copy of a common licence, if there is one."""
    base = name.split(" with ")[0].rstrip("+")
    if os.path.exists(os.path.join(COMMON, base)):
        return ["On Debian systems the full text of this licence is in", "%s/%s." % (COMMON, base)]
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_copyright.py LICENSES_DIR WEBSITE")
    licenses, website = sys.argv[1], sys.argv[2]
    rows = []
    for line in open(os.path.join(licenses, "README.txt"), encoding="utf-8"):
        cells = [c.strip() for c in line.split("|")]
        if len(cells) == 4 and cells[0].endswith(".txt") and cells[0] != "súbor":
            rows.append(cells)

    holders, names, texts, linked, shipped = [], [], {}, [], []
    for file, program, component, package in rows:
        if file in NOT_MACHINE_READABLE:
            copyright, name = NOT_MACHINE_READABLE[file]
            copyright, found = [copyright], {}
        else:
            copyright, name, found = component_terms(os.path.join(licenses, file))
        for line in copyright:
            if line not in holders:
                holders.append(line)
        # Short names are compared without regard to case ("BSD-3-clause").
        if name.lower() not in [n.lower() for n in names]:
            names.append(name)
        for k, v in found.items():
            texts.setdefault(k.lower(), v)
        where = "%s (%s)" % (component, package or program)
        (linked if program == "velloran" else shipped).append("%s: %s, notice in LICENSES/%s" % (program, where, file))

    runtime = []
    index = os.path.join(licenses, "runtime", "runtime-packages.json")
    if os.path.exists(index):
        runtime = sorted({p["binary"] for p in json.load(open(index, encoding="utf-8"))})

    out = []
    out += ["Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
            "Upstream-Name: VELLORAN",
            "Upstream-Contact: KAVERO, s.r.o. <%s>" % website,
            "Source: %s" % website,
            "Comment: /usr/bin/velloran is statically linked with the components listed",
            " below and carries, as data, the recovery distribution that it writes onto",
            " every disc: the disc programs for Linux and Windows, TOOLS/age-linux and the",
            " portable Linux runtime. `velloran --export-recovery-programs FOLDER` exports",
            " it; LICENSES/ there holds the full notice of every component and, in",
            " LICENSES/runtime/, the Debian copyright file of every runtime package.",
            "",
            "Files: *",
            "Copyright: KAVERO, s.r.o.",
            "License: LicenseRef-VELLORAN",
            "",
            "Files: usr/bin/velloran",
            "Copyright: KAVERO, s.r.o."]
    out += [" " + h for h in holders]
    out += ["License: LicenseRef-VELLORAN and %s" % " and ".join("(%s)" % n if " or " in n else n for n in names),
            "Comment: Linked into the program:"]
    out += ["  " + x for x in linked]
    out += [" .", " Carried in the recovery distribution:"]
    out += ["  " + x for x in shipped]
    if runtime:
        out += [" .", " The portable Linux runtime (PROGRAM/VELLORAN-Linux.run) is made of these",
                " Debian packages; their notices are in LICENSES/runtime/:"]
        line = " "
        for p in runtime:
            if len(line) + len(p) > 76:
                out.append(line)
                line = " "
            line += " " + p
        out.append(line)
    out += ["", "License: LicenseRef-VELLORAN",
            " VELLORAN is made and distributed by KAVERO, s.r.o.; the terms of its use",
            " are set by KAVERO, s.r.o. (%s). The components it contains keep" % website,
            " their own licences, given in the other paragraphs of this file."]
    for name in names:
        parts = set()
        for alt in name.replace("(", " ").replace(")", " ").replace(" or ", " and ").split(" and "):
            if alt.strip():
                parts.add(alt.strip())
        for part in sorted(parts):
            if part.lower() in texts:
                body = texts[part.lower()]
            else:
                body = common_text(part)
                if body is None:
                    body = ["The text of this licence is in the component's notice in LICENSES/",
                            "of the export (velloran --export-recovery-programs)."]
            if ("License: " + part).lower() in [o.lower() for o in out]:
                continue
            out += ["", "License: " + part]
            out += [" " + (b if b else ".") if b != "." else " ." for b in body]
            if "GCC-exception" in part:
                out += [" ."] + GCC_EXCEPTION.splitlines()
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
