// Tests of the process runner: statuses, piped streams, start failures and
// reaping.
#include "base/posix/process.h"
#include "testing/result_matchers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace velloran {
namespace {

using testing_support::IsOk;

TEST(ExitStatus, Text) {
  struct Case {
    ExitStatus st;
    std::string want;
    bool success;
  } cases[] = {
      {{0, 0}, "exit status 0", true},
      {{3, 0}, "exit status 3", false},
      {{-1, SIGKILL}, "signal: killed", false},
      {{-1, SIGTERM}, "signal: terminated", false},
      {{-1, SIGINT}, "signal: interrupt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.st.Text(), c.want);
    EXPECT_EQ(c.st.Success(), c.success) << c.want;
  }
}

TEST(RunCapture, ExitCodesAndSignals) {
  struct Case {
    std::string script;
    int code, signal;
  } cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -TERM $$", -1, SIGTERM},
      {"kill -KILL $$", -1, SIGKILL},
  };
  for (const auto& c : cases) {
    auto r = RunCapture({"sh", "-c", c.script}, "");
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->status.code, c.code) << c.script;
    EXPECT_EQ(r->status.signal, c.signal) << c.script;
  }
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (auto& ch : s) {
    x = x * 1103515245 + 12345;
    ch = static_cast<char>(x >> 16);
  }
  return s;
}

TEST(RunCapture, LargeDataBothWaysWithoutDeadlock) {
  // tee writes each block to both outputs while we are still writing its
  // input: a runner that wrote everything before reading would hang here.
  std::string input = Pattern(3 << 20);
  auto r = RunCapture({"sh", "-c", "tee /dev/stderr"}, input);
  ASSERT_THAT(r, IsOk());
  EXPECT_TRUE(r->status.Success()) << r->status.Text();
  EXPECT_TRUE(r->out == input) << "stdout size " << r->out.size();
  EXPECT_TRUE(r->err == input) << "stderr size " << r->err.size();
}

TEST(RunCapture, ChildIgnoringInputIsNoFailure) {
  // The child exits without reading: writing the rest meets EPIPE, which
  // must neither kill us (SIGPIPE) nor turn into an error.
  auto r = RunCapture({"sh", "-c", "exec 0<&-; echo done; exit 4"}, Pattern(4 << 20));
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->status.code, 4);
  EXPECT_EQ(r->out, "done\n");
}

TEST(RunCapture, ExplicitEnvironment) {
  auto r = RunCapture({"sh", "-c", "echo \"$A|$HOME\""}, "", std::vector<std::string>{"A=1"});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->out, "1|\n");
}

TEST(Process, StdinAndCapturedOutputs) {
  auto p = Process::Start({{"sh", "-c", "cat; echo err >&2; exit 2"}, std::nullopt, true, true, true});
  ASSERT_THAT(p, IsOk());
  ASSERT_TRUE(p->WriteStdin("hello "));
  ASSERT_TRUE(p->WriteStdin("world"));
  // Wait closes standard input itself so that cat ends.
  auto st = p->Wait();
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(st->code, 2);
  EXPECT_EQ(p->capturedStdout(), "hello world");
  EXPECT_EQ(p->capturedStderr(), "err\n");
  EXPECT_FALSE(p->Wait());  // already reaped
}

TEST(Process, WriteToExitedChildIsEpipeError) {
  auto p = Process::Start({{"true"}, std::nullopt, true, false, false});
  ASSERT_THAT(p, IsOk());
  siginfo_t info{};
  // Wait for the exit without reaping, so that the read end is surely gone.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(p->pid()), &info, WEXITED | WNOWAIT), 0);
  auto w = p->WriteStdin(Pattern(1 << 20));
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().text().find("broken pipe"), std::string::npos) << w.error().text();
  auto st = p->Wait();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Success());
}

TEST(Process, SignalReachesChildEvenWhenBlockedHere) {
  // The child starts with an empty signal mask even when the starting
  // thread blocks the signal (as a signal-forwarding thread does).
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  auto p = Process::Start({{"sleep", "30"}, std::nullopt, false, false, false});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_THAT(p, IsOk());
  p->Signal(SIGTERM);
  auto st = p->Wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Text(), "signal: terminated");
  p->Signal(SIGKILL);  // no effect after reaping
}

