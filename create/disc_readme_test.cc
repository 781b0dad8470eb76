// Tests of the README of the discs: its header and sections, and the
// restoration it describes for a time without this program. The commands of
// its checksum and independent-restore sections are taken from a README
// that a preparation wrote and run verbatim, only their placeholders filled
// in, on a copy of the discs of a STANDARD and of a PRIVATE archive that
// holds a file split over three packages. They run in an empty folder with
// nothing on the search path but GNU tar, age, sha256sum, par2 and
// coreutils, age asking for the password on a terminal; the restored files,
// the joined file included, must equal the sources byte for byte. The
// repair section's commands check an intact disc and repair a damaged
// package in a copy of a disc folder.
#include "create/disc_readme.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/version.h"
#include "create/disc_repair.h"
#include "create/media_preparation.h"
#include "create/media_testing.h"
#include "create/source_plan.h"
#include "package/package_plan_testing.h"
#include "testing/pty_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::ReadFile;
using testing_support::TempDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

const std::vector<std::string> kSections = {
    "1. ČO JE VELLORAN",
    "2. WINDOWS",
    "3. LINUX",
    "4. OBNOVA VŠETKÝCH ÚDAJOV",
    "5. VIAC DISKOV",
    "6. SHA-256",
    "7. NEZÁVISLÁ OBNOVA BEZ VELLORAN",
    "VEĽKÉ ROZDELENÉ SÚBORY",
    "8. DÔLEŽITÉ UPOZORNENIE – STRATA HESLA (PRIVATE)",
    "9. TECHNICKÉ ÚDAJE",
    "10. KONTROLA HOTOVÉHO DISKU BEZ HESLA",
    "11. OPRAVA POŠKODENÉHO DISKU (PAR2)",
};

TEST(DiscReadme, HeaderSectionsAndWebsite) {
  JobManifest m;
  m.archiveId = "3f9a0c1e0123456789abcdef01234567";
  m.createdAt = "2026-03-01T14:05:09Z";
  m.encryption = "age-scrypt";
  m.packageCount = 12;
  const std::string text = DiscReadme(m);
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0], "VELLORAN — UCHOVAJTE TO PODSTATNÉ");
  EXPECT_EQ(lines[1], std::string("KAVERO s.r.o. | ") + VELLORAN_WEBSITE);
  EXPECT_EQ(lines[2], "Program 0.9.0 | formát 2 | archív 3f9a0c1e0123456789abcdef01234567");
  EXPECT_EQ(lines[3], "Vytvorené: 2026-03-01T14:05:09Z | režim: age-scrypt | balíkov: 12");
  EXPECT_EQ(lines.back(), std::string("Viac informácií: ") + VELLORAN_WEBSITE);
  EXPECT_EQ(text.back(), '\n');
  // Every section title on a line of its own, in order.
  size_t next = 0;
  for (size_t i = 0; i < lines.size() && next < kSections.size(); ++i) {
    if (lines[i] == kSections[next]) ++next;
  }
  EXPECT_EQ(next, kSections.size()) << "missing from here: " << kSections[std::min(next, kSections.size() - 1)];
  // Nothing of the template is left unfilled.
  EXPECT_EQ(text.find('%'), std::string::npos);
  EXPECT_EQ(text.find('@'), std::string::npos);
}

// The command lines ("    $ ...") of one section, grouped into the runs of
// consecutive lines they stand in.
std::vector<std::vector<std::string>> CommandRuns(const std::vector<std::string>& lines, const std::string& from,
                                                  const std::string& to) {
  std::vector<std::vector<std::string>> runs;
  bool inside = false, previousWasCommand = false;
  for (const std::string& line : lines) {
    if (line == from) inside = true;
    if (line == to) break;
    const bool command = inside && line.starts_with("    $ ");
    if (command) {
      if (!previousWasCommand) runs.emplace_back();
      runs.back().push_back(line.substr(6));
    }
    previousWasCommand = command;
  }
  return runs;
}

