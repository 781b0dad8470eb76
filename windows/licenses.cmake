# Writes the licence texts of what VELLORAN-Windows.exe ships or links in
# into LICENSES/ of the build folder (run with cmake -P, with OUT set):
#   libgcrypt.txt and libgpg-error.txt: the two DLLs beside the program,
#     unmodified Debian builds under the LGPL 2.1 or later, with where their
#     source is and the full licence text;
#   VELLORAN-Windows.txt: what is linked into the program itself (the
#     mingw-w64 C runtime start-up code and winpthreads, JSON for Modern
#     C++), with their notices;
#   zlib-mingw-w64.txt: zlib, linked into the program itself (the CRC-32 of
#     the repair data), with its notice. Its name differs from the Linux
#     programs' zlib.txt, beside which it lands in the recovery
#     distribution.
file(MAKE_DIRECTORY ${OUT})
file(READ /usr/share/common-licenses/LGPL-2.1 lgpl)
foreach(entry "libgcrypt;libgcrypt-mingw-w64-dev;libgcrypt-20.dll"
              "libgpg-error;libgpg-error-mingw-w64-dev;libgpg-error-0.dll")
  list(GET entry 0 name)
  list(GET entry 1 package)
  list(GET entry 2 dll)
  execute_process(COMMAND dpkg-query -W -f=\${source:Package}\ \${source:Version} ${package}
                  OUTPUT_VARIABLE source RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-query ${package} failed")
  endif()
  string(REPLACE " " ";" source_parts "${source}")
  list(GET source_parts 0 source_name)
  list(GET source_parts 1 source_version)
  file(READ /usr/share/doc/${package}/copyright copyright)
  file(WRITE ${OUT}/${name}.txt
"${dll} in PROGRAM is ${name} as built for Windows by Debian, unchanged but for
its debugging data, which was removed
(binary package ${package}, source package ${source_name} ${source_version}).
It is free software under the GNU Lesser General Public License, version 2.1
or (at your option) any later version. Its complete source code is available
from Debian: https://sources.debian.org/src/${source_name}/${source_version}/
and https://snapshot.debian.org/package/${source_name}/${source_version}/ .
VELLORAN-Windows.exe loads it as a separate DLL, which may be replaced by
another compatible build of ${name}.

==== Debian copyright file of ${package} ====

${copyright}
==== GNU Lesser General Public License, version 2.1 ====

${lgpl}")
endforeach()
file(READ /usr/share/doc/mingw-w64-common/copyright runtime)
file(READ /usr/share/doc/nlohmann-json3-dev/copyright json)
file(WRITE ${OUT}/VELLORAN-Windows.txt
"VELLORAN-Windows.exe contains the start-up code of the mingw-w64 C runtime
and the winpthreads library (Debian package mingw-w64-x86-64-dev), JSON for
Modern C++ (Debian package nlohmann-json3-dev, MIT licence) and the GCC
runtime libraries (libstdc++, libgcc), which are covered by the GCC Runtime
Library Exception. Their notices follow.

==== Debian copyright file of mingw-w64 ====

${runtime}
==== Debian copyright file of nlohmann-json3-dev ====

${json}")
execute_process(COMMAND dpkg-query -W -f=\${Version} libz-mingw-w64-dev OUTPUT_VARIABLE zlib_version RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-query libz-mingw-w64-dev failed")
endif()
file(READ /usr/share/doc/libz-mingw-w64-dev/copyright zlib)
file(WRITE ${OUT}/zlib-mingw-w64.txt
"VELLORAN-Windows.exe contains zlib, linked in statically as built for Windows
by Debian (binary package libz-mingw-w64-dev ${zlib_version}), under the zlib
licence. Its notice follows.

==== Debian copyright file of libz-mingw-w64-dev ====

${zlib}")
