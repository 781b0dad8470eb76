// Fuzz target of the PAR2 repair, which reads repair data from a disc: the
// input is the PAR2 file "set.par2" in a folder in memory beside the data
// file "a.bin" (the seeds protect it and a missing "b.bin"), checked and repaired
// into the new folder "out".
//
// Besides crashes, it checks what callers rely on:
//  - a check and a repair of the same files agree on the damage;
//  - a failed repair leaves no "out" folder, a repair of an intact set
//    writes nothing;
//  - a repair writes only below "out", never over the data files, and
//    what it writes has the length the set describes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "testing/memory_folder_testing.h"
#include "par2/par2_repair.h"

namespace {

using namespace velloran;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The data file of the seeds; kept in one place so that seeds and target
// agree.
constexpr char kDataA[] = "velloran par2";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testing_support::Store store;
  store.files["set.par2"] = std::string(reinterpret_cast<const char*>(data), size);
  store.files["a.bin"] = kDataA;
  const testing_support::Store before = store;
  testing_support::MemFolder root(store, "");
  auto check = CheckPar2(root, {"set.par2"});
  auto repair = RepairPar2(root, {"set.par2"}, root, "out", 1);
  Check(check.has_value() == repair.has_value() || (check && !repair));
  if (!repair) {
    Check(!store.folders.contains("out"));
    Check(store.files == before.files);
    return 0;
  }
  Check(check->damagedSlices == repair->damagedSlices && check->Intact() == repair->Intact());
  if (repair->Intact()) Check(!store.folders.contains("out"));
  for (const auto& [name, content] : store.files) {
    if (before.files.contains(name)) {
      Check(before.files.at(name) == content);
      continue;
    }
    Check(name.starts_with("out/"));
    bool described = false;
    for (const Par2FileCheck& f : repair->files) {
      if ("out/" + f.name == name) described = f.repaired && content.size() == f.length;
    }
    Check(described);
  }
  return 0;
}
