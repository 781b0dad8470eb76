// Finding and loading the job manifest by Linux paths. The Windows program
// finds its manifest with Windows paths of its own and decodes it with the
// same DecodeJob.
#pragma once

#include <string>

#include "base/error.h"
#include "format/job_manifest.h"

namespace velloran {

// The path of the manifest for a location chosen by the operator: the
// manifest itself, a folder holding it (a disc's root), or a folder or file
// one level below such a folder (the ARCHIV folder, a package file in it).
// Links are followed. "V tomto umiestnení chýba manifest.json" when none of
// the candidates is a regular file.
Result<std::string> FindManifest(const std::string& location);

// FindManifest, then a bounded read that refuses a link or anything but a
// regular file and DecodeJob; the first failure.
Result<LoadedJob> LoadJob(const std::string& location);

}  // namespace velloran
