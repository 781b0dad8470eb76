// Unpacking payloads made by GNU tar and bsdtar: contents and modes, the
// refusal of names and entry types that do not belong in a runtime (with
// nothing written outside the folder), damaged and cut streams,
// cancellation and a full file system.
#include "launcher/runtime_unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "testing/io_testing.h"
#include "base/posix/process.h"
#include "testing/file_test_support.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::StringReader;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs real archives through UnpackRuntime and compares the resulting folder or the error text.
// The fixture lays out a small source tree with known modes, Shell packs it with the system's tar
// programs, and Unpack feeds the archive to the code under test. Tree then turns the result into a
// map that can be compared in one step. Tests that unpack several times empty the target folder
// before each round. The large file is filled from a generator with a fixed seed, so its content
// is the same in every run.
std::string Bytes(size_t size) {
  std::mt19937 gen(11);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// A failed ASSERT returns only from this function and not from the test. Callers therefore wrap it
// in ASSERT_NO_FATAL_FAILURE, which stops the test as well.
void Shell(const std::string& script) {
  Result<RunOutput> run = RunCapture({"sh", "-c", script}, "");
  ASSERT_THAT(run, IsOk());
  ASSERT_TRUE(run->status.Success()) << script << "\n" << run->err;
}

class RuntimeUnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = tmp_ / "src";
    dest_ = tmp_ / "dest";
    fs::create_directories(src_ + "/usr/lib/deep/er");
    fs::create_directories(dest_);
    WriteFile(src_ + "/usr/bin-tool", "#!/bin/sh\necho tool\n");
    ::chmod((src_ + "/usr/bin-tool").c_str(), 0755);
    // At 1,500,000 bytes the file is larger than the unpacker's copy buffer of 1,048,576 bytes, so
    // it cannot be copied in one read. Random bytes hardly compress, so the archive stays large
    // too.
    WriteFile(src_ + "/usr/lib/deep/er/big.so", Bytes(1500000));
    ::chmod((src_ + "/usr/lib/deep/er/big.so").c_str(), 0644);
    WriteFile(src_ + "/secret", "owner only\n");
    ::chmod((src_ + "/secret").c_str(), 0600);
    WriteFile(src_ + "/empty", "");
    ::chmod((src_ + "/empty").c_str(), 0444);
  }

  // Unpacks the file `archive` into dest_.
  Status Unpack(const std::string& archive, const Context& ctx = Context::Background()) {
    StringReader in(ReadFile(archive), 100000);
    // Opened anew on each call, because the tests remove and recreate the folder between rounds
    // and an older handle would still refer to the removed one.
    ConfinedDir dest = VL_TRY(ConfinedDir::Open(dest_));
    return UnpackRuntime(ctx, in, dest);
  }

  // Every path below `root` with its mode and, for files, its content.
  static std::map<std::string, std::pair<unsigned, std::string>> Tree(const std::string& root) {
    // The map sorts by path, so the order in which the file system lists its entries does not
    // matter.
    std::map<std::string, std::pair<unsigned, std::string>> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      // lstat describes a link itself and not its target, so a link could not pass for the file it
      // points to.
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      out[fs::relative(e.path(), root).string()] = {st.st_mode & 07777u,
                                                     e.is_directory() ? "" : ReadFile(e.path())};
    }
    return out;
  }

  TempDir tmp_;
  std::string src_, dest_;
};

TEST_F(RuntimeUnpackTest, PayloadsOfGnuTarAndBsdtarUnpackWithOwnerModes) {
  // Only the owner bits of the modes from SetUp remain: 0755 becomes 0700, 0644 becomes 0600 and
  // 0444 becomes 0400.
  const std::map<std::string, std::pair<unsigned, std::string>> expected = {
      {"usr", {0700, ""}},
      {"usr/bin-tool", {0700, ReadFile(src_ + "/usr/bin-tool")}},
      {"usr/lib", {0700, ""}},
      {"usr/lib/deep", {0700, ""}},
      {"usr/lib/deep/er", {0700, ""}},
      {"usr/lib/deep/er/big.so", {0600, ReadFile(src_ + "/usr/lib/deep/er/big.so")}},
      {"secret", {0600, "owner only\n"}},
      {"empty", {0400, ""}},
  };
  const std::string archive = tmp_ / "payload.tar.gz";
  // The first command packs ".", so its names start with "./" and one entry is the folder itself.
  // That covers the dropping of "." parts and the empty path in the unpacker.
  const std::string makers[] = {
      "tar -C '" + src_ + "' -czf '" + archive + "' .",
      "tar -C '" + src_ + "' --format=pax -czf '" + archive + "' usr secret empty",
      // Files only, folders implied by their paths (as the build writes it).
      "cd '" + src_ + "' && find . -type f | sort | tar --no-recursion -czf '" + archive + "' -T -",
      "bsdtar -C '" + src_ + "' -czf '" + archive + "' usr secret empty",
  };
  for (const std::string& make : makers) {
    SCOPED_TRACE(make);
    // Files are created exclusively, so anything left from the round before would make this one
    // fail.
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    ASSERT_NO_FATAL_FAILURE(Shell(make));
    Status st = Unpack(archive);
    ASSERT_THAT(st, IsOk());
    EXPECT_EQ(Tree(dest_), expected);
  }
}

