// The dialog layer: message boxes, questions and file pickers, each one
// Zenity process that blocks the calling flow until the operator answers.
//
// Every text is shown without markup interpretation. An empty title stands
// for the program title. A dialog given an operation context is closed
// (its process terminated) as soon as the context is canceled and then
// yields OperationCanceled(). Zenity's exit codes: 0 OK, 1 cancel, closing
// the window or the extra button (which also prints its label), 5 timeout
// (never requested here; treated as a close), 255 a failure of the dialog
// program itself, which is returned as an error.
//
// The option records have default member initializers throughout, so that
// callers may name only the fields they set ({.text = ..., .ctx = &ctx}).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velloran {

// One file filter of a picker: the name shown and glob patterns matched as
// given ("*.json"). Zenity separates the name by "|" and the patterns by
// spaces, so the name contains no "|" and the patterns no space.
struct FileFilter {
  std::string name{};
  std::vector<std::string> patterns{};
};

struct QuestionOptions {
  std::string text{};
  std::string title{};
  std::string okLabel{};      // Zenity's own label when empty
  std::string cancelLabel{};  // Zenity's own label when empty
  std::string extraLabel{};   // no extra button when empty
  const Context* ctx = nullptr;
};

struct PickOptions {
  std::string title{};
  // Preselected file, or a folder ending in "/" to open inside it.
  std::string startName{};
  bool folder = false;  // choose a folder instead of a file
  std::optional<FileFilter> filter{};
  const Context* ctx = nullptr;
};

// True when a Zenity program is found on the program search path.
bool DialogAvailable();

// An error box; its result is of no interest to anyone.
void ShowError(std::string_view text, std::string_view title, std::string_view okLabel = {});
// An information box.
void ShowInfo(std::string_view text, std::string_view title);

// Success for OK; ExtraButtonPressed() for the extra button; DialogCanceled()
// for cancel or closing the window; OperationCanceled() when the context is
// canceled; an error when the dialog cannot be shown.
Status AskQuestion(const QuestionOptions& options);

// The chosen file or folder; DialogCanceled() when canceled.
Result<std::string> PickOne(const PickOptions& options);

// The chosen files in the dialog's order; DialogCanceled() when canceled.
// Without a start name the dialog opens where Zenity chooses.
Result<std::vector<std::string>> PickSeveral(std::string_view title, std::string_view startName = {});

// The path chosen for saving (it may exist); DialogCanceled() when canceled.
Result<std::string> PickSave(std::string_view title, std::string_view startName,
                             const std::optional<FileFilter>& filter = std::nullopt);

}  // namespace velloran