TEST(Process, StartFailures) {
  auto missing = Process::Start({{"velloran-no-such-program"}, std::nullopt, false, false, false});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "exec: \"velloran-no-such-program\": executable file not found in $PATH");
  EXPECT_TRUE(IsError(missing.error(), ExecutableNotFound()));

  char dir[] = "/tmp/vl-process-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string plain = std::string(dir) + "/plain";
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  std::string noInterp = std::string(dir) + "/nointerp";
  std::ofstream(noInterp) << "#!/nonexistent/interpreter\n";
  chmod(noInterp.c_str(), 0700);

  // Exec failures come back as start errors, never as a child exiting 127.
  struct Case {
    std::string path;
    int errnum;
  } cases[] = {
      {std::string(dir) + "/absent", ENOENT},
      {plain, EACCES},
      {noInterp, ENOENT},
  };
  for (const auto& c : cases) {
    auto r = Process::Start({{c.path}, std::nullopt, false, false, false});
    ASSERT_FALSE(r) << c.path;
    auto* pe = AsError<PathError>(r.error());
    ASSERT_NE(pe, nullptr) << r.error().text();
    EXPECT_EQ(pe->op, "fork/exec");
    EXPECT_EQ(pe->errnum, c.errnum) << r.error().text();
    EXPECT_EQ(r.error().text(), "fork/exec " + c.path + ": " + ErrnoText(c.errnum));
  }
  EXPECT_FALSE(RunCapture({std::string(dir) + "/absent"}, "input"));
  unlink(plain.c_str());
  unlink(noInterp.c_str());
  rmdir(dir);
}

TEST(LookPath, FindsOnPathOnly) {
  auto sh = LookPath("sh");
  ASSERT_THAT(sh, IsOk());
  EXPECT_EQ(sh->front(), '/');
  EXPECT_EQ(access(sh->c_str(), X_OK), 0);
  // A folder of that name is not an executable.
  EXPECT_FALSE(LookPath("/tmp"));
  EXPECT_TRUE(IsError(LookPath("").error(), ExecutableNotFound()));
}

TEST(Process, InheritableDescriptorsDoNotLeak) {
  // A descriptor opened without O_CLOEXEC (say, one holding a lock) must not
  // stay open in a child that may outlive us.
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  auto r = RunCapture({"sh", "-c", "ls /proc/$$/fd"}, "");
  close(fd);
  ASSERT_THAT(r, IsOk());
  std::istringstream fds(r->out);
  std::string line;
  while (std::getline(fds, line)) EXPECT_NE(line, std::to_string(fd));
}

// Children of this process, as "pid state" pairs from /proc.
std::vector<std::pair<int, char>> Children() {
  std::vector<std::pair<int, char>> kids;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    int pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
    std::string stat;
    std::getline(f, stat);
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    std::istringstream rest(stat.substr(close + 1));
    rest >> state >> ppid;
    if (ppid == getpid()) kids.emplace_back(pid, state);
  }
  closedir(d);
  return kids;
}

TEST(StartDetached, ChildIsReaped) {
  ASSERT_TRUE(StartDetached({"true"}));
  ASSERT_TRUE(StartDetached({"sh", "-c", "exit 1"}));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::pair<int, char>> kids;
  do {
    kids = Children();
    if (kids.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  for (auto [pid, state] : kids) ADD_FAILURE() << "child " << pid << " left in state " << state;
  EXPECT_FALSE(StartDetached({"velloran-no-such-program"}));
}

TEST(Process, DestructorKillsAndReaps) {
  pid_t pid;
  {
    auto p = Process::Start({{"sleep", "30"}, std::nullopt, true, true, false});
    ASSERT_THAT(p, IsOk());
    pid = p->pid();
    Process moved = std::move(*p);  // the moved-from object owns nothing
  }
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace velloran
