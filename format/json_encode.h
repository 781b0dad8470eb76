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
// the strict reader would refuse the file afterwards.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "format/record.h"

namespace velloran {

// Appends `s` as a JSON string literal, quotes included.
Status AppendJSONString(std::string& out, std::string_view s);

// The length of what AppendJSONString appends for `s`, without writing it,
// and its refusal of text that is not UTF-8.
Result<size_t> JSONStringSize(std::string_view s);

namespace json_detail {
Result<std::string> Encode(const void* value, const TypeInfo& type, bool indented);
}

// The JSON text of `value` (a record or any supported member type), with no
// final line feed.
template <class T>
Result<std::string> EncodeJSON(const T& value, bool indented) {
  return json_detail::Encode(&value, json_detail::TypeOf<T>(), indented);
}

}  // namespace velloran
