// Tests of the package TAR writer's byte layout and size accounting, and of
// the strict reader's validation, extended headers, truncation handling and
// end-of-archive behaviour.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/format.h"
#include "format/tar_block.h"
#include "format/tar_header.h"
#include "format/tar_reader.h"
#include "format/tar_testing.h"
#include "format/tar_writer.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using tarblock::Block;
using testing_support::IsOk;
using testing_support::Item;
using testing_support::ReadArchive;
using testing_support::StringReader;
using testing_support::StringWriter;
using testing_support::WriteArchive;

// Counts in 512-byte blocks, not members: index 2 is bytes 1024 to 1535. A start past the end
// throws out_of_range, and an archive ending inside the block gives a shorter string.
std::string BlockAt(const std::string& archive, size_t index) { return archive.substr(index * 512, 512); }

// Returns the raw bytes of the field with its terminators and padding, so expected values must be
// spelled out to the field's full width.
std::string Field(const std::string& block, tarblock::Field f) { return block.substr(f.offset, f.size); }

// Resizing also cuts: text longer than the field loses its tail, and text of exactly the field's
// size ends up with no NUL.
std::string NulPadded(std::string s, size_t size) {
  s.resize(size, '\0');
  return s;
}

// Zero-pads to at least width digits and adds no terminator, so Octal(11, 5) is "00000000005" and
// callers append the NUL themselves. A value needing more digits is not cut.
std::string Octal(int width, int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llo", width, static_cast<unsigned long long>(v));
  return buf;
}

std::string Zeros(size_t n) { return std::string(n, '\0'); }

// A header block built field by field, for archives the writer would never
// produce. Seal() fills in the checksum.
struct Raw {
  // Zeroed at the start, so a field that is not set reads as NULs.
  Block b{};
  // The size goes into the header only. The caller appends matching data with Padded(), or leaves
  // it out on purpose to build a broken archive.
  Raw(std::string_view name, char flag, int64_t size, bool gnu = false) {
    tarblock::PutText(b, tarblock::kName, name);
    tarblock::PutOctal(b, tarblock::kMode, 0644);
    tarblock::PutOctal(b, tarblock::kUid, 1000);
    tarblock::PutOctal(b, tarblock::kGid, 1000);
    tarblock::PutOctal(b, tarblock::kSize, uint64_t(size));
    tarblock::PutOctal(b, tarblock::kMtime, 1234567890);
    b[tarblock::kTypeflag.offset] = uint8_t(flag);
    if (gnu) {
      tarblock::PutText(b, tarblock::kMagic, "ustar ");
      // The length is given because a plain literal would end at its NUL. Magic and version
      // together form the eight bytes "ustar", two spaces and NUL that mark a GNU header.
      tarblock::PutText(b, tarblock::kVersion, std::string_view(" \0", 2));
    } else {
      tarblock::PutText(b, tarblock::kMagic, std::string_view("ustar\0", 6));
      tarblock::PutText(b, tarblock::kVersion, "00");
    }
  }
  // Clears the whole field first, so that a short replacement leaves no bytes of the old value
  // behind it. It changes bytes that the checksum covers and therefore has to come before Seal().
  Raw& Set(tarblock::Field f, std::string_view bytes) {
    std::fill_n(b.begin() + f.offset, f.size, 0);
    tarblock::PutText(b, f, bytes);
    return *this;
  }
  // Must be the last step on the block, as any later change to a header byte makes the stored sum
  // wrong.
  std::string Seal() {
    tarblock::PutChecksum(b);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }
};

// Fills up with zeros to the next block boundary, the way member data lies in the stream: 3 bytes
// become 512, 1000 become 1024.
std::string Padded(std::string data) {
  data.resize(size_t(TarPaddedSize(int64_t(data.size()))), '\0');
  return data;
}

const std::string kEnd = Zeros(1024);

// Builds the expected record independently of the writer. The length includes its own digits, so n
// starts at the body plus one digit and grows until it fits: " path=x\n" has 8 bytes and gives 9,
// while a 9-byte body skips 10, which would need 11, and gives 11.
std::string PaxRecordText(std::string_view key, std::string_view value) {
  std::string body = Sprintf(" %s=%s\n", key, value);
  size_t n = body.size() + 1;
  while (std::to_string(n).size() + body.size() != n) ++n;
  return std::to_string(n) + body;
}

// --- Writer layout -----------------------------------------------------------

