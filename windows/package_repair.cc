// Repairing a disc's damaged files into a new folder beside the disc.
#include "windows/package_repair.h"

#include <memory>
#include <utility>

#include "base/format.h"
#include "format/repair_folder.h"
#include "base/windows/wide.h"
#include "base/windows/win_folder.h"

namespace velloran::win {
namespace {

constexpr int kMaxFolderNumber = 99;
constexpr char kWorkingPrefix[] = ".rozpracovane-";

// Whether the folder `path` is `root` or lies below it (both final paths).
bool Within(std::string path, const std::string& root) {
  while (!path.empty()) {
    if (SameName(path, root)) return true;
    std::string up = ParentPath(path);
    if (up == path) break;
    path = std::move(up);
  }
  return false;
}

// The first of `stem`, `stem`-2, … that nothing in `parent` has.
Result<std::string> FreeName(const WinFolder& parent, const std::string& stem) {
  for (int n = 1; n <= kMaxFolderNumber; ++n) {
    const std::string name = n == 1 ? stem : Sprintf("%s-%d", stem, n);
    if (!VL_TRY(parent.Exists(name))) return name;
  }
  return Fail(Errorf("V priečinku %q už je priečinok %q aj jeho ďalšie očíslované verzie; zvoľte iný priečinok.",
                     parent.path(), stem));
}

}  // namespace

DiscRepairData OpenDiscRepairData(const std::string& root) {
  DiscRepairData data;
  Result<WinFolder> disc = WinFolder::Open(root);
  if (!disc) return data;
  Result<std::vector<EntryInfo>> entries = disc->ReadDir(kRepairFolderName);
  if (!entries) return data;
  std::vector<std::string> names;
  for (const EntryInfo& e : *entries) {
    if (e.kind == EntryKind::kFile) names.push_back(e.name);
  }
  data.par2Files = DiscRepairFiles(std::move(names));
  data.disc = std::make_unique<WinFolder>(std::move(*disc));
  return data;
}

std::string DiscRepair::RepairedPath(const std::string& rel) const {
  if (folder.empty()) return "";
  for (const Par2FileCheck& f : check.files) {
    if (f.repaired && f.name == rel) return JoinPath(folder, rel);
  }
  return "";
}

Result<DiscRepair> RepairDisc(const Context& ctx, const std::string& root, const DiscRepairData& data,
                              const std::string& parent, const std::string& stem, const ProgressFunc& progress) {
  if (!data.present()) return Fail(Errorf("Na disku %q nie sú údaje na opravu (priečinok OPRAVA).", root));
  WinFolder disc = VL_TRY(WinFolder::Open(root));
  WinFolder out = VL_TRY(WinFolder::Open(parent));
  const std::string discPath = VL_TRY(disc.FinalPath());
  const std::string outPath = VL_TRY(out.FinalPath());
  if (Within(outPath, discPath)) {
    return Fail(Errorf("Priečinok %q je na opravovanom disku; opravené súbory sa na disk nezapisujú. Zvoľte priečinok "
                       "na inom disku, napríklad Dokumenty.",
                       parent));
  }
  // The files are written under a working name and the folder gets its
  // name only when every file is complete: a repair cut short (the window
  // closed, the power gone) never leaves a folder that passes for a repair.
  const std::string name = VL_TRY(FreeName(out, stem));
  const std::string working = VL_TRY(FreeName(out, kWorkingPrefix + name));
  DiscRepair repair;
  repair.check = VL_TRY(RepairDiscFiles(ctx, *data.disc, data.par2Files, out, working, progress));
  bool written = false;
  for (const Par2FileCheck& f : repair.check.files) written = written || f.repaired;
  if (!written) return repair;
  if (Status named = out.RenameNoReplace(working, name); !named) {
    return Fail(JoinErrors({named.error(), ErrorOf(out.RemoveAll(working))}).value());
  }
  repair.folder = JoinPath(outPath, name);
  return repair;
}

}  // namespace velloran::win
