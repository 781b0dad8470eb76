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

// The mark of a cause that no resumption can get past (the sources or
// their names changed since the job began, the output location lies inside
// a source): a new creation is needed, and the work folder is only in the
// way.
class UnresumableJob : public ErrorDetail {};

// `cause` with its own text, marked as unresumable.
Error UnresumableError(const Error& cause);
// Whether `err` is, wraps or joins an unresumable cause.
bool IsUnresumable(const Error& err);

// "Príprava nie je dokončená. …\nPracovný priečinok: <folder>\n<cause>",
// wrapping `cause`. For an unresumable cause the text says that a new
// creation is needed instead of telling to resume; for a cause that
// carries PublishedWithWorkFolder (the archive was published, only its
// work folder stayed) it is PublishedWithWorkFolderText.
Error UnfinishedJobError(const std::string& directory, const Error& cause);
// The same text with the cause's text given by the caller (the screens
// put the operator's form of a file-system failure there).
std::string UnfinishedJobText(const std::string& directory, bool unresumable, const std::string& causeText);
// The text of a job whose archive was published in `output` but whose work
// folder `directory` could not be removed for `causeText`: the archive can
// be used; the way out is to remove the cause (move away what the job did
// not put there), then remove the folder by hand or resume, which checks
// the published archive and removes the folder.
std::string PublishedWithWorkFolderText(const std::string& output, const std::string& directory,
                                        const std::string& causeText);

}  // namespace velloran
