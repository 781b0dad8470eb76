// A real process running a creation job is ended by a signal while it
// writes packages; a new process resumes the job, which must end as a
// published, verified, restorable archive. The job runs in the creation
// driver, a program built from the same libraries as velloran, because
// velloran starts jobs only from its screens.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/posix/process.h"
#include "create/creation_checkpoint.h"
#include "create/creation_testing.h"
#include "create/work_folder.h"
#include "testing/file_test_support.h"
#include "restore/job_restore.h"
#include "verify/prewrite_reference.h"
#include "verify/verification_session.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;


void InterruptAndResume(int signal) {
  TempDir dir;
  const std::string src = dir / "zdroje", out = dir / "vystup", dist = dir / "distribucia";
  for (const std::string& d : {src, out, dist, dist + "/PROGRAM", dist + "/LICENSES"}) ::mkdir(d.c_str(), 0700);
  WriteFile(dist + "/PROGRAM/VELLORAN-Windows.exe", "MZ stand-in");
  WriteFile(dist + "/PROGRAM/VELLORAN-Linux.run", "#!/bin/sh\n");
  WriteFile(dist + "/LICENSES/LICENSE.txt", "licence\n");
  // Twelve packages of about 1.5 MB, so that the job is still writing when
  // the third one starts.
  for (int i = 0; i < 12; ++i) WriteFile(src + "/subor-" + std::to_string(i) + ".bin", creationtest::Bytes(1'500'000, i));

  // The driver's progress lines are read as they come; the signal follows
  // the line of the third package at once.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const std::vector<std::string> args = {VELLORAN_CREATION_DRIVER, "start", out, "1600000", dist, src};
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  FILE* lines = ::fdopen(pipeFds[0], "r");
  ASSERT_NE(lines, nullptr);
  bool killed = false;
  char* buffer = nullptr;
  size_t capacity = 0;
  // After the signal the pipe is read to its end: a job that winds down
  // may still report, and a closed pipe would end it with SIGPIPE instead.
  while (::getline(&buffer, &capacity, lines) > 0) {
    if (!killed && std::string(buffer) == "Vytváram balík 3/12\n") {
      ASSERT_EQ(::kill(child, signal), 0);
      killed = true;
    }
  }
  std::free(buffer);
  std::fclose(lines);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(killed) << "the job ended before it could be killed";
  if (signal == SIGKILL) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << status;
  }

  std::vector<std::string> folders;
  auto root = ConfinedDir::Open(out);
  ASSERT_TRUE(root);
  const std::vector<DirEntry> entries = root->ReadDir().value();
  for (const DirEntry& e : entries) folders.push_back(out + "/" + e.name);
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_TRUE(folders[0].find(kWorkFolderPrefix) != std::string::npos);
  auto checkpoint = ReadCheckpoint(folders[0]);
  ASSERT_THAT(checkpoint, IsOk());
  // The third package may have been finished before the signal was handled.
  const size_t completed = checkpoint->completed.size();
  EXPECT_TRUE(completed == 2 || completed == 3) << completed;

  auto resumed = RunCapture({VELLORAN_CREATION_DRIVER, "resume", folders[0], dist}, "");
  ASSERT_TRUE(resumed);
  ASSERT_TRUE(resumed->status.Success()) << resumed->err;
  EXPECT_EQ(resumed->out.find("Vytváram balík 2/12"), std::string::npos);
  EXPECT_NE(resumed->out.find(Sprintf("Vytváram balík %d/12", static_cast<int>(completed) + 1)), std::string::npos);
  const std::string published = out + "/VELLORAN";
  ASSERT_FALSE(::access(folders[0].c_str(), F_OK) == 0);

  const std::string referencePath = published + "/predzapisova-referencia.json";
  auto reference = LoadReference(referencePath).value().reference;
  const std::string disc = PreparedDiscDir(published, reference.manifest, 1, 1).value();
  auto session = NewVerificationSession(disc, referencePath, kOriginSelectedExternal);
  ASSERT_TRUE(session);
  for (const ReferenceMedium& m : reference.media) {
    ASSERT_TRUE(session->Check(Context::Background(),
                               PreparedDiscDir(published, reference.manifest, m.identity.set, m.identity.disc).value(),
                               {}));
  }
  EXPECT_EQ(session->CurrentResult().summary.outcome, "diagnostic_pass");
  const std::string into = dir / "obnova";
  ::mkdir(into.c_str(), 0700);
  auto restored = RestoreJob(
      Context::Background(), disc, into, "",
      [&](const DiscInfo& d, int64_t, const std::string&) -> Result<std::string> {
        return PreparedDiscDir(published, reference.manifest, 1, d.index);
      },
      {});
  ASSERT_THAT(restored, IsOk());
  EXPECT_FALSE(restored->partial);
  for (int i = 0; i < 12; ++i) {
    const std::string name = "zdroje/subor-" + std::to_string(i) + ".bin";
    EXPECT_TRUE(ReadFile(restored->output + "/" + name) == ReadFile(dir / name)) << name;
  }
}

// A job ended by a signal in the middle of writing packages: SIGKILL, which
// nothing can handle, and the three signals the program handles by stopping
// the job as a cancel does. Either way the work folder stays, with the
// packages written before, and a new process completes it.
TEST(CreationKillTest, InterruptedJobResumesInANewProcess) {
  for (int signal : {SIGKILL, SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    ASSERT_NO_FATAL_FAILURE(InterruptAndResume(signal));
  }
}

}  // namespace
}  // namespace velloran
