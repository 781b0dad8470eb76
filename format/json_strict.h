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

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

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

// What a consumer of a list decoded as it is parsed does with one element:
// keep it in the list, forget it, or refuse the document.
enum class ListElement { kKeep, kDrop, kRefuse };

namespace json_detail {
Status ValidateShape(std::string_view data, const TypeInfo& type);
Status DecodeStrict(std::string_view data, void* out, const TypeInfo& type);
Status DecodeStrictStreaming(std::string_view data, void* out, const TypeInfo& type, std::string_view listKey,
                             void* list, const TypeInfo& listType, size_t expected,
                             const std::function<ListElement(void*)>& each);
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

// JsonStrict<T>, but every element of the list `member` (the field `key` of
// the top-level record) is decoded as soon as the parser has read it and
// its parsed form dropped, so that a list of a million records is never
// held parsed and decoded at once. The same documents are accepted with
// the same values: a document this way refuses is read again by
// JsonStrict<T>, whose verdict and error stand. `expected` elements are
// reserved in the list (only the room used is ever touched).
template <class T, class E>
Result<T> JsonStrictStreamingList(std::string_view data, std::string_view key, std::vector<E> T::*member,
                                  size_t expected) {
  T value{};
  std::vector<E> list;
  if (json_detail::DecodeStrictStreaming(data, &value, json_detail::TypeOf<T>(), key, &list,
                                         json_detail::TypeOf<std::vector<E>>(), expected, {})) {
    value.*member = std::move(list);
    return value;
  }
  return JsonStrict<T>(data);
}

// The same decoding with every element of the list handed to `each` (a
// callable taking E&) as soon as it is decoded, which keeps it in the list,
// drops it or refuses the whole document. Empty when the document breaks a
// rule or `each` refuses an element: then the caller reads it the plain
// way, which decides with the plain errors.
template <class T, class E, class Each>
std::optional<T> TryJsonStrictEachListElement(std::string_view data, std::string_view key,
                                              std::vector<E> T::*member, size_t expected, Each&& each) {
  T value{};
  std::vector<E> list;
  const std::function<ListElement(void*)> visit = [&](void* element) {
    return each(*static_cast<E*>(element));
  };
  if (!json_detail::DecodeStrictStreaming(data, &value, json_detail::TypeOf<T>(), key, &list,
                                          json_detail::TypeOf<std::vector<E>>(), expected, visit)) {
    return std::nullopt;
  }
  value.*member = std::move(list);
  return value;
}

}  // namespace velloran