TEST(TarWriterLayout, HeaderFieldsOfFileFolderAndPadding) {
  // The blocks are the file header, its one data block, the folder header and the two zero blocks
  // of the marker. The folder owns no data block, so its header is found at index 2.
  auto archive = WriteArchive({{{"a.txt", false, 3, 1700000000}, "abc"}, {{"dir", true, 0, 5}, ""}});
  ASSERT_THAT(archive, IsOk());
  ASSERT_EQ(archive->size(), 512u + 512 + 512 + 1024);

  std::string file = BlockAt(*archive, 0);
  EXPECT_EQ(Field(file, tarblock::kName), NulPadded("a.txt", 100));
  EXPECT_EQ(Field(file, tarblock::kMode), std::string("0000600\0", 8));
  EXPECT_EQ(Field(file, tarblock::kUid), std::string("0000000\0", 8));
  EXPECT_EQ(Field(file, tarblock::kGid), std::string("0000000\0", 8));
  EXPECT_EQ(Field(file, tarblock::kSize), std::string("00000000003\0", 12));
  // Eleven octal digits and a NUL fill the twelve-byte field.
  EXPECT_EQ(Field(file, tarblock::kMtime), Octal(11, 1700000000) + '\0');
  EXPECT_EQ(file[156], '0');
  EXPECT_EQ(Field(file, tarblock::kLinkname), Zeros(100));
  EXPECT_EQ(Field(file, tarblock::kMagic), std::string("ustar\0", 6));
  EXPECT_EQ(Field(file, tarblock::kVersion), "00");
  EXPECT_EQ(Field(file, tarblock::kUname), Zeros(32));
  EXPECT_EQ(Field(file, tarblock::kGname), Zeros(32));
  EXPECT_EQ(Field(file, tarblock::kPrefix), Zeros(155));
  Block raw;
  std::copy(file.begin(), file.end(), raw.begin());
  // The sum is taken over the finished header, so this comparison holds only because the checksum
  // field's stored digits do not count; TAR counts that field as eight spaces. The stored form is
  // six digits, NUL and space.
  EXPECT_EQ(Field(file, tarblock::kChecksum),
            Octal(6, tarblock::ComputeChecksums(raw).unsignedSum) + std::string("\0 ", 2));

  EXPECT_EQ(archive->substr(512, 512), Padded("abc"));

  std::string dir = BlockAt(*archive, 2);
  EXPECT_EQ(Field(dir, tarblock::kName), NulPadded("dir", 100));
  EXPECT_EQ(Field(dir, tarblock::kMode), std::string("0000700\0", 8));
  EXPECT_EQ(Field(dir, tarblock::kSize), std::string("00000000000\0", 12));
  EXPECT_EQ(dir[156], '5');

  EXPECT_EQ(archive->substr(archive->size() - 1024), kEnd);
}