std::string Fill(std::string command, const std::map<std::string, std::string>& values) {
  for (const auto& [placeholder, value] : values) {
    for (size_t pos; (pos = command.find(placeholder)) != std::string::npos;) {
      command.replace(pos, placeholder.size(), value);
    }
  }
  return command;
}

std::string Q(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A folder with nothing but GNU tar, age, sha256sum and the programs of
// coreutils, for the search path of the commands.
std::string ToolFolder(const std::string& dir) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> tools = {"/usr/bin/tar", "/usr/bin/age", "/usr/bin/sha256sum", "/usr/bin/par2"};
  if (FILE* p = ::popen("dpkg-query -L coreutils 2>/dev/null", "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
      std::string path(buf);
      if (!path.empty() && path.back() == '\n') path.pop_back();
      struct stat st{};
      if ((path.starts_with("/usr/bin/") || path.starts_with("/bin/")) && ::stat(path.c_str(), &st) == 0 &&
          S_ISREG(st.st_mode) && (st.st_mode & 0111)) {
        tools.push_back(path);
      }
    }
    ::pclose(p);
  }
  for (const char* fallback : {"cat", "mkdir", "rm", "mv", "wc", "ls", "cp", "chmod"}) {
    tools.push_back(std::string("/usr/bin/") + fallback);
  }
  for (const std::string& tool : tools) {
    const std::string link = dir + "/" + std::filesystem::path(tool).filename().string();
    ::symlink(tool.c_str(), link.c_str());  // a repeated name keeps its first target
  }
  return dir;
}

class IndependentRestore : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const std::string big = testing_support::Pattern(150'000, 99);
    bigContent_ = big;
    testing_support::MakeTree(tmp_ / "src", {
                                         {"dokumenty", true, "", 1700000100},
                                         {"dokumenty/zmluva č. 1.txt", false, "Zmluva o archivácii\n", 1700000101},
                                         {"dokumenty/prázdny.txt", false, "", 1700000102},
                                         {"dokumenty/podpriečinok", true, "", 1700000103},
                                         {"dokumenty/podpriečinok/poznámka.txt", false, "Ďalšia strana\n", 1700000104},
                                         {"dokumenty/veľký súbor.bin", false, big, 1700000105},
                                         {"dokumenty/záver.txt", false, testing_support::Pattern(3000, 5), 1700000106},
                                     });
    auto plan = ScanSources(Context::Background(), {tmp_ / "src/dokumenty"}, "", nullptr);
    ASSERT_TRUE(plan.has_value()) << plan.error().text();
    sources_ = std::move(*plan);
  }
  void TearDown() override { sources_.Close(); }

  // Runs one command of the README with `sh` in `cwd`, on a terminal,
  // with the tool folder as the whole search path.
  testing_support::PtyRun Run(const std::string& command, const std::string& cwd) {
    std::vector<std::string> answers;
    if (command.starts_with("age ")) answers.push_back(testing_support::kPassword);
    return testing_support::RunOnPty({"/usr/bin/env", "-i", "PATH=" + tools_, "HOME=" + cwd, "LC_ALL=C.UTF-8", "/bin/sh",
                              "-c", "cd " + Q(cwd) + " && " + command},
                             answers);
  }

  TempDir tmp_;
  SourcePlan sources_;
  std::string bigContent_;
  std::string tools_;
};