TEST_F(RuntimeUnpackTest, ForeignNamesAndEntriesAreRefusedBeforeWriting) {
  const std::string archive = tmp_ / "payload.tar.gz";
  ::symlink("secret", (src_ + "/link").c_str());
  ::link((src_ + "/secret").c_str(), (src_ + "/hard").c_str());
  ::mkfifo((src_ + "/fifo").c_str(), 0600);
  const std::string in = "tar -C '" + src_ + "' ";
  struct Case {
    std::string name;
    std::string make;
    const Error* identity;
    std::string error;
  };
  // The option -P keeps leading slashes and ".." steps, which GNU tar would otherwise strip from
  // the names. In the hard link case tar stores "secret" as a file and the second name of the same
  // inode as a link, so only "hard" is refused. In the last case the transform renames "secret" to
  // "empty", and the second creation of that name fails. This error comes from the system call, so
  // there is no identity to compare.
  const Case cases[] = {
      {"parent step", in + "-czPf '" + archive + "' --transform='s,^secret,../secret,' empty secret",
       &UnsafeRuntimePath(),
       "unsafe runtime path: \"../secret\""},
      {"parent step inside", in + "-czPf '" + archive + "' --transform='s,^,usr/../../,' secret",
       &UnsafeRuntimePath(), "unsafe runtime path: \"usr/../../secret\""},
      {"absolute", "tar -czPf '" + archive + "' '" + src_ + "/secret'", &UnsafeRuntimePath(),
       "unsafe runtime path: \"" + src_ + "/secret\""},
      {"symbolic link", in + "-czf '" + archive + "' link", &UnsupportedRuntimeEntry(),
       "unsupported runtime entry: \"link\""},
      {"hard link", in + "-czf '" + archive + "' secret hard", &UnsupportedRuntimeEntry(),
       "unsupported runtime entry: \"hard\""},
      {"named pipe", in + "-czf '" + archive + "' fifo", &UnsupportedRuntimeEntry(),
       "unsupported runtime entry: \"fifo\""},
      {"file twice", in + "-czf '" + archive + "' --transform='s,^secret$,empty,' empty secret", nullptr,
       "openat " + dest_ + "/empty: file exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    ASSERT_NO_FATAL_FAILURE(Shell(c.make));
    Status st = Unpack(archive);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
    // The text shows the message with its entry name; the identity shows that callers can still
    // recognise the wrapped error.
    if (c.identity) {
      EXPECT_TRUE(IsError(st.error(), *c.identity));
    }
    // Nothing appeared beside the runtime folder.
    EXPECT_FALSE(fs::exists(tmp_ / "secret"));
  }
}

TEST_F(RuntimeUnpackTest, DamagedPayloadsFailWithTheirStreamError) {
  const std::string archive = tmp_ / "payload.tar.gz";
  ASSERT_NO_FATAL_FAILURE(Shell("tar -C '" + src_ + "' -czf '" + archive + "' ."));
  const std::string good = ReadFile(archive);
  std::string crc = good;
  // A gzip stream ends with four bytes of CRC-32 and four bytes of length, so the sixth byte from
  // the end belongs to the checksum. The XOR flips one bit, which changes the byte whatever its
  // value was.
  crc[crc.size() - 6] = static_cast<char>(crc[crc.size() - 6] ^ 0x40);
  // A TAR stream cut inside a member, compressed whole.
  const std::string tarCut = tmp_ / "cut.tar.gz";
  // The other files are tiny, so 700,000 bytes end inside big.so in whatever order tar lists the
  // tree. The gzip stream around the cut is complete, so the error comes from the TAR layer and
  // has no "gzip:" in front. The shell reports the status of the last command, so tar may fail on
  // the closed pipe without failing the script.
  ASSERT_NO_FATAL_FAILURE(Shell("tar -C '" + src_ + "' -cf - . | head -c 700000 | gzip > '" + tarCut + "'"));
  struct Case {
    std::string name;
    std::string data;
    std::string error;
  };
  const Case cases[] = {
      {"checksum", crc, "gzip: invalid checksum"},
      {"cut gzip stream", good.substr(0, good.size() / 2), "gzip: unexpected EOF"},
      {"cut TAR stream", ReadFile(tarCut), "unexpected EOF"},
      {"not gzip", "plain text, no payload", "gzip: invalid header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    // Overwrites the archive made above, whose good bytes are by now held in memory.
    WriteFile(archive, c.data);
    Status st = Unpack(archive);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
  }
}

TEST_F(RuntimeUnpackTest, CanceledUnpackingStops) {
  const std::string archive = tmp_ / "payload.tar.gz";
  ASSERT_NO_FATAL_FAILURE(Shell("tar -C '" + src_ + "' -czf '" + archive + "' ."));
  Context ctx = Context::New();
  // Canceled before the first read, so no entry can be reached and the folder must stay empty.
  ctx.Cancel();
  Status st = Unpack(archive, ctx);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), OperationCanceled())) << st.error().text();
  EXPECT_TRUE(fs::is_empty(dest_));
}

TEST_F(RuntimeUnpackTest, FullFileSystemIsReported) {
  if (!testing_support::PrivateMountsAvailable()) GTEST_SKIP() << "needs a private mount namespace (root)";
  const std::string archive = tmp_ / "payload.tar.gz";
  ASSERT_NO_FATAL_FAILURE(Shell("tar -C '" + src_ + "' -czf '" + archive + "' ."));
  // The 512 KiB file system cannot hold the 1,500,000 bytes of big.so, so the copy must run out of
  // space.
  ASSERT_TRUE(testing_support::MountSmallTmpfs(dest_, 512 * 1024));
  Status st = Unpack(archive);
  // Unmounted before the checks, since a failing ASSERT would return at once and leave the mount
  // inside the temporary folder.
  testing_support::Unmount(dest_);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("no space left on device"), std::string::npos) << st.error().text();
}

}  // namespace
}  // namespace velloran
