// The strict TAR reader: header validation, extended headers and the data
// stream of one member.
#include "format/tar_reader.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "base/format.h"
#include "format/tar_block.h"

namespace velloran {

namespace {

using tarblock::Block;

// The data of the pax extended headers and GNU long-name and long-link
// records pending before one member, counted together over every such
// header in front of it: more is refused rather than read and held in
// memory. No honest name or record set comes near it.
constexpr int64_t kMaxPendingExtendedSize = 1 << 20;
// Skip discards data in pieces of at most this size, so memory use does not grow with the size of
// a skipped member.
constexpr size_t kScratchSize = 32 * 1024;
// A multiple of 512, so a member's data and padding together also stay within 2^62 and their sum
// cannot overflow int64_t.
constexpr int64_t kMaxMemberSize = int64_t(1) << 62;

// Wrapping with %w keeps IsError(err, TarInvalidHeader()) true while the text gains the reason, as
// in "archive/tar: invalid tar header: checksum mismatch".
Error Invalid(std::string_view reason) { return Errorf("%w: %s", TarInvalidHeader(), reason); }

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }
bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// A numeric header field: octal digits after optional spaces and before
// NULs or spaces, or GNU's base-256 form (two's complement, big-endian, the
// first byte's top bit marking the form).
Result<int64_t> ParseNumeric(std::string_view f, std::string_view what) {
  if (!f.empty() && (static_cast<uint8_t>(f[0]) & 0x80) != 0) {
    // The bit below the marker is the sign. For a negative number each byte is inverted, so x
    // gathers the complement, which is small and fits the same range checks, and the final ~
    // restores the value. A field of all 0xff bytes gives x = 0 and so -1.
    uint8_t inv = (static_cast<uint8_t>(f[0]) & 0x40) != 0 ? 0xff : 0x00;
    uint64_t x = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      uint8_t c = static_cast<uint8_t>(f[i]) ^ inv;
      if (i == 0) c &= 0x7f;
      // Tested before the shift, which would push the top byte out unnoticed. Leading zero bytes
      // pass, so a 12-byte field can hold any value that fits int64_t.
      if ((x >> 56) != 0) return Fail(Invalid(Sprintf("%s out of range", what)));
      x = (x << 8) | c;
    }
    if ((x >> 63) != 0) return Fail(Invalid(Sprintf("%s out of range", what)));
    return inv == 0xff ? ~static_cast<int64_t>(x) : static_cast<int64_t>(x);
  }
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  size_t start = i;
  int64_t v = 0;
  for (; i < f.size() && IsOctalDigit(f[i]); ++i) {
    // The bound is 2^60 - 1, and (2^60 - 1) * 8 + 7 is exactly the largest int64_t, so the next
    // line cannot overflow.
    if (v > (std::numeric_limits<int64_t>::max() >> 3)) return Fail(Invalid(Sprintf("%s out of range", what)));
    v = v * 8 + (f[i] - '0');
  }
  // A field of only spaces or NULs is refused, not read as 0. "0000644" followed by a NUL gives
  // 420.
  if (i == start) return Fail(Invalid(Sprintf("bad %s field", what)));
  for (; i < f.size(); ++i) {
    if (f[i] != '\0' && f[i] != ' ') return Fail(Invalid(Sprintf("bad %s field", what)));
  }
  return v;
}

// Takes digits alone: a sign, a space or an empty text is refused. ParsePaxTime therefore strips
// the minus sign itself.
Result<int64_t> ParsePaxDecimal(std::string_view s, std::string_view what) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), IsDecimalDigit)) {
    return Fail(Invalid(Sprintf("bad pax %s", what)));
  }
  int64_t v = 0;
  for (char c : s) {
    // Leaves room for any last digit, so the step below cannot overflow; the largest value
    // accepted is 9223372036854775799.
    if (v > (std::numeric_limits<int64_t>::max() - 9) / 10) return Fail(Invalid(Sprintf("pax %s out of range", what)));
    v = v * 10 + (c - '0');
  }
  return v;
}

