// Files compiled into the main program.
#pragma once

#include <string_view>

namespace velloran::embedded {
// The licence notice of the Liberation fonts shipped with the portable
// runtime, printed byte for byte by --font-license.
extern const std::string_view font_license;
// The program's icon, a 256 x 256 RGBA PNG drawn by assets/make_icon.py.
extern const std::string_view icon_png;
// The README of every disc with the vendor's website filled in and five
// placeholders left: the program version (%s), the archive id (%s), the
// creation time (%s), the encryption (%s) and the package count (%d).
extern const std::string_view disc_readme_template;
}  // namespace velloran::embedded
