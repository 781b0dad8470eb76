// Finding and loading an archive by Linux paths: the search of
// package/archive_search.h over Linux paths, with the manifest read by the
// bounded read that refuses a link.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "format/job_manifest.h"
#include "package/archive_search.h"

namespace velloran {

// Linux paths as the search writes them: "/" between components, the folder
// above a folder taken lexically where the clean path allows it (a path
// made only of "." and ".." components is left to the kernel), names
// compared byte for byte, the manifest read by ReadBoundedFile.
const DiscPaths& LinuxDiscPaths();

// FindManifest over Linux paths: the manifest itself, a folder holding it
// (a disc's root), or a folder or file one level below such a folder (the
// ARCHIV folder, a package file in it). Links are followed.
Result<std::string> FindManifest(const std::string& location);

// LoadJob over Linux paths: a manifest that is a link or anything but a
// regular file is refused ("Neplatný typ alebo veľkosť súboru metadát").
Result<LoadedJob> LoadJob(const std::string& location);

// LocatePackage over Linux paths.
std::string LocatePackage(const std::vector<std::string>& roots, const PackageInfo& row, const JobManifest& job);

}  // namespace velloran
