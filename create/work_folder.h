// The work folder of a creation job and the guarded operations inside it.
//
// A job lives in ".VELLORAN-rozpracovane-<number>" inside the output
// location: the lock file, the checkpoint files, the package folder
// "baliky", the output folder "vystup" being prepared and, for a PRIVATE
// job, the password check "kontrola-hesla.age". Whoever works on a
// job first takes the exclusive advisory lock on ".lock", so that a second
// program window is turned away at once instead of waiting. Everything
// created or removed here goes through the Storage the job received, and
// never follows or removes a symbolic link planted in the folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/storage.h"
#include "package/metadata_io.h"

namespace velloran {

// The checkpoint of the job, its previous authentic copy and the new copy
// being written.
inline constexpr char kCheckpointFile[] = "rozpracovana-uloha.json";
inline constexpr char kPreviousCheckpointFile[] = "rozpracovana-uloha.predchadzajuca.json";
inline constexpr char kNewCheckpointFile[] = "rozpracovana-uloha.nova.json";

inline constexpr char kWorkFolderPrefix[] = ".VELLORAN-rozpracovane-";
inline constexpr char kLockFile[] = ".lock";
inline constexpr char kPackageFolder[] = "baliky";
inline constexpr char kOutputFolder[] = "vystup";
inline constexpr char kArchiveFolder[] = "ARCHIV";
inline constexpr char kPasswordCheckFile[] = "kontrola-hesla.age";
// The published result, beside the work folder in the output location.
inline constexpr char kResultFolder[] = "VELLORAN";

inline constexpr char kWorkLockedMessage[] = "Na tejto príprave už pracuje iné okno programu";

// `folder` + "/" + `name`.
std::string InWorkFolder(const std::string& folder, std::string_view name);

// Creates a new work folder with mode 0700 in `destination` (drawing
// another number while the name exists) and syncs `destination`, so that
// the folder survives a power cut once its first checkpoint is saved.
Result<std::string> CreateWorkFolder(Storage& storage, const std::string& destination);

// Opens ".lock" of `workFolder` (created with mode 0600 when missing, never
// truncated) and takes its lock; closing the returned file, or the end of
// the process, releases it.
Result<std::unique_ptr<StorageFile>> AcquireWorkLock(Storage& storage, const std::string& workFolder);
// The exclusive, non-blocking lock on an open file; closes the file and
// fails with the lock message when another process holds it.
Status LockWorkFile(StorageFile& file);

// Creates a work subfolder with mode 0700; an existing one is accepted only
// when it is a real folder ("Neplatný pracovný adresár").
Status SafeWorkDirectory(Storage& storage, const std::string& path);
// Removes an output folder with everything in it; nothing there is fine,
// anything but a real folder is "Neplatný pracovný výstup".
Status RemoveWorkOutput(Storage& storage, const std::string& path);
// Carried by the refusal to remove a work folder that holds entries the
// job did not make: the entries stay, and so does the folder, until the
// operator moves them away. Its text names them and that way out.
class ForeignWorkEntries : public ErrorDetail {};

// Removes a regular file; nothing there is fine, anything else is
// "Neplatná položka pracovného priečinka: <path>. …" with the way out
// (ForeignWorkEntries).
Status RemoveOwnedFile(Storage& storage, const std::string& path);

// Whether `name` is the name the job gives a package file
// ("archive-<9 digits>.tar" or ".tar.age").
bool IsPackageFileName(std::string_view name);

// Removes a job's work folder, but only what the job itself made: the
// output folder, the package files in "baliky" and that folder once empty,
// the checkpoint files, the password check and the lock, in that order, so
// that an interrupted removal leaves a folder that can still be resumed as
// long as possible; then the folder itself with a plain folder removal. A
// folder that still holds anything else stays, and the error
// (ForeignWorkEntries) names it and what is left there.
Status RemoveWorkFolder(Storage& storage, const std::string& workFolder);

}  // namespace velloran
