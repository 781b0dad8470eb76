// The payload's gzip decompressor: data from zlib and from the gzip
// program, read in short pieces, and every way a stream can be damaged.
#include "launcher/gzip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "testing/io_testing.h"
#include "base/posix/process.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::StringReader;

// `data` as one gzip member written by zlib.
std::string Compress(const std::string& data, int windowBits = 16 + MAX_WBITS) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Pseudo-random text that compresses a little, so that inflate has work.
std::string Sample(size_t size, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>('a' + gen() % 16);
  return s;
}

// Everything the reader yields, reading `piece` bytes at a time from an
// input that hands out `chunk` bytes at a time.
Result<std::string> Inflate(const std::string& gz, size_t piece = 65536, size_t chunk = 1 << 20) {
  StringReader in(gz, chunk);
  GzipReader reader(in);
  std::string out;
  std::string buf(piece, '\0');
  for (;;) {
    size_t n = VL_TRY(reader.Read(ByteSpan(reinterpret_cast<uint8_t*>(buf.data()), buf.size())));
    if (n == 0) return out;
    out.append(buf, 0, n);
  }
}

TEST(GzipReader, ReadsWhatZlibAndGzipWrote) {
  const std::string data = Sample(3 << 20);
  const std::string gz = Compress(data);
  for (auto [piece, chunk] : {std::pair<size_t, size_t>{65536, 1 << 20}, {1, 7}, {512, 3}, {1 << 20, 1}}) {
    SCOPED_TRACE(std::to_string(piece) + "/" + std::to_string(chunk));
    // Short pieces make the full run too slow; a prefix shows the same.
    const std::string& input = piece < 512 ? Compress(data.substr(0, 50000)) : gz;
    Result<std::string> out = Inflate(input, piece, chunk);
    ASSERT_THAT(out, IsOk());
    EXPECT_EQ(*out, piece < 512 ? data.substr(0, 50000) : data);
  }

  // Two members made by the gzip program, one after the other.
  Result<RunOutput> made = RunCapture({"sh", "-c", "printf 'first member\\n' | gzip -n; printf 'second\\n' | gzip -9"}, "");
  ASSERT_TRUE(made && made->status.Success());
  Result<std::string> both = Inflate(made->out);
  ASSERT_THAT(both, IsOk());
  EXPECT_EQ(*both, "first member\nsecond\n");
}

TEST(GzipReader, DamagedStreamsAreErrors) {
  const std::string data = Sample(200000);
  const std::string gz = Compress(data);
  auto flipped = [&](size_t at) {
    std::string s = gz;
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  struct Case {
    std::string name;
    std::string input;
    std::string error;
  };
  const Case cases[] = {
      {"empty", "", "gzip: unexpected EOF"},
      {"cut in the header", gz.substr(0, 5), "gzip: unexpected EOF"},
      {"cut in the data", gz.substr(0, gz.size() / 2), "gzip: unexpected EOF"},
      {"cut in the trailer", gz.substr(0, gz.size() - 3), "gzip: unexpected EOF"},
      {"CRC-32 of the data", flipped(gz.size() - 8), "gzip: invalid checksum"},
      {"length of the data", flipped(gz.size() - 1), "gzip: invalid checksum"},
      {"magic number", flipped(0), "gzip: invalid header"},
      {"a zlib stream instead", Compress(data, MAX_WBITS), "gzip: invalid header"},
      {"bytes after the member", gz + "garbage!", "gzip: invalid header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> out = Inflate(c.input);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), c.error);
  }
  // Damage inside the compressed data is caught by inflate or the CRC.
  Result<std::string> middle = Inflate(flipped(gz.size() / 2));
  ASSERT_FALSE(middle);
  EXPECT_TRUE(middle.error().text().starts_with("gzip: ")) << middle.error().text();
}

TEST(GzipReader, FailuresAreSticky) {
  const std::string gz = Compress(Sample(100000));
  StringReader in(gz.substr(0, gz.size() / 2));
  GzipReader reader(in);
  std::string buf(1 << 20, '\0');
  Result<size_t> n;
  do {
    n = reader.Read(ByteSpan(reinterpret_cast<uint8_t*>(buf.data()), buf.size()));
  } while (n && *n > 0);
  ASSERT_FALSE(n);
  Result<size_t> again = reader.Read(ByteSpan(reinterpret_cast<uint8_t*>(buf.data()), buf.size()));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().SameAs(n.error()));
}

}  // namespace
}  // namespace velloran
