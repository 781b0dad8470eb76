// Child processes started with fork/exec and close-on-exec pipes.
//
// Written on the system calls rather than posix_spawn so that the child can
// reset its signal state and mark every inherited descriptor close-on-exec,
// and so that a failed exec reaches the parent through the classic
// close-on-exec error pipe (the child writes errno there; a successful exec
// closes the pipe unwritten) instead of looking like a child that exited
// with status 127.
//
// SIGPIPE: the program keeps the default disposition. Every write to a
// child's standard input blocks SIGPIPE for the writing thread only, and when
// the write fails with EPIPE the signal it raised is consumed before the mask
// is restored, so a child closing its input early is an EPIPE error and never
// the end of this program. Children start with an empty signal mask and
// default dispositions, whatever the starting thread had.
//
// The parent death signal is tied to the thread that forked, not to the
// process: every child is started by a thread that lives as long as the
// child is needed (the flows' main thread; tests wait for their children).
#include "base/posix/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/format.h"

extern char** environ;

namespace velloran {

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// A pipe whose both ends are close-on-exec and above the standard streams,
// so that placing the child's ends on 0, 1 and 2 never overwrites another.
Status MakePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Errorf("pipe: %s", ErrnoText(errno)));
  for (int i = 0; i < 2; ++i) {
    if (fds[i] < 3) {
      int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
      int saved = errno;
      ::close(fds[i]);
      if (moved < 0) {
        ::close(fds[1 - i]);
        return Fail(Errorf("pipe: %s", ErrnoText(saved)));
      }
      fds[i] = moved;
    }
  }
  return Ok();
}

// One write() that cannot raise SIGPIPE in this program (see the header).
ssize_t WriteNoSigpipe(int fd, const char* data, size_t len) {
  sigset_t pipeSet, old, pendingBefore;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigpending(&pendingBefore);
  ssize_t n;
  do {
    n = ::write(fd, data, len);
  } while (n < 0 && errno == EINTR);
  int saved = errno;
  if (n < 0 && saved == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
    struct timespec zero {};
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

bool IsExecutableFile(const std::string& path, int* errOut) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *errOut = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *errOut = EISDIR;
    return false;
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
    *errOut = EACCES;
    return false;
  }
  return true;
}

const char* SignalName(int sig) {
  // The names Go prints for a child killed by a signal; glibc's
  // descriptions are the same words with a capital letter.
  const char* d = sigdescr_np(sig);
  return d;
}

// Feeds `input` to inFd (when open) and reads outFd and errFd until all are
// done. EPIPE on the input means the child stopped reading: the rest of the
// input is dropped, as the child has decided it needs no more.
Status PumpStreams(int& inFd, std::string_view input, int& outFd, std::string& out, int& errFd,
                   std::string& err) {
  size_t written = 0;
  if (inFd >= 0 && input.empty()) CloseFd(inFd);
  char buf[65536];
  while (inFd >= 0 || outFd >= 0 || errFd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    int inIdx = -1, outIdx = -1, errIdx = -1;
    if (inFd >= 0) {
      inIdx = n;
      fds[n++] = {inFd, POLLOUT, 0};
    }
    if (outFd >= 0) {
      outIdx = n;
      fds[n++] = {outFd, POLLIN, 0};
    }
    if (errFd >= 0) {
      errIdx = n;
      fds[n++] = {errFd, POLLIN, 0};
    }
    int r = ::poll(fds, n, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("poll: %s", ErrnoText(errno)));
    }
    if (inIdx >= 0 && fds[inIdx].revents) {
      size_t chunk = std::min(input.size() - written, sizeof buf);
      ssize_t w = WriteNoSigpipe(inFd, input.data() + written, chunk);
      if (w < 0) {
        if (errno == EPIPE) {
          CloseFd(inFd);
        } else if (errno != EAGAIN) {
          int saved = errno;
          CloseFd(inFd);
          return Fail(Errorf("write to child: %s", ErrnoText(saved)));
        }
      } else {
        written += static_cast<size_t>(w);
        if (written == input.size()) CloseFd(inFd);
      }
    }
    auto drain = [&](int idx, int& fd, std::string& sink) -> Status {
      if (idx < 0 || !fds[idx].revents) return Ok();
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) return Ok();
        int saved = errno;
        CloseFd(fd);
        return Fail(Errorf("read from child: %s", ErrnoText(saved)));
      }
      if (got == 0) {
        CloseFd(fd);
      } else {
        sink.append(buf, static_cast<size_t>(got));
      }
      return Ok();
    };
    VL_TRY(drain(outIdx, outFd, out));
    VL_TRY(drain(errIdx, errFd, err));
  }
  return Ok();
}

// The children that end with the program, and whether it is ending. The
// lock is held from the check before a fork to the registration of the
// child, so a child is either refused or registered before the program's
// end terminates the registered ones. A pid leaves the set after its child
// has ended but before it is reaped, so a pid in the set is never one that
// the system may have given to another process.
struct ChildRegistry {
  std::mutex mu;
  std::set<pid_t> live;
  bool ending = false;
};

