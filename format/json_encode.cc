// The JSON encoder of metadata records (see json_encode.h for why it is
// written by hand).
#include "format/json_encode.h"

#include "base/unicode.h"

namespace velloran {

namespace {

// An ASCII byte that stands for itself inside a JSON string literal.
bool PlainJSONByte(unsigned char c) {
  // Bytes from 0x80 up fail here so that both callers decode them, which checks the UTF-8 and
  // finds U+2028 and U+2029. 0x7f passes and is written raw. AppendJSONString and JSONStringSize
  // share this test, so a byte added here changes text and length together.
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

// On a refusal `out` keeps the opening quote and the text appended so far; a caller that goes on
// using `out` must cut it back itself.
Status AppendJSONString(std::string& out, std::string_view s, InvalidUtf8 invalid) {
  static const char kHex[] = "0123456789abcdef";
  // Room for the quotes and an unescaped copy. Escapes grow the string past this, as '<' turns one
  // byte into six.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // Runs of plain bytes, the whole of most names, are copied at once.
    size_t plain = i;
    while (plain < s.size() && PlainJSONByte(static_cast<unsigned char>(s[plain]))) ++plain;
    if (plain > i) {
      out.append(s, i, plain - i);
      i = plain;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    unicode::DecodedRune r = unicode::DecodeRune(s, i);
    if (!r.valid) {
      if (invalid == InvalidUtf8::kRefuse) return Fail("Metadáta nie sú platné UTF-8");
      unicode::AppendRune(out, unicode::kReplacement);
    } else if (r.rune == 0x2028) {
      out += "\\u2028";
    } else if (r.rune == 0x2029) {
      out += "\\u2029";
    } else {
      // Valid text is copied from the input bytes, not encoded again from the rune, so it stays as
      // it came.
      out.append(s.substr(i, r.size));
    }
    // A replaced sequence also moves on by r.size, so one U+FFFD stands for that many input bytes.
    i += r.size;
  }
  out += '"';
  return Ok();
}

// This must follow AppendJSONString branch by branch, as a new escape there changes the length
// here. For <a>&b the sum is 2 + 6 + 1 + 6 + 6 + 1 = 22. There is no replacing mode: invalid UTF-8
// fails.
Result<size_t> JSONStringSize(std::string_view s) {
  size_t size = 2;  // the quotes
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (PlainJSONByte(c)) {
      ++size;
      ++i;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': case '\\': case '\n': case '\r': case '\t': size += 2; break;
        default: size += c < 0x20 || c == '<' || c == '>' || c == '&' ? 6 : 1;
      }
      ++i;
      continue;
    }
    unicode::DecodedRune r = unicode::DecodeRune(s, i);
    if (!r.valid) return Fail("Metadáta nie sú platné UTF-8");
    // U+2028 and U+2029 take three bytes in UTF-8 but six as escapes.
    size += r.rune == 0x2028 || r.rune == 0x2029 ? 6 : r.size;
    i += r.size;
  }
  return size;
}

namespace json_detail {
namespace {

bool IsEmpty(const void* value, const TypeInfo& type) {
  switch (type.kind) {
    case Kind::kString: return static_cast<const std::string*>(value)->empty();
    case Kind::kBool: return !*static_cast<const bool*>(value);
    case Kind::kSigned: return type.loadSigned(value) == 0;
    case Kind::kUnsigned: return type.loadUnsigned(value) == 0;
    case Kind::kList:
    // An optional counts as empty when it holds nothing; one that holds an empty list has size 1
    // and is written.
    case Kind::kOptional: return type.size(value) == 0;
    case Kind::kStringMap: return static_cast<const std::map<std::string, std::string>*>(value)->empty();
    // A record is written even when all its members are empty, whatever its omitEmpty flag says.
    case Kind::kRecord: return false;
  }
  return false;
}

class Encoder {
 public:
  Encoder(bool indented, InvalidUtf8 invalid) : indented_(indented), invalid_(invalid) {}

