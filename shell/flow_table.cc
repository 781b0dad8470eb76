// The flow table of the program: creation, restore and check screens, the
// website.
#include "shell/flow_table.h"

#include <string>

#include "create/screens/creation_flow.h"
#include "restore/screens/restore_flow.h"
#include "ui/desktop.h"
#include "verify/screens/check_screens.h"

namespace velloran {

FlowTable HomeFlows() {
  FlowTable flows;
  flows.emplace(kChoiceCreate, [](const std::string& iconPath) { return CreateFlow(iconPath); });
  flows.emplace(kChoiceRestore, [](const std::string& iconPath) { return RestoreFlow(iconPath); });
  flows.emplace(kChoiceCheck, [](const std::string& iconPath) { return CheckFlow(iconPath); });
  flows.emplace(kChoiceWebsite, [](const std::string&) { return OpenWebsite(); });
  return flows;
}

}  // namespace velloran
