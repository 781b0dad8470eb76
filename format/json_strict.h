// The strict reader of metadata records.
//
// JsonStrict<T>(data) accepts a document only when, in this order (the
// first failing step decides):
//   1. the whole input is valid UTF-8;
//   2. UniqueJSON: the first JSON value is well formed, nests at most 16
//      levels below the top-level value and has no key twice in one object
//      (keys compared after unescaping);
//   3. ValidateJSONShape: no value anywhere is null, every field that is
//      not kOmitEmpty is present, no key is unknown (keys compared exactly,
//      letter case included), records and lists have their JSON kind;
//   4. every value fits its member: strings for text, whole numbers within
//      the member's range for integers;
//   5. nothing but white space follows the first value.
// Errors of the JSON library (syntax, kinds) carry its own message; the
// other refusals carry the program's Slovak sentences.
#pragma once

#include <string_view>

#include "base/error.h"
#include "format/record.h"

namespace velloran {

// The token check on its own: well-formedness, depth and unique keys of the first
// JSON value in `data`.
Status UniqueJSON(std::string_view data);

// The end of the first value in `data`, whose first value UniqueJSON has
// accepted (so it is well formed). The JSON library parses one value without
// telling where it ended, so the end is found here with the same grammar;
// what follows it is for the caller to judge.
size_t FirstValueEnd(std::string_view data);

namespace json_detail {
Status ValidateShape(std::string_view data, const TypeInfo& type);
Status DecodeStrict(std::string_view data, void* out, const TypeInfo& type);
}  // namespace json_detail

// The strict decoding on its own, against the declaration of T.
template <class T>
Status ValidateJSONShape(std::string_view data) {
  return json_detail::ValidateShape(data, json_detail::TypeOf<T>());
}

template <class T>
Result<T> JsonStrict(std::string_view data) {
  T value{};
  VL_TRY(json_detail::DecodeStrict(data, &value, json_detail::TypeOf<T>()));
  return value;
}

}  // namespace velloran
