// The first part of the creation dialogue: the operator builds the list of
// sources with file and folder pickers and chooses the protection mode,
// seeing the total size of the list as last scanned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "create/medium_choice.h"
#include "ui/screen.h"

namespace velloran {

// The selection while the dialogue runs.
struct SourceSelection {
  std::vector<std::string> sources;         // in the order chosen
  std::string mode = std::string(kModePrivate);
  int64_t total = 0;                        // bytes of `sources` as last scanned
};

// The source form for `selection`: its text with the total, the list, the
// mode field and the buttons.
std::string SourceFormText(int64_t total);
std::vector<UiField> SourceFormFields(std::string_view mode);
std::vector<UiAction> SourceFormActions();

// Shows the source form until the operator continues with a non-empty
// list. Every change of the list is scanned under a progress window for its
// total; a scan that fails is shown in an error box and the list stays as
// it was, and so does a scan whose progress window the operator closed
// (without a box). A canceled picker changes nothing; closing the form or
// another picker failure ends the dialogue with that error.
Status ChooseSources(std::string_view iconPath, SourceSelection& selection);

}  // namespace velloran
