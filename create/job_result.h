// What a finished creation job gives: the published folder with the
// archive's job manifest, and the mark of a job that was published but
// could not remove its work folder.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "format/job_manifest.h"

namespace velloran {

// A finished job: the published folder and the archive's job manifest.
struct JobResult {
  std::string output;
  JobManifest manifest;
};

// Carried by the error of a job whose result was published but whose work
// folder could not be removed: the result is complete and usable.
class PublishedWithWorkFolder : public ErrorDetail {
 public:
  explicit PublishedWithWorkFolder(JobResult result) : result(std::move(result)) {}
  JobResult result;
};

}  // namespace velloran
