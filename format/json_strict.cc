// The strict reader of metadata records: the token pass over the first
// value (nlohmann's SAX interface), the structural pass and the decoding
// into the declared members (over nlohmann's document tree).
#include "format/json_strict.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "base/unicode.h"

namespace velloran {

using nlohmann::json;

namespace {

constexpr int kMaxDepth = 16;

// Depth and duplicate keys. The top-level value is at depth 0; members and
// elements of a value at depth d are at depth d + 1. A value at a depth
// beyond the limit is refused before it is read: when the token after an
// opening bracket, or after a key, is broken while the value there would be
// too deep, the depth is what is reported.
class UniqueSax {
 public:
  bool null() { return Value(); }
  bool boolean(bool) { return Value(); }
  bool number_integer(json::number_integer_t) { return Value(); }
  bool number_unsigned(json::number_unsigned_t) { return Value(); }
  bool number_float(json::number_float_t, const json::string_t&) { return Value(); }
  bool string(json::string_t&) { return Value(); }
  bool binary(json::binary_t&) { return Refuse(Error("neplatný JSON")); }

  bool start_object(std::size_t) {
    if (!Value()) return false;
    ++open_;
    keys_.emplace_back();
    last_ = Last::kOpenObject;
    return true;
  }
  bool key(json::string_t& k) {
    if (!keys_.back().insert(k).second) return Refuse(Error("duplicitný kľúč JSON"));
    last_ = Last::kKey;
    return true;
  }
  bool end_object() {
    --open_;
    keys_.pop_back();
    last_ = Last::kValue;
    return true;
  }
  bool start_array(std::size_t) {
    if (!Value()) return false;
    ++open_;
    last_ = Last::kOpenArray;
    return true;
  }
  bool end_array() {
    --open_;
    last_ = Last::kValue;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    bool valueDue = last_ == Last::kOpenArray || last_ == Last::kKey;
    if (valueDue && open_ > kMaxDepth) return Refuse(Error("príliš vnorený JSON"));
    return Refuse(Error(ex.what()));
  }

  std::optional<Error> error;

 private:
  enum class Last { kNone, kValue, kOpenArray, kOpenObject, kKey };

  bool Value() {
    if (open_ > kMaxDepth) return Refuse(Error("príliš vnorený JSON"));
    last_ = Last::kValue;
    return true;
  }
  bool Refuse(Error e) {
    if (!error) error = std::move(e);
    return false;
  }