ChildRegistry& Children() {
  static ChildRegistry* registry = new ChildRegistry();  // outlives every thread
  return *registry;
}

void Forget(pid_t pid) {
  std::lock_guard lock(Children().mu);
  Children().live.erase(pid);
}

// Waits for the end of `pid` and reaps it; its registration is dropped in
// between (see ChildRegistry).
pid_t Reap(pid_t pid, int* wstatus) {
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  Forget(pid);
  pid_t r;
  do {
    r = ::waitpid(pid, wstatus, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

const Error& ProgramEnding() {
  static const Error e = Error::Wrapping("Program sa ukončuje, ďalší proces sa už nespustí", {OperationCanceled()});
  return e;
}

void EndChildrenForShutdown() {
  ChildRegistry& children = Children();
  std::lock_guard lock(children.mu);
  children.ending = true;
  for (pid_t pid : children.live) ::kill(pid, SIGTERM);
}

const Error& ExecutableNotFound() {
  static const Error e("executable file not found in $PATH");
  return e;
}

std::string ExitStatus::Text() const {
  if (signal != 0) {
    const char* name = SignalName(signal);
    std::string text = name ? name : Sprintf("signal %d", signal);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return "signal: " + text;
  }
  return Sprintf("exit status %d", code);
}

Result<std::string> ExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return Fail(PathErrorFromErrno("readlink", "/proc/self/exe"));
  if (static_cast<size_t>(n) == buf.size()) return Fail(MakePathError("readlink", "/proc/self/exe", ENAMETOOLONG));
  buf.resize(static_cast<size_t>(n));
  return buf;
}

Result<std::string> LookPath(std::string_view name) {
  std::string n(name);
  if (n.find('/') != std::string::npos) {
    int e = 0;
    if (IsExecutableFile(n, &e)) return n;
    return Fail(Errorf("exec: %q: %w", n, MakePathError("stat", n, e)));
  }
  if (n.empty()) return Fail(Error::Wrapping(Sprintf("exec: %q: %s", n, ExecutableNotFound().text()),
                                             {ExecutableNotFound()}));
  const char* pathEnv = std::getenv("PATH");
  std::string_view path = pathEnv ? pathEnv : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    // An empty entry means the current folder.
    std::string_view dir = end > start ? path.substr(start, end - start) : std::string_view(".");
    std::string candidate;
    candidate.append(dir).append("/").append(n);
    int e = 0;
    if (IsExecutableFile(candidate, &e)) return candidate;
    start = end + 1;
  }
  return Fail(Error::Wrapping(Sprintf("exec: %q: %s", n, ExecutableNotFound().text()),
                              {ExecutableNotFound()}));
}

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      stdinFd_(std::exchange(o.stdinFd_, -1)),
      stdoutFd_(std::exchange(o.stdoutFd_, -1)),
      stderrFd_(std::exchange(o.stderrFd_, -1)),
      reaped_(std::exchange(o.reaped_, false)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    Process old(std::move(*this));
    pid_ = std::exchange(o.pid_, -1);
    stdinFd_ = std::exchange(o.stdinFd_, -1);
    stdoutFd_ = std::exchange(o.stdoutFd_, -1);
    stderrFd_ = std::exchange(o.stderrFd_, -1);
    reaped_ = std::exchange(o.reaped_, false);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
  }
  return *this;
}

Process::~Process() {
  CloseFd(stdinFd_);
  CloseFd(stdoutFd_);
  CloseFd(stderrFd_);
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    (void)Reap(pid_, nullptr);
  }
}