TEST(TarWriterLayout, PaxOnlyWhereAValueDoesNotFit) {
  // 60 + 1 + 89 bytes: too long for the 100-byte name field, but the slash splits it into a prefix
  // of 60 and a name of 89. The slash itself is stored in neither.
  const std::string p60 = std::string(60, 'd') + "/" + std::string(89, 'f');  // 150 bytes
  // Cutting at the first slash would leave 101 bytes for the name, one too many. The second slash
  // leaves a name of 50 and a prefix of 151, which fits in 155.
  const std::string twoCuts = std::string(100, 'p') + "/" + std::string(50, 'q') + "/" + std::string(50, 'r');
  // The part after the only slash has 120 bytes, so no cut makes it fit and the path needs a pax
  // record.
  const std::string longLast = "long/" + std::string(120, 'x');
  // One byte over the 155 of the prefix field; the table also holds the same shape with exactly
  // 155, which still fits without a pax header.
  const std::string prefixTooLong = std::string(156, 'p') + "/" + std::string(10, 'r');
  // Non-ASCII text goes into a pax record whatever its length, and the ustar name keeps just the
  // ASCII bytes, hence "slovenina/lt k.txt".
  const std::string slovak = "slovenčina/žltý kôň.txt";
  struct Case {
    std::string name;
    int64_t mtime;
    std::string paxRecords;  // empty: no pax header expected
    std::string nameField;
    std::string prefixField;
  };
  // Rows come in pairs around the limits: names of 100 and 101 bytes, prefixes of 155 and 156,
  // times at kMaxOctal11 and one above. In the last row both values need a record, path before
  // mtime, and the name field is empty because its one character is not ASCII.
  const std::vector<Case> cases = {
      {std::string(100, 'a'), 10, "", std::string(100, 'a'), ""},
      {p60, 10, "", std::string(89, 'f'), std::string(60, 'd')},
      {twoCuts, 10, "", std::string(50, 'r'), std::string(100, 'p') + "/" + std::string(50, 'q')},
      {std::string(155, 'p') + "/" + std::string(10, 'r'), 10, "", std::string(10, 'r'), std::string(155, 'p')},
      {"a/" + std::string(100, 'r'), 10, "", std::string(100, 'r'), "a"},
      {std::string(101, 'a'), 10, PaxRecordText("path", std::string(101, 'a')), std::string(100, 'a'), ""},
      {longLast, 10, PaxRecordText("path", longLast), longLast.substr(0, 100), ""},
      {prefixTooLong, 10, PaxRecordText("path", prefixTooLong), prefixTooLong.substr(0, 100), ""},
      {slovak, 10, PaxRecordText("path", slovak), "slovenina/lt k.txt", ""},
      {"old.txt", -86400, PaxRecordText("mtime", "-86400"), "old.txt", ""},
      {"max.txt", tarblock::kMaxOctal11, "", "max.txt", ""},
      {"far.txt", tarblock::kMaxOctal11 + 1, PaxRecordText("mtime", std::to_string(tarblock::kMaxOctal11 + 1)),
       "far.txt", ""},
      {"ž", -1, PaxRecordText("path", "ž") + PaxRecordText("mtime", "-1"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TarHeader h{c.name, false, 7, c.mtime};
    auto archive = WriteArchive({{h, "content"}});
    ASSERT_THAT(archive, IsOk());
    auto cost = HeaderCost(h);
    ASSERT_TRUE(cost);
    // Header cost, one block for the seven bytes of "content", and the end marker. HeaderCost()
    // must agree with what WriteHeader() really emits, as sizes are computed from it.
    EXPECT_EQ(int64_t(archive->size()), *cost + 512 + 1024);

    // Block index of the member's own header, which is block 0 unless a pax header and its records
    // come first.
    size_t ustar = 0;
    if (c.paxRecords.empty()) {
      EXPECT_EQ(*cost, 512);
    } else {
      std::string x = BlockAt(*archive, 0);
      ASSERT_EQ(x[156], 'x');
      // The size field of the pax header holds the unpadded length of the records.
      EXPECT_EQ(Field(x, tarblock::kSize), Octal(11, c.paxRecords.size()) + '\0');
      EXPECT_EQ(archive->substr(512, c.paxRecords.size()), c.paxRecords);
      EXPECT_EQ(*cost, 512 + TarPaddedSize(int64_t(c.paxRecords.size())) + 512);
      // The member's header is the last block the cost covers. For the name of 101 bytes the
      // record has 111 bytes, so the cost is 1536 and the index 2.
      ustar = size_t(*cost / 512 - 1);
    }
    std::string b = BlockAt(*archive, ustar);
    EXPECT_EQ(b[156], '0');
    EXPECT_EQ(Field(b, tarblock::kName), NulPadded(c.nameField, 100));
    EXPECT_EQ(Field(b, tarblock::kPrefix), NulPadded(c.prefixField, 155));
    // A time that the octal field cannot hold is stored there as zero, and the real value stands
    // in the pax record alone.
    if (c.mtime < 0 || c.mtime > tarblock::kMaxOctal11) {
      EXPECT_EQ(Field(b, tarblock::kMtime), std::string("00000000000\0", 12));
    }

    // Reading back shows that the pax values win over the shortened name and the zeroed time of
    // the ustar header.
    auto back = ReadArchive(*archive);
    ASSERT_THAT(back, IsOk());
    ASSERT_EQ(back->items.size(), 1u);
    EXPECT_EQ(back->items[0].member.name, c.name);
    EXPECT_EQ(back->items[0].member.mtime, c.mtime);
    EXPECT_EQ(back->items[0].data, "content");
  }
}

// The leading decimal counts the whole record, its own digits included; the
// boundaries where it gains a digit are where a miscount shows.
TEST(TarWriterLayout, PaxRecordLengthCountsItselfAcrossDigitBoundaries) {
  // The record is the name plus 7 fixed bytes plus the digits. A name of 90 bytes gives 97 + 2 =
  // 99, one of 91 gives 98 + 3 = 101, so a length of 100 does not occur; 990 likewise gives 997 +
  // 4 = 1001.
  for (size_t bytes : {89u, 90u, 91u, 92u, 990u, 991u, 992u, 993u}) {
    // "č" takes two bytes in UTF-8, which the subtraction makes up for. It also forces a pax
    // record at lengths the ustar fields could have held.
    std::string name = "č" + std::string(bytes - 2, 'a');
    auto archive = WriteArchive({{{name, false, 0, 0}, ""}});
    ASSERT_TRUE(archive);
    // Base 8, and the parse stops at the NUL that ends the field.
    int64_t paxSize = std::stoll(Field(BlockAt(*archive, 0), tarblock::kSize), nullptr, 8);
    std::string record = archive->substr(512, size_t(paxSize));
    EXPECT_EQ(std::to_string(record.size()) + " path=" + name + "\n", record) << bytes;
  }
}

TEST(TarWriterLayout, TotalSizeIsSumOfHeaderCostsPaddedDataAndMarker) {
  std::vector<Item> items;
  const std::vector<int64_t> sizes = {0, 1, 511, 512, 513, 3000, 70000};
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Odd entries have a non-ASCII name and so cost a pax header, even ones fit the plain header.
    // Entry 3 also has a negative time, which puts a second record into its pax data.
    std::string name = i % 2 ? "folder/č" + std::to_string(i) : std::string(70, 'n') + "/" + std::to_string(i);
    // Every member is filled with a letter of its own, so data credited to the wrong member is
    // noticed.
    items.push_back({{name, false, sizes[i], i == 3 ? -5 : 1000}, std::string(size_t(sizes[i]), char('a' + i))});
  }
  items.push_back({{"empty folder", true, 0, 1}, ""});
  int64_t expected = kTarEndMarkerSize;
  for (const Item& item : items) {
    auto cost = HeaderCost(item.header);
    ASSERT_TRUE(cost);
    expected += *cost + TarPaddedSize(item.header.size);
  }
  auto archive = WriteArchive(items);
  ASSERT_TRUE(archive);
  EXPECT_EQ(int64_t(archive->size()), expected);

  // The chunk of 100 does not divide the 512-byte block, unlike the default of 4096.
  auto back = ReadArchive(*archive, 100);
  ASSERT_THAT(back, IsOk());
  ASSERT_EQ(back->items.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(back->items[i].member.name, items[i].header.name);
    EXPECT_EQ(back->items[i].member.size, items[i].header.size);
    EXPECT_EQ(back->items[i].member.type, items[i].header.directory ? TarType::kDirectory : TarType::kRegular);
    EXPECT_EQ(back->items[i].data, items[i].data);
  }
  EXPECT_EQ(back->trailing, "");
}

TEST(TarWriterLayout, SizeBeyondTheOctalFieldGetsAPaxRecord) {
  EXPECT_EQ(HeaderCost({"f", false, tarblock::kMaxOctal11, 0}), 512);
  TarHeader big{"f", false, tarblock::kMaxOctal11 + 1, 0};
  // One block each for the pax header, its record and the member's own header.
  EXPECT_EQ(HeaderCost(big), 512 + 512 + 512);
  // Just the header is written. The data it announces would be far too large to produce, so the
  // writer is left without Close().
  StringWriter sink;
  TarWriter tw(sink);
  ASSERT_TRUE(tw.WriteHeader(big));
  std::string record = PaxRecordText("size", std::to_string(big.size));
  EXPECT_EQ(sink.out.substr(512, record.size()), record);
  EXPECT_EQ(Field(BlockAt(sink.out, 2), tarblock::kSize), std::string("00000000000\0", 12));
}

TEST(TarWriterErrors, RefusesWhatItCannotRepresent) {
  // An empty name, a NUL inside a name (hence the explicit length), a negative size, and a folder
  // that claims data.
  const std::vector<TarHeader> bad = {
      {"", false, 0, 0},
      {std::string("a\0b", 3), false, 0, 0},
      {"neg", false, -1, 0},
      {"dir", true, 5, 0},
  };
  for (const TarHeader& h : bad) {
    // HeaderCost() has to refuse the same headers as WriteHeader(), or a size could be computed
    // for an archive that cannot be written.
    EXPECT_FALSE(HeaderCost(h)) << h.name;
    StringWriter sink;
    TarWriter tw(sink);
    EXPECT_FALSE(tw.WriteHeader(h)) << h.name;
    EXPECT_EQ(sink.out, "") << "nothing of a refused header is written";
    ASSERT_TRUE(tw.WriteHeader({"ok", false, 0, 0})) << "a refused header does not spoil the stream";
  }
}

TEST(TarWriterErrors, DataMustMatchTheHeaderSize) {
  {
    StringWriter sink;
    TarWriter tw(sink);
    ASSERT_TRUE(tw.WriteHeader({"f", false, 3, 0}));
    // Four bytes against a declared three: the write is refused.
    EXPECT_FALSE(tw.Write(AsBytes("abcd")));
    EXPECT_FALSE(tw.Close()) << "the failure is sticky";
  }
  {
    StringWriter sink;
    TarWriter tw(sink);
    ASSERT_TRUE(tw.WriteHeader({"f", false, 3, 0}));
    ASSERT_TRUE(tw.Write(AsBytes("ab")));
    // A new header while the previous member is still short of data is an error; 3 declared minus
    // 2 written leaves the 1 byte named in the text.
    auto next = tw.WriteHeader({"g", false, 0, 0});
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().text(), "archive/tar: missed writing 1 bytes");
  }
  {
    StringWriter sink;
    TarWriter tw(sink);
    // Close() checks for missing data too, here with none of the three bytes written.
    ASSERT_TRUE(tw.WriteHeader({"f", false, 3, 0}));
    EXPECT_FALSE(tw.Close());
  }
}

