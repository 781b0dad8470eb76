// The check screens: choosing the disc or folder to check, finding or
// choosing the pre-write reference, reading each medium under a cancellable
// progress window, and the result screen from which further media are
// checked and the protocol is saved. The screens and dialogs are reached
// through CheckScreens so that the flow can be driven without a display.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ui/dialogs.h"
#include "ui/progress.h"
#include "ui/screen.h"
#include "verify/optical_drives.h"

namespace velloran {

struct CheckScreens {
  // A form with a title, a text and buttons.
  std::function<Result<FormAnswer>(std::string_view iconPath, std::string_view title, std::string_view text,
                                   const std::vector<UiAction>& actions)>
      form;
  std::function<Result<std::string>(const PickOptions&)> pickOne;
  std::function<Result<std::string>(std::string_view title, std::string_view startName,
                                    const std::optional<FileFilter>& filter)>
      pickSave;
  std::function<Status(const QuestionOptions&)> question;
  std::function<void(std::string_view text)> error;
  std::function<void(std::string_view text)> info;
  std::function<Status(std::string_view iconPath, const ProgressWork& work)> progress;
  // The folder where pickers start, ending in "/".
  std::function<std::string()> startFolder;
  KernelFiles kernel;
};

// The presentation layer, Zenity and the running system's kernel files.
CheckScreens PlatformCheckScreens();

// The folder to check: a mounted optical drive or a folder the operator
// picks.
Result<std::string> ChooseVerificationSource(const std::string& iconPath, const CheckScreens& screens);

struct CheckReferenceChoice {
  std::string path;    // "" for a check without reference
  std::string origin;  // "auto_external", "selected_external" or "unavailable"
};

// The reference found next to `source`, else the one the operator picks,
// else none when the operator chooses the diagnostic reading.
Result<CheckReferenceChoice> SelectCheckReference(const std::string& iconPath, const std::string& source,
                                                  const CheckScreens& screens);

// The interactive check started from the home screen. After each medium
// the repair of every damaged package that the medium's repair data can
// mend is offered, into a new folder off the medium.
Status CheckFlow(const std::string& iconPath, const CheckScreens& screens);
Status CheckFlow(const std::string& iconPath);

}  // namespace velloran
