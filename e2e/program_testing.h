// Test-only helpers of the end-to-end tests: the environment handed to the
// built main program and its start as a real process, either run to the end
// with its outputs captured or left running for a test to drive.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/posix/process.h"

extern char** environ;

namespace velloran::testing_support {

// The test's environment with `overrides` ("NAME=value") replacing or
// adding variables, and without the variables named in `removed`.
inline std::vector<std::string> Environment(const std::vector<std::string>& overrides,
                                            const std::vector<std::string>& removed = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& o : overrides) replaced |= o.starts_with(name + "=");
    for (const std::string& r : removed) replaced |= r == name;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

// Runs the built program with `args` to its end and returns what it printed;
// a program that cannot be started fails the test.
inline RunOutput RunProgram(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), VELLORAN_PROGRAM);
  Result<RunOutput> run = RunCapture(args, "", Environment(env));
  EXPECT_TRUE(run) << run.error().text();
  return run ? *run : RunOutput{};
}

// Starts the built program without arguments, its outputs captured.
inline Result<Process> StartProgram(const std::vector<std::string>& env) {
  ProcessSpec spec;
  spec.argv = {VELLORAN_PROGRAM};
  spec.env = Environment(env);
  spec.captureStdout = true;
  spec.captureStderr = true;
  return Process::Start(std::move(spec));
}

}  // namespace velloran::testing_support
