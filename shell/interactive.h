// Interactive mode: the home screen and the flows its choices start.
//
// Run() checks for Zenity, writes the icon into a private temporary folder
// and loops on the home screen until the operator closes it. Each choice
// runs one flow of the table it is given on this thread; a flow's failure is shown once in an error
// box, while a closed screen or a canceled progress window returns to the
// home screen silently.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/posix/folder_lock.h"

namespace velloran {

// The answers of the home screen.
inline constexpr std::string_view kChoiceCreate = "Vytvoriť archív";
inline constexpr std::string_view kChoiceRestore = "Obnoviť archív";
inline constexpr std::string_view kChoiceCheck = "Skontrolovať archív";
inline constexpr std::string_view kChoiceWebsite = "Viac informácií ↗";

// A flow started from the home screen; it receives the icon path.
using Flow = std::function<Status(const std::string& iconPath)>;
// Every choice of the home screen with its flow; a choice whose flow is
// empty returns straight to the home screen.
using FlowTable = std::map<std::string, Flow, std::less<>>;

// True for the failures the home loop does not show: a closed screen or
// dialog and a canceled operation, also when wrapped.
bool IsSilentFailure(const Error& err);

// What the home loop shows; replaced in tests.
struct HomeScreens {
  // Shows the home screen and returns the operator's choice.
  std::function<Result<std::string>(const std::string& iconPath)> showHome;
  // Shows the failure of a flow in an error box.
  std::function<void(const Error& err)> showFailure;
};
HomeScreens PlatformHomeScreens();

// Loops on the home screen until the operator closes it (success), the
// screen fails (that error) or answers a text that is no choice (success).
Status HomeLoop(const std::string& iconPath, const FlowTable& flows, const HomeScreens& screens);

// A private folder "velloran-ikona-*" in the system's temporary folder
// holding the icon as "mark.png"; removed with its content when destroyed.
class IconFolder {
 public:
  static Result<IconFolder> Create(std::string_view png);
  IconFolder(IconFolder&& other) noexcept;
  IconFolder& operator=(IconFolder&&) = delete;
  IconFolder(const IconFolder&) = delete;
  ~IconFolder();

  const std::string& folder() const { return folder_; }
  const std::string& iconPath() const { return icon_; }

 private:
  IconFolder() = default;
  std::string folder_;
  std::string icon_;
  FolderLock lock_;  // tells this folder from those of killed programs
};

// Interactive mode with the flows of `flows` (the program's are HomeFlows()
// of shell/flow_table.h).
Status Run(const FlowTable& flows);

}  // namespace velloran
