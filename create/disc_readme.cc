// Filling the README template of the discs.
#include "create/disc_readme.h"

#include "assets/assets.h"
#include "base/format.h"
#include "base/version.h"

namespace velloran {

std::string DiscReadme(const JobManifest& manifest) {
  return Sprintf(embedded::disc_readme_template, kVersion, manifest.archiveId, manifest.createdAt,
                 manifest.encryption, manifest.packageCount);
}

}  // namespace velloran
