// The repair data of a checked medium: which damaged packages the folder
// OPRAVA can mend, and their repair into a new folder off the medium. The
// check itself stays what it was: a medium with a damaged package has
// failed, whatever its repair data can do.
#include <algorithm>
#include <charconv>

#include "base/format.h"
#include "package/directories.h"
#include "format/ids.h"
#include "package/package_repair.h"
#include "format/path_clean.h"
#include "verify/verification_codes.h"
#include "verify/verification_session.h"

namespace velloran {
namespace {

// The package index of an issue's file id "P%09d", or 0.
int64_t PackageIndexOf(std::string_view fileId) {
  if (!fileId.starts_with('P')) return 0;
  int64_t index = 0;
  const char* end = fileId.data() + fileId.size();
  auto [ptr, ec] = std::from_chars(fileId.data() + 1, end, index);
  return ec == std::errc() && ptr == end ? index : 0;
}

// The PAR2 files of the medium below `root`; none without repair data.
std::vector<std::string> RepairFilesOf(const ConfinedDir& root) {
  Result<std::vector<DirEntry>> entries = root.ReadDir(kRepairFolderName);
  if (!entries) return {};
  std::vector<std::string> names;
  for (const DirEntry& e : *entries) {
    if (e.IsRegular()) names.push_back(e.name);
  }
  return DiscRepairFiles(std::move(names));
}

}  // namespace

void VerificationSession::AssessRepairs(const Context& ctx, const ConfinedDir& root, VerifiedMedium& m,
                                        const ProgressFunc& progress) const {
  if (ctx.Canceled() || !hasManifest_) return;
  // The packages that failed their check: unreadable, different or missing.
  std::vector<const PackageInfo*> damaged;
  for (const VerificationIssue& issue : m.issues) {
    if (issue.code != kIssueChecksumMismatch && issue.code != kIssueReadError && issue.code != kIssueMissingFile) {
      continue;
    }
    const int64_t index = PackageIndexOf(issue.fileId);
    for (const PackageInfo& p : manifest_.packages) {
      if (p.index == index && std::find(damaged.begin(), damaged.end(), &p) == damaged.end()) damaged.push_back(&p);
    }
  }
  if (damaged.empty()) return;
  const std::vector<std::string> files = RepairFilesOf(root);
  if (files.empty()) return;
  Result<Par2Check> check = CheckDiscRepair(ctx, root, files, progress);
  // A canceled check says nothing about the repair data.
  if (ctx.Canceled()) return;
  for (const PackageInfo* p : damaged) {
    std::string state;
    if (!check) {
      state = kRepairDataUnusable;
    } else {
      const PackageRepairState s = PackageRepairStateOf(*check, p->name);
      // Damage the repair data does not see (a package that read well this
      // time) is left to the issues alone.
      if (!s.damaged) continue;
      state = s.repairable ? kRepairRepairable : kRepairNotRepairable;
    }
    m.repairs.push_back({Sprintf("P%09d", p->index), std::move(state)});
  }
}

std::vector<PackageInfo> VerificationSession::RepairablePackages(const std::string& source) const {
  std::vector<PackageInfo> rows;
  auto key = sourceMedia_.find(AbsoluteCleanPath(source));
  if (key == sourceMedia_.end()) return rows;
  auto medium = latest_.find(key->second);
  if (medium == latest_.end()) return rows;
  for (const VerificationRepair& r : medium->second.repairs) {
    if (r.state != kRepairRepairable) continue;
    for (const PackageInfo& p : manifest_.packages) {
      if (p.index == PackageIndexOf(r.fileId)) {
        rows.push_back(p);
        break;
      }
    }
  }
  return rows;
}

Result<std::string> VerificationSession::RepairPackage(const Context& ctx, const std::string& source, int64_t index,
                                                       const std::string& parent, const ProgressFunc& progress) {
  auto key = sourceMedia_.find(AbsoluteCleanPath(source));
  VerificationRepair* repair = nullptr;
  if (key != sourceMedia_.end()) {
    if (auto medium = latest_.find(key->second); medium != latest_.end()) {
      for (VerificationRepair& r : medium->second.repairs) {
        if (PackageIndexOf(r.fileId) == index && r.state == kRepairRepairable) repair = &r;
      }
    }
  }
  const PackageInfo* row = nullptr;
  for (const PackageInfo& p : manifest_.packages) {
    if (p.index == index) row = &p;
  }
  if (repair == nullptr || row == nullptr) {
    return Fail(Sprintf("Balík %d nie je na kontrolovanom disku označený ako opraviteľný; skontrolujte disk znova.",
                        index));
  }
  const std::string folder = VL_TRY(CanonicalDirectory(parent));
  for (const std::string& checked : sources_) {
    if (PathInside(checked, folder)) {
      return Fail(Sprintf("Opravený balík nemožno uložiť na kontrolovaný disk ani do kontrolovaného priečinka "
                          "(%s). Vyberte priečinok na pevnom disku alebo USB kľúči.",
                          folder));
    }
  }
  ConfinedDir disc = VL_TRY(openRoot(VL_TRY(CanonicalDirectory(source))));
  const std::vector<std::string> files = RepairFilesOf(disc);
  ConfinedDir out = VL_TRY(ConfinedDir::Open(folder));
  const std::string name = Sprintf("Velloran-opraveny-balik-%09d-", index) + VL_TRY(RandomID()).substr(0, 8);
  Result<std::string> repaired = velloran::RepairPackage(ctx, disc, files, *row, out, name, progress);
  (void)disc.Close();
  (void)out.Close();
  if (!repaired) return Fail(repaired.error());
  repair->state = kRepairRepaired;
  return folder + "/" + *repaired;
}

}  // namespace velloran
