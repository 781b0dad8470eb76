// The error of a creation job that stopped and can be resumed: it names the
// work folder and carries the cause, which stays recognisable through it (a
// cancellation inside it is still a cancellation).
#pragma once

#include <string>

#include "base/error.h"

namespace velloran {

class UnfinishedJob : public ErrorDetail {
 public:
  explicit UnfinishedJob(std::string directory) : directory(std::move(directory)) {}
  std::string directory;  // the work folder
};

// "Príprava nie je dokončená. …\nPracovný priečinok: <folder>\n<cause>",
// wrapping `cause`.
Error UnfinishedJobError(const std::string& directory, const Error& cause);

}  // namespace velloran