// "[-]seconds[.fraction]" floored to whole seconds.
Result<int64_t> ParsePaxTime(std::string_view s) {
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  std::string_view frac;
  if (size_t dot = s.find('.'); dot != std::string_view::npos) {
    frac = s.substr(dot + 1);
    s = s.substr(0, dot);
    if (!std::all_of(frac.begin(), frac.end(), IsDecimalDigit)) return Fail(Invalid("bad pax mtime"));
  }
  int64_t secs = VL_TRY(ParsePaxDecimal(s, "mtime"));
  if (!negative) return secs;
  // A fraction of zeros only does not count, so "-1.0" stays -1.
  bool fraction = std::any_of(frac.begin(), frac.end(), [](char c) { return c != '0'; });
  if (fraction && secs == std::numeric_limits<int64_t>::max()) return Fail(Invalid("pax mtime out of range"));
  // Flooring moves a negative time with a fraction one second further down: "-1.5" gives -2, while
  // "1.5" has already returned 1.
  return -secs - (fraction ? 1 : 0);
}

// The pax records that apply to the next member. Only the records the
// reader applies are kept, so that records it ignores cost no memory
// however many there are.
struct PaxRecords {
  std::map<std::string, std::string, std::less<>> applied;  // path, linkpath, size, mtime
  bool sparse = false;                                      // any GNU.sparse.* record
};

// Must agree with the branches in ReadNext that apply these records: a key added only here would
// be kept without effect.
bool AppliedPaxKey(std::string_view key) {
  return key == "path" || key == "linkpath" || key == "size" || key == "mtime";
}

// Records "%d %s=%s\n", each counting its own length; later records win.
Status ParsePaxRecords(std::string_view data, PaxRecords& out) {
  while (!data.empty()) {
    size_t sp = data.find(' ');
    if (sp == std::string_view::npos || sp == 0 || sp > 20) return Fail(Invalid("bad pax record"));
    int64_t n = VL_TRY(ParsePaxDecimal(data.substr(0, sp), "record length"));
    // The shortest record has the digits, the space, one byte of body and the newline, so n is at
    // least sp + 3. The upper bound keeps the record inside the data. "11 path=ab\n" has sp = 2
    // and n = 11, which leaves the 7-byte body "path=ab".
    if (n <= int64_t(sp) + 2 || n > int64_t(data.size())) return Fail(Invalid("bad pax record"));
    std::string_view rec = data.substr(0, size_t(n));
    if (rec.back() != '\n') return Fail(Invalid("bad pax record"));
    std::string_view body = rec.substr(sp + 1, rec.size() - sp - 2);
    size_t eq = body.find('=');
    if (eq == std::string_view::npos || eq == 0) return Fail(Invalid("bad pax record"));
    std::string_view key = body.substr(0, eq);
    std::string_view value = body.substr(eq + 1);
    // A NUL would cut the name short wherever it is used as a C string, so the name checked and
    // the name used could differ.
    if ((key == "path" || key == "linkpath") && value.find('\0') != std::string_view::npos) {
      return Fail(Invalid("NUL in pax path"));
    }
    if (key.starts_with("GNU.sparse.")) out.sparse = true;
    if (AppliedPaxKey(key)) out.applied[std::string(key)] = std::string(value);
    data.remove_prefix(size_t(n));
  }
  return Ok();
}

// The flags 'x', 'L' and 'K' do not get here, because ReadNext consumes those headers itself. It
// may also replace the result with kSparse afterwards.
TarType TypeOf(char flag) {
  switch (flag) {
    case '0':
    case '\0':
      return TarType::kRegular;
    case '1':
      return TarType::kHardlink;
    case '2':
      return TarType::kSymlink;
    case '3':
      return TarType::kCharDevice;
    case '4':
      return TarType::kBlockDevice;
    case '5':
      return TarType::kDirectory;
    case '6':
      return TarType::kFifo;
    case 'g':
      return TarType::kPaxGlobal;
    case 'S':
      return TarType::kSparse;
    default:
      return TarType::kOther;
  }
}

// Types that never have data blocks in the stream.
bool HeaderOnly(char flag) { return flag >= '1' && flag <= '6'; }

}  // namespace

// Keeps the first error and returns that one from then on. After a failure the position in the
// stream is uncertain, so Next and Read must not carry on from it.
Error TarReader::Sticky(Error e) {
  if (!err_) err_ = e;
  return *err_;
}

