// Where an archive is on Windows: the search of package/archive_search.h
// over Windows paths (the manifest from what the operator chose, loaded
// strictly with the shared DecodeJob, and the package files among the disc
// folders seen so far), and the manifest beside the program on a disc.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/path_kind.h"
#include "format/job_manifest.h"
#include "package/archive_search.h"

namespace velloran::win {

// Windows paths as the search writes them: absolute from the start (so
// that the folder above "." is a real folder), "\" between components,
// names compared as the file system compares them, the manifest read below
// its folder's handle so that a link (or a reparse point) is refused as on
// Linux.
const DiscPaths& WindowsDiscPaths();

// The path of the manifest for `location`: the location itself when it is
// a file named manifest.json (in any letter case), else manifest.json of
// the folder (a file's folder) or of its parent. "V tomto umiestnení chýba
// manifest.json" when neither is a file.
Result<std::string> FindArchiveManifest(const std::string& location);

// FindArchiveManifest, a bounded read that refuses a link or anything but
// a file ("Neplatný typ alebo veľkosť súboru metadát"), DecodeJob; the
// folder is the absolute path of the folder holding manifest.json.
Result<LoadedJob> LoadArchive(const std::string& location);

// The manifest of the disc the program was started from: manifest.json of
// the program's folder or of its parent (PROGRAM\..), when it loads.
std::optional<std::string> ManifestBesideProgram();

// The path of the package file of `row`, or "" when no candidate is a file.
// For each root in order: root\ARCHIV\<name>, root\<label>\ARCHIV\<name>
// and <parent of root>\<label>\ARCHIV\<name>, <label> being the label of
// the package's disc.
std::string LocatePackage(const std::vector<std::string>& roots, const PackageInfo& row, const JobManifest& job);

// The folder of the running program.
std::string ProgramFolder();

}  // namespace velloran::win