  int open_ = 0;
  Last last_ = Last::kNone;
  std::vector<std::unordered_set<std::string>> keys_;
};

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsJSONSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsJSONSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

size_t FirstValueEnd(std::string_view d) {
  size_t n = d.size();
  size_t i = 0;
  while (i < n && IsJSONSpace(d[i])) ++i;
  if (i >= n) return n;
  char c = d[i];
  if (c == '{' || c == '[') {
    int depth = 0;
    bool inString = false;
    for (; i < n; ++i) {
      char ch = d[i];
      if (inString) {
        if (ch == '\\') ++i;
        else if (ch == '"') inString = false;
        continue;
      }
      if (ch == '"') inString = true;
      else if (ch == '{' || ch == '[') ++depth;
      else if ((ch == '}' || ch == ']') && --depth == 0) return i + 1;
    }
    return n;
  }
  if (c == '"') {
    for (++i; i < n; ++i) {
      if (d[i] == '\\') ++i;
      else if (d[i] == '"') return i + 1;
    }
    return n;
  }
  if (c == 't' || c == 'n') return std::min(n, i + 4);
  if (c == 'f') return std::min(n, i + 5);
  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  if (i < n && d[i] == '-') ++i;
  if (i < n && d[i] == '0') {
    ++i;
  } else {
    while (i < n && IsDigit(d[i])) ++i;
  }
  if (i + 1 < n && d[i] == '.' && IsDigit(d[i + 1])) {
    i += 2;
    while (i < n && IsDigit(d[i])) ++i;
  }
  if (i < n && (d[i] == 'e' || d[i] == 'E')) {
    size_t j = i + 1;
    if (j < n && (d[j] == '+' || d[j] == '-')) ++j;
    if (j < n && IsDigit(d[j])) {
      i = j;
      while (i < n && IsDigit(d[i])) ++i;
    }
  }
  return i;
}

Status UniqueJSON(std::string_view data) {
  // The library skips a byte-order mark before the first value; for a strict
  // reader it is a character where a value must begin.
  if (data.starts_with("\xEF\xBB\xBF")) return Fail("neplatný JSON");
  UniqueSax sax;
  bool ok = false;
  try {
    ok = json::sax_parse(data.data(), data.data() + data.size(), &sax, json::input_format_t::json, false);
  } catch (const json::exception& e) {
    return Fail(e.what());
  }
  if (sax.error) return Fail(*sax.error);
  if (!ok) return Fail("neplatný JSON");
  return Ok();
}

namespace json_detail {
namespace {

// A record or list (possibly optional) is parsed as a JSON structure by the
// structural pass; other types get only the null test there.
bool Structured(const TypeInfo& type) {
  if (type.kind == Kind::kOptional) return Structured(type.element());
  return type.kind == Kind::kRecord || type.kind == Kind::kList;
}

Error KindError(const json& j, std::string_view key, const TypeInfo& type) {
  if (key.empty()) return Errorf("json: cannot unmarshal %s into value of type %s", j.type_name(), type.name);
  return Errorf("json: cannot unmarshal %s into field %q of type %s", j.type_name(), key, type.name);
}

Error NumberError(const json& j, std::string_view key, const TypeInfo& type) {
  if (key.empty()) return Errorf("json: cannot unmarshal number %s into value of type %s", j.dump(), type.name);
  return Errorf("json: cannot unmarshal number %s into field %q of type %s", j.dump(), key, type.name);
}

const FieldInfo* FindField(const TypeInfo& type, std::string_view key) {
  for (const FieldInfo& f : type.fields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

Status Shape(const json& j, const TypeInfo& type, std::string_view key) {
  if (j.is_null()) return Fail("Metadáta obsahujú null");
  switch (type.kind) {
    case Kind::kOptional:
      return Shape(j, type.element(), key);
    case Kind::kList: {
      if (!j.is_array()) return Fail(KindError(j, key, type));
      const TypeInfo& element = type.element();
      for (const json& e : j) VL_TRY(Shape(e, element, key));
      return Ok();
    }
    case Kind::kRecord: {
      if (!j.is_object()) return Fail(KindError(j, key, type));
      for (const FieldInfo& f : type.fields) {
        auto it = j.find(f.key);
        if (it == j.end()) {
          if (!f.omitEmpty) return Fail(Errorf("Chýbajúce pole metadát %q", f.key));
          continue;
        }
        VL_TRY(Shape(*it, f.type(), f.key));
      }
      for (const auto& [k, v] : j.items()) {
        if (!FindField(type, k)) return Fail(Errorf("Neznáme pole metadát %q", k));
      }
      return Ok();
    }
    default:
      return Ok();
  }
}

// Decodes the parsed document `j` into `out`, taking it apart on the way:
// strings are moved out of it and every element of a list is released once
// decoded, so that a manifest of a million entries is never held twice,
// once parsed and once decoded.
Status Decode(json& j, void* out, const TypeInfo& type, std::string_view key) {
  switch (type.kind) {
    case Kind::kString:
      if (!j.is_string()) return Fail(KindError(j, key, type));
      *static_cast<std::string*>(out) = std::move(j.get_ref<std::string&>());
      return Ok();
    case Kind::kBool:
      if (!j.is_boolean()) return Fail(KindError(j, key, type));
      *static_cast<bool*>(out) = j.get<bool>();
      return Ok();
    case Kind::kSigned:
      if (j.is_number_unsigned()) {
        uint64_t v = j.get<uint64_t>();
        if (v > static_cast<uint64_t>(type.maxSigned)) return Fail(NumberError(j, key, type));
        type.storeSigned(out, static_cast<int64_t>(v));
        return Ok();
      }
      if (j.is_number_integer()) {
        int64_t v = j.get<int64_t>();
        if (v < type.minSigned || v > type.maxSigned) return Fail(NumberError(j, key, type));
        type.storeSigned(out, v);
        return Ok();
      }
      if (j.is_number()) return Fail(NumberError(j, key, type));
      return Fail(KindError(j, key, type));
    case Kind::kUnsigned:
      if (j.is_number_unsigned()) {
        uint64_t v = j.get<uint64_t>();
        if (v > type.maxUnsigned) return Fail(NumberError(j, key, type));
        type.storeUnsigned(out, v);
        return Ok();
      }
      if (j.is_number()) return Fail(NumberError(j, key, type));
      return Fail(KindError(j, key, type));
    case Kind::kOptional:
      if (j.is_null()) return Fail("Metadáta obsahujú null");
      return Decode(j, type.append(out), type.element(), key);
    case Kind::kList: {
      if (!j.is_array()) return Fail(KindError(j, key, type));
      const TypeInfo& element = type.element();
      if (type.reserve) type.reserve(out, j.size());
      for (json& e : j) {
        VL_TRY(Decode(e, type.append(out), element, key));
        e = nullptr;
      }
      return Ok();
    }
    case Kind::kStringMap: {
      if (!j.is_object()) return Fail(KindError(j, key, type));
      auto& map = *static_cast<std::map<std::string, std::string>*>(out);
      static const TypeInfo& text = TypeOf<std::string>();
      for (const auto& [k, v] : j.items()) {
        if (!v.is_string()) return Fail(KindError(v, key, text));
        map[k] = v.get_ref<const std::string&>();
      }
      return Ok();
    }
    case Kind::kRecord: {
      if (!j.is_object()) return Fail(KindError(j, key, type));
      for (auto it = j.begin(); it != j.end(); ++it) {
        const FieldInfo* f = FindField(type, it.key());
        if (!f) return Fail(Errorf("Neznáme pole metadát %q", it.key()));
        VL_TRY(Decode(it.value(), f->member(out), f->type(), f->key));
      }
      return Ok();
    }
  }
  return Ok();
}

Result<json> Parse(std::string_view data) {
  try {
    return json::parse(data.data(), data.data() + data.size());
  } catch (const json::exception& e) {
    return Fail(e.what());
  }
}

// The structural pass; for structured types it also yields the parsed
// document so that decoding does not parse it again.
Status ShapeInto(std::string_view data, const TypeInfo& type, std::optional<json>& document) {
  if (TrimSpace(data) == "null") return Fail("Metadáta obsahujú null");
  if (!Structured(type)) return Ok();
  json j = VL_TRY(Parse(data));
  VL_TRY(Shape(j, type, ""));
  document = std::move(j);
  return Ok();
}

}  // namespace

Status ValidateShape(std::string_view data, const TypeInfo& type) {
  std::optional<json> document;
  return ShapeInto(data, type, document);
}

Status DecodeStrict(std::string_view data, void* out, const TypeInfo& type) {
  if (!unicode::ValidUtf8(data)) return Fail("Metadáta nie sú platné UTF-8");
  VL_TRY(UniqueJSON(data));
  std::optional<json> document;
  VL_TRY(ShapeInto(data, type, document));
  size_t end = FirstValueEnd(data);
  if (!document) document = VL_TRY(Parse(data.substr(0, end)));
  VL_TRY(Decode(*document, out, type, ""));
  if (!TrimSpace(data.substr(end)).empty()) return Fail("Nadbytočné údaje za JSON");
  return Ok();
}

Status DecodeStrictStreaming(std::string_view data, void* out, const TypeInfo& type, std::string_view listKey,
                             void* list, const TypeInfo& listType, size_t expected,
                             const std::function<ListElement(void*)>& each) {
  if (!unicode::ValidUtf8(data)) return Fail("Metadáta nie sú platné UTF-8");
  VL_TRY(UniqueJSON(data));
  if (TrimSpace(data) == "null") return Fail("Metadáta obsahujú null");
  if (listType.reserve) listType.reserve(list, expected);
  const TypeInfo& element = listType.element();
  // The parser reports the top-level keys at depth 1, the list's own
  // brackets at depth 1 and the end of each of its objects at depth 2.
  std::string topKey;
  bool inList = false;
  bool failed = false;
  const json::parser_callback_t take = [&](int depth, json::parse_event_t event, json& parsed) -> bool {
    switch (event) {
      case json::parse_event_t::key:
        if (depth == 1) topKey = parsed.get<std::string>();
        return true;
      case json::parse_event_t::array_start:
        if (depth == 1) inList = topKey == listKey;
        return true;
      case json::parse_event_t::array_end:
        if (depth == 1) inList = false;
        return true;
      case json::parse_event_t::object_end: {
        if (depth != 2 || !inList || failed) return true;
        if (!Shape(parsed, element, listKey)) {
          failed = true;
          return true;
        }
        void* decoded = listType.append(list);
        if (!Decode(parsed, decoded, element, listKey)) {
          failed = true;
          return true;
        }
        if (each) {
          const ListElement verdict = each(decoded);
          if (verdict == ListElement::kRefuse) {
            failed = true;
            return true;
          }
          if (verdict == ListElement::kDrop) listType.removeLast(list);
        }
        return false;  // decoded: the parsed element is dropped
      }
      default:
        return true;
    }
  };
  json document = json::parse(data.data(), data.data() + data.size(), take, false);
  if (document.is_discarded() || failed) return Fail("Metadáta nemožno čítať po častiach");
  VL_TRY(Shape(document, type, ""));
  VL_TRY(Decode(document, out, type, ""));
  if (!TrimSpace(data.substr(FirstValueEnd(data))).empty()) return Fail("Nadbytočné údaje za JSON");
  return Ok();
}

}  // namespace json_detail
}  // namespace velloran
