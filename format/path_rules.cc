// Validation of archive paths, Windows device names and the case-folding
// comparison key.
#include "format/path_rules.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "base/format.h"
#include "base/unicode.h"
#include "format/path_clean.h"

namespace velloran {
namespace {

// Decides whether a path may be stored in an archive, whether a name means a Windows device, and
// under which key two names count as equal. ValidatePath first tests the path as a whole and then
// its components from left to right; the first rule broken is turned by Refuse into an error with
// a readable reason and a typed detail. PathKey serves the reserved folder test here and the
// look-ups of PathRegistry. The device test also stands behind WindowsDeviceComponent, which takes
// whole Windows paths instead of archive paths.
std::string_view ReasonText(PathProblem problem) {
  switch (problem) {
    case PathProblem::kNotClean:
      return "cesta musí byť relatívna a bez prázdnych častí, . alebo ..";
    case PathProblem::kTooLong:
      return "relatívna cesta presahuje 3000 bajtov";
    case PathProblem::kUnsafeComponent:
      return "nebezpečná časť cesty";
    case PathProblem::kReservedFolder:
      return "priečinok .velloran je rezervovaný pre formát";
    case PathProblem::kComponentTooLong:
      return "časť názvu presahuje 255 bajtov alebo znakov UTF-16";
    case PathProblem::kTrailingDotOrSpace:
      return "Windows nepodporuje bodku alebo medzeru na konci názvu";
    case PathProblem::kWindowsCharacter:
      return "názov obsahuje znak nepodporovaný vo Windows";
    case PathProblem::kDeviceName:
      return "rezervovaný názov zariadenia Windows";
  }
  // The switch has no default, so a new PathProblem without its own case ends here and gives an
  // error with an empty reason.
  return "";
}

// Both the text and the detail carry the whole path, even when a single component broke the rule.
Status Refuse(std::string_view path, PathProblem problem) {
  std::string text = Sprintf("Nepodporovaný názov %q: %s", path, ReasonText(problem));
  return Fail(Error(std::move(text), std::make_shared<const UnsupportedNameError>(std::string(path), problem)));
}

// Invalid bytes are passed over here; ValidatePath has refused them before it calls this.
bool HasWindowsForbidden(std::string_view component) {
  for (size_t i = 0; i < component.size();) {
    unicode::DecodedRune r = unicode::DecodeRune(component, i);
    if (r.valid && WindowsForbidden(r.rune)) return true;
    i += r.size;
  }
  return false;
}

std::u32string Decode(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    unicode::DecodedRune r = unicode::DecodeRune(text, i);
    out += r.rune;
    i += r.size;
  }
  return out;
}

}  // namespace

// The control ranges are 0x00 to 0x1F and 0x7F to 0x9F, so DEL is refused and the no-break space
// U+00A0 is not. The slash is absent because callers pass text already split at it.
bool WindowsForbidden(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'\\': case U':': case U'<': case U'>': case U'"': case U'|': case U'?': case U'*':
      return true;
    default:
      return false;
  }
}

Status ValidatePath(std::string_view path, bool allowReserved) {
  // The order matters: front() needs a path that is not empty. "." and "/a" equal their own clean
  // forms, so the comparison with CleanPath alone would let them through.
  if (!unicode::ValidUtf8(path) || path.empty() || path == "." || path.front() == '/' ||
      CleanPath(path) != path) {
    return Refuse(path, PathProblem::kNotClean);
  }
  if (path.size() > kMaxPathBytes) return Refuse(path, PathProblem::kTooLong);

  // The key is computed on the first call and then shared by all later ones.
  static const std::string reservedKey = PathKey(kReservedFolder);
  bool first = true;
  // The last component sets start to size + 1, which ends the loop; the condition uses <= so that
  // an empty component at the end would still be seen.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    start = end + 1;

    // A leading ".." survives cleaning, so "../a" passes the first test and is refused here.
    if (component.empty() || component == "." || component == "..") {
      return Refuse(path, PathProblem::kUnsafeComponent);
    }
    // Keys are compared, so ".VELLORAN" is refused as well. Only the first component counts:
    // "a/.velloran" passes this test.
    if (first && !allowReserved && PathKey(component) == reservedKey) {
      return Refuse(path, PathProblem::kReservedFolder);
    }
    first = false;
    if (component.size() > kMaxComponentBytes || unicode::Utf16Length(component) > kMaxComponentBytes) {
      return Refuse(path, PathProblem::kComponentTooLong);
    }
    // back() relies on the empty component having been refused above.
    if (component.back() == '.' || component.back() == ' ') {
      return Refuse(path, PathProblem::kTrailingDotOrSpace);
    }
    if (HasWindowsForbidden(component)) return Refuse(path, PathProblem::kWindowsCharacter);
    if (ReservedComponent(component)) return Refuse(path, PathProblem::kDeviceName);
  }
  return Ok();
}

