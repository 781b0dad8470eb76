// Test helpers for the TAR codec: in-memory streams, writing a list of
// members and reading an archive back whole.
#pragma once

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "testing/io_testing.h"
#include "format/tar_header.h"
#include "format/tar_reader.h"
#include "format/tar_writer.h"

namespace velloran::testing_support {

using testing_support::StringReader;
using testing_support::StringWriter;

struct Item {
  TarHeader header;
  std::string data;
};

inline Result<std::string> WriteArchive(const std::vector<Item>& items) {
  StringWriter sink;
  TarWriter tw(sink);
  for (const Item& item : items) {
    VL_TRY(tw.WriteHeader(item.header));
    VL_TRY(tw.Write(AsBytes(item.data)));
  }
  VL_TRY(tw.Close());
  return sink.out;
}

struct ReadItem {
  TarMember member;
  std::string data;
};

inline Result<std::string> ReadAllData(Reader& r) {
  std::string out;
  uint8_t buf[4096];
  for (;;) {
    size_t n = VL_TRY(r.Read(ByteSpan(buf, sizeof buf)));
    if (n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), n);
  }
}

// Every member with its data, and what follows the end marker.
struct ReadArchiveResult {
  std::vector<ReadItem> items;
  std::string trailing;
};

inline Result<ReadArchiveResult> ReadArchive(std::string archive, size_t chunk = 4096) {
  StringReader in(std::move(archive), chunk);
  TarReader tr(in);
  ReadArchiveResult out;
  for (;;) {
    std::optional<TarMember> m = VL_TRY(tr.Next());
    if (!m) break;
    std::string data = VL_TRY(ReadAllData(tr));
    out.items.push_back({*m, std::move(data)});
  }
  out.trailing = VL_TRY(ReadAllData(tr.Trailing()));
  return out;
}

}  // namespace velloran::testing_support