  // Walks the value recursively, guided by its TypeInfo, and appends to out_. `level` is the
  // indentation of the line on which the value's closing bracket stands; its members go one level
  // deeper. A refusal stops the walk and leaves out_ half written.
  Status Value(const void* value, const TypeInfo& type, int level) {
    switch (type.kind) {
      case Kind::kString:
        return AppendJSONString(out_, *static_cast<const std::string*>(value), invalid_);
      case Kind::kBool:
        out_ += *static_cast<const bool*>(value) ? "true" : "false";
        return Ok();
      case Kind::kSigned:
        out_ += std::to_string(type.loadSigned(value));
        return Ok();
      case Kind::kUnsigned:
        out_ += std::to_string(type.loadUnsigned(value));
        return Ok();
      case Kind::kOptional:
        if (type.size(value) == 0) {
          out_ += "null";
          return Ok();
        }
        // The held value takes the optional's place and adds no nesting, so the level stays the
        // same.
        return Value(type.at(value, 0), type.element(), level);
      case Kind::kList: {
        size_t n = type.size(value);
        if (n == 0) {
          out_ += "[]";
          return Ok();
        }
        const TypeInfo& element = type.element();
        out_ += '[';
        for (size_t i = 0; i < n; ++i) {
          if (i) out_ += ',';
          Break(level + 1);
          VL_TRY(Value(type.at(value, i), element, level + 1));
        }
        Break(level);
        out_ += ']';
        return Ok();
      }
      case Kind::kStringMap: {
        const auto& map = *static_cast<const std::map<std::string, std::string>*>(value);
        if (map.empty()) {
          out_ += "{}";
          return Ok();
        }
        out_ += '{';
        bool first = true;
        // std::map iterates in key order, so equal maps give equal bytes whatever the order of
        // insertion.
        for (const auto& [key, text] : map) {
          if (!first) out_ += ',';
          first = false;
          Break(level + 1);
          VL_TRY(Key(key));
          VL_TRY(AppendJSONString(out_, text, invalid_));
        }
        Break(level);
        out_ += '}';
        return Ok();
      }
      case Kind::kRecord: {
        out_ += '{';
        bool first = true;
        for (const FieldInfo& field : type.fields) {
          const void* member = field.constMember(value);
          const TypeInfo& fieldType = field.type();
          // The test comes before the comma and the key, so an omitted field leaves no trace in
          // the output.
          if (field.omitEmpty && IsEmpty(member, fieldType)) continue;
          if (!first) out_ += ',';
          first = false;
          Break(level + 1);
          VL_TRY(Key(field.key));
          VL_TRY(Value(member, fieldType, level + 1));
        }
        // When every field was omitted there is no line to close, and the record becomes {} in
        // both forms.
        if (!first) Break(level);
        out_ += '}';
        return Ok();
      }
    }
    return Ok();
  }

  // Moves the text out, so it is called once, after Value has succeeded.
  std::string Take() { return std::move(out_); }

 private:
  void Break(int level) {
    if (!indented_) return;
    out_ += '\n';
    // Two spaces per level: a member at level 2 starts after four.
    out_.append(static_cast<size_t>(level) * 2, ' ');
  }

  Status Key(std::string_view key) {
    VL_TRY(AppendJSONString(out_, key, invalid_));
    out_ += indented_ ? ": " : ":";
    return Ok();
  }

  bool indented_;
  InvalidUtf8 invalid_;
  std::string out_;
};

}  // namespace

Result<std::string> Encode(const void* value, const TypeInfo& type, bool indented, InvalidUtf8 invalid) {
  // Each call has its own encoder, so the partial text of a refused value is dropped with it.
  Encoder encoder(indented, invalid);
  VL_TRY(encoder.Value(value, type, 0));
  return encoder.Take();
}

}  // namespace json_detail
}  // namespace velloran
