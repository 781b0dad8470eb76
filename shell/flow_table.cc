// The flow table of the program: restore and check screens, the website.
#include "shell/flow_table.h"

#include <string>

#include "restore/screens/restore_flow.h"
#include "ui/desktop.h"
#include "verify/screens/check_screens.h"

namespace velloran {

FlowTable HomeFlows() {
  FlowTable flows;
  // The creation flow is wired here when it exists; until then its
  // choice returns to the home screen.
  flows.emplace(kChoiceCreate, Flow());
  flows.emplace(kChoiceRestore, [](const std::string& iconPath) { return RestoreFlow(iconPath); });
  flows.emplace(kChoiceCheck, [](const std::string& iconPath) { return CheckFlow(iconPath); });
  flows.emplace(kChoiceWebsite, [](const std::string&) { return OpenWebsite(); });
  return flows;
}

}  // namespace velloran
