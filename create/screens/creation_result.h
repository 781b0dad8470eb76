// The end of a creation on the screens: the result form with its summary
// of the finished archive, and the volume note that the size screen shows
// as well.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "create/creation_pipeline.h"

namespace velloran {

// Above this many bytes an archive is handled individually.
inline constexpr int64_t kIndividualHandlingBytes = 16'383'000'000'000;

// The note on how the archive's volume is recorded and priced, with the
// prefix about individual handling when `bytes` is above the threshold.
std::string VolumeNote(int64_t bytes);

// The summary of a finished archive from its job manifest: date, sizes,
// counts, mode, where the result lies and the volume note.
std::string CreationSummary(const JobResult& result);

// The result form "Údaje sú pripravené na odovzdanie", shown again after
// its folder was opened; "Hotovo" or closing it ends with success.
Status ShowCreationResult(std::string_view iconPath, const JobResult& result);

}  // namespace velloran
