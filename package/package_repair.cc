// One package repaired from its disc's PAR2 set and proven against the job
// manifest before anyone uses it.
#include "package/package_repair.h"

#include <algorithm>

#include "base/format.h"
#include "format/file_hash.h"

namespace velloran {
namespace {

// Matches the whole path exactly, so callers pass a path from the disc's root such as
// "ARCHIV/<name>". Null means the set does not list that file. The pointer points into `check` and
// is valid no longer than `check` is.
const Par2FileCheck* FileOf(const Par2Check& check, std::string_view rel) {
  for (const Par2FileCheck& f : check.files) {
    if (f.name == rel) return &f;
  }
  return nullptr;
}

// A file of the disc whose reads stop once the operation is canceled and
// are counted for the progress report.
class CountedFile final : public HandleFile {
 public:
  // `reader_` is built on `*file_`, so `file_` has to stay declared before it: members are
  // initialized in declaration order, and by then the parameter `file` has been moved from.
  CountedFile(std::unique_ptr<HandleFile> file, const Context& ctx, const std::function<void(size_t)>& counted)
      : file_(std::move(file)), reader_(ctx, *file_, counted) {}
  Result<size_t> Read(ByteSpan buf) override { return reader_.Read(buf); }
  Status Write(ConstByteSpan) override { return Fail(Error("write: disc opened for reading")); }
  Status Seek(int64_t offset) override { return file_->Seek(offset); }
  Status Sync() override { return Ok(); }
  Status Close() override { return file_->Close(); }

 private:
  std::unique_ptr<HandleFile> file_;
  OperationReader reader_;
};

// The disc as the decoder reads it: only existing files can be opened, and
// their reads go through CountedFile.
class DiscReading final : public FolderHandle {
 public:
  // The callback keeps its own copy of the activity text but refers to `progress`, just as the
  // members refer to `disc` and `ctx`; all three must outlive this object. It also captures
  // `this`, so the object must stay where it was built.
  DiscReading(const FolderHandle& disc, const Context& ctx, std::string_view activity, const ProgressFunc& progress)
      : disc_(disc), ctx_(ctx), counted_([this, activity = std::string(activity), &progress](size_t n) {
          done_ += static_cast<int64_t>(n);
          // One running sum covers the files opened through this object: 100 bytes from one file
          // and then 50 from another are reported as 100 and 150. The final 0 stands where
          // HashSplitSources passes its total; none is computed here.
          Report(progress, ProgressEvent{activity, std::string(kRepairFolderName), done_, 0});
        }) {}
  // The returned file reports through a callback that holds `this`, so it must be dropped before
  // this DiscReading is.
  Result<std::unique_ptr<HandleFile>> ExistingFile(std::string_view rel) const override {
    std::unique_ptr<HandleFile> file = VL_TRY(disc_.ExistingFile(rel));
    return std::unique_ptr<HandleFile>(new CountedFile(std::move(file), ctx_, counted_));
  }
  Status MakeFolders(std::string_view) const override { return ReadOnly(); }
  Result<std::unique_ptr<HandleFile>> NewFile(std::string_view) const override { return Fail(ReadOnly().error()); }
  Result<std::unique_ptr<HandleFile>> ExistingFileForWriting(std::string_view) const override {
    return Fail(ReadOnly().error());
  }
  Status MakeFolder(std::string_view) const override { return ReadOnly(); }
  Result<std::unique_ptr<FolderHandle>> OpenFolder(std::string_view) const override { return Fail(ReadOnly().error()); }
  Result<bool> Exists(std::string_view rel) const override { return disc_.Exists(rel); }
  Status RenameNoReplace(std::string_view, std::string_view) const override { return ReadOnly(); }
  Status Remove(std::string_view) const override { return ReadOnly(); }
  Status RemoveAll(std::string_view) const override { return ReadOnly(); }
  // The disc is borrowed by reference, so closing it is left to its owner.
  Status Close() override { return Ok(); }

 private:
  static Status ReadOnly() { return Fail(Error("disc opened for reading")); }

  const FolderHandle& disc_;
  const Context& ctx_;
  int64_t done_ = 0;
  std::function<void(size_t)> counted_;
};

// The operator's message for a repair set that cannot be used, keeping the
// decoder's reason (and its identity) as the cause.
Error Unusable(std::string_view name, const Error& cause) {
  // The cause goes in through %w, so a caller can still recognize Par2SetUnusable() with IsError
  // behind the operator's text.
  return Errorf("Údaje na opravu na disku (priečinok OPRAVA) sú poškodené natoľko, že balík %s nimi opraviť "
                "nemožno: %w",
                name, cause);
}

}  // namespace

std::vector<std::string> DiscRepairFiles(std::vector<std::string> names) {
  const std::string index = std::string(kRepairBaseName) + ".par2";
  const std::string prefix = std::string(kRepairBaseName) + ".";
  std::erase_if(names, [&](const std::string& n) {
    // The length test keeps the index itself from counting as a volume: in "oprava.par2" the
    // prefix "oprava." and the suffix ".par2" both match by sharing one dot. A name like
    // "oprava.x.par2" is longer and passes.
    const bool volume = n.size() > index.size() && n.starts_with(prefix) && n.ends_with(".par2");
    return n != index && !volume;
  });
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    // Plain name order would put "oprava.a.par2" ahead of "oprava.par2", so the index is ranked
    // first explicitly. When both names are the index, the comparison falls through and yields
    // false, as std::sort requires of equal elements.
    if ((a == index) != (b == index)) return a == index;
    return a < b;
  });
  // The folder is added last because the filter and the sort compare bare names.
  for (std::string& n : names) n = std::string(kRepairFolderName) + "/" + n;
  return names;
}

std::string DiscPackagePath(std::string_view name) { return "ARCHIV/" + std::string(name); }

