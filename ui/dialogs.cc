// Message boxes, questions and file pickers as Zenity dialogs.
//
// Several files are returned by Zenity as one line joined with a separator
// of our choice. The default "|", and even a newline, can occur inside a
// file name; "//" cannot occur inside the paths Zenity prints, which are
// absolute and clean, and a selected file never ends in "/". The first "//"
// of a run of slashes is therefore always the separator ("/a///b" is "/a"
// and "/b").
#include "ui/dialogs.h"

#include "base/posix/process.h"
#include "ui/zenity.h"

namespace velloran {

namespace {

constexpr std::string_view kSelectionSeparator = "//";

std::vector<std::string> SplitSelection(std::string_view output) {
  std::vector<std::string> paths;
  while (!output.empty()) {
    size_t sep = output.find(kSelectionSeparator);
    std::string_view one = output.substr(0, sep);
    if (!one.empty()) paths.emplace_back(one);
    if (sep == std::string_view::npos) break;
    output.remove_prefix(sep + kSelectionSeparator.size());
  }
  return paths;
}

// Zenity ends the chosen path(s) with one line feed; only that one is
// removed, as a file name may itself end in a line feed.
std::string_view WithoutFinalNewline(std::string_view out) {
  if (!out.empty() && out.back() == '\n') out.remove_suffix(1);
  return out;
}

void AddFilter(std::vector<std::string>& args, const std::optional<FileFilter>& filter) {
  if (!filter || filter->patterns.empty()) return;
  std::string arg = "--file-filter=" + filter->name + " |";
  for (const auto& pattern : filter->patterns) arg += " " + pattern;
  args.push_back(std::move(arg));
}

void ShowMessage(std::string_view kind, std::string_view text, std::string_view title,
                 std::string_view okLabel) {
  std::vector<std::string> args = {std::string(kind), "--no-markup", ZenityTitleArgument(title),
                                   "--text=" + std::string(text)};
  if (!okLabel.empty()) args.push_back("--ok-label=" + std::string(okLabel));
  // A box that only informs has no answer; when it cannot be shown there is
  // no better place left to report that.
  (void)RunZenity(args, nullptr);
}

// The path(s) of a file selection, or why there are none.
Result<std::string_view> SelectionOutput(const ZenityAnswer& answer) {
  const ExitStatus& st = answer.status;
  if (st.signal == 0 && (st.code == kZenityCancel || st.code == kZenityTimeout)) {
    return Fail(DialogCanceled());
  }
  if (!st.Success()) return Fail(ZenityFailure(st, answer.err));
  std::string_view out = WithoutFinalNewline(answer.out);
  if (out.empty()) return Fail(DialogCanceled());
  return out;
}

}  // namespace

bool DialogAvailable() { return LookPath(kZenityProgram).has_value(); }

void ShowError(std::string_view text, std::string_view title, std::string_view okLabel) {
  ShowMessage("--error", text, title, okLabel);
}

void ShowInfo(std::string_view text, std::string_view title) { ShowMessage("--info", text, title, {}); }

Status AskQuestion(const QuestionOptions& options) {
  std::vector<std::string> args = {"--question", "--no-markup", ZenityTitleArgument(options.title),
                                   "--text=" + options.text};
  if (!options.okLabel.empty()) args.push_back("--ok-label=" + options.okLabel);
  if (!options.cancelLabel.empty()) args.push_back("--cancel-label=" + options.cancelLabel);
  if (!options.extraLabel.empty()) args.push_back("--extra-button=" + options.extraLabel);
  ZenityAnswer answer = VL_TRY(RunZenity(args, options.ctx));
  const ExitStatus& st = answer.status;
  if (st.Success()) return Ok();
  if (st.signal == 0 && st.code == kZenityCancel) {
    // The extra button exits like cancel but first prints its label.
    if (!options.extraLabel.empty() && WithoutFinalNewline(answer.out) == options.extraLabel) {
      return Fail(ExtraButtonPressed());
    }
    return Fail(DialogCanceled());
  }
  if (st.signal == 0 && st.code == kZenityTimeout) return Fail(DialogCanceled());
  return Fail(ZenityFailure(st, answer.err));
}

Result<std::string> PickOne(const PickOptions& options) {
  std::vector<std::string> args = {"--file-selection", ZenityTitleArgument(options.title)};
  if (!options.startName.empty()) args.push_back("--filename=" + options.startName);
  if (options.folder) args.push_back("--directory");
  AddFilter(args, options.filter);
  ZenityAnswer answer = VL_TRY(RunZenity(args, options.ctx));
  return std::string(VL_TRY(SelectionOutput(answer)));
}

Result<std::vector<std::string>> PickSeveral(std::string_view title, std::string_view startName) {
  std::vector<std::string> args = {"--file-selection", "--multiple",
                                   "--separator=" + std::string(kSelectionSeparator),
                                   ZenityTitleArgument(title)};
  if (!startName.empty()) args.push_back("--filename=" + std::string(startName));
  ZenityAnswer answer = VL_TRY(RunZenity(args, nullptr));
  std::vector<std::string> paths = SplitSelection(VL_TRY(SelectionOutput(answer)));
  if (paths.empty()) return Fail(DialogCanceled());
  return paths;
}

Result<std::string> PickSave(std::string_view title, std::string_view startName,
                             const std::optional<FileFilter>& filter) {
  std::vector<std::string> args = {"--file-selection", "--save", ZenityTitleArgument(title)};
  if (!startName.empty()) args.push_back("--filename=" + std::string(startName));
  AddFilter(args, filter);
  ZenityAnswer answer = VL_TRY(RunZenity(args, nullptr));
  return std::string(VL_TRY(SelectionOutput(answer)));
}

}  // namespace velloran
