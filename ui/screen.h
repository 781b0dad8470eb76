// The screen protocol: one presentation process per full-window screen.
//
// The main program writes one ScreenRequest as JSON to the standard input
// of the embedded presentation script and reads one answer from its
// standard output. An empty answer means the operator closed the screen
// (DialogCanceled). Forms answer with a JSON object of the clicked action
// and the values of their fields.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "format/record.h"
#include "package/name_change.h"

namespace velloran {

// One option of a "choice" field.
struct UiChoice {
  std::string value;  // returned when selected
  std::string label;  // shown

  static constexpr auto kFields = std::tuple{
      Field("value", &UiChoice::value),
      Field("label", &UiChoice::label),
  };
};

// One input field of a form.
struct UiField {
  std::string key;    // name under which the value is returned
  std::string label;
  std::string kind;   // "check", "choice", "password"; anything else is text
  std::string value;  // initial value
  std::vector<UiChoice> options;  // written only when not empty
  bool required = false;

  static constexpr auto kFields = std::tuple{
      Field("key", &UiField::key),
      Field("label", &UiField::label),
      Field("kind", &UiField::kind),
      Field("value", &UiField::value),
      Field("options", &UiField::options, kOmitEmpty),
      Field("required", &UiField::required),
  };
};

// One button of a form.
struct UiAction {
  std::string label;
  std::string value;
  bool primary = false;  // highlighted, enabled only when the form is complete

  static constexpr auto kFields = std::tuple{
      Field("label", &UiAction::label),
      Field("value", &UiAction::value),
      Field("primary", &UiAction::primary),
  };
};

// The request of one screen. `sources` and `changes` are always written
// (null when absent; an empty list differs from null); the form members
// only when not empty.
struct ScreenRequest {
  std::string kind;
  std::string version;
  std::string company;
  std::string icon;
  std::optional<std::vector<std::string>> sources;
  std::optional<std::vector<NameChange>> changes;
  std::string title;
  std::string text;
  std::string warning;
  std::vector<UiField> fields;
  std::vector<UiAction> actions;

  static constexpr auto kFields = std::tuple{
      Field("kind", &ScreenRequest::kind),
      Field("version", &ScreenRequest::version),
      Field("company", &ScreenRequest::company),
      Field("icon", &ScreenRequest::icon),
      Field("sources", &ScreenRequest::sources),
      Field("changes", &ScreenRequest::changes),
      Field("title", &ScreenRequest::title, kOmitEmpty),
      Field("text", &ScreenRequest::text, kOmitEmpty),
      Field("warning", &ScreenRequest::warning, kOmitEmpty),
      Field("fields", &ScreenRequest::fields, kOmitEmpty),
      Field("actions", &ScreenRequest::actions, kOmitEmpty),
  };
};

// The request as compact JSON with its keys in the protocol's order (the
// record encoder's form, with its escapes of "<", ">" and "&"). Bytes that
// are not valid UTF-8 (possible in file names) are shown as U+FFFD, since
// the request is only displayed.
std::string EncodeScreenRequest(const ScreenRequest& request);

// Runs the presentation process for `request` and returns its answer with
// surrounding white space removed; DialogCanceled() when there is none.
Result<std::string> PlatformScreen(const ScreenRequest& request);

// A screen without form members ("home", "rename").
Result<std::string> ShowScreen(std::string_view kind, std::string_view iconPath,
                               std::optional<std::vector<std::string>> sources,
                               std::optional<std::vector<NameChange>> changes);

// The answer of a form: the clicked action and the values of its fields.
struct FormAnswer {
  std::string action;
  std::map<std::string, std::string> values;
  // The value of field `key`; "" when the answer does not hold it.
  std::string Value(std::string_view key) const;
};

// Parses a form answer. Keys are matched without regard to case and
// unknown keys are ignored; anything else than an object with a string
// `action` and an object `values` of strings fails with
// "Neplatná odpoveď grafického rozhrania". An empty action is
// DialogCanceled().
Result<FormAnswer> DecodeFormAnswer(std::string_view answer);

// Shows a form. `sources` is given only for the source-selection form.
Result<FormAnswer> ShowForm(std::string_view iconPath, std::string_view title, std::string_view text,
                            std::string_view warning, const std::vector<UiField>& fields,
                            const std::vector<UiAction>& actions,
                            std::optional<std::vector<std::string>> sources = std::nullopt);

}  // namespace velloran
