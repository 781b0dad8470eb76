// The derivations made ahead: each is exactly the scrypt key of its salt,
// fresh requests never share a salt, tickets can be taken in any order and
// from several threads at once, and a deriver dropped with requests still
// queued or running goes without waiting for the queued ones.
#include "format/scrypt_deriver.h"
#include "testing/result_matchers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velloran {
namespace {

using testing_support::IsOk;

constexpr char kPassword[] = "heslo ťava";
constexpr int kWorkFactor = 10;

std::string Hex(ConstByteSpan bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TEST(ScryptDeriver, EachDerivationIsTheKeyOfItsOwnSalt) {
  ScryptDeriver deriver(kPassword, 2);
  ScryptDeriver::Salt known{};
  known.fill(7);
  std::vector<size_t> tickets;
  tickets.push_back(deriver.Request(known, kWorkFactor));
  for (int i = 0; i < 5; ++i) tickets.push_back(deriver.Request(std::nullopt, kWorkFactor));

  // Taken last first, and two of them from another thread at the same time.
  std::vector<std::optional<Result<AgeScryptDerivation>>> taken(tickets.size());
  std::thread other([&] {
    taken[1].emplace(deriver.Take(tickets[1]));
    taken[2].emplace(deriver.Take(tickets[2]));
  });
  for (size_t i = tickets.size(); i-- > 0;) {
    if (i != 1 && i != 2) taken[i].emplace(deriver.Take(tickets[i]));
  }
  other.join();

  std::set<std::string> salts;
  for (size_t i = 0; i < taken.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(taken[i] && *taken[i]) << taken[i]->error().text();
    const AgeScryptDerivation& d = **taken[i];
    EXPECT_EQ(d.workFactor, kWorkFactor);
    const SecretBytes direct = AgeScryptKey(AsBytes(std::string_view(kPassword)), d.salt, kWorkFactor).value();
    EXPECT_EQ(Hex(d.key.span()), Hex(direct.span()));
    salts.insert(Hex(d.salt));
  }
  EXPECT_EQ(Hex((**taken[0]).salt), Hex(known));
  EXPECT_EQ(salts.size(), taken.size());  // no fresh salt twice, none equal to the known one

  // A ticket is taken once.
  EXPECT_FALSE(deriver.Take(tickets[0]));
}

TEST(ScryptDeriver, GoesWithRequestsLeft) {
  for (size_t threads : {0, 1, 3}) {
    SCOPED_TRACE(threads);
    ScryptDeriver deriver(kPassword, threads);
    const size_t first = deriver.Request(std::nullopt, kWorkFactor);
    for (int i = 0; i < 20; ++i) deriver.Request(std::nullopt, kWorkFactor + 4);
    // Without workers the caller derives it itself.
    auto d = deriver.Take(first);
    ASSERT_THAT(d, IsOk());
    EXPECT_EQ(d->key.size(), 32u);
  }
}

}  // namespace
}  // namespace velloran
