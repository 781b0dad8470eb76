// The formatter behind Sprintf and Errorf, and Quote.
#include "base/format.h"

#include <cstdio>

#include "base/unicode.h"

namespace velloran {

std::string Quote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // The loop has no step of its own; each branch must advance i or it would never end.
  for (size_t i = 0; i < s.size();) {
    unicode::DecodedRune r = unicode::DecodeRune(s, i);
    if (!r.valid) {
      // A byte that does not decode is escaped alone and decoding resumes at the next byte, so a
      // stray 0xFF becomes \xff.
      uint8_t b = static_cast<uint8_t>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      i += 1;
      continue;
    }
    i += r.size;
    char32_t c = r.rune;
    // Tested before IsPrint, since both characters are printable and would otherwise go out
    // unescaped.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    if (unicode::IsPrint(c)) {
      unicode::AppendRune(out, c);
      continue;
    }
    switch (c) {
      // Here continue moves on to the next character of the string; only the default case reaches
      // the numeric escapes.
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    char buf[16];
    // The escape's width follows the value: 0x1B gives \x1b, larger ones four digits, and those
    // from 0x10000 eight. The longest is 10 characters, which fits buf.
    if (c < ' ' || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
    } else if (c < 0x10000) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
    }
    out += buf;
  }
  out += '"';
  return out;
}

namespace detail {
namespace {

// Width counts bytes, and longer text is returned uncut. Zeros go between sign and digits: "-5" at
// width 4 becomes "-005". Padding on the right is always spaces, as zeros there would change the
// number.
std::string Pad(std::string s, size_t width, bool left, char fill) {
  if (s.size() >= width) return s;
  std::string pad(width - s.size(), fill);
  if (left) return s + std::string(width - s.size(), ' ');
  if (fill == '0' && !s.empty() && (s[0] == '-' || s[0] == '+')) return s.substr(0, 1) + pad + s.substr(1);
  return pad + s;
}

std::string PlainText(const FormatArg::Value& v) {
  if (auto* s = std::get_if<std::string_view>(&v)) return std::string(*s);
  if (auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  if (auto* n = std::get_if<uint64_t>(&v)) return std::to_string(*n);
  if (auto* d = std::get_if<double>(&v)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", *d);
    return buf;
  }
  return std::get<const Error*>(v)->text();
}

}  // namespace

// Walks fmt once and takes arguments strictly in order. Mismatches do not fail the call; they show
// up as "%!" marks in the text. When `wrapped` is not null it collects the errors given to %w, in
// order.
std::string FormatImpl(std::string_view fmt, std::initializer_list<FormatArg> args,
                       std::vector<Error>* wrapped) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char ch = fmt[i];
    if (ch != '%') {
      out += ch;
      continue;
    }
    if (++i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    bool left = false, zero = false, plus = false;
    // Flags are read before the width, so in "%05d" the 0 is a flag and 5 the width.
    for (; i < fmt.size(); ++i) {
      if (fmt[i] == '-') left = true;
      else if (fmt[i] == '0') zero = true;
      else if (fmt[i] == '+') plus = true;
      else break;
    }
    size_t width = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') width = width * 10 + static_cast<size_t>(fmt[i++] - '0');
    int precision = -1;
    if (i < fmt.size() && fmt[i] == '.') {
      // A dot without digits means precision 0, whereas no dot leaves -1, "not given".
      precision = 0;
      ++i;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') precision = precision * 10 + (fmt[i++] - '0');
    }
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = fmt[i];
    // Handled before the argument check because "%%" uses up no argument.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg::Value& v = (next++)->value();
    std::string piece;
    char buf[128];
    switch (verb) {
      case 'd':
        if (auto* n = std::get_if<int64_t>(&v)) {
          std::snprintf(buf, sizeof buf, plus ? "%+lld" : "%lld", static_cast<long long>(*n));
          piece = buf;
        } else if (auto* u = std::get_if<uint64_t>(&v)) {
          // The plus is written literally, as printf's + flag applies to signed conversions only.
          std::snprintf(buf, sizeof buf, plus ? "+%llu" : "%llu", static_cast<unsigned long long>(*u));
          piece = buf;
        } else {
          piece = "%!d(" + PlainText(v) + ")";
        }
        break;
      case 'x':
        if (auto* n = std::get_if<int64_t>(&v)) {
          // Negative numbers show their two's complement bits: -1 gives sixteen f digits.
          std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(*n));
          piece = buf;
        } else if (auto* u = std::get_if<uint64_t>(&v)) {
          std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(*u));
          piece = buf;
        } else {
          static const char kHex[] = "0123456789abcdef";
          // Other values are turned into text and dumped byte by byte: "hi" gives 6869.
          for (unsigned char c : PlainText(v)) {
            piece += kHex[c >> 4];
            piece += kHex[c & 15];
          }
        }
        break;
      case 'f': {
        double d = 0;
        if (auto* p = std::get_if<double>(&v)) d = *p;
        else if (auto* n = std::get_if<int64_t>(&v)) d = static_cast<double>(*n);
        else if (auto* u = std::get_if<uint64_t>(&v)) d = static_cast<double>(*u);
        std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 6 : precision, d);
        piece = buf;
        break;
      }
      case 'q':
        piece = Quote(PlainText(v));
        break;
      case 'w':
        if (auto* e = std::get_if<const Error*>(&v)) {
          piece = (*e)->text();
          // The copy shares the node, so IsError() can still find the original through the
          // finished error.
          if (wrapped) wrapped->push_back(**e);
        } else {
          piece = "%!w(" + PlainText(v) + ")";
        }
        break;
      case 's':
      case 'v':
        piece = PlainText(v);
        // Cuts by bytes, and for %s only; %v ignores the precision.
        if (precision >= 0 && verb == 's' && piece.size() > static_cast<size_t>(precision)) piece.resize(precision);
        break;
      default:
        piece = std::string("%!") + verb + "(" + PlainText(v) + ")";
    }
    // The 0 flag counts for number verbs only, so "%05s" pads with spaces.
    bool numeric = verb == 'd' || verb == 'f' || verb == 'x';
    out += Pad(std::move(piece), width, left, zero && numeric && !left ? '0' : ' ');
  }
  // Unused arguments are listed at the end: "ok" with 7 gives "ok%!(EXTRA 7)".
  if (next != args.end()) {
    out += "%!(EXTRA";
    for (; next != args.end(); ++next) out += " " + PlainText(next->value());
    out += ")";
  }
  return out;
}

}  // namespace detail
}  // namespace velloran