TEST(TarWriterErrors, SinkFailurePassesThroughAndSticks) {
  struct Failing final : Writer {
    Error e{"disk full"};
    int calls = 0;
    Status Write(ConstByteSpan) override {
      // Counts the attempts, to show that the writer leaves the sink alone after its first
      // failure.
      ++calls;
      return Fail(e);
    }
  } sink;
  TarWriter tw(sink);
  auto s = tw.WriteHeader({"f", false, 1, 0});
  ASSERT_FALSE(s);
  // The sink's own error must come through recognisably, not replaced by one of the writer's.
  EXPECT_TRUE(IsError(s.error(), sink.e));
  auto c = tw.Close();
  ASSERT_FALSE(c);
  EXPECT_TRUE(IsError(c.error(), sink.e));
  // Neither the rest of WriteHeader() nor Close() may reach the sink again once a write has
  // failed.
  EXPECT_EQ(sink.calls, 1);
}

// --- Reader ------------------------------------------------------------------

TEST(TarReader, SkipsUnreadAndPartlyReadData) {
  auto archive = WriteArchive({{{"a", false, 2000, 0}, std::string(2000, 'a')},
                               {{"b", false, 1500, 0}, std::string(1500, 'b')},
                               {{"c", false, 3, 0}, "ccc"}});
  ASSERT_TRUE(archive);
  StringReader in(*archive, 333);
  TarReader tr(in);
  auto a = tr.Next();
  // Two levels are checked: the Result holds no error, and the optional in it holds a member
  // rather than the end.
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->name, "a");  // left unread
  // Next() has to pass over the 2000 unread bytes and the 48 zeros that pad them to 2048 before
  // the next header starts.
  auto b = tr.Next();
  ASSERT_TRUE(b && *b);
  uint8_t buf[700];
  auto n = tr.Read(ByteSpan(buf, sizeof buf));
  ASSERT_TRUE(n);
  // A read may return less than the buffer holds, so the comparison uses the count returned and
  // not 700.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *n), std::string(*n, 'b'));
  // Skips what is left of the 1500 bytes of "b" and then its 36 bytes of padding.
  auto c = tr.Next();
  ASSERT_TRUE(c && *c);
  EXPECT_EQ((*c)->name, "c");
  EXPECT_EQ(*testing_support::ReadAllData(tr), "ccc");
  auto end = tr.Next();
  ASSERT_TRUE(end);
  // The end is a successful call with an empty optional, not an error.
  EXPECT_FALSE(*end);
  auto again = tr.Next();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "the end stays the end";
}

