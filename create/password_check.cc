// Creating and proving the password check of a PRIVATE creation job.
#include "create/password_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/folder_handle.h"
#include "base/format.h"
#include "create/work_folder.h"
#include "format/age_stream.h"
#include "format/file_hash.h"
#include "package/metadata_io.h"
#include "package/package_reader.h"
#include "package/package_writer.h"

namespace velloran {
namespace {

// The age file of one check is a header and one short chunk.
constexpr int64_t kMaxCheckBytes = 65'536;

// Ties the check to one job: for the id "abc" the plaintext is "velloran-kontrola-hesla:abc", so a
// check copied from another job fails the comparison in ProveByCheck even when both jobs share a
// password.
std::string CheckValue(std::string_view archiveId) {
  return "velloran-kontrola-hesla:" + std::string(archiveId);
}

// Collects the age file in memory, so that WriteCheck touches the disk only once encryption has
// finished.
class StringSink final : public Writer {
 public:
  Status Write(ConstByteSpan data) override {
    bytes.append(AsChars(data));
    return Ok();
  }
  std::string bytes;
};

class StringSource final : public Reader {
 public:
  // Keeps a view, not a copy; the string behind it must outlive the source.
  explicit StringSource(std::string_view data) : data_(data) {}
  Result<size_t> Read(ByteSpan buf) override {
    // A 10-byte string read with a 4-byte buffer gives 4, 4, 2 and then 0, which marks the end.
    const size_t n = std::min(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Wraps the sentinel, so callers can recognise a wrong password; the cause adds only its text.
Error WrongPassword(const Error& cause) { return Errorf("%w: %v", WrongPasswordError(), cause); }

// The check file decrypted with `password`; its plaintext must name the job.
Status ProveByCheck(const std::string& path, const CreationCheckpoint& checkpoint, std::string_view password) {
  const std::string data = VL_TRY(ReadBoundedFile(path, kMaxCheckBytes));
  StringSource source(data);
  auto opened = AgeDecryptReader::OpenWithPassphrase(source, password);
  // The source is memory, so no disk error can surface here, and a failed open counts as a wrong
  // password.
  if (!opened) return Fail(WrongPassword(opened.error()));
  std::string plain;
  std::vector<uint8_t> buffer(4096);
  for (;;) {
    auto n = (*opened)->Read(buffer);
    // The password has already opened the header, so a failure from here on is reported as damage.
    if (!n) {
      return Fail(Errorf("Kontrola hesla %q je poškodená: %w. Ak ste ju nemenili, obnovte pracovný priečinok zo zálohy",
                         path, n.error()));
    }
    if (*n == 0) break;
    plain.append(AsChars(ConstByteSpan(buffer.data(), *n)));
    if (static_cast<int64_t>(plain.size()) > kMaxCheckBytes) break;
  }
  // The password fits but the id does not, so this error does not wrap WrongPasswordError().
  if (plain != CheckValue(checkpoint.id)) {
    return Fail(Errorf("Kontrola hesla %q nepatrí k tejto príprave. Vyberte pôvodný pracovný priečinok", path));
  }
  return Ok();
}

// The first recorded package that is still the recorded file; its
// encryption header must open with `password`.
Result<PasswordProof> ProveByPackage(const Context& ctx, const std::string& workFolder,
                                     const CreationCheckpoint& checkpoint, std::string_view password) {
  const std::string packageFolder = InWorkFolder(workFolder, kPackageFolder);
  for (const PackageInfo& row : checkpoint.completed) {
    VL_TRY(ctx.Err());
    // The name comes from the checkpoint and must look like a package name before it is joined to
    // a path.
    if (!IsPackageFileName(row.name)) continue;
    const std::string path = InWorkFolder(packageFolder, row.name);
    struct stat st;
    // Cheap tests come before hashing. lstat does not follow links, so a symbolic link is skipped
    // as not regular.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != row.sizeBytes) continue;
    auto hashed = HashFileContext(ctx, path);
    // An unreadable package is passed over like a changed one; only cancellation ends the search.
    if (!hashed) {
      if (IsError(hashed.error(), OperationCanceled())) return Fail(hashed.error());
      continue;
    }
    // Without the digest match, a damaged header could be mistaken for a wrong password.
    if (hashed->digest != row.sha256 || hashed->size != row.sizeBytes) continue;
    OpenedFile file = VL_TRY(OpenForReading(path));
    OperationReader reader(ctx, *file.file);
    auto opened = AgeDecryptReader::OpenWithPassphrase(reader, password);
    (void)file.file->Close();
    if (!opened) {
      // Cancellation and file errors say nothing about the password, so they are returned
      // unchanged.
      if (IsError(opened.error(), OperationCanceled()) || AsError<PathError>(opened.error()) != nullptr) {
        return Fail(opened.error());
      }
      return Fail(WrongPassword(opened.error()));
    }
    // The first intact package decides; only its header is opened, and later rows are not tried.
    return PasswordProof::kProven;
  }
  return PasswordProof::kUnproven;
}

}  // namespace

const Error& PasswordNotConfirmed() {
  static const Error e(
      "Heslo tejto prípravy sa nedá overiť, lebo v pracovnom priečinku nie je žiadny neporušený balík. Zadajte heslo "
      "dvakrát, rovnako ako pri vytvorení");
  return e;
}

namespace {

// The order matters: Close completes the age file before sink.bytes is read, and the folder is
// synced after the file so that the new name is durable too. `sink` must be the one `age` writes
// to.
Status WriteCheck(Storage& storage, const std::string& workFolder, std::string_view archiveId,
                  std::unique_ptr<AgeEncryptWriter> age, StringSink& sink) {
  VL_TRY(age->Write(AsBytes(CheckValue(archiveId))));
  VL_TRY(age->Close());
  VL_TRY(WriteFileSynced(storage, InWorkFolder(workFolder, kPasswordCheckFile), sink.bytes, 0600));
  return storage.SyncDirectory(workFolder);
}

}  // namespace

Status CreatePasswordCheck(Storage& storage, const std::string& workFolder, std::string_view archiveId,
                           std::string_view password) {
  // Declared before the writer that refers to it, so it is destroyed last.
  StringSink sink;
  std::unique_ptr<AgeEncryptWriter> age = VL_TRY(AgeEncryptWriter::Create(sink, password, PackageWorkFactor()));
  return WriteCheck(storage, workFolder, archiveId, std::move(age), sink);
}

Status CreatePasswordCheck(Storage& storage, const std::string& workFolder, std::string_view archiveId,
                           const AgeScryptDerivation& derivation) {
  StringSink sink;
  // Uses the ready derivation in place of the password and work factor; the rest matches the other
  // overload.
  std::unique_ptr<AgeEncryptWriter> age = VL_TRY(AgeEncryptWriter::Create(sink, derivation));
  return WriteCheck(storage, workFolder, archiveId, std::move(age), sink);
}

// One recorded package is enough for false, even if its file is gone; ProvePassword can then still
// return kUnproven. A failed lookup also gives false, and ProvePassword repeats that lookup and
// returns its error.
bool PasswordMustBeTypedTwice(const std::string& workFolder, const CreationCheckpoint& checkpoint) {
  if (!checkpoint.isPrivate || !checkpoint.completed.empty()) return false;
  auto has = HasPasswordCheck(workFolder);
  return has && !*has;
}

Result<bool> HasPasswordCheck(const std::string& workFolder) {
  const std::string path = InWorkFolder(workFolder, kPasswordCheckFile);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  // Only a missing name means no check. Another failure, such as denied access, is an error, so
  // the folder is not mistaken for one without a check.
  if (errno == ENOENT) return false;
  return Fail(PathErrorFromErrno("lstat", path));
}

Result<PasswordProof> ProvePassword(const Context& ctx, const std::string& workFolder,
                                    const CreationCheckpoint& checkpoint, std::string_view password) {
  // Refused before the folder is looked at, so an empty password never yields kUnproven.
  if (password.empty()) return Fail(WrongPassword(Error("passphrase can't be empty")));
  // An existing check decides alone: if it fails to prove the password, the packages are not
  // consulted.
  if (VL_TRY(HasPasswordCheck(workFolder))) {
    VL_TRY(ProveByCheck(InWorkFolder(workFolder, kPasswordCheckFile), checkpoint, password));
    return PasswordProof::kProven;
  }
  return ProveByPackage(ctx, workFolder, checkpoint, password);
}

}  // namespace velloran
