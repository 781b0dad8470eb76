// The password check of a PRIVATE creation job: a small age file
// "kontrola-hesla.age" in the work folder, encrypted under the job's
// password (scrypt at the packages' work factor) when the job is created,
// before its first checkpoint. A resumption decrypts it with the password
// typed now before it changes anything, so that a typo never becomes the
// password of the packages written from then on, and never rewrites a
// package that the right password could still finish.
//
// A work folder of the earlier build has no check. Its password is proven
// by the first recorded package whose file is still the recorded one: the
// password must open that package's encryption header. When no recorded
// package is left, nothing can prove it; the caller then asks for the
// password twice before it creates the check.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/storage.h"
#include "create/creation_checkpoint.h"
#include "format/age_crypto.h"

namespace velloran {

enum class PasswordProof {
  kProven,    // the check or a recorded package opened with the password
  kUnproven,  // neither a check nor an intact recorded package exists
};

// Writes the check of the job `archiveId` into `workFolder` through
// `storage`: created exclusively with mode 0600, synced, and the folder
// synced.
Status CreatePasswordCheck(Storage& storage, const std::string& workFolder, std::string_view archiveId,
                           std::string_view password);
// The same under `derivation`, a fresh derivation of the password at the
// packages' work factor made for the check alone (ahead of time, beside
// other work).
Status CreatePasswordCheck(Storage& storage, const std::string& workFolder, std::string_view archiveId,
                           const AgeScryptDerivation& derivation);

// Whether `workFolder` holds a password check (anything at its name).
Result<bool> HasPasswordCheck(const std::string& workFolder);

// Proves `password` for the job of `workFolder` without changing anything.
// A wrong password fails with an error wrapping WrongPasswordError() of the
// package reader.
Result<PasswordProof> ProvePassword(const Context& ctx, const std::string& workFolder,
                                    const CreationCheckpoint& checkpoint, std::string_view password);

// Whether the password of a resumption must be typed twice: a PRIVATE
// work folder of the earlier build without a password check and without a
// recorded package has nothing that could prove a password typed once.
bool PasswordMustBeTypedTwice(const std::string& workFolder, const CreationCheckpoint& checkpoint);

// The error of a resumption whose password nothing in the work folder can
// prove and that was typed only once; the screens then ask twice.
const Error& PasswordNotConfirmed();

}  // namespace velloran
