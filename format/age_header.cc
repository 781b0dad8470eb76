// Strict reading and canonical writing of the age version 1 text header.
#include "format/age_header.h"

#include "base/format.h"
#include "format/age_errors.h"

namespace velloran {
namespace {

// Converts between stanzas and the text header of an age file, accepting one spelling only.
// ReadAgeHeader draws lines from a LineReader and passes each "-> " line to ParseStanza, which
// takes the body lines from the same reader. It stops after the MAC line, leaving the source at
// the first byte behind the header. The MAC is not verified here: the bytes it covers are returned
// in macInput for the caller to check. The encoders write the same layout that the reader accepts.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A full line of 64 columns carries 48 bytes.
constexpr size_t kBodyColumns = 64;

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // This includes '=', so padded base64 is refused.
  return -1;
}

Error Invalid(std::string_view detail) { return Errorf("%w: %s", AgeHeaderInvalid(), detail); }

// A printable ASCII character other than the space (the format's VCHAR).
bool IsArgumentChar(char c) { return c >= 0x21 && c <= 0x7e; }

// Reads the header one line at a time, one byte per read, so that nothing
// past the header is taken from the source.
class LineReader {
 public:
  explicit LineReader(Reader& src) : src_(src) {}

  // The next line without its line feed; the raw bytes are kept in seen().
  Result<std::string> Next() {
    std::string line;
    for (;;) {
      // The limit covers the whole header, not one line, and is tested before each read, so input
      // without a line feed cannot grow the buffers endlessly.
      if (seen_.size() >= kAgeMaxHeaderBytes) return Fail(Invalid("header too long"));
      uint8_t byte = 0;
      size_t n = VL_TRY(src_.Read(ByteSpan(&byte, 1)));
      if (n == 0) return Fail(Invalid("unexpected end of header"));
      seen_.push_back(static_cast<char>(byte));
      // Only the line feed is removed. A carriage return stays in the line, so a version line
      // ending in CRLF does not match.
      if (byte == '\n') return line;
      line.push_back(static_cast<char>(byte));
    }
  }

  const std::string& seen() const { return seen_; }

 private:
  Reader& src_;
  // Holds every byte read so far, line feeds included; ReadAgeHeader cuts the MAC input out of it.
  std::string seen_;
};

void AppendStanza(std::string& out, const AgeStanza& s) {
  out += "-> ";
  out += s.type;
  for (const std::string& arg : s.args) {
    out += ' ';
    out += arg;
  }
  out += '\n';
  std::string body = AgeBase64Encode(s.body);
  // Full lines of 64 columns, then always one shorter (possibly empty) line.
  size_t pos = 0;
  // A 32-byte body encodes to 43 columns and fits the short line alone. A 48-byte body fills 64
  // columns exactly and is followed by an empty line, without which the reader could not find its
  // end.
  for (; body.size() - pos >= kBodyColumns; pos += kBodyColumns) {
    out.append(body, pos, kBodyColumns);
    out += '\n';
  }
  out.append(body, pos);
  out += '\n';
}

Result<AgeStanza> ParseStanza(LineReader& lines, std::string_view first) {
  AgeStanza stanza;
  // Skips the "-> " that the caller has already matched.
  std::string_view rest = first.substr(3);
  std::vector<std::string> words;
  for (;;) {
    size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    // Catches doubled spaces, a trailing space and a line with nothing after the arrow.
    if (word.empty()) return Fail(Invalid("empty stanza argument"));
    for (char c : word) {
      if (!IsArgumentChar(c)) return Fail(Invalid("invalid character in stanza argument"));
    }
    words.emplace_back(word);
    if (space == std::string_view::npos) break;
    rest = rest.substr(space + 1);
  }
  // The loop ends only after storing a word, so front() exists.
  stanza.type = words.front();
  stanza.args.assign(words.begin() + 1, words.end());

  std::string body;
  for (;;) {
    std::string line = VL_TRY(lines.Next());
    if (line.size() > kBodyColumns) return Fail(Invalid("stanza body line longer than 64 columns"));
    body += line;
    // A line below 64 columns, even an empty one, ends the body.
    if (line.size() < kBodyColumns) break;
  }
  auto decoded = AgeBase64Decode(body);
  if (!decoded) return Fail(Invalid("stanza body is not canonical base64"));
  stanza.body = std::move(*decoded);
  return stanza;
}

}  // namespace

std::string AgeBase64Encode(ConstByteSpan data) {
  std::string out;
  // The unpadded length, rounded up: 16 bytes give (64 + 2) / 3 = 22 characters.
  out.reserve((data.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t left = data.size() - i;
  // One leftover byte becomes two characters and two become three, with the unused low bits zero
  // as the decoder demands.
  if (left == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (left == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::vector<uint8_t>> AgeBase64Decode(std::string_view text) {
  // A single character left after groups of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = Base64Value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Keeps only the bits not yet written. "QQ" gives 16 and 16, so acc is 1040: 1040 >> 4 is
      // the byte 65 and the remainder is 0. "QR" gives the same byte but leaves 1, and is refused.
      acc &= (1u << bits) - 1;
    }
  }
  // The bits left over from the final character must be zero, or another
  // text would decode to the same bytes.
  if (acc != 0) return std::nullopt;
  return out;
}

std::string EncodeAgeHeaderForMac(std::span<const AgeStanza> stanzas) {
  std::string out(kAgeVersionLine);
  out += '\n';
  for (const AgeStanza& s : stanzas) AppendStanza(out, s);
  // The MAC covers the three dashes but not the space after them.
  out += "---";
  return out;
}

std::string EncodeAgeHeader(std::span<const AgeStanza> stanzas,
                            const std::array<uint8_t, kAgeMacSize>& mac) {
  std::string out = EncodeAgeHeaderForMac(stanzas);
  out += ' ';
  out += AgeBase64Encode(mac);
  out += '\n';
  return out;
}

Result<AgeHeader> ReadAgeHeader(Reader& src) {
  LineReader lines(src);
  std::string version = VL_TRY(lines.Next());
  if (version != kAgeVersionLine) return Fail(Invalid("not an age version 1 file"));

  AgeHeader header;
  for (;;) {
    // Taken before the line is read, so that it marks where the MAC line begins.
    size_t lineStart = lines.seen().size();
    std::string line = VL_TRY(lines.Next());
    if (line.starts_with("-> ")) {
      header.stanzas.push_back(VL_TRY(ParseStanza(lines, line)));
      continue;
    }
    if (line.starts_with("---")) {
      if (!line.starts_with("--- ")) return Fail(Invalid("malformed MAC line"));
      auto mac = AgeBase64Decode(std::string_view(line).substr(4));
      if (!mac || mac->size() != kAgeMacSize) return Fail(Invalid("malformed MAC line"));
      std::copy(mac->begin(), mac->end(), header.mac.begin());
      // Cut from the raw bytes rather than encoded again, ending after the dashes just as
      // EncodeAgeHeaderForMac does.
      header.macInput = lines.seen().substr(0, lineStart + 3);
      return header;
    }
    return Fail(Invalid("unexpected line in header"));
  }
}

}  // namespace velloran
