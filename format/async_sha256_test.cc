// The worker-thread SHA-256 gives the same digest as the one-shot stream for
// empty, tiny and many-buffer inputs fed in uneven pieces, starts anew after
// Finish, and may be finished twice or dropped unfinished.
#include "format/async_sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "format/sha256_stream.h"

namespace velloran {
namespace {

std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> out(n);
  uint32_t x = 2463534242u;
  for (uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

std::string OneShot(ConstByteSpan data) {
  Sha256Stream s;
  s.Update(data);
  return s.Finish();
}

TEST(AsyncSha256, EqualsTheOneShotDigestForEverySize) {
  constexpr size_t kBuf = AsyncSha256::kBufferBytes;
  // Pieces of 512 bytes (headers), odd sizes that straddle the buffers and
  // pieces larger than a buffer; enough data to wrap the bounded queue.
  for (size_t size : {size_t{0}, size_t{1}, kBuf - 1, kBuf, kBuf + 1, 9 * kBuf + 12345}) {
    for (size_t piece : {size_t{512}, size_t{100003}, 3 * kBuf}) {
      SCOPED_TRACE(testing::Message() << size << " bytes in pieces of " << piece);
      const std::vector<uint8_t> data = Bytes(size);
      AsyncSha256 hash;
      for (size_t at = 0; at < size; at += piece) {
        hash.Update(ConstByteSpan(data).subspan(at, std::min(piece, size - at)));
      }
      EXPECT_EQ(hash.Finish(), OneShot(data));
    }
  }
}

TEST(AsyncSha256, StartsAnewAfterFinishAndStopsSafely) {
  const std::vector<uint8_t> data = Bytes(5 * AsyncSha256::kBufferBytes + 7);
  AsyncSha256 hash;
  hash.Update(data);
  EXPECT_EQ(hash.Finish(), OneShot(data));
  EXPECT_EQ(hash.Finish(), OneShot({}));  // a second Finish: nothing given since
  hash.Update(data);
  EXPECT_EQ(hash.Finish(), OneShot(data));

  // Dropped with the worker busy and buffers queued: joins without a digest.
  auto dropped = std::make_unique<AsyncSha256>();
  dropped->Update(data);
  dropped.reset();
  AsyncSha256 never;  // never given anything, never finished
}

}  // namespace
}  // namespace velloran