// The one place where errors of ReadNext and its helpers become sticky; the helpers just return
// theirs. Once the end marker is read, further calls keep returning nullopt without touching the
// stream.
Result<std::optional<TarMember>> TarReader::Next() {
  if (err_) return Fail(*err_);
  if (end_) return std::nullopt;
  auto r = ReadNext();
  if (!r) return Fail(Sticky(r.error()));
  return r;
}

// A stream that ends exactly between two blocks is an error too, so an archive without its end
// marker is not taken as complete.
Status TarReader::ReadBlock(ByteSpan block) {
  size_t n = VL_TRY(ReadFull(in_, block));
  if (n < block.size()) return Fail(TarUnexpectedEof());
  return Ok();
}

// Skips by reading, through a buffer allocated at the first need. The stream ending before n bytes
// have passed counts as truncation.
Status TarReader::Skip(int64_t n) {
  if (n > 0 && scratch_.empty()) scratch_.resize(kScratchSize);
  while (n > 0) {
    size_t want = size_t(std::min<int64_t>(n, int64_t(scratch_.size())));
    size_t got = VL_TRY(in_.Read(ByteSpan(scratch_.data(), want)));
    if (got == 0) return Fail(TarUnexpectedEof());
    n -= int64_t(got);
  }
  return Ok();
}

Result<std::string> TarReader::ReadSpecialData(int64_t size, int64_t& pending) {
  // Checked before the string is allocated, and by subtraction, because pending + size could
  // overflow for a huge recorded size. With 700000 bytes pending, 348576 more are allowed.
  if (size > kMaxPendingExtendedSize - pending) return Fail(Invalid("extended headers too large"));
  pending += size;
  std::string data(size_t(size), '\0');
  size_t n = VL_TRY(ReadFull(in_, ByteSpan(reinterpret_cast<uint8_t*>(data.data()), data.size())));
  if (n < data.size()) return Fail(TarUnexpectedEof());
  // Brings the stream to the next block boundary, where ReadBlock expects a header: 700 bytes of
  // data are followed by 324 of padding.
  VL_TRY(Skip(TarPaddedSize(size) - size));
  return data;
}

