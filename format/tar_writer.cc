// The package TAR writer: header emission (shared with HeaderCost) and the
// member stream with its padding and end marker.
#include "format/tar_writer.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/format.h"
#include "format/tar_block.h"

namespace velloran {
namespace {

using tarblock::Block;

constexpr uint8_t kZeros[512] = {};

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string WithoutNonAscii(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
  }
  return out;
}

// Where a pure-ASCII name longer than 100 bytes can be cut at a "/" into a
// prefix of 1 to 155 bytes and a rest of 1 to 100 bytes; the longest prefix
// is taken. npos when no "/" qualifies.
size_t UstarSplit(std::string_view name) {
  size_t last = std::min(name.size() - 1, tarblock::kPrefix.size);
  for (size_t i = last; i >= 1; --i) {
    if (name[i] != '/') continue;
    size_t rest = name.size() - i - 1;
    if (rest >= 1 && rest <= tarblock::kName.size) return i;
    if (rest > tarblock::kName.size) break;  // shorter prefixes leave longer rests
  }
  return std::string_view::npos;
}

// The length of one pax record "%d %s=%s\n" whose leading decimal counts
// the whole record, its own digits included.
size_t PaxRecordSize(size_t keySize, size_t valueSize) {
  size_t body = 1 + keySize + 1 + valueSize + 1;  // " key=value\n"
  size_t total = body + 1;
  while (total != body + std::to_string(total).size()) total = body + std::to_string(total).size();
  return total;
}

std::string PaxRecord(std::string_view key, std::string_view value) {
  return Sprintf("%d %s=%s\n", PaxRecordSize(key.size(), value.size()), key, value);
}

Block BaseBlock(std::string_view name, char typeflag, uint32_t mode, uint64_t size, uint64_t mtime) {
  Block b{};
  tarblock::PutText(b, tarblock::kName, name);
  tarblock::PutOctal(b, tarblock::kMode, mode);
  tarblock::PutOctal(b, tarblock::kUid, 0);
  tarblock::PutOctal(b, tarblock::kGid, 0);
  tarblock::PutOctal(b, tarblock::kSize, size);
  tarblock::PutOctal(b, tarblock::kMtime, mtime);
  b[tarblock::kTypeflag.offset] = uint8_t(typeflag);
  tarblock::PutText(b, tarblock::kMagic, std::string_view("ustar\0", 6));
  tarblock::PutText(b, tarblock::kVersion, "00");
  tarblock::PutOctal(b, tarblock::kDevmajor, 0);
  tarblock::PutOctal(b, tarblock::kDevminor, 0);
  return b;
}

Status CheckHeader(const TarHeader& h) {
  if (h.name.empty()) return Fail("archive/tar: empty member name");
  if (h.name.find('\0') != std::string::npos) {
    return Fail(Errorf("archive/tar: member name holds a NUL byte: %q", h.name));
  }
  if (h.size < 0) return Fail(Errorf("archive/tar: negative size of %q", h.name));
  if (h.directory && h.size != 0) return Fail(Errorf("archive/tar: folder with data: %q", h.name));
  return Ok();
}

// What one member's headers hold: the pax records (empty when none are
// needed) and the ustar name, prefix, size and time fields. The emitted
// bytes and the cost of the headers both follow from it.
struct HeaderFields {
  std::string records;
  std::string name;
  std::string prefix;
  uint64_t mtime = 0;
  uint64_t size = 0;
};

// Which fields of one member do not fit the ustar header and go into pax
// records; the emitted bytes and their cost both follow from it. `cut` is
// where an ASCII name longer than the name field is split into the prefix
// field and the name field.
struct PaxNeeds {
  bool path = false;
  bool mtime = false;
  bool size = false;
  size_t cut = std::string_view::npos;
};

PaxNeeds NeedsOf(const TarHeader& h) {
  PaxNeeds n;
  if (!IsAscii(h.name)) {
    n.path = true;
  } else if (h.name.size() > tarblock::kName.size) {
    n.cut = UstarSplit(h.name);
    n.path = n.cut == std::string_view::npos;
  }
  n.mtime = h.mtime < 0 || h.mtime > tarblock::kMaxOctal11;
  n.size = h.size > tarblock::kMaxOctal11;
  return n;
}

Result<HeaderFields> FieldsOf(const TarHeader& h) {
  VL_TRY(CheckHeader(h));
  const PaxNeeds n = NeedsOf(h);
  HeaderFields f;
  if (n.path) {
    f.records += PaxRecord("path", h.name);
    f.name = WithoutNonAscii(h.name).substr(0, tarblock::kName.size);
  } else if (n.cut != std::string_view::npos) {
    f.prefix = h.name.substr(0, n.cut);
    f.name = h.name.substr(n.cut + 1);
  } else {
    f.name = h.name;
  }
  if (n.mtime) {
    f.records += PaxRecord("mtime", std::to_string(h.mtime));
  } else {
    f.mtime = static_cast<uint64_t>(h.mtime);
  }
  if (n.size) {
    f.records += PaxRecord("size", std::to_string(h.size));
  } else {
    f.size = static_cast<uint64_t>(h.size);
  }
  return f;
}

// The bytes of one member's headers: the optional pax extended header with
// its padded records, then the ustar header.
Status EmitHeader(const TarHeader& h, Writer& out) {
  const HeaderFields f = VL_TRY(FieldsOf(h));
  std::string bytes;
  if (!f.records.empty()) {
    std::string paxName = ("PaxHeaders/" + WithoutNonAscii(h.name)).substr(0, tarblock::kName.size);
    Block x = BaseBlock(paxName, 'x', 0600, f.records.size(), 0);
    tarblock::PutChecksum(x);
    bytes.append(reinterpret_cast<const char*>(x.data()), x.size());
    bytes += f.records;
    bytes.append(static_cast<size_t>(TarPaddedSize(int64_t(f.records.size())) - int64_t(f.records.size())), '\0');
  }
  Block b = BaseBlock(f.name, h.directory ? '5' : '0', h.directory ? 0700 : 0600, f.size, f.mtime);
  tarblock::PutText(b, tarblock::kPrefix, f.prefix);
  tarblock::PutChecksum(b);
  bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
  return out.Write(AsBytes(bytes));
}

}  // namespace