Result<Process> Process::Start(ProcessSpec spec) {
  if (spec.argv.empty()) return Fail(Error("exec: no command"));
  // A name with a '/' is executed as it stands, so that its failure is the
  // exec's own ("fork/exec ./x: permission denied").
  std::string path = spec.argv[0];
  if (path.find('/') == std::string::npos) path = VL_TRY(LookPath(path));

  // Everything the child needs is prepared here: after fork it may only make
  // async-signal-safe calls.
  std::vector<char*> argv;
  for (auto& a : spec.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envStore;
  char** envp = environ;
  if (spec.env) {
    for (auto& e : *spec.env) envStore.push_back(e.data());
    envStore.push_back(nullptr);
    envp = envStore.data();
  }

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* p : {in, out, err, report}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  };
  Status made = MakePipe(report);
  if (made && spec.pipeStdin) made = MakePipe(in);
  if (made && spec.captureStdout) made = MakePipe(out);
  if (made && spec.captureStderr) made = MakePipe(err);
  if (!made) {
    closeAll();
    return Fail(Errorf("fork/exec %s: %w", path, made.error()));
  }

  std::unique_lock<std::mutex> registered;
  if (spec.parentDeathSignal != 0) {
    registered = std::unique_lock(Children().mu);
    if (Children().ending) {
      closeAll();
      return Fail(Errorf("fork/exec %s: %w", path, ProgramEnding()));
    }
  }
  const pid_t parent = ::getpid();
  const int deathSignal = spec.parentDeathSignal;
  sigset_t all, old;
  sigfillset(&all);
  // Blocked across fork so that no handler of ours runs in the child before
  // its dispositions are reset.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    // A parent that ended before the death signal was armed would never
    // send it: the child then ends at once.
    if (deathSignal != 0 && (::prctl(PR_SET_PDEATHSIG, deathSignal) != 0 || ::getppid() != parent)) ::_exit(127);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP) continue;
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sa.sa_handler = SIG_DFL;
      ::sigaction(sig, &sa, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    auto place = [](int from, int to) {
      return from < 0 || ::dup2(from, to) >= 0;
    };
    if (!place(in[0], 0) || !place(out[1], 1) || !place(err[1], 2)) {
      int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    // Descriptors opened elsewhere without O_CLOEXEC must not leak into the
    // child (a lock held by a forgotten descriptor would outlive us).
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(path.c_str(), argv.data(), envp);
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  int forkErr = errno;
  if (pid > 0 && registered) Children().live.insert(pid);
  if (registered) registered.unlock();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    closeAll();
    return Fail(MakePathError("fork/exec", path, forkErr));
  }
  CloseFd(report[1]);
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);

  int childErr = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &childErr, sizeof childErr);
  } while (got < 0 && errno == EINTR);
  CloseFd(report[0]);
  if (got > 0) {
    closeAll();
    (void)Reap(pid, nullptr);
    return Fail(MakePathError("fork/exec", path, childErr));
  }

  Process p;
  p.pid_ = pid;
  p.stdinFd_ = std::exchange(in[1], -1);
  p.stdoutFd_ = std::exchange(out[0], -1);
  p.stderrFd_ = std::exchange(err[0], -1);
  return p;
}

Status Process::WriteStdin(std::string_view data) {
  if (stdinFd_ < 0) return Fail(Error("write to child: standard input is not open"));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = WriteNoSigpipe(stdinFd_, data.data() + done, data.size() - done);
    if (n < 0) return Fail(Errorf("write to child: %s", ErrnoText(errno)));
    done += static_cast<size_t>(n);
  }
  return Ok();
}

void Process::CloseStdin() { CloseFd(stdinFd_); }

void Process::Signal(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

Result<ExitStatus> Process::Wait() {
  if (pid_ <= 0) return Fail(Error("wait: process not started"));
  if (reaped_) return Fail(Error("wait: process already waited for"));
  // The child sees the end of its input, as it would otherwise wait forever.
  CloseFd(stdinFd_);
  Status pumped = PumpStreams(stdinFd_, {}, stdoutFd_, out_, stderrFd_, err_);
  CloseFd(stdoutFd_);
  CloseFd(stderrFd_);
  int wstatus = 0;
  pid_t r = Reap(pid_, &wstatus);
  if (r < 0) return Fail(Errorf("wait: %s", ErrnoText(errno)));
  reaped_ = true;
  if (!pumped) return Fail(pumped.error());
  ExitStatus st;
  if (WIFEXITED(wstatus)) {
    st.code = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    st.signal = WTERMSIG(wstatus);
    st.code = -1;
  }
  return st;
}

struct ProcessAccess {
  static int& StdinFd(Process& p) { return p.stdinFd_; }
  static int& StdoutFd(Process& p) { return p.stdoutFd_; }
  static int& StderrFd(Process& p) { return p.stderrFd_; }
  static std::string& Out(Process& p) { return p.out_; }
  static std::string& Err(Process& p) { return p.err_; }
};

Result<RunOutput> RunCapture(const std::vector<std::string>& argv, std::string_view input,
                             std::optional<std::vector<std::string>> env) {
  ProcessSpec spec{argv, std::move(env), true, true, true};
  Process p = VL_TRY(Process::Start(std::move(spec)));
  // Our end only: the child's end of the pipe is a separate open file
  // description and stays blocking.
  using A = ProcessAccess;
  int fl = ::fcntl(A::StdinFd(p), F_GETFL);
  if (fl >= 0) ::fcntl(A::StdinFd(p), F_SETFL, fl | O_NONBLOCK);
  Status pumped = PumpStreams(A::StdinFd(p), input, A::StdoutFd(p), A::Out(p), A::StderrFd(p),
                              A::Err(p));
  if (!pumped) return Fail(pumped.error());  // the destructor kills and reaps
  RunOutput result;
  result.status = VL_TRY(p.Wait());
  result.out = std::move(A::Out(p));
  result.err = std::move(A::Err(p));
  return result;
}

Status StartDetached(const std::vector<std::string>& argv) {
  // The opener hands its work to the desktop and may outlive the program.
  Process p = VL_TRY(Process::Start(ProcessSpec{argv, std::nullopt, false, false, false, 0}));
  // The thread only reaps the child; nobody waits for its exit status.
  std::thread([child = std::move(p)]() mutable { (void)child.Wait(); }).detach();
  return Ok();
}

}  // namespace velloran
