// The screen protocol: request encoding (by the record encoder, from the
// request's declared fields), the presentation process and the decoding of
// form answers.
#include "ui/screen.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/interruption.h"
#include "base/posix/process.h"
#include "format/json_encode.h"
#include "presentation/presentation.h"
#include "ui/identity.h"

namespace velloran {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kDefaultPython = "/usr/bin/python3";
constexpr std::string_view kInvalidAnswer = "Neplatná odpoveď grafického rozhrania";

// Strips six ASCII blanks from both ends. The result is a view into `s`, so the buffer behind it
// must outlive it.
std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t begin = s.find_first_not_of(kSpace);
  // Text of blanks alone must stop here: substr() throws for a start of npos.
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(kSpace);
  return s.substr(begin, end - begin + 1);
}

// Folds A to Z only; other bytes, such as those of UTF-8 letters, must be identical. The length
// check keeps b[i] in range.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Fills what all screens share. `sources` and `changes` stay absent, and so are written as null,
// unless the caller sets them.
ScreenRequest BaseRequest(std::string_view kind, std::string_view iconPath) {
  ScreenRequest request;
  request.kind = std::string(kind);
  request.version = std::string(kVersion);
  request.company = std::string(kCompany);
  request.icon = std::string(iconPath);
  return request;
}

}  // namespace

std::string EncodeScreenRequest(const ScreenRequest& r) { return EncodeDisplayJSON(r); }

// The checks run in order: process not started, program interrupted, unsuccessful exit, blank
// output. Only output that passes them all is returned as an answer.
Result<std::string> PlatformScreen(const ScreenRequest& request) {
  std::string python(kDefaultPython);
  if (const char* env = std::getenv("VELLORAN_PYTHON"); env != nullptr && *env != '\0') python = env;
  // -I keeps PYTHON* variables and the user's site directory out of the interpreter; passing the
  // script with -c leaves standard input free for the request.
  std::vector<std::string> argv = {python, "-I", "-c", std::string(embedded::presentation_script)};

  // Without error output the first part stays empty, as in "otvoriť: : exit status 1".
  auto failure = [](std::string_view stderrText, const Error& cause) {
    return Errorf(
        "Grafické okno sa nepodarilo otvoriť: %s: %w\nPrenosnú verziu skontrolujte v termináli prepínačom "
        "--diagnose. Pre systémové zostavenie v Linux Mint 22 / Ubuntu 24.04: sudo apt update && sudo apt "
        "install python3 python3-gi python3-gi-cairo gir1.2-gtk-3.0 zenity. Program spustite v grafickom "
        "prostredí bez sudo.",
        TrimSpace(stderrText), cause);
  };

  Result<RunOutput> run = RunCapture(argv, EncodeScreenRequest(request));
  if (!run) return Fail(failure("", run.error()));
  // Ended by the program's own end after a signal: nothing failed.
  if (run->status.signal != 0 && InterruptingSignal() != 0) return Fail(ProgramEnding());
  // Output of a failed process is dropped, even if it looks like an answer.
  if (!run->status.Success()) return Fail(failure(run->err, Error(run->status.Text())));

  // A view into run->out, copied on return because `run` ends with the function.
  std::string_view answer = TrimSpace(run->out);
  if (answer.empty()) return Fail(DialogCanceled());
  return std::string(answer);
}

Result<std::string> ShowScreen(std::string_view kind, std::string_view iconPath,
                               std::optional<std::vector<std::string>> sources,
                               std::optional<std::vector<NameChange>> changes) {
  ScreenRequest request = BaseRequest(kind, iconPath);
  request.sources = std::move(sources);
  request.changes = std::move(changes);
  return PlatformScreen(request);
}

// Matches `key` in its exact case, unlike the top-level keys of the answer. A missing field and an
// empty one look the same.
std::string FormAnswer::Value(std::string_view key) const {
  auto it = values.find(std::string(key));
  return it == values.end() ? std::string() : it->second;
}

Result<FormAnswer> DecodeFormAnswer(std::string_view answer) {
  // The parser keeps the input order, so that of two keys differing only
  // in case the later one wins, as with any repeated key.
  OrderedJson doc = OrderedJson::parse(answer, nullptr, false);
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  if (doc.is_discarded() || !doc.is_object()) return Fail(std::string(kInvalidAnswer));

  FormAnswer out;
  for (auto& [key, value] : doc.items()) {
    if (EqualFold(key, "action")) {
      if (value.is_null()) {
        out.action.clear();
      } else if (value.is_string()) {
        out.action = value.get<std::string>();
      } else {
        return Fail(std::string(kInvalidAnswer));
      }
    } else if (EqualFold(key, "values")) {
      // A repeated "values" replaces the earlier one rather than merging:
      // {"values":{"a":"x"},"VALUES":{"b":"y"}} leaves only b.
      out.values.clear();
      if (value.is_null()) continue;
      if (!value.is_object()) return Fail(std::string(kInvalidAnswer));
      for (auto& [field, text] : value.items()) {
        if (!text.is_string()) return Fail(std::string(kInvalidAnswer));
        out.values[field] = text.get<std::string>();
      }
    }
  }
  // Checked after the loop because the keys may come in any order; a missing, null or empty action
  // ends here.
  if (out.action.empty()) return Fail(DialogCanceled());
  return out;
}

Result<FormAnswer> ShowForm(std::string_view iconPath, std::string_view title, std::string_view text,
                            std::string_view warning, const std::vector<UiField>& fields,
                            const std::vector<UiAction>& actions,
                            std::optional<std::vector<std::string>> sources) {
  ScreenRequest request = BaseRequest("form", iconPath);
  request.sources = std::move(sources);
  request.title = std::string(title);
  request.text = std::string(text);
  request.warning = std::string(warning);
  request.fields = fields;
  request.actions = actions;
  // A closed screen or a failed process returns here, so the decoder sees only real answers.
  std::string answer = VL_TRY(PlatformScreen(request));
  return DecodeFormAnswer(answer);
}

}  // namespace velloran