Result<int64_t> HeaderCost(const TarHeader& header) {
  // The blocks EmitHeader writes for these fields, without building them:
  // the planner asks this for every entry of a selection.
  VL_TRY(CheckHeader(header));
  const PaxNeeds n = NeedsOf(header);
  size_t size = 0;
  if (n.path) size += PaxRecordSize(4, header.name.size());
  if (n.mtime) size += PaxRecordSize(5, std::to_string(header.mtime).size());
  if (n.size) size += PaxRecordSize(4, std::to_string(header.size).size());
  const int64_t records = static_cast<int64_t>(size);
  return kTarBlockSize + (records == 0 ? 0 : kTarBlockSize + TarPaddedSize(records));
}

Status TarWriter::Emit(ConstByteSpan data) {
  Status s = out_.Write(data);
  if (!s) {
    err_ = s.error();
    return s;
  }
  offset_ += int64_t(data.size());
  return Ok();
}

Status TarWriter::FinishMember() {
  if (remaining_ > 0) {
    Error e = Errorf("archive/tar: missed writing %d bytes", remaining_);
    err_ = e;
    return Fail(e);
  }
  if (padding_ > 0) {
    VL_TRY(Emit(ConstByteSpan(kZeros, static_cast<size_t>(padding_))));
    padding_ = 0;
  }
  return Ok();
}

Status TarWriter::WriteHeader(const TarHeader& header) {
  if (err_) return Fail(*err_);
  if (closed_) return Fail("archive/tar: write after close");
  VL_TRY(FinishMember());
  // Invalid headers are refused before anything of them is written, and do
  // not spoil the stream.
  VL_TRY(CheckHeader(header));
  struct Forward final : Writer {
    TarWriter* w;
    Status Write(ConstByteSpan data) override { return w->Emit(data); }
  } forward;
  forward.w = this;
  VL_TRY(EmitHeader(header, forward));
  remaining_ = header.size;
  padding_ = TarPaddedSize(header.size) - header.size;
  return Ok();
}

Status TarWriter::Write(ConstByteSpan data) {
  if (err_) return Fail(*err_);
  if (closed_) return Fail("archive/tar: write after close");
  if (int64_t(data.size()) > remaining_) {
    Error e("archive/tar: write too long");
    err_ = e;
    return Fail(e);
  }
  VL_TRY(Emit(data));
  remaining_ -= int64_t(data.size());
  return Ok();
}

Status TarWriter::Close() {
  if (err_) return Fail(*err_);
  if (closed_) return Ok();
  VL_TRY(FinishMember());
  VL_TRY(Emit(ConstByteSpan(kZeros, sizeof kZeros)));
  VL_TRY(Emit(ConstByteSpan(kZeros, sizeof kZeros)));
  closed_ = true;
  return Ok();
}

}  // namespace velloran
