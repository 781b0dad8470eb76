// Bounded reading and durable exclusive writing of metadata files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/file_test_support.h"
#include "format/json_strict.h"
#include "package/metadata_io.h"
#include "format/record.h"
#include "package/storage_failure.h"

namespace velloran {
namespace {

using ::testing::HasSubstr;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// One text covers every refusal in the loop below: a file over its limit, a symbolic link, a pipe
// and a folder.
constexpr char kBadFile[] = "Neplatný typ alebo veľkosť súboru metadát";

TEST(ReadBoundedFile, ReadsUpToTheLimitAndRefusesAnythingElse) {
  TempDir dir;
  WriteFile(dir / "exact", std::string(100, 'x'));
  WriteFile(dir / "empty", "");
  // The link leads to the 100-byte file that is accepted when named directly with limit 100, so
  // its refusal comes from being a link.
  ASSERT_EQ(::symlink((dir / "exact").c_str(), (dir / "link").c_str()), 0);
  // Nothing opens this pipe for writing, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);

  // The limit is inclusive: 100 bytes pass with limit 100, and the loop below refuses the same
  // file with 99.
  EXPECT_EQ(ReadBoundedFile(dir / "exact", 100).value(), std::string(100, 'x'));
  EXPECT_EQ(ReadBoundedFile(dir / "empty", 100).value(), "");
  for (const auto& [name, limit] : std::vector<std::pair<std::string, int64_t>>{
           {"exact", 99}, {"link", 100}, {"pipe", 100}, {"folder", 100}}) {
    SCOPED_TRACE(name);
    auto r = ReadBoundedFile(dir / name, limit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kBadFile);
  }

  // The "lstat" prefix shows that a missing file fails when it is queried, with the system error
  // kept in a PathError rather than reported as kBadFile.
  auto missing = ReadBoundedFile(dir / "missing", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "lstat " + (dir / "missing") + ": no such file or directory");
  ASSERT_NE(AsError<PathError>(missing.error()), nullptr);
}

TEST(ReadBoundedFile, RefusesAFileThatHoldsMoreThanItsReportedSize) {
  // Files under /proc report size 0 yet yield their text when read, like a
  // file that grew after it was queried.
  auto r = ReadBoundedFile("/proc/self/status", 10);
  // The reported size 0 is within the limit of 10, so the refusal has to come from the bytes
  // actually read, hence a different text from kBadFile.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Metadáta prekračujú limit");
}

TEST(WriteSynced, CreatesANewFileOnlyAndLeavesAnExistingOneUntouched) {
  TempDir dir;
  const std::string path = dir / "a.json";
  ASSERT_TRUE(WriteSynced(path, "content", 0600));
  EXPECT_EQ(ReadFile(path), "content");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The second content differs from the first, so an overwrite or truncation would show in the
  // final read.
  auto again = WriteSynced(path, "other", 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "open " + path + ": file exists");
  EXPECT_EQ(ReadFile(path), "content");
}

// Makes writes fail as on a full disc: a 16 KiB private tmpfs where mounts
// are permitted, otherwise the file-size limit of the process (EFBIG) as a
// stand-in.
class FullStorage {
 public:
  // The limit is process-wide and applies to every file written while this object lives, so keep
  // its scope short.
  explicit FullStorage(const std::string& dir) : dir_(dir) {
    mounted_ = testing_support::MountSmallTmpfs(dir, 16 << 10);
    if (!mounted_) {
      ::getrlimit(RLIMIT_FSIZE, &saved_);
      struct rlimit small = saved_;
      // Lowering just the soft limit to 16384 bytes keeps the hard limit, so the destructor can
      // raise it again without privileges.
      small.rlim_cur = 16 << 10;
      ::setrlimit(RLIMIT_FSIZE, &small);
      // By default SIGXFSZ terminates the process; ignoring it lets the write return EFBIG.
      oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    }
  }
  ~FullStorage() {
    if (mounted_) {
      testing_support::Unmount(dir_);
    } else {
      ::setrlimit(RLIMIT_FSIZE, &saved_);
      ::signal(SIGXFSZ, oldHandler_);
    }
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  // This and the old handler are filled and restored only when no tmpfs was mounted.
  struct rlimit saved_ {};
  sighandler_t oldHandler_ = SIG_DFL;
};

TEST(WriteSynced, RemovesTheFileAndReportsTheWriteFailureOfFullStorage) {
  TempDir dir;
  const std::string target = dir / "disc";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  const std::string path = target + "/big.json";
  {
    // The checks stay inside this scope because unmounting discards the tmpfs contents, and the
    // file would then seem removed even if WriteSynced had left it.
    FullStorage full(target);
    // 1 MiB is 64 times the 16 KiB available, so the write must fail partway on either path.
    auto r = WriteSynced(path, std::string(1 << 20, 'x'), 0600);
    ASSERT_FALSE(r);
    const PathError* pe = AsError<PathError>(r.error());
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->op, "write");
    EXPECT_EQ(pe->errnum, full.mounted() ? ENOSPC : EFBIG) << r.error().text();
    EXPECT_THAT(r.error().text(), HasSubstr("write " + path + ": "));
    EXPECT_TRUE(IsStorageFailure(r.error()));
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the failed file must be removed";
  }
}

struct Protocol {
  std::string schema;
  std::string note;
  static constexpr auto kFields = std::tuple{
      Field("schema", &Protocol::schema),
      Field("note", &Protocol::note, kOmitEmpty),
  };
};

TEST(SaveJSON, WritesIndentedJsonWithFinalLineFeedAndHonoursTheLimit) {
  TempDir dir;
  Protocol p{"velloran.test.v1", "a&b"};
  // The ampersand becomes a six-character escape, and the final line feed counts too: 57 bytes in
  // all, so limit 57 is accepted below and 56 is refused.
  const std::string expected = "{\n  \"schema\": \"velloran.test.v1\",\n  \"note\": \"a\\u0026b\"\n}\n";
  ASSERT_TRUE(SaveJSON(dir / "p.json", p));
  EXPECT_EQ(ReadFile(dir / "p.json"), expected);
  struct stat st;
  ASSERT_EQ(::stat((dir / "p.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(JsonStrict<Protocol>(ReadFile(dir / "p.json")));

  const auto size = static_cast<int64_t>(expected.size());
  ASSERT_TRUE(SaveLimitedJSON(dir / "exact.json", p, size));
  EXPECT_EQ(ReadFile(dir / "exact.json"), expected);

  auto over = SaveLimitedJSON(dir / "over.json", p, size - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "Protokol má " + std::to_string(size) + " bajtov a prekračuje webový limit " +
                                     std::to_string(size - 1) +
                                     " bajtov. Údaje sa nesmú orezať; kontaktujte KAVERO s.r.o.");
  EXPECT_NE(::access((dir / "over.json").c_str(), F_OK), 0);

  // The byte 0xFF cannot occur in UTF-8, so encoding fails and no file may be left behind.
  Protocol bad{"s", "\xff"};
  auto encodeFailure = SaveJSON(dir / "bad.json", bad);
  ASSERT_FALSE(encodeFailure);
  EXPECT_EQ(encodeFailure.error().text(), "Metadáta nie sú platné UTF-8");
  EXPECT_NE(::access((dir / "bad.json").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace velloran