TEST(TarReader, ChecksumIsVerified) {
  std::string good = Raw("f", '0', 0).Seal() + kEnd;
  ASSERT_TRUE(ReadArchive(good));

  std::string flipped = good;
  // Byte 3 is a NUL in the name field, so the sum rises by 120, the code of 'x', while the stored
  // checksum stays as it was.
  flipped[3] = 'x';
  auto r = ReadArchive(flipped);
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), TarInvalidHeader()));

  // The signed-byte sum that historic writers produced is accepted.
  Raw high("\xc3\xa1.txt", '0', 0);
  // The name starts with 0xc3 and 0xa1, which count as 195 and 161 unsigned but as -61 and -95
  // signed. The signed sum is therefore 512 lower.
  int64_t sum = tarblock::ComputeChecksums(high.b).signedSum;
  ASSERT_NE(sum, tarblock::ComputeChecksums(high.b).unsignedSum);
  std::string sealed = high.Seal();
  // Overwrites the eight-byte checksum field at offset 148, where Seal() had put the unsigned sum.
  sealed.replace(148, 8, Octal(6, sum) + std::string("\0 ", 2));
  auto s = ReadArchive(sealed + kEnd);
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(s->items[0].member.name, "\xc3\xa1.txt");
}

TEST(TarReader, NumericFieldsAreStrict) {
  struct Case {
    std::string field;  // the 12-byte size field
    std::optional<int64_t> size;
  };
  // The explicit lengths keep the NULs. The literal ending in "7" is split because "\07" would be
  // read as one octal escape. 2^63-1 fits int64_t by itself, but rounding it up to a whole block
  // would give 2^63, which does not; the row after it encodes 2^64.
  const std::vector<Case> cases = {
      {std::string("00000000005\0", 12), 5},
      {"000000000005", 5},                               // all twelve digits, no terminator
      {std::string("    5 \0\0\0\0\0\0", 12), 5},          // leading spaces, space terminator
      {std::string("\x80\0\0\0\0\0\0\0\0\0\0\x05", 12), 5},  // GNU base-256
      {std::string("0000000000x\0", 12), std::nullopt},
      {std::string("00000000008\0", 12), std::nullopt},
      {std::string("000 0000005\0", 12), std::nullopt},
      {std::string("5\0\0\0\0\0\0\0\0\0\0" "7", 12), std::nullopt},  // digit after the terminator
      {Zeros(12), std::nullopt},
      {std::string(12, ' '), std::nullopt},
      {std::string("-0000000005\0", 12), std::nullopt},
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfb", 12), std::nullopt},  // base-256 -5
      {std::string("\x80\0\0\0\x7f\xff\xff\xff\xff\xff\xff\xff", 12), std::nullopt},  // base-256 2^63-1
      {std::string("\x80\0\0\x01\0\0\0\0\0\0\0\0", 12), std::nullopt},  // beyond 64 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.field));
    // Set() replaces the size before Seal(), so the checksum matches and a refusal comes from the
    // field itself. Five bytes of data follow in every case, to fit the rows that are accepted.
    std::string archive = Raw("f", '0', 0).Set(tarblock::kSize, c.field).Seal() + Padded("12345") + kEnd;
    auto r = ReadArchive(archive);
    if (c.size) {
      ASSERT_THAT(r, IsOk());
      EXPECT_EQ(r->items[0].data, "12345");
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(IsError(r.error(), TarInvalidHeader())) << r.error().text();
    }
  }
  // The other numeric fields are checked as well.
  for (tarblock::Field f : {tarblock::kMode, tarblock::kUid, tarblock::kGid, tarblock::kMtime}) {
    // The 'a' is no octal digit and stands where just NULs or spaces may follow the digits.
    auto r = ReadArchive(Raw("f", '0', 0).Set(f, "12a").Seal() + kEnd);
    ASSERT_FALSE(r);
    EXPECT_TRUE(IsError(r.error(), TarInvalidHeader()));
  }
}

