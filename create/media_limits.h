// How many media one job may need: the limit and its refusal, shared by the
// disc estimate, the export of a web archive and media preparation.
#pragma once

#include <cstdint>

namespace velloran {

// Discs of one set times the number of sets.
inline constexpr int64_t kMaxJobMedia = 64;
// The refusal of a job that needs more media than that.
inline constexpr char kTooManyMedia[] =
    "Príprava prekračuje limit 64 médií na zákazku vrátane všetkých sád. Zvoľte väčšiu kapacitu média alebo sa "
    "dohodnite s KAVERO, s.r.o.";

}  // namespace velloran
