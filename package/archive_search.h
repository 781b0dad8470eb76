// Finding an archive from what the operator points at, the same on every
// system: the job manifest from a disc's root, its ARCHIV folder, a package
// in it or the manifest itself, and a package among the disc folders seen
// so far. What a path names comes from base/path_kind.h; how paths are
// written and how the manifest file is read without following a link are
// given by each program as its DiscPaths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "format/job_manifest.h"

namespace velloran {

// How one system writes the paths the search builds, and how it reads a
// manifest file.
class DiscPaths {
 public:
  virtual ~DiscPaths() = default;
  // The form in which the search starts from `location` (the form in which
  // it returns paths).
  virtual Result<std::string> StartingPoint(const std::string& location) const { return location; }
  // `name` in `folder`.
  virtual std::string Join(std::string_view folder, std::string_view name) const = 0;
  // The folder that holds the file `path`.
  virtual std::string FolderOf(std::string_view path) const = 0;
  // The folder above the folder `folder`; "" when it has none.
  virtual std::string ParentFolder(std::string_view folder) const = 0;
  // Whether the last component of `path` is `name` for this system.
  virtual bool HasName(std::string_view path, std::string_view name) const = 0;
  // The bytes of the manifest file `path`, refusing a link, anything but a
  // file and more than kMaxJobManifestBytes.
  virtual Result<std::string> ReadManifest(const std::string& path) const = 0;
};

// The path of the manifest for `location`: the location itself when it is
// a file named manifest.json, else manifest.json of the folder (a file's
// folder) or of the folder above it, links followed. The system's reason
// when `location` cannot be examined; "V tomto umiestnení chýba
// manifest.json" when no candidate is a file.
Result<std::string> FindManifest(const std::string& location, const DiscPaths& paths);

// FindManifest, ReadManifest and DecodeJob; the first failure. The folder
// is the one that holds the manifest.
Result<LoadedJob> LoadJob(const std::string& location, const DiscPaths& paths);

// The path of the package file of `row`, or "" when no candidate is a file
// (links followed). For each root in order it tries root/ARCHIV/<name>,
// root/<label>/ARCHIV/<name> and <folder above root>/<label>/ARCHIV/<name>,
// <label> being the label of the package's disc: a disc root, a prepared
// output folder holding disk01, disk02, ..., and a disc folder next to the
// one given.
std::string LocatePackage(const std::vector<std::string>& roots, const PackageInfo& row, const JobManifest& job,
                          const DiscPaths& paths);

}  // namespace velloran
