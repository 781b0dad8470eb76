// README.txt of an archive: the Slovak text on every disc and at the top of
// the output folder that tells how to restore and check the archive with
// the program, and without it with the standard tools tar, age and
// sha256sum. The text is carried in the program (assets/disc-readme.txt.in)
// with the vendor's website set when the program is built.
#pragma once

#include <string>

#include "format/job_manifest.h"

namespace velloran {

// The README of `manifest`: the program version, the archive id, the
// creation time, the encryption and the package count filled in.
std::string DiscReadme(const JobManifest& manifest);

}  // namespace velloran
