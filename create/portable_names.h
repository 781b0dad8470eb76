// Archive names that Windows and Linux can both restore: every entry of a
// scanned source plan whose name breaks the archive path rules (a trailing
// dot, a Windows character or device name, an overlong name, a clash that
// differs only in letter case) gets a replacement name, and each
// replacement is recorded with its reason for the operator to approve. The
// names on disk are never changed, and the same selection always yields the
// same names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"
#include "create/source_plan.h"

namespace velloran {

// The replacement of one name component and the reason.
struct PortableName {
  std::string name;
  std::string reason;  // empty when the component is unchanged
};

// Makes `destination` canonical, scans the selection against it and plans
// the archived names; the plan's handles are released on any failure.
Result<SourcePlan> PreparePortableSources(const Context& ctx, const std::vector<std::string>& sources,
                                          const std::string& destination, const ProgressFunc& progress);

// Fills every item's archived name and replaces the plan's change list.
Status PlanPortableNames(const Context& ctx, SourcePlan& plan);

// The portable form of one component; `topLevel` for a selected source's
// own name, `maxLength` the room in bytes.
PortableName PortableComponent(std::string_view name, bool topLevel, size_t maxLength);

// The variant of a component that carries the collision number:
// "Správa.pdf" with 2 gives "Správa (2).pdf".
std::string CollisionName(std::string_view name, int number, size_t maxLength);

}  // namespace velloran
