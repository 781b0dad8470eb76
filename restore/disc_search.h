// Finding the packages of an archive on the discs the operator supplies:
// the callback through which the restore asks for another disc, the marker
// with which the operator skips a package, and the search of one package
// among the disc folders seen so far.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "format/job_manifest.h"

namespace velloran {

// Returned by a disc request when the operator chose to skip the package
// ("balík preskočený"); recognised by identity, also when wrapped.
const Error& PackageSkipped();

// Asks the operator for the disc `disc` (one of `discCount` disc rows)
// giving `reason`; returns the folder chosen, PackageSkipped() to skip the
// package, or another error to end the restore.
using RequestDiscFunc =
    std::function<Result<std::string>(const DiscInfo& disc, int64_t discCount, const std::string& reason)>;

// The path of the package file of `row`, or "" when none of the candidates
// is a regular file (links followed). For each root in order it tries
// root/ARCHIV/<name>, root/<label>/ARCHIV/<name> and
// <parent of root>/<label>/ARCHIV/<name>, where <label> is the label of the
// package's disc: a disc root, a prepared output folder holding disk01,
// disk02, ..., and a disc folder next to the one given.
std::string LocatePackage(const std::vector<std::string>& roots, const PackageInfo& row, const JobManifest& job);

}  // namespace velloran