TEST(TarReader, MagicIsRequired) {
  // Empty text leaves both fields as NULs, which is how a header from before POSIX looks.
  auto v7 = ReadArchive(Raw("f", '0', 0).Set(tarblock::kMagic, "").Set(tarblock::kVersion, "").Seal() + kEnd);
  ASSERT_FALSE(v7);
  EXPECT_TRUE(IsError(v7.error(), TarInvalidHeader()));
  auto gnu = ReadArchive(Raw("f", '0', 0, /*gnu=*/true).Seal() + kEnd);
  EXPECT_TRUE(gnu);
}

TEST(TarReader, TruncationAnywhereIsUnexpectedEof) {
  // The "č" forces a pax header, so a single archive offers extended header, records, member
  // header, data, padding and marker to cut in.
  auto pax = WriteArchive({{{"č.txt", false, 1000, 0}, std::string(1000, 'x')}});
  ASSERT_TRUE(pax);
  // 0: pax header, 512: records, 1024: ustar header, 1536: data (1000 bytes,
  // padded to 2560), 2560: end marker.
  ASSERT_EQ(pax->size(), 2560u + 1024);
  // 0 is an empty stream. 2536 is the end of the data with its padding missing, 2550 lies inside
  // the padding, 2560 is a clean block boundary without a marker, and 3072 leaves a lone zero
  // block.
  for (size_t cut : {0u, 100u, 512u, 600u, 1024u, 1300u, 1536u, 2000u, 2536u, 2550u, 2560u, 2600u, 3072u, 3500u}) {
    auto r = ReadArchive(pax->substr(0, cut), 64);
    ASSERT_FALSE(r) << cut;
    EXPECT_TRUE(IsError(r.error(), TarUnexpectedEof())) << cut << ": " << r.error().text();
  }
  // Skipping unread data runs into the cut as well.
  StringReader in(pax->substr(0, 2000));
  TarReader tr(in);
  // Both headers and the records end at 1536, before the cut at 2000, so the first call succeeds.
  // The second must skip 1000 bytes of which 464 are there.
  ASSERT_TRUE(tr.Next());
  auto r = tr.Next();
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), TarUnexpectedEof()));
  auto sticky = tr.Next();
  ASSERT_FALSE(sticky);
  EXPECT_TRUE(IsError(sticky.error(), TarUnexpectedEof()));
}

TEST(TarReader, EndMarkerAndTrailingData) {
  std::string archive = Raw("f", '0', 2).Seal() + Padded("hi");
  {
    auto r = ReadArchive(archive + kEnd + "after the marker");
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->trailing, "after the marker");
  }
  {
    // 9000 is no multiple of 512: what follows the marker is handed on as plain bytes, not parsed
    // as blocks, even when it is zeros.
    auto r = ReadArchive(archive + kEnd + Zeros(9000));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->trailing, Zeros(9000));
  }
  {
    // A zero block followed by a header is not an end.
    auto r = ReadArchive(archive + Zeros(512) + Raw("g", '0', 0).Seal() + kEnd);
    ASSERT_FALSE(r);
    EXPECT_TRUE(IsError(r.error(), TarInvalidHeader()));
  }
  {
    // An extended header with nothing to apply to.
    std::string rec = PaxRecordText("path", "x");
    auto r = ReadArchive(archive + Raw("p", 'x', int64_t(rec.size())).Seal() + Padded(rec) + kEnd);
    ASSERT_FALSE(r);
    EXPECT_TRUE(IsError(r.error(), TarInvalidHeader()));
  }
  {
    StringReader in(archive + kEnd);
    TarReader tr(in);
    uint8_t buf[8];
    EXPECT_FALSE(tr.Trailing().Read(ByteSpan(buf, sizeof buf))) << "not before the end";
  }
}

