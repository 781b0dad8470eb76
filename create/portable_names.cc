// Planning archive names that Windows and Linux can both restore.
//
// Names are planned per folder: the children that keep their names are
// placed first, so that a changed name gives way to an unchanged one, and a
// clash under the case-insensitive path key is settled by numbering. Every
// step depends only on the plan's order and names, never on a random value
// or the time, so the same selection always yields the same names.
#include "create/portable_names.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "base/unicode.h"
#include "format/directories.h"
#include "format/path_registry.h"
#include "format/path_rules.h"
#include "format/sha256_stream.h"

namespace velloran {

namespace {

constexpr std::string_view kReasonWindowsChars = "znaky nepodporované vo Windows";
constexpr std::string_view kReasonTrailing = "bodka alebo medzera na konci názvu";
constexpr std::string_view kReasonReservedFolder = "názov rezervovaný pre metadáta archívu";
constexpr std::string_view kReasonDevice = "rezervovaný názov zariadenia Windows";
constexpr std::string_view kReasonTooLong = "príliš dlhý názov";
constexpr std::string_view kReasonCollision = "kolízia názvov alebo rozdiel iba vo veľkosti písmen";
constexpr std::string_view kReasonParent = "upravený názov nadradeného priečinka";

// The smallest folder-child room that still leaves space for a tag.
constexpr int64_t kMinChildRoom = 16;
// An extension longer than this is not kept when a name is shortened.
constexpr size_t kMaxKeptExtension = 32;

bool WindowsForbidden(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '\\': case ':': case '<': case '>': case '"': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

// `s` cut to at most `room` bytes, moved back to the start of a UTF-8
// character so that none is split.
std::string CutUtf8(std::string_view s, int64_t room) {
  if (room <= 0) return {};
  if (static_cast<size_t>(room) >= s.size()) return std::string(s);
  size_t n = static_cast<size_t>(room);
  // A continuation byte (10xxxxxx) at the cut means a character is split.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

// The part from the last "." to the end, dot included, or "".
std::string_view Extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

std::string_view LastComponent(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct Node {
  std::vector<size_t> children;  // item indexes in plan order
};

// Working state of one planning run.
struct Planner {
  SourcePlan& plan;
  std::vector<Node> nodes;            // one per item, then the virtual top
  std::vector<std::string> reasons;   // per item
  std::vector<bool> ownChanged;       // per item: its own component changed
};

// Names the children of `parent` (an item index or the virtual top) below
// the archived path `prefix`.
Status PlanChildren(const Context& ctx, Planner& p, size_t parent, const std::string& prefix, bool top) {
  VL_TRY(ctx.Err());
  const std::vector<size_t>& children = p.nodes[parent].children;
  if (children.empty()) return Ok();
  int64_t room = std::min<int64_t>(static_cast<int64_t>(kMaxComponentBytes),
                                   static_cast<int64_t>(kMaxPathBytes) - 1 - static_cast<int64_t>(prefix.size()));
  if (room < kMinChildRoom) {
    return Fail(Errorf("Príliš hlboká cesta: %q. Vyberte menší zdrojový podpriečinok", prefix));
  }
  size_t maxLength = static_cast<size_t>(room);

  struct Child {
    size_t index;
    std::string own;
    PortableName proposed;
  };
  std::vector<Child> order;
  order.reserve(children.size());
  for (size_t idx : children) {
    std::string own(LastComponent(p.plan.items[idx].original));
    PortableName proposed = PortableComponent(own, top, maxLength);
    order.push_back(Child{idx, std::move(own), std::move(proposed)});
  }
  std::stable_partition(order.begin(), order.end(),
                        [](const Child& c) { return c.proposed.name == c.own; });

  std::unordered_set<std::string> used;
  for (Child& c : order) {
    std::string candidate = c.proposed.name;
    std::string reason = c.proposed.reason;
    for (int number = 2; used.contains(PathKey(candidate)); ++number) {
      candidate = CollisionName(c.proposed.name, number, maxLength);
      reason = std::string(kReasonCollision);
    }
    used.insert(PathKey(candidate));
    SourceItem& item = p.plan.items[c.index];
    item.name = prefix.empty() ? candidate : prefix + "/" + candidate;
    p.reasons[c.index] = std::move(reason);
    p.ownChanged[c.index] = candidate != c.own;
    VL_TRY(ValidatePath(item.name, false));
  }
  for (const Child& c : order) {
    const SourceItem& item = p.plan.items[c.index];
    if (!item.info.IsDir()) continue;
    VL_TRY(PlanChildren(ctx, p, c.index, item.name, false));
  }
  return Ok();
}

}  // namespace

PortableName PortableComponent(std::string_view name, bool topLevel, size_t maxLength) {
  std::string out;
  std::string reason;
  out.reserve(name.size());
  bool replaced = false;
  for (size_t pos = 0; pos < name.size();) {
    unicode::DecodedRune r = unicode::DecodeRune(name, pos);
    if (r.valid && WindowsForbidden(r.rune)) {
      out.push_back('_');
      replaced = true;
    } else {
      out.append(name.substr(pos, r.size));
    }
    pos += r.size;
  }
  if (replaced) reason = kReasonWindowsChars;

  size_t end = out.size();
  while (end > 0 && (out[end - 1] == '.' || out[end - 1] == ' ')) --end;
  if (end != out.size()) {
    out.resize(end);
    reason = kReasonTrailing;
  }
  if (out.empty()) out = "_";

  if (topLevel && PathKey(out) == PathKey(kReservedFolder)) {
    out = "_velloran";
    reason = kReasonReservedFolder;
  }
  if (ReservedComponent(out)) {
    out.insert(out.begin(), '_');
    reason = kReasonDevice;
  }

  if (out.size() > maxLength) {
    Sha256Stream sha;
    sha.Update(AsBytes(name));
    std::string tag = "~" + sha.Finish().substr(0, 8);
    std::string_view ext = Extension(out);
    if (ext.size() > kMaxKeptExtension || tag.size() + ext.size() + 1 > maxLength) ext = {};
    std::string_view stem = std::string_view(out).substr(0, out.size() - ext.size());
    int64_t room = static_cast<int64_t>(maxLength) - static_cast<int64_t>(tag.size()) -
                   static_cast<int64_t>(ext.size());
    out = CutUtf8(stem, room) + tag + std::string(ext);
    reason = kReasonTooLong;
  }
  return PortableName{std::move(out), std::move(reason)};
}

std::string CollisionName(std::string_view name, int number, size_t maxLength) {
  std::string suffix = Sprintf(" (%d)", number);
  std::string_view ext = Extension(name);
  if (ext.size() == name.size() || ext.size() > kMaxKeptExtension || suffix.size() + ext.size() >= maxLength) {
    ext = {};
  }
  std::string_view stem = name.substr(0, name.size() - ext.size());
  int64_t room = static_cast<int64_t>(maxLength) - static_cast<int64_t>(suffix.size()) -
                 static_cast<int64_t>(ext.size());
  return CutUtf8(stem, room) + suffix + std::string(ext);
}

Status PlanPortableNames(const Context& ctx, SourcePlan& plan) {
  const size_t n = plan.items.size();
  Planner p{plan, std::vector<Node>(n + 1), std::vector<std::string>(n), std::vector<bool>(n, false)};
  const size_t top = n;
  std::unordered_map<std::string, size_t> byKey;
  byKey.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const SourceItem& item = plan.items[i];
    size_t slash = item.original.rfind('/');
    size_t parent = top;
    if (slash != std::string::npos) {
      auto found = byKey.find(Sprintf("%d:%s", item.group, std::string_view(item.original).substr(0, slash)));
      if (found == byKey.end()) return Fail(Errorf("Chýbajúci rodič zdroja %q", item.original));
      parent = found->second;
    }
    p.nodes[parent].children.push_back(i);
    byKey.emplace(Sprintf("%d:%s", item.group, item.original), i);
  }

  VL_TRY(PlanChildren(ctx, p, top, std::string(), true));

  plan.changes.clear();
  PathRegistry registry;
  for (size_t i = 0; i < n; ++i) {
    const SourceItem& item = plan.items[i];
    VL_TRY(registry.Add(item.name, item.info.IsDir()));
    if (item.name == item.original) continue;
    std::string reason = p.ownChanged[i] ? p.reasons[i] : std::string(kReasonParent);
    plan.changes.push_back(NameChange{item.AbsolutePath(), item.original, item.name, std::move(reason)});
  }
  return Ok();
}

Result<SourcePlan> PreparePortableSources(const Context& ctx, const std::vector<std::string>& sources,
                                          const std::string& destination, const ProgressFunc& progress) {
  std::string canonical = VL_TRY(CanonicalDirectory(destination));
  SourcePlan plan = VL_TRY(ScanSources(ctx, sources, canonical, progress));
  Status planned = PlanPortableNames(ctx, plan);
  if (!planned) {
    plan.Close();
    return Fail(planned.error());
  }
  return plan;
}

}  // namespace velloran
