// Finding the packages of an archive on the discs the operator supplies by
// Linux paths: the search of one package among the disc folders seen so
// far. The request for another disc and the marker with which the operator
// skips a package belong to the restore engine (restore/restore_engine.h).
#pragma once

#include <string>
#include <vector>

#include "format/job_manifest.h"

namespace velloran {

// The path of the package file of `row`, or "" when none of the candidates
// is a regular file (links followed). For each root in order it tries
// root/ARCHIV/<name>, root/<label>/ARCHIV/<name> and
// <parent of root>/<label>/ARCHIV/<name>, where <label> is the label of the
// package's disc: a disc root, a prepared output folder holding disk01,
// disk02, ..., and a disc folder next to the one given.
std::string LocatePackage(const std::vector<std::string>& roots, const PackageInfo& row, const JobManifest& job);

}  // namespace velloran