// Cuts the name at its first dot, drops spaces from the end and compares the rest without regard
// to case: "nul .log" becomes "NUL" and matches. The ASCII branch and the decoding branch keep
// separate device lists, so a new device must be added to both, and the length limits must still
// admit it.
bool ReservedComponent(std::string_view name) {
  // Every device name is three to seven characters long before the first
  // dot and any trailing spaces. An ASCII name is decided without decoding;
  // only ASCII upper-cases to ASCII, so others go the long way.
  std::string_view head = name.substr(0, name.find('.'));
  while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
  // Bytes that begin a character never outnumber the characters, and
  // characters never outnumber the bytes: a head of fewer than three bytes
  // or more than seven such bytes cannot be a device name.
  const auto leads = std::count_if(head.begin(), head.end(),
                                   [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  // "lpt¹" has five bytes but four leading ones, so it passes and is decided by the decoding
  // branch below.
  if (head.size() < 3 || leads > 7) return false;
  if (std::all_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (head.size() > 7) return false;
    std::string upper(head);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    static constexpr std::array<std::string_view, 6> kAsciiDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view device : kAsciiDevices) {
      if (upper == device) return true;
    }
    // Exactly one digit from 1 to 9 may follow: COM1 is a device, COM0 and COM10 are not.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
  }
  std::u32string base = Decode(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == U' ') base.pop_back();
  for (char32_t& c : base) c = unicode::SimpleUpper(c);

  static constexpr std::array<std::u32string_view, 6> kDevices = {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"};
  for (std::u32string_view device : kDevices) {
    if (base == device) return true;
  }
  if (base.starts_with(U"COM") || base.starts_with(U"LPT")) {
    // The superscript digits one, two and three count like plain digits. The size is tested before
    // the fourth character is read.
    return base.size() == 4 && std::u32string_view(U"123456789\u00B9\u00B2\u00B3").find(base[3]) != std::u32string_view::npos;
  }
  return false;
}

// Splits at both kinds of slash and tests each component up to its first colon, but returns it
// uncut: "C:\dir\con:x" gives "con:x".
std::string WindowsDeviceComponent(std::string_view path) {
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  // Without this step "C:con" would be cut at the drive's colon, leaving "C" to be tested, and the
  // device would be missed.
  if (drive) path.remove_prefix(2);
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (ReservedComponent(component.substr(0, component.find(':')))) return std::string(component);
    start = end + 1;
  }
  return {};
}

namespace {

// The key of every ASCII character, encoded, computed once: most names are
// ASCII, and their keys are then made without decoding anything.
struct AsciiKeys {
  std::array<std::string, 128> keys;
  AsciiKeys() {
    for (char32_t c = 0; c < 128; ++c) unicode::AppendRune(keys[c], unicode::FoldKey(c));
  }
};

const AsciiKeys& AsciiKeyTable() {
  // Built on the first call; initialization of a local static is done once even when several
  // threads arrive together.
  static const AsciiKeys table;
  return table;
}

}  // namespace

// Writes one key character for each character read, which keeps the components of path and key in
// step; PathRegistry cuts both at their slashes and depends on it. ASCII bytes take their key from
// the table, the others are decoded and folded.
std::string PathKey(std::string_view text) {
  const AsciiKeys& ascii = AsciiKeyTable();
  std::string key;
  key.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      key.append(ascii.keys[b]);
      ++i;
      continue;
    }
    unicode::DecodedRune r = unicode::DecodeRune(text, i);
    // All invalid input maps to the same replacement character, so names that differ only there
    // can share a key.
    unicode::AppendRune(key, r.valid ? unicode::FoldKey(r.rune) : unicode::kReplacement);
    i += r.size;
  }
  return key;
}

}  // namespace velloran
