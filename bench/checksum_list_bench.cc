// Benchmark program for the reading of a disc's own checksum list, which
// gives the expected files of a check without a pre-write reference.
//
//   checksum_list_bench prepare ROOT LINES sorted|shuffled
//     prepares ROOT/out/disk01 as a creation job leaves it and adds LINES
//     lines for further files (not on the disc) to its SHA256SUMS.txt,
//     either in path order as the creation writes the list, or shuffled;
//   checksum_list_bench list DISC
//     reads the expected list of the disc (its manifest's packages and
//     every line of SHA256SUMS.txt);
//   checksum_list_bench check DISC
//     checks the disc without a reference: the expected list, the walk over
//     the disc and a missing-file issue for every listed file not on it.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "package/metadata_io.h"
#include "verify/disc_testing.h"
#include "verify/verification_session.h"

namespace velloran {
namespace {

Status Prepare(const std::string& root, int64_t count, bool shuffled) {
  const testing_support::PreparedArchive a = VL_TRY(testing_support::PrepareArchive(root));
  const std::string list = a.output + "/disk01/SHA256SUMS.txt";
  const std::string original = VL_TRY(ReadBoundedFile(list, kMaxChecksumListBytes));
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < original.size();) {
    const size_t end = original.find('\n', pos);
    lines.push_back(original.substr(pos, end + 1 - pos));
    pos = end + 1;
  }
  const std::string digest(64, 'c');
  for (int64_t i = 0; i < count; ++i) {
    lines.push_back(Sprintf("%s  dokumenty/slozka-%04d/subor-%09d.pdf\n", digest, i / 1000, i));
  }
  // Lines sort by their paths: every digest has the same length.
  auto byPath = [](const std::string& x, const std::string& y) { return x.compare(66, x.npos, y, 66, y.npos) < 0; };
  std::sort(lines.begin(), lines.end(), byPath);
  if (shuffled) std::shuffle(lines.begin(), lines.end(), std::mt19937_64(20260301));
  std::string text;
  for (const std::string& line : lines) text += line;
  if (::unlink(list.c_str()) != 0) return Fail(PathErrorFromErrno("unlink", list));
  return WriteSynced(list, text, 0600);
}

Status List(const std::string& disc) {
  const DirectManifestFile direct = VL_TRY(DirectManifest(disc));
  auto files = VL_TRY(DiagnosticFiles(Context::Background(), disc, 1, direct.manifest));
  std::printf("%zu expected files\n", files.size());
  return Ok();
}

Status Check(const std::string& disc) {
  VerificationSession session = VL_TRY(NewVerificationSession(disc, "", kOriginSelectedExternal));
  VL_TRY(session.Check(Context::Background(), disc, {}));
  const VerifiedMedium& m = session.latest().begin()->second;
  std::printf("%lld expected, %lld read, %zu issues\n", static_cast<long long>(m.filesExpected),
              static_cast<long long>(m.filesRead), m.issues.size());
  return Ok();
}

Status Run(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "prepare" && argc == 5) return Prepare(argv[2], std::atoll(argv[3]), argv[4] == std::string("shuffled"));
  if (command == "list" && argc == 3) return List(argv[2]);
  if (command == "check" && argc == 3) return Check(argv[2]);
  return Fail("usage: checksum_list_bench prepare ROOT LINES sorted|shuffled | list DISC | check DISC");
}

}  // namespace
}  // namespace velloran

int main(int argc, char** argv) {
  velloran::Status st = velloran::Run(argc, argv);
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}
