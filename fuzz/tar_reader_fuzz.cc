// Fuzz target of the strict TAR reader: reads every member and its data to
// the end, then whatever follows the end-of-archive marker. Any input must
// end in an error or the end of the archive, never in a crash or a hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/io.h"
#include "format/tar_reader.h"
#include "fuzz/piece_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velloran::fuzzing::PieceReader in(data, size, 1021);
  velloran::TarReader tar(in);
  uint8_t buf[4096];
  for (;;) {
    auto member = tar.Next();
    if (!member || !*member) {
      if (!member) return 0;
      break;
    }
    // Half the members are read to their end; the others are left for
    // Next() to skip.
    if (((*member)->name.size() & 1) == 0) {
      for (;;) {
        auto n = tar.Read(velloran::ByteSpan(buf, sizeof buf));
        if (!n) return 0;
        if (*n == 0) break;
      }
    }
  }
  for (;;) {
    auto n = tar.Trailing().Read(velloran::ByteSpan(buf, sizeof buf));
    if (!n || *n == 0) break;
  }
  return 0;
}
