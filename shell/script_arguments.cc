// Parsing the arguments of the tasks for scripts.
#include "shell/script_arguments.h"

#include <optional>
#include <string>

#include "base/format.h"

namespace velloran {
namespace {

// The value after the switch at `i`, which moves past it.
Result<std::string> ValueOf(const std::vector<std::string>& args, size_t& i) {
  // A switch in its place is a forgotten value, not a value.
  if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].starts_with("--")) {
    return Fail(Errorf("Za %s chýba hodnota", args[i]));
  }
  return args[++i];
}

Error Repeated(std::string_view option) { return Errorf("Prepínač %s je zadaný viackrát", option); }
Error Unknown(std::string_view arg) { return Errorf("Neznámy argument %q", arg); }

}  // namespace

Result<CreateRequest> ParseCreateArguments(const std::vector<std::string>& args) {
  CreateRequest request;
  std::optional<std::string> medium, sets, folder, repair;
  bool isPrivate = false, accept = false, switches = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!switches || !a.starts_with("--")) {
      if (a.empty()) return Fail(std::string("Zdroj nesmie byť prázdny"));
      request.sources.push_back(a);
    } else if (a == "--") {
      switches = false;
    } else if (a == "--private") {
      if (isPrivate) return Fail(Repeated(a));
      isPrivate = true;
    } else if (a == "--accept-renames") {
      if (accept) return Fail(Repeated(a));
      accept = true;
    } else if (a == "--medium" || a == "--sets" || a == "--work-folder" || a == "--repair") {
      std::optional<std::string>& slot = a == "--medium"   ? medium
                                         : a == "--sets"   ? sets
                                         : a == "--repair" ? repair
                                                           : folder;
      if (slot) return Fail(Repeated(a));
      slot = VL_TRY(ValueOf(args, i));
    } else {
      return Fail(Unknown(a));
    }
  }
  if (medium && *medium != "dvd" && *medium != "bd25" && *medium != "bd100") {
    return Fail(Errorf("Neznáme médium %q: zadajte dvd, bd25 alebo bd100", *medium));
  }
  if (sets && *sets != "1" && *sets != "2") return Fail(Errorf("Neplatný počet sád %q: zadajte 1 alebo 2", *sets));
  if (repair && *repair != "0" && *repair != "5" && *repair != "10") {
    return Fail(Errorf("Neplatný podiel údajov na opravu %q: zadajte 0, 5 alebo 10", *repair));
  }
  if (request.sources.empty()) return Fail(std::string("Zadajte aspoň jeden zdroj"));
  request.isPrivate = isPrivate;
  request.acceptRenames = accept;
  if (medium) request.medium = *medium;
  if (sets) request.sets = *sets;
  if (repair) request.repairPercent = std::stoi(*repair);
  if (folder) request.workFolder = *folder;
  return request;
}

Result<std::string> ParseResumeArguments(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty()) return Fail(std::string("Zadajte jeden pracovný priečinok"));
  if (args[0].starts_with("--")) return Fail(Unknown(args[0]));
  return args[0];
}

Result<RestoreRequest> ParseRestoreArguments(const std::vector<std::string>& args) {
  RestoreRequest request;
  std::optional<std::string> archive, target;
  bool skip = false, repair = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--repair-damaged") {
      if (repair) return Fail(Repeated(a));
      repair = true;
    } else if (a == "--target") {
      if (target) return Fail(Repeated(a));
      target = VL_TRY(ValueOf(args, i));
    } else if (a == "--skip-missing") {
      if (skip) return Fail(Repeated(a));
      skip = true;
    } else if (!a.starts_with("--") && !a.empty() && !archive) {
      archive = a;
    } else {
      return Fail(Unknown(a));
    }
  }
  if (!archive) return Fail(std::string("Zadajte archív: manifest.json alebo priečinok disku"));
  if (!target) return Fail(std::string("Zadajte cieľ: --target PRIEČINOK"));
  request.archive = *archive;
  request.target = *target;
  request.skipMissing = skip;
  request.repairDamaged = repair;
  return request;
}

}  // namespace velloran