PackageRepairState PackageRepairStateOf(const Par2Check& check, std::string_view name) {
  PackageRepairState state;
  state.damagedSlices = check.damagedSlices;
  state.recoveryBlocks = check.recoveryBlocks;
  // A package the set does not describe cannot be repaired from it.
  const Par2FileCheck* f = FileOf(check, DiscPackagePath(name));
  // A package missing from the set ends up damaged but not repairable. An intact package is
  // neither, even when the slice counts, which cover the whole disc, show damage elsewhere.
  state.damaged = f == nullptr || f->state != Par2FileCheck::State::kIntact;
  state.repairable = f != nullptr && state.damaged && check.Repairable();
  return state;
}

Result<Par2Check> CheckDiscRepair(const Context& ctx, const FolderHandle& disc,
                                  const std::vector<std::string>& par2Files, const ProgressFunc& progress) {
  VL_TRY(ctx.Err());
  DiscReading reading(disc, ctx, kProgressCheckingRepair, progress);
  // The result is held back unopened so that cancellation is tested before the decoder's own error
  // can be returned.
  Result<Par2Check> check = CheckPar2(reading, par2Files);
  // A canceled read counts as damage to the decoder: the check is void.
  VL_TRY(ctx.Err());
  return check;
}

Result<PackageRepairState> CheckPackageRepair(const Context& ctx, const FolderHandle& disc,
                                              const std::vector<std::string>& par2Files, std::string_view name,
                                              const ProgressFunc& progress) {
  Result<Par2Check> check = CheckDiscRepair(ctx, disc, par2Files, progress);
  if (!check) {
    // Cancellation is passed on as it is; wrapped by Unusable it would tell the operator that the
    // repair data is damaged.
    if (IsError(check.error(), OperationCanceled())) return Fail(check.error());
    return Fail(Unusable(name, check.error()));
  }
  return PackageRepairStateOf(*check, name);
}

Result<Par2Check> RepairDiscFiles(const Context& ctx, const FolderHandle& disc,
                                  const std::vector<std::string>& par2Files, const FolderHandle& parent,
                                  std::string_view newFolder, const ProgressFunc& progress) {
  VL_TRY(ctx.Err());
  DiscReading reading(disc, ctx, kProgressRepairingPackage, progress);
  Result<Par2Check> repaired = RepairPar2(reading, par2Files, parent, newFolder);
  // Tested whether the decoder succeeded or failed, so a cancel that arrives just after a complete
  // repair discards it too. The removal relies on `newFolder` not having existed before the call;
  // otherwise older content would go with it.
  if (ctx.Canceled()) {
    // A read refused halfway may have let the decoder write some files.
    if (repaired) (void)parent.RemoveAll(newFolder);
    return Fail(OperationCanceled());
  }
  return repaired;
}

Status ProveRepairedPackage(const Context& ctx, const FolderHandle& folder, std::string_view rel,
                            const PackageInfo& row) {
  std::unique_ptr<HandleFile> file = VL_TRY(folder.ExistingFile(rel));
  OperationReader reader(ctx, *file);
  Result<FileHash> hash = HashReader(reader);
  // The file is closed before either result is examined, so a failed hash does not skip the close.
  // If both fail, the hash error is the one returned.
  std::optional<Error> closed = ErrorOf(file->Close());
  if (!hash) return Fail(hash.error());
  if (closed) return Fail(*closed);
  if (hash->size != row.sizeBytes || hash->digest != row.sha256) {
    return Fail(Sprintf("Opravený balík %s nesúhlasí s manifestom zákazky (veľkosť alebo SHA-256); nepoužije sa.",
                        row.name));
  }
  return Ok();
}

Result<std::string> RepairPackage(const Context& ctx, const FolderHandle& disc,
                                  const std::vector<std::string>& par2Files, const PackageInfo& row,
                                  const FolderHandle& parent, std::string_view newFolder,
                                  const ProgressFunc& progress) {
  const std::string rel = DiscPackagePath(row.name);
  Result<Par2Check> repaired = RepairDiscFiles(ctx, disc, par2Files, parent, newFolder, progress);
  if (!repaired) {
    // The order matters: cancellation goes out unchanged, an unusable set gets its own message,
    // and what remains, such as too much damage, is wrapped with its cause.
    if (IsError(repaired.error(), OperationCanceled())) return Fail(repaired.error());
    if (IsError(repaired.error(), Par2SetUnusable())) return Fail(Unusable(row.name, repaired.error()));
    return Fail(Errorf("Balík %s sa nepodarilo opraviť: %w Nič sa nezapísalo.", row.name, repaired.error()));
  }
  const Par2FileCheck* f = FileOf(*repaired, rel);
  // Success of the whole set is not enough: the package may be absent from it, or may have matched
  // it already and so was not rewritten.
  if (f == nullptr || !f->repaired) {
    // Other damaged files of the disc may have been written; without the
    // package the folder is of no use.
    if (!repaired->Intact()) (void)parent.RemoveAll(newFolder);
    return Fail(Sprintf("Údaje na opravu nenašli na balíku %s poškodenie, ktoré by vedeli opraviť (balík nimi nie "
                        "je chránený alebo sa zmenil inak). Nič sa nezapísalo.",
                        row.name));
  }
  const std::string result = std::string(newFolder) + "/" + rel;
  // The decoder's success shows agreement with the PAR2 set, while this compares the file with the
  // job manifest, which may differ. A failure here, including a cancel during hashing, removes the
  // whole new folder with the other repaired files; on success those stay beside the package.
  if (Status proven = ProveRepairedPackage(ctx, parent, result, row); !proven) {
    (void)parent.RemoveAll(newFolder);
    return Fail(proven.error());
  }
  return result;
}

}  // namespace velloran
