// The copy from a reader to a writer and the bounded read of a whole
// stream: what arrives, where each stops, and which failure comes back.
#include "base/io.h"
#include "testing/result_matchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velloran {
namespace {

using testing_support::IsOk;

// Gives `data` at most `step` bytes a read, then endless 'x' bytes when
// `endless`, or a read failure when `failAtEnd`.
class ScriptedReader : public Reader {
 public:
  ScriptedReader(std::string data, size_t step, bool endless = false, bool failAtEnd = false)
      : data_(std::move(data)), step_(step), endless_(endless), failAtEnd_(failAtEnd) {}
  // A call gives the least of the room, the step and the data left. The tests use nonzero steps
  // and buffers, so a count of 0 means the data are used up and the flags decide what follows. at_
  // never passes data_.size(), which keeps the subtraction from wrapping.
  Result<size_t> Read(ByteSpan buf) override {
    const size_t n = std::min({buf.size(), step_, data_.size() - at_});
    if (n == 0) {
      // The failure is tested first, so it wins if both flags are set.
      if (failAtEnd_) return Fail(Error("read failed"));
      if (!endless_) return size_t{0};
      const size_t m = std::min(buf.size(), step_);
      std::fill_n(buf.begin(), m, uint8_t{'x'});
      // The filler bytes count as delivered too; the endless-source test depends on that.
      delivered_ += m;
      return m;
    }
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), n, buf.begin());
    at_ += n;
    delivered_ += n;
    return n;
  }
  size_t delivered() const { return delivered_; }

 private:
  std::string data_;
  size_t step_, at_ = 0, delivered_ = 0;
  bool endless_, failAtEnd_;
};

// Keeps what is written; refuses once `capacity` bytes would be exceeded.
class MemoryWriter : public Writer {
 public:
  explicit MemoryWriter(size_t capacity = SIZE_MAX) : capacity_(capacity) {}
  Status Write(ConstByteSpan data) override {
    // Comparing with the room left avoids a sum that could overflow when the capacity is SIZE_MAX.
    // A chunk that does not fit is refused whole: with capacity 6 and "abcd" stored, 2 bytes are
    // left and "efgh" adds nothing.
    if (data.size() > capacity_ - text.size()) return Fail(Error("disk full"));
    text.append(AsChars(data));
    return Ok();
  }
  // Open to the tests for reading; it must not grow past capacity_ from outside, or the room left
  // would wrap to a huge number.
  std::string text;

 private:
  size_t capacity_;
};

TEST(ReadAtMost, ReadsUpToTheLimitAndRefusesBeyondIt) {
  struct Case {
    const char* name;
    std::string data;
    size_t step;
    int64_t limit, expected;
    bool refused;
  };
  // The rows sit on both sides of the limit, with steps that make the last byte arrive alone or in
  // a group. In the final row the hint 2 gives a 3-byte buffer, which then grows to 101 bytes, the
  // limit plus one.
  const Case cases[] = {
      {"empty", "", 4, 0, 0, false},
      {"exactly the limit", "abcdef", 4, 6, 0, false},
      {"exactly the limit, byte by byte", "abcdef", 1, 6, 0, false},
      {"one byte beyond", "abcdefg", 4, 6, 0, true},
      {"anything beyond a zero limit", "a", 4, 0, 0, true},
      {"a size hint larger than the data", "abc", 4, 100, 1000, false},
      {"a size hint smaller than the data", "abcdefghijk", 3, 100, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader r(c.data, c.step);
    Result<std::string> got = ReadAtMost(r, c.limit, c.expected);
    if (c.refused) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(IsError(got.error(), ReadLimitExceeded()));
    } else {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, c.data);
    }
  }
}

TEST(ReadAtMost, StopsAnEndlessSourceAndPassesReadFailuresOn) {
  // The reads bring 1, 4096, 1, 4096 and 1807 bytes, which is 10001 in all; the bound below leaves
  // room for one more step.
  ScriptedReader endless("", 1 << 12, true);
  Result<std::string> got = ReadAtMost(endless, 10'000);
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsError(got.error(), ReadLimitExceeded()));
  EXPECT_LE(endless.delivered(), 10'001u + (1 << 12));

  // "a" arrives in the one-byte first buffer and "bc" in the grown one, then the read fails. The
  // three bytes are dropped and only the failure comes back.
  ScriptedReader failing("abc", 2, false, true);
  got = ReadAtMost(failing, 100);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "read failed");
}

TEST(CopyStream, CopiesEverythingAndShowsEachChunk) {
  const std::string data(10'000, 'q');
  // 10003 bytes in steps of 777 make 12 full chunks and one of 679. The buffer is larger than a
  // step, so a copy that passed on the whole buffer instead of the bytes read would fail here.
  ScriptedReader r(data + "end", 777);
  MemoryWriter w;
  std::vector<uint8_t> buffer(1000);
  std::string seen;
  Result<int64_t> copied =
      CopyStream(Context::Background(), r, w, buffer, [&](ConstByteSpan chunk) { seen.append(AsChars(chunk)); });
  ASSERT_THAT(copied, IsOk());
  EXPECT_EQ(*copied, static_cast<int64_t>(data.size() + 3));
  EXPECT_EQ(w.text, data + "end");
  EXPECT_EQ(seen, w.text);
}

TEST(CopyStream, StopsAtTheFirstFailureOrCancellation) {
  std::vector<uint8_t> buffer(4);
  {
    SCOPED_TRACE("a writer that refuses");
    ScriptedReader r("abcdefgh", 4);
    MemoryWriter w(6);
    std::string seen;
    Result<int64_t> copied =
        CopyStream(Context::Background(), r, w, buffer, [&](ConstByteSpan chunk) { seen.append(AsChars(chunk)); });
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().text(), "disk full");
    EXPECT_EQ(seen, "abcd");  // the refused chunk is not reported as written
  }
  {
    SCOPED_TRACE("a reader that fails");
    // The bytes written before the failure stay in the writer; the copy does not undo them.
    ScriptedReader r("abc", 4, false, true);
    MemoryWriter w;
    Result<int64_t> copied = CopyStream(Context::Background(), r, w, buffer);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().text(), "read failed");
    EXPECT_EQ(w.text, "abc");
  }
  {
    SCOPED_TRACE("a canceled operation");
    Context ctx = Context::New();
    // Canceled before the copy starts, so even the first read must not reach the source.
    ctx.Cancel();
    ScriptedReader r("abc", 4);
    MemoryWriter w;
    Result<int64_t> copied = CopyStream(ctx, r, w, buffer);
    ASSERT_FALSE(copied);
    EXPECT_TRUE(IsError(copied.error(), OperationCanceled()));
    EXPECT_EQ(r.delivered(), 0u);
    EXPECT_TRUE(w.text.empty());
  }
}

}  // namespace
}  // namespace velloran
