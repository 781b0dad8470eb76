// The package format: file and part names, the exact bytes of the inner
// manifest, and the size rule checked against packages actually built.
#include "format/package_format.h"

#include <gtest/gtest.h>

#include <string>

#include "format/ids.h"
#include "format/json_strict.h"
#include "format/package_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

// Checks the package format against literal names and JSON, and against packages that
// PackageBuilder really builds. The manifest test compares the encoder with a literal text, then
// reads that text back with both strict readers and rebuilds it entry by entry. The size test
// computes sizes from the entries alone and compares them with the real TAR and its encrypted
// form.
TEST(PackageFormat, NamesFilesAndParts) {
  EXPECT_EQ(PackageFileName(1, false), "archive-000000001.tar");
  EXPECT_EQ(PackageFileName(999999999, true), "archive-999999999.tar.age");
  EXPECT_EQ(ChunkFileId(26), "000000000000001a");
  EXPECT_EQ(ChunkStoredPath(ChunkFileId(26), 12), ".velloran/chunks/000000000000001a/000000012.part");
}

TEST(PackageFormat, WritesTheInnerManifestCompactlyWithOptionalKeysLeftOut) {
  // "aaabb", split after 3 bytes: part 1 is "aaa" at offset 0 and part 2 is "bb" at offset 3.
  const std::string whole = std::string(3, 'a') + std::string(2, 'b');
  testing_support::PackageBuilder b;
  b.Directory("d").File("d/<&>.txt", "").Chunk("v.bin", whole, 1, 2, 3).Chunk("w.bin", whole, 2, 2, 3);
  const std::string empty = ShaBytes("");
  const std::string json = b.ManifestJSON();
  EXPECT_EQ(json,
            "{\"schema\":\"velloran.package.v2\",\"format_version\":2,\"archive_id\":\"0123456789abcdef0123456789abcdef\","
            "\"package_index\":1,\"package_count\":1,\"encryption\":\"none\",\"entries\":["
            "{\"kind\":\"directory\",\"stored_path\":\"d\",\"path\":\"d\",\"size_bytes\":0},"
            "{\"kind\":\"file\",\"stored_path\":\"d/\\u003c\\u0026\\u003e.txt\",\"path\":\"d/\\u003c\\u0026\\u003e.txt\","
            "\"size_bytes\":0,\"sha256\":\"" + empty + "\"},"
            "{\"kind\":\"chunk\",\"stored_path\":\".velloran/chunks/0000000000000007/000000001.part\",\"path\":\"v.bin\","
            "\"size_bytes\":3,\"sha256\":\"" + ShaBytes("aaa") + "\",\"file_id\":\"0000000000000007\",\"part\":1,"
            "\"parts\":2,\"file_size\":5,\"file_sha256\":\"" + ShaBytes(whole) + "\"},"
            "{\"kind\":\"chunk\",\"stored_path\":\".velloran/chunks/0000000000000007/000000002.part\",\"path\":\"w.bin\","
            "\"size_bytes\":2,\"sha256\":\"" + ShaBytes("bb") + "\",\"file_id\":\"0000000000000007\",\"offset\":3,"
            "\"part\":2,\"parts\":2,\"file_size\":5,\"file_sha256\":\"" + ShaBytes(whole) + "\"}]}");
  auto back = JsonStrict<PackageManifest>(json);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, b.manifest);

  // Made one entry at a time, the text is the same for every number of
  // entries, none included.
  for (size_t count = 0; count <= b.manifest.entries.size(); ++count) {
    SCOPED_TRACE(count);
    PackageManifest some = b.manifest;
    some.entries.resize(count);
    PackageManifest head = some;
    head.entries.clear();
    // The reserve of 16 is shorter than the head's own text, so Start must fall back to the text's
    // length.
    auto built = PackageManifestJson::Start(head, 16);
    ASSERT_THAT(built, IsOk());
    for (const ContentEntry& e : some.entries) ASSERT_TRUE(built->Add(e));
    EXPECT_EQ(std::move(*built).Finish(), EncodePackageManifest(some).value());
  }
  // Decoded as it is parsed, the entries come out the same.
  auto streamed = JsonStrictStreamingList(json, "entries", &PackageManifest::entries, 4);
  ASSERT_THAT(streamed, IsOk());
  EXPECT_EQ(*streamed, b.manifest);
}

TEST(PackageFormat, ComputesTheExactSizeOfBuiltPackages) {
  testing_support::PackageBuilder b(true);
  // The 150-letter last component exceeds the 100-byte ustar name field and cannot be split at a
  // slash, so it needs a pax record. The next path is also 150 bytes long but splits into a prefix
  // of 60 and a name of 89, so it needs none.
  b.Directory("Priečinok")
      .File("Priečinok/" + std::string(150, 'n'), std::string(1000, 'x'))  // pax path record
      .File(std::string(60, 'p') + "/" + std::string(89, 'q'), "")          // ustar prefix and name
      .File("malý.txt", std::string(131000, 'm'));
  int64_t members = 0;
  for (const ContentEntry& e : b.manifest.entries) {
    auto cost = TarMemberCost(TarHeader{e.storedPath, e.kind == kKindDirectory, e.sizeBytes, 1700000000});
    ASSERT_THAT(cost, IsOk());
    members += *cost;
  }
  const std::string tar = b.Tar();
  // The manifest is not among its own entries, so its size is passed separately.
  const int64_t tarSize = PackageTarSize(members, static_cast<int64_t>(b.ManifestJSON().size()));
  EXPECT_EQ(tarSize, static_cast<int64_t>(tar.size()));
  EXPECT_EQ(PrivatePackageSize(tarSize), static_cast<int64_t>(testing_support::Encrypt(tar, "heslo").size()));

  // The tag count at the 64 KiB boundaries, and the one chunk of an empty
  // payload.
  for (int64_t p : {0, 1, 65535, 65536, 65537, 131072, 131073}) {
    SCOPED_TRACE(p);
    // 166 is the 150-byte header plus the 16-byte nonce. For 65537 the quotient is 131072 / 65536
    // = 2, giving 166 + 65537 + 32 = 65735. For 0 it is 0, which the maximum raises to one tag,
    // giving 182.
    EXPECT_EQ(PrivatePackageSize(p), 166 + p + 16 * std::max<int64_t>(1, (p + 65535) / 65536));
    if (p > 0) {
      EXPECT_EQ(PrivatePackageSize(p),
                static_cast<int64_t>(testing_support::Encrypt(std::string(static_cast<size_t>(p), 'z'), "h").size()));
    }
  }
}

}  // namespace
}  // namespace velloran