TEST(TarReader, PaxRecordsApplyToTheNextMemberOnly) {
  // The size record replaces the 0 in the member's own header. Were it not applied, the data block
  // "12345" would be taken for the next header.
  std::string recs = PaxRecordText("path", "dlhé/meno.txt") + PaxRecordText("size", "5") +
                     PaxRecordText("mtime", "-1.5") + PaxRecordText("comment", "ignored") +
                     PaxRecordText("uname", "");
  std::string archive = Raw("p", 'x', int64_t(recs.size())).Seal() + Padded(recs) +
                        Raw("short", '0', 0).Seal() + Padded("12345") + Raw("next", '0', 1).Seal() +
                        Padded("n");
  // A second extended header merges with the first; an empty value removes.
  std::string recs2 = PaxRecordText("linkpath", "cieľ") + PaxRecordText("mtime", "") +
                      PaxRecordText("mtime", "1700000000.999");
  // The time is removed and then set again within one header, so the last record counts.
  archive += Raw("p", 'x', int64_t(recs2.size())).Seal() + Padded(recs2);
  // An extended header without data must not drop the records collected before it.
  archive += Raw("p", 'x', 0).Seal();
  archive += Raw("odkaz", '2', 0).Seal() + kEnd;
  auto r = ReadArchive(archive);
  ASSERT_THAT(r, IsOk());
  ASSERT_EQ(r->items.size(), 3u);
  EXPECT_EQ(r->items[0].member.name, "dlhé/meno.txt");
  EXPECT_EQ(r->items[0].member.size, 5);
  // Fractions round down, not towards zero: -1.5 becomes -2. In the same way 1700000000.999
  // becomes 1700000000.
  EXPECT_EQ(r->items[0].member.mtime, -2);
  EXPECT_EQ(r->items[0].data, "12345");
  EXPECT_EQ(r->items[1].member.name, "next");
  // The time from Raw's own header: the records of the first member must not carry over to this
  // one.
  EXPECT_EQ(r->items[1].member.mtime, 1234567890);
  EXPECT_EQ(r->items[1].data, "n");
  EXPECT_EQ(r->items[2].member.type, TarType::kSymlink);
  EXPECT_EQ(r->items[2].member.linkname, "cieľ");
  EXPECT_EQ(r->items[2].member.mtime, 1700000000);
}

TEST(TarReader, MalformedPaxRecordsAreRefused) {
  // A well-formed small record is "6 a=b\n": digit, space, three characters and line feed make six
  // bytes. The first rows depart from it in one place each. The last three are well formed, but
  // their values are beyond what a size or time may hold.
  const std::vector<std::string> bad = {
      "5 a=b\n",           // length too small for its record
      "7 a=b\n",           // length beyond the data
      "6 a=b ",            // no line feed
      "6 ab\n\n",          // no '='
      "6 =ab\n",           // empty key
      " 6 a=b\n",          // no length
      "x6 a=b\n",          // not a number
      "13 path=a\0b\n",    // NUL in a path
      "14 size=-5\n\n",    // signed size
      "14 mtime=1e9\n\n",  // not a decimal time
      PaxRecordText("size", "9223372036854775807"),
      PaxRecordText("size", "99999999999999999999"),
      PaxRecordText("mtime", "-99999999999999999999"),
  };
  for (const std::string& recs : bad) {
    SCOPED_TRACE(Quote(recs));
    // A proper member and the end marker follow, so the refusal cannot come from an extended
    // header that has nothing to apply to.
    auto r = ReadArchive(Raw("p", 'x', int64_t(recs.size())).Seal() + Padded(recs) + Raw("f", '0', 0).Seal() +
                         kEnd);
    ASSERT_FALSE(r);
    EXPECT_TRUE(IsError(r.error(), TarInvalidHeader())) << r.error().text();
  }
  // Oversized extended headers are refused before their data is read.
  auto big = ReadArchive(Raw("p", 'x', 2 << 20).Seal());
  ASSERT_FALSE(big);
  EXPECT_TRUE(IsError(big.error(), TarInvalidHeader()));
}

// Many small extended headers in a row, each within its own bound, are
// refused once their data together passes 1 MiB, before the rest of the
// stream is read.
TEST(TarReader, ExtendedHeadersBeforeOneMemberAreBoundedTogether) {
  std::string stream;
  int64_t data = 0;
  for (int h = 0; h < 6000; ++h) {
    std::string recs;
    // A record here has 30 bytes, so sixteen make 480. With the path or linkpath record the data
    // comes to about 500 bytes, one padded block, and each header takes 1024 bytes of stream.
    for (int r = 0; r < 16; ++r) recs += PaxRecordText(Sprintf("VELLORAN.k%05d.%02d", h, r), "hodnota");
    recs += PaxRecordText(h % 2 ? "path" : "linkpath", Sprintf("meno-%d", h));
    stream += Raw("p", 'x', int64_t(recs.size())).Seal() + Padded(recs);
    data += int64_t(recs.size());
  }
  ASSERT_GT(data, 2 << 20);
  stream += Raw("f", '0', 0).Seal() + kEnd;
  // Taken now because the string is moved into the reader on the next line.
  const size_t total = stream.size();
  StringReader in(std::move(stream));
  TarReader tar(in);
  auto m = tar.Next();
  ASSERT_FALSE(m) << "accepted " << data << " bytes of extended headers for one member";
  EXPECT_TRUE(IsError(m.error(), TarInvalidHeader())) << m.error().text();
  // 1 MiB of records is reached after some 2100 of the 6000 headers, roughly a third of the way.
  // Reading past half would mean that the bound was applied late or not at all.
  EXPECT_LT(in.pos(), total / 2);

  // Just under the bound, the member is read with the latest records.
  std::string fits;
  std::string recs = PaxRecordText("path", "a");
  // The path record has 9 bytes and this one 524275, together 524284, just under half of the 1 MiB
  // bound.
  recs += PaxRecordText("comment", std::string((1 << 19) - recs.size() - 20, 'c'));
  fits += Raw("p", 'x', int64_t(recs.size())).Seal() + Padded(recs);
  // This header has 524264 + 9 = 524273 bytes. Both together make 1048557, which is 19 below the
  // bound of 1048576. The path comes last and must replace "a" from the first header.
  recs = PaxRecordText("comment", std::string((1 << 19) - 40, 'c')) + PaxRecordText("path", "b");
  fits += Raw("p", 'x', int64_t(recs.size())).Seal() + Padded(recs);
  auto r = ReadArchive(fits + Raw("f", '0', 0).Seal() + kEnd);
  ASSERT_THAT(r, IsOk());
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].member.name, "b");
}