// Loops over headers, gathering extended ones, until an actual member or the end marker. On
// success the stream stands at the member's first data byte, with remaining_ and padding_ telling
// Read and the next call what lies ahead.
Result<std::optional<TarMember>> TarReader::ReadNext() {
  // The caller may leave a member's data partly or wholly unread; the rest is passed over here.
  // The counters are cleared because the end marker path returns without setting them.
  VL_TRY(Skip(remaining_ + padding_));
  remaining_ = 0;
  padding_ = 0;

  PaxRecords pax;
  int64_t pending = 0;  // extended header data read for the next member
  bool extended = false;
  std::string longName;
  std::string longLink;
  Block blk;
  for (;;) {
    VL_TRY(ReadBlock(blk));
    if (tarblock::IsZeroBlock(blk)) {
      VL_TRY(ReadBlock(blk));
      if (!tarblock::IsZeroBlock(blk)) return Fail(Invalid("zero block followed by data"));
      if (extended) return Fail(Invalid("extended header without a member"));
      end_ = true;
      return std::nullopt;
    }

    int64_t recorded = VL_TRY(ParseNumeric(tarblock::FieldBytes(blk, tarblock::kChecksum), "checksum"));
    tarblock::Checksums sums = tarblock::ComputeChecksums(blk);
    if (recorded != sums.unsignedSum && recorded != sums.signedSum) return Fail(Invalid("checksum mismatch"));

    std::string_view magic = tarblock::FieldBytes(blk, tarblock::kMagic);
    std::string_view version = tarblock::FieldBytes(blk, tarblock::kVersion);
    // The lengths are given because a string_view made from the bare literal would stop at its NUL
    // and never equal the whole field.
    bool posix = magic == std::string_view("ustar\0", 6) && version == "00";
    bool gnu = magic == "ustar " && version == std::string_view(" \0", 2);
    if (!posix && !gnu) return Fail(Invalid("not a ustar header"));

    int64_t mode = VL_TRY(ParseNumeric(tarblock::FieldBytes(blk, tarblock::kMode), "mode"));
    // The user and group ids are parsed only to refuse malformed fields; their values are not
    // reported.
    VL_TRY(ParseNumeric(tarblock::FieldBytes(blk, tarblock::kUid), "uid"));
    VL_TRY(ParseNumeric(tarblock::FieldBytes(blk, tarblock::kGid), "gid"));
    int64_t size = VL_TRY(ParseNumeric(tarblock::FieldBytes(blk, tarblock::kSize), "size"));
    int64_t mtime = VL_TRY(ParseNumeric(tarblock::FieldBytes(blk, tarblock::kMtime), "mtime"));
    // Only the base-256 form can give a negative number. It is refused for size and mode but
    // allowed for mtime.
    if (size < 0) return Fail(Invalid("negative size"));
    if (mode < 0 || mode > 0xFFFFFFFF) return Fail(Invalid("mode out of range"));
    char flag = static_cast<char>(blk[tarblock::kTypeflag.offset]);

    if (flag == 'x' || flag == 'L' || flag == 'K') {
      std::string data = VL_TRY(ReadSpecialData(size, pending));
      if (flag == 'x') {
        VL_TRY(ParsePaxRecords(data, pax));
      } else {
        // Without a NUL, find returns npos and min keeps the whole text; otherwise the terminator
        // and what follows it are dropped.
        data.resize(std::min(data.size(), data.find('\0')));
        (flag == 'L' ? longName : longLink) = std::move(data);
      }
      // Set even if the header held no usable record, so that an end marker straight after it is
      // still refused.
      extended = true;
      continue;
    }

    TarMember m;
    m.typeflag = flag;
    m.type = TypeOf(flag);
    m.mode = static_cast<uint32_t>(mode);
    m.size = size;
    m.mtime = mtime;
    // Names are settled in rising precedence: the ustar fields, then a GNU long name, then a pax
    // record, each replacing the one before. The link name follows the same order.
    m.name = std::string(tarblock::FieldText(blk, tarblock::kName));
    // GNU headers use the bytes of the prefix field for other data, so joining them to the name
    // would corrupt it.
    if (posix) {
      std::string_view prefix = tarblock::FieldText(blk, tarblock::kPrefix);
      if (!prefix.empty()) m.name = std::string(prefix) + "/" + m.name;
    }
    m.linkname = std::string(tarblock::FieldText(blk, tarblock::kLinkname));
    if (!longName.empty()) m.name = longName;
    if (!longLink.empty()) m.linkname = longLink;
    if (pax.sparse) m.type = TarType::kSparse;
    for (const auto& [key, value] : pax.applied) {
      if (value.empty()) continue;  // an empty value removes the record
      if (key == "path") {
        m.name = value;
      } else if (key == "linkpath") {
        m.linkname = value;
      } else if (key == "size") {
        m.size = VL_TRY(ParsePaxDecimal(value, "size"));
      } else if (key == "mtime") {
        m.mtime = VL_TRY(ParsePaxTime(value));
      }
    }

    // Far beyond any real member, and keeps the padding arithmetic exact.
    if (m.size > kMaxMemberSize) return Fail(Invalid("size out of range"));
    // Decided by the raw flag, since m.type may have become kSparse. A link can record a size with
    // no data behind it; counting that size would skip over the headers that follow. m.size still
    // reports the recorded figure.
    int64_t data = HeaderOnly(flag) ? 0 : m.size;
    remaining_ = data;
    padding_ = TarPaddedSize(data) - data;
    return m;
  }
}

// Returns 0 at the end of the member's data, never its padding. The request is cut to what
// remains, so a large buffer cannot run into the next header. A 0 from the stream while data is
// still due is truncation, not an end.
Result<size_t> TarReader::Read(ByteSpan buf) {
  if (err_) return Fail(*err_);
  if (remaining_ == 0 || buf.empty()) return size_t(0);
  size_t want = size_t(std::min<int64_t>(remaining_, int64_t(buf.size())));
  auto got = in_.Read(buf.first(want));
  if (!got) return Fail(Sticky(got.error()));
  if (*got == 0) return Fail(Sticky(TarUnexpectedEof()));
  remaining_ -= int64_t(*got);
  return *got;
}

// Gives the bytes after the end marker. Reading earlier is refused because it would take bytes
// from under Next and Read; that error is not sticky, so the caller can finish the archive and try
// again.
Result<size_t> TarReader::TrailingReader::Read(ByteSpan buf) {
  if (tar_.err_) return Fail(*tar_.err_);
  if (!tar_.end_) return Fail("archive/tar: end of archive not reached");
  return tar_.in_.Read(buf);
}

}  // namespace velloran
