// UTF-8 and UTF-16 conversions and Windows path forms.
#include "base/windows/wide.h"

#include <windows.h>

#include <cwctype>
#include <vector>

#include "base/format.h"

namespace velloran::win {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the root of `path`: "C:\" (3), "\\server\share\" (through the
// share) or a leading "\" (1); 0 for a relative path.
size_t RootLength(std::string_view path) {
  // "C:" without a separator has root length 2, since it is relative to that drive's current
  // folder.
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t server = path.find_first_of("\\/", 2);
    if (server == std::string_view::npos) return path.size();
    // In "\\server\share\x" the separators are found at 8 and 14, so the root is 15 long and
    // includes the one after the share.
    size_t share = path.find_first_of("\\/", server + 1);
    return share == std::string_view::npos ? path.size() : share + 1;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

}  // namespace

// Converts in two passes, first measuring, then filling. The length is passed explicitly, so no
// terminator is counted or written.
Result<std::wstring> Widen(std::string_view utf8) {
  // The API reports a zero length as an error, so empty text has to be answered before the call.
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return Fail(Errorf("Neplatný text UTF-8: %q", utf8));
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Strict: an unpaired surrogate is an error, not a substitution, so a name that is returned
// converts back to the same UTF-16. The message itself needs the lossy form.
Result<std::string> Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return Fail(Errorf("Názov obsahuje neplatný znak UTF-16: %q", NarrowLossy(utf16)));
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// Without the strict flag invalid units are substituted, which suits messages but not names used
// to open files.
std::string NarrowLossy(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Makes the path absolute and adds the prefix that lifts the MAX_PATH limit. Windows does not
// normalise prefixed paths, so GetFullPathNameW must resolve "..", "." and forward slashes first.
Result<std::wstring> LongPath(std::string_view path) {
  std::wstring wide = VL_TRY(Widen(path));
  if (wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
  if (wide.empty()) wide = L".";
  // This call returns the size with the terminator, the second one the length without it.
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return Fail(Errorf("Neplatná cesta: %q", path));
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  // A result that no longer fits means the full path grew between the calls, for instance through
  // a change of the current folder.
  if (n == 0 || n >= full.size()) return Fail(Errorf("Neplatná cesta: %q", path));
  full.resize(n);
  // Device names such as NUL can come back in the "\\.\" form and take no further prefix.
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  // "\\server\share" loses its two leading backslashes and becomes "\\?\UNC\server\share".
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string DisplayPath(std::wstring_view path) {
  // Tested first because the UNC prefix also begins with the shorter "\\?\".
  if (path.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + NarrowLossy(path.substr(8));
  if (path.starts_with(L"\\\\?\\")) return NarrowLossy(path.substr(4));
  return NarrowLossy(path);
}

// Only `rel` has its slashes turned into backslashes; `folder` is kept as given, and with an empty
// `folder` so is `rel`.
std::string JoinPath(std::string_view folder, std::string_view rel) {
  if (folder.empty()) return std::string(rel);
  std::string out(folder);
  if (!IsSeparator(out.back())) out += '\\';
  for (char c : rel) out += c == '/' ? '\\' : c;
  return out;
}

// "C:\a\b" gives "C:\a", "C:\a" gives "C:\", and a bare root or a single relative name gives "".
std::string ParentPath(std::string_view path) {
  const size_t root = RootLength(path);
  size_t end = path.size();
  while (end > root && IsSeparator(path[end - 1])) --end;
  if (end <= root) return "";
  size_t slash = end;
  while (slash > root && !IsSeparator(path[slash - 1])) --slash;
  if (slash == root) return root == 0 ? "" : std::string(path.substr(0, root));
  // Cuts before the separator and then before any repeated ones, without eating into the root.
  size_t cut = slash - 1;
  while (cut > root && IsSeparator(path[cut - 1])) --cut;
  return std::string(path.substr(0, cut));
}

// The colon also ends the name, so "C:file" gives "file" and "C:\" gives "".
std::string BaseName(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !IsSeparator(path[start - 1]) && path[start - 1] != ':') --start;
  return std::string(path.substr(start, end - start));
}

// Compares without regard to case and independently of the locale; if either name is not valid
// UTF-8, the bytes must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  auto wa = Widen(a);
  auto wb = Widen(b);
  if (!wa || !wb) return a == b;
  return CompareStringOrdinal(wa->data(), static_cast<int>(wa->size()), wb->data(), static_cast<int>(wb->size()),
                              TRUE) == CSTR_EQUAL;
}

// Strips blanks and quotes around the typed text, then completes a bare drive: "d", "d:" and "d:/"
// all become "D:\", while "d:\x" stays as typed.
std::string DiscLocation(std::string_view typed) {
  size_t start = typed.find_first_not_of(" \t\"");
  size_t end = typed.find_last_not_of(" \t\"");
  if (start == std::string_view::npos) return "";
  std::string_view text = typed.substr(start, end - start + 1);
  const bool letter = !text.empty() && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
  if (letter && (text.size() == 1 || text == std::string(1, text[0]) + ":" ||
                 (text.size() == 3 && text[1] == ':' && IsSeparator(text[2])))) {
    return std::string(1, static_cast<char>(std::towupper(static_cast<wint_t>(text[0])))) + ":\\";
  }
  return std::string(text);
}

}  // namespace velloran::win