TEST(TarReader, GnuLongNameAndLongLinkApply) {
  std::string longName = std::string(130, 'n') + "/" + std::string(120, 'm');
  std::string longLink = std::string(200, 't');
  // The recorded size counts the NUL that ends the name, 251 + 1 bytes, and the reader must strip
  // it. The member's own header carries the first 100 bytes of the name.
  std::string archive = Raw("././@LongLink", 'L', int64_t(longName.size() + 1), true).Seal() +
                        Padded(longName + '\0') + Raw(longName.substr(0, 100), '0', 3, true).Seal() +
                        Padded("abc") + Raw("././@LongLink", 'K', int64_t(longLink.size() + 1), true).Seal() +
                        Padded(longLink + '\0') + Raw("lnk", '1', 0, true).Seal() + kEnd;
  auto r = ReadArchive(archive);
  ASSERT_THAT(r, IsOk());
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].member.name, longName);
  EXPECT_EQ(r->items[0].data, "abc");
  // The long name applied to the member before, so this one keeps the name from its own header.
  EXPECT_EQ(r->items[1].member.name, "lnk");
  EXPECT_EQ(r->items[1].member.type, TarType::kHardlink);
  EXPECT_EQ(r->items[1].member.linkname, longLink);
}

TEST(TarReader, GlobalHeaderIsAMemberOfItsOwn) {
  std::string recs = PaxRecordText("comment", "global");
  auto r = ReadArchive(Raw("g", 'g', int64_t(recs.size())).Seal() + Padded(recs) + Raw("f", '0', 0).Seal() + kEnd);
  ASSERT_THAT(r, IsOk());
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].member.type, TarType::kPaxGlobal);
  // The records come back as unparsed data, so a caller can inspect them before refusing the
  // archive.
  EXPECT_EQ(r->items[0].data, recs);
  EXPECT_EQ(r->items[1].member.name, "f");
}

TEST(TarReader, TypesAreReportedAsRead) {
  struct Case {
    char flag;
    TarType type;
    bool hasData;
  };
  const std::vector<Case> cases = {
      {'0', TarType::kRegular, true},     {'\0', TarType::kRegular, true},  {'1', TarType::kHardlink, false},
      {'2', TarType::kSymlink, false},    {'3', TarType::kCharDevice, false},
      {'4', TarType::kBlockDevice, false}, {'5', TarType::kDirectory, false}, {'6', TarType::kFifo, false},
      {'7', TarType::kOther, true},       {'S', TarType::kSparse, true},    {'V', TarType::kOther, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.flag));
    // Header-only types keep their recorded size but own no data blocks.
    std::string archive = Raw("m", c.flag, 4).Seal() + (c.hasData ? Padded("data") : "") + Raw("z", '0', 0).Seal() + kEnd;
    auto r = ReadArchive(archive);
    ASSERT_THAT(r, IsOk());
    ASSERT_EQ(r->items.size(), 2u);
    EXPECT_EQ(r->items[0].member.type, c.type);
    // Types without a value of their own are reported as kOther, and the raw flag is what still
    // tells '7' from 'V'.
    EXPECT_EQ(r->items[0].member.typeflag, c.flag);
    EXPECT_EQ(r->items[0].member.size, 4);
    EXPECT_EQ(r->items[0].data, c.hasData ? "data" : "");
    EXPECT_EQ(r->items[1].member.name, "z");
  }
  std::string sparse = PaxRecordText("GNU.sparse.major", "1");
  auto r = ReadArchive(Raw("p", 'x', int64_t(sparse.size())).Seal() + Padded(sparse) + Raw("s", '0', 0).Seal() + kEnd);
  ASSERT_TRUE(r);
  // The member's own flag is '0'; the GNU.sparse record in front of it is what makes it sparse.
  EXPECT_EQ(r->items[0].member.type, TarType::kSparse);
}

TEST(TarReader, ReadFailurePassesThroughAndSticks) {
  struct Failing final : Reader {
    Error e{"read error"};
    Result<size_t> Read(ByteSpan) override { return Fail(e); }
  } in;
  TarReader tr(in);
  auto r = tr.Next();
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), in.e));
  uint8_t buf[4];
  // There is no current member, yet the answer is the stored error and not 0, so a caller cannot
  // take the failure for empty data.
  auto d = tr.Read(ByteSpan(buf, 4));
  ASSERT_FALSE(d);
  EXPECT_TRUE(IsError(d.error(), in.e));
}

}  // namespace
}  // namespace velloran
