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
// be used. When entries the job did not make kept the folder
// (`foreignEntries`), everything of the job is gone from it already: the
// way out is to move them away and remove the folder by hand. Otherwise
// the cause is to be removed and the job resumed, which checks the
// published archive and removes the folder; or the folder removed by hand.
std::string PublishedWithWorkFolderText(const std::string& output, const std::string& directory,
                                        const std::string& causeText, bool foreignEntries);

}  // namespace velloran
