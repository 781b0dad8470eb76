// The memory check of a job's repair data.
#include "create/repair_memory.h"

#include <algorithm>
#include <string>

#include "base/format.h"
#include "base/text_format.h"
#include "create/disc_repair.h"
#include "create/media_preparation.h"

namespace velloran {
namespace {

// What the encoder holds beside the recovery slices and its batches of
// input slices: the packets of the set and the product tables, with room
// to spare.
constexpr int64_t kEncoderOverhead = 64 << 20;

}  // namespace

Result<int64_t> RepairMemoryNeeded(const CreationOptions& options, int64_t dataBytes) {
  if (options.repairPercent <= 0) return int64_t{0};
  const MediumSpace space = VL_TRY(JobMediaSpace(options));
  int64_t disc = space.capacity > 0 ? space.capacity - space.reserve : dataBytes;
  disc = std::max<int64_t>(std::min(disc, std::max<int64_t>(dataBytes, 0)), 1);
  const Par2CreateOptions par2 = DiscRepairOptions(options.repairPercent, static_cast<uint64_t>(disc), 1);
  return static_cast<int64_t>(par2.sliceSize + Par2EncoderOverhead(par2.sliceSize)) + kEncoderOverhead;
}

Status CheckRepairMemory(const CreationOptions& options, int64_t dataBytes) {
  const int64_t needed = VL_TRY(RepairMemoryNeeded(options, dataBytes));
  if (needed == 0) return Ok();
  const int64_t available = VL_TRY(AvailableMemory());
  if (needed <= available) return Ok();
  return Fail(Error(Sprintf("Údaje na opravu (%d %%) potrebujú pri výpočte pre jeden disk najmenej %s pamäte, "
                            "voľných je teraz %s. Zatvorte iné programy a skúste to znova, prípadne zvoľte "
                            "archív bez údajov na opravu",
                            options.repairPercent, FormatBytes(needed), FormatBytes(available))));
}

}  // namespace velloran
