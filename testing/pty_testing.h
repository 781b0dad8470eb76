// Test-only: runs a program on a new pseudo-terminal and types answers at
// its passphrase prompts. Debian's `age` reads passphrases only from a
// terminal, so every interoperability test that lets it encrypt or decrypt
// goes through here.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::testing_support {

struct PtyRun {
  int exitCode = -1;
  std::string terminal;  // everything the program wrote to its terminal
};

// Runs `argv` with a new pseudo-terminal as its controlling terminal and
// standard streams, and types the next of `answers` (and Enter) each time a
// further prompt (a further occurrence of `prompt`) has appeared.
inline PtyRun RunOnPty(const std::vector<std::string>& argv, const std::vector<std::string>& answers,
                       const std::string& prompt = "passphrase") {
  PtyRun run;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return run;
  }
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  size_t answered = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << argv[0] << " did not finish; terminal so far:\n" << run.terminal;
      kill(pid, SIGKILL);
      break;
    }
    pollfd pfd{master, POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready <= 0) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program closed the terminal
    run.terminal.append(buf, static_cast<size_t>(n));
    size_t prompts = 0;
    for (size_t pos = 0; (pos = run.terminal.find(prompt, pos)) != std::string::npos; ++pos) ++prompts;
    while (answered < answers.size() && answered < prompts) {
      std::string line = answers[answered++] + "\n";
      EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace velloran::testing_support
