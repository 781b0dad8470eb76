// The JSON encoder of metadata records: fields in declared order, the
// compact form (the inner package manifest and whatever is hashed) and the
// indented form (two spaces per level, no prefix) of every other file.
//
// Written by hand rather than with the JSON library because the library
// neither writes the escapes \u003c, \u003e, \u0026, \u2028 and \u2029 that
// keep every file byte-identical for the same record, nor knows the rule
// that leaves out fields holding their empty value.
//
// Strings are escaped as JSON requires (quote, backslash, control
// characters) plus those five escapes; other non-ASCII text stays UTF-8.
// A string that is not valid UTF-8 is refused instead of being altered, as
// the strict reader would refuse the file afterwards; text that is only
// displayed (EncodeDisplayJSON) shows such bytes as U+FFFD instead.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "format/record.h"

namespace velloran {

// What the encoder does with a string that is not valid UTF-8.
enum class InvalidUtf8 { kRefuse, kReplace };

// Appends `s` as a JSON string literal, quotes included; with kReplace an
// invalid byte becomes U+FFFD.
Status AppendJSONString(std::string& out, std::string_view s, InvalidUtf8 invalid = InvalidUtf8::kRefuse);

// The length of what AppendJSONString appends for `s`, without writing it,
// and its refusal of text that is not UTF-8.
Result<size_t> JSONStringSize(std::string_view s);

namespace json_detail {
Result<std::string> Encode(const void* value, const TypeInfo& type, bool indented,
                           InvalidUtf8 invalid = InvalidUtf8::kRefuse);
}

// The JSON text of `value` (a record or any supported member type), with no
// final line feed.
template <class T>
Result<std::string> EncodeJSON(const T& value, bool indented) {
  return json_detail::Encode(&value, json_detail::TypeOf<T>(), indented);
}

// The compact JSON text of a record that is only displayed, never stored or
// read back: bytes that are not valid UTF-8 (possible in file names) are
// shown as U+FFFD rather than refused.
template <class T>
std::string EncodeDisplayJSON(const T& value) {
  return json_detail::Encode(&value, json_detail::TypeOf<T>(), false, InvalidUtf8::kReplace).value();
}

}  // namespace velloran
