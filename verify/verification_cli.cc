// The command-line check.
#include "verify/verification_cli.h"

#include <cstdio>

#include "base/context.h"
#include "base/format.h"
#include "base/interruption.h"
#include "base/paths.h"
#include "verify/verification_session.h"

namespace velloran {
namespace {

// The command line asks nothing: a damaged package that the disc's repair
// data can mend is named on standard error with the ways to repair it.
void NoteRepairable(const VerificationSession& session, const std::string& source) {
  for (const PackageInfo& row : session.RepairablePackages(source)) {
    const std::string note = Sprintf(
        "Balík %s na disku %s je poškodený; údaje na opravu na disku (priečinok OPRAVA) ho dokážu opraviť. "
        "Opravíte ho kontrolou v programe s oknami alebo obnovou: velloran --restore %s --target CIEĽ "
        "--repair-damaged\n",
        row.name, source, source);
    std::fwrite(note.data(), 1, note.size(), stderr);
  }
}

}  // namespace

Status VerificationCLI(const std::vector<std::string>& args, const KernelFiles& kernel) {
  if (args.size() < 3) return Fail("Použitie: --check-archive NOVY_PROTOKOL.json REFERENCIA.json|- DISK [DISK…]");
  const std::string& protocol = args[0];
  const std::string reference = args[1] == "-" ? "" : args[1];
  VerificationSession session = VL_TRY(NewVerificationSession(args[2], reference, kOriginSelectedExternal, kernel));
  // Not cancellable by the operator; a signal to the program ends it early,
  // before a protocol is saved.
  const Context& ctx = InterruptionContext();
  for (size_t i = 2; i < args.size(); ++i) {
    VL_TRY(session.Check(ctx, args[i], {}));
    NoteRepairable(session, args[i]);
  }
  const std::string written = VL_TRY(session.Save(protocol));

  const std::string outcome = session.CurrentResult().summary.outcome;
  const std::string name(BaseName(written));
  const std::string line = Sprintf("Kontrola: %s · výsledok: %s\n", outcome, name);
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    return Fail(PathErrorFromErrno("write", "/dev/stdout"));
  }
  if (outcome != kCheckVerified) return Fail(MakeVerificationOutcomeError(outcome));
  return Ok();
}

}  // namespace velloran