TEST_P(IndependentRestore, CommandsOfTheReadmeRestoreTheSources) {
  const bool isPrivate = GetParam();
  const std::string output = tmp_ / "out";
  std::filesystem::create_directories(output + "/ARCHIV");
  auto written = testing_support::WriteArchive(sources_, isPrivate, 65536, output + "/ARCHIV");
  ASSERT_THAT(written, IsOk());
  JobManifest job = written->job;
  for (PackageInfo& p : job.packages) p.disc = 0;
  job.discs.clear();
  // Which packages hold the parts of the large file, in part order.
  std::vector<int64_t> partPackages;
  for (size_t k = 0; k < written->plan.size(); ++k) {
    for (const PlannedEntry& e : written->plan[k].entries) {
      if (e.part) partPackages.push_back(static_cast<int64_t>(k) + 1);
    }
  }
  ASSERT_EQ(partPackages.size(), 3u);

  CreationOptions options;
  options.medium = "dvd";
  options.sets = 1;
  std::filesystem::create_directories(tmp_ / "dist");
  options.programs = mediatest::WriteDistribution(tmp_ / "dist");
  options.repairPercent = 5;
  // About two packages per disc, so that the parts lie on several discs.
  const int64_t overhead = DiscOverhead(job, options).value();
  options.testCapacity =
      (overhead + 140'000 + DiscRepairBound(options.repairPercent, overhead + 140'000, 3)) * 100 / 99;
  auto prepared = PrepareMedia(Context::Background(), SystemStorage(), output, job, {}, options);
  ASSERT_THAT(prepared, IsOk());
  ASSERT_GE(job.discs.size(), 2u);

  // A copy of the discs in an otherwise empty folder.
  const std::string work = tmp_ / "kopia";
  std::filesystem::create_directories(work);
  for (const DiscInfo& d : job.discs) {
    std::filesystem::copy(output + "/" + d.label, work + "/" + d.label, std::filesystem::copy_options::recursive);
  }
  tools_ = ToolFolder(tmp_ / "nastroje");

  const std::vector<std::string> lines = Lines(ReadFile(output + "/disk01/README.txt"));
  const auto checks = CommandRuns(lines, "6. SHA-256", "7. NEZÁVISLÁ OBNOVA BEZ VELLORAN");
  const auto restore = CommandRuns(lines, "7. NEZÁVISLÁ OBNOVA BEZ VELLORAN",
                                   "8. DÔLEŽITÉ UPOZORNENIE – STRATA HESLA (PRIVATE)");
  ASSERT_EQ(checks.size(), 2u);
  ASSERT_EQ(restore.size(), 3u);
  const std::vector<std::string>& perPackage = restore[isPrivate ? 1 : 0];
  ASSERT_EQ(restore[1][1].substr(0, 4), "age ");

  auto packagePath = [&](const PackageInfo& p) { return DiscLabel(p.disc) + "/ARCHIV/" + p.name; };
  auto folderOf = [](int64_t index) { return "obnova-" + std::to_string(index); };

  // Section 6: the whole list of every disc from its root, and one package.
  for (const DiscInfo& d : job.discs) {
    testing_support::PtyRun run = Run(checks[0][0], work + "/" + d.label);
    EXPECT_EQ(run.exitCode, 0) << checks[0][0] << "\n" << run.terminal;
  }
  for (const PackageInfo& p : job.packages) {
    const std::string command = Fill(checks[1][0], {{"<BALIK>", packagePath(p)}});
    testing_support::PtyRun run = Run(command, work);
    EXPECT_EQ(run.exitCode, 0) << command << "\n" << run.terminal;
    EXPECT_NE(run.terminal.find(p.sha256), std::string::npos) << run.terminal;
  }

  // Section 11: an intact disc passes; a copy of disc 1 with a stretch of
  // its first package overwritten (one slice: the disc's few slices get one
  // recovery slice at 5 percent) is repaired, after which its checksum list
  // passes again. The prepared folder and the
  // copies used below are never touched.
  const auto repair = CommandRuns(lines, "11. OPRAVA POŠKODENÉHO DISKU (PAR2)", "Viac informácií: " VELLORAN_WEBSITE);
  ASSERT_EQ(repair.size(), 2u);
  ASSERT_EQ(repair[0].size(), 1u);
  ASSERT_EQ(repair[1].size(), 1u);
  {
    testing_support::PtyRun run = Run(repair[0][0], work + "/disk01");
    EXPECT_EQ(run.exitCode, 0) << repair[0][0] << "\n" << run.terminal;
    const std::string damaged = tmp_ / "poskodeny/disk01";
    std::filesystem::create_directories(tmp_ / "poskodeny");
    std::filesystem::copy(output + "/disk01", damaged, std::filesystem::copy_options::recursive);
    const PackageInfo& first = job.packages.front();
    ASSERT_EQ(first.disc, 1);
    const auto overwrite = [](const std::string& path, off_t at, size_t count) {
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0) << path;
      const std::string junk(count, '\x5a');
      ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), at), static_cast<ssize_t>(junk.size()));
      ::close(fd);
    };
    overwrite(damaged + "/ARCHIV/" + first.name, 1000, 3000);
    run = Run(repair[0][0], damaged);
    EXPECT_NE(run.exitCode, 0) << run.terminal;
    run = Run(repair[1][0], damaged);
    EXPECT_EQ(run.exitCode, 0) << repair[1][0] << "\n" << run.terminal;
    run = Run(checks[0][0], damaged);
    EXPECT_EQ(run.exitCode, 0) << checks[0][0] << "\n" << run.terminal;
    EXPECT_EQ(ReadFile(damaged + "/ARCHIV/" + first.name), ReadFile(output + "/disk01/ARCHIV/" + first.name));
  }

  // Section 7: every package into a folder of its own.
  for (const PackageInfo& p : job.packages) {
    for (const std::string& line : perPackage) {
      const std::string command = Fill(line, {{"<BALIK>", packagePath(p)}, {"<PRIECINOK>", folderOf(p.index)}});
      SCOPED_TRACE(command);
      testing_support::PtyRun run = Run(command, work);
      ASSERT_EQ(run.exitCode, 0) << run.terminal;
    }
  }
  // The large file, joined from its three parts, checked and renamed.
  const std::string joined = "spojený súbor.bin";
  std::map<std::string, std::string> joinValues = {{"<SUBOR>", joined}};
  for (size_t i = 0; i < partPackages.size(); ++i) {
    joinValues["<PRIECINOK" + std::to_string(i + 1) + ">"] = folderOf(partPackages[i]);
  }
  const std::string part1Manifest = ReadFile(work + "/" + folderOf(partPackages[0]) + "/.velloran/package.json");
  const size_t at = part1Manifest.find("\"file_sha256\":\"");
  ASSERT_NE(at, std::string::npos);
  const std::string fileSha = part1Manifest.substr(at + 15, 64);
  EXPECT_EQ(fileSha, ShaBytes(bigContent_));
  std::string terminal;
  for (const std::string& line : restore[2]) {
    const std::string command = Fill(line, joinValues);
    SCOPED_TRACE(command);
    ASSERT_EQ(command.find("<P"), std::string::npos) << "a placeholder is left";
    testing_support::PtyRun run = Run(command, work);
    ASSERT_EQ(run.exitCode, 0) << run.terminal;
    terminal += run.terminal;
  }
  EXPECT_NE(terminal.find(std::to_string(bigContent_.size()) + "\r\n"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find(fileSha + "  " + joined + ".spajanie"), std::string::npos) << terminal;

  // What the commands left: one folder per package, the joined file and
  // the copies of the discs; no decrypted TAR file stays behind.
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(work)) left.insert(e.path().filename().string());
  std::set<std::string> expectedLeft = {joined};
  for (const DiscInfo& d : job.discs) expectedLeft.insert(d.label);
  for (const PackageInfo& p : job.packages) expectedLeft.insert(folderOf(p.index));
  EXPECT_EQ(left, expectedLeft);

  // Byte for byte: the files of all package folders together, the large
  // file taken from the joined one.
  testing_support::TreeContents restored;
  for (const PackageInfo& p : job.packages) {
    const std::string dir = work + "/" + folderOf(p.index);
    for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::recursive_directory_iterator();
         ++it) {
      const std::string rel = std::filesystem::relative(it->path(), dir).string();
      if (rel == ".velloran") {
        it.disable_recursion_pending();
        continue;
      }
      const std::string content = it->is_directory() ? "/" : ReadFile(it->path().string());
      auto [pos, inserted] = restored.emplace(rel, content);
      if (!inserted) {
        EXPECT_EQ(pos->second, content) << rel << " differs between packages";
      }
    }
  }
  restored["dokumenty/veľký súbor.bin"] = ReadFile(work + "/" + joined);
  EXPECT_EQ(restored, testing_support::SourceContents(sources_));
}

INSTANTIATE_TEST_SUITE_P(Modes, IndependentRestore, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Private" : "Standard"; });

}  // namespace
}  // namespace velloran
