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
#include "base/paths.h"
#include "base/unicode.h"
#include "package/directories.h"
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

// Working state of one planning run. The tree is kept as flat arrays: the
// children of node k are children[first[k]] .. children[first[k + 1] - 1],
// in plan order; node n (the number of items) is the virtual top.
struct Planner {
  SourcePlan& plan;
  std::vector<size_t> first;
  std::vector<size_t> children;
  // Reasons of the items that got one; most items get none.
  std::unordered_map<size_t, std::string> reasons;
  std::vector<bool> ownChanged;  // per item: its own component changed
};

// Whether `prefix` + "/" + `component` (just `component` when `prefix` is
// empty) spells `path`.
bool Spells(std::string_view path, std::string_view prefix, std::string_view component) {
  if (prefix.empty()) return path == component;
  return path.size() == prefix.size() + 1 + component.size() && path.starts_with(prefix) &&
         path[prefix.size()] == '/' && path.ends_with(component);
}

// Names the children of `parent` (an item index or the virtual top) below
// the archived path `prefix`.
Status PlanChildren(const Context& ctx, Planner& p, size_t parent, const std::string& prefix, bool top) {
  VL_TRY(ctx.Err());
  const size_t begin = p.first[parent], end = p.first[parent + 1];
  if (begin == end) return Ok();
  int64_t room = std::min<int64_t>(static_cast<int64_t>(kMaxComponentBytes),
                                   static_cast<int64_t>(kMaxPathBytes) - 1 - static_cast<int64_t>(prefix.size()));
  if (room < kMinChildRoom) {
    return Fail(Errorf("Príliš hlboká cesta: %q. Vyberte menší zdrojový podpriečinok", prefix));
  }
  size_t maxLength = static_cast<size_t>(room);

  struct Child {
    size_t index;
    std::string_view own;
    PortableName proposed;
  };
  std::vector<Child> order;
  order.reserve(end - begin);
  for (size_t k = begin; k < end; ++k) {
    const size_t idx = p.children[k];
    std::string_view own = BaseName(p.plan.items[idx].original);
    order.push_back(Child{idx, own, PortableComponent(own, top, maxLength)});
  }
  std::stable_partition(order.begin(), order.end(),
                        [](const Child& c) { return c.proposed.name == c.own; });

  std::unordered_set<std::string> used;
  used.reserve(order.size());
  for (Child& c : order) {
    std::string candidate = std::move(c.proposed.name);
    std::string reason = std::move(c.proposed.reason);
    std::string key = PathKey(candidate);
    if (used.contains(key)) {
      const std::string proposed = std::move(candidate);
      for (int number = 2; used.contains(key); ++number) {
        candidate = CollisionName(proposed, number, maxLength);
        key = PathKey(candidate);
      }
      reason = std::string(kReasonCollision);
    }
    used.insert(std::move(key));
    SourceItem& item = p.plan.items[c.index];
    // Most names come out as they were walked; those keep their string.
    if (!Spells(item.name, prefix, candidate)) item.name = prefix.empty() ? candidate : prefix + "/" + candidate;
    if (!reason.empty()) p.reasons[c.index] = std::move(reason);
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
  const size_t top = n;
  // The parent of every item. The plan lists a folder before its entries
  // and each entry's whole subtree before the next entry, so the parent of
  // an item is the nearest folder on the way down to it that the walk has
  // not left yet: a stack, instead of a table of a million paths.
  std::vector<size_t> parentOf(n);
  {
    std::vector<size_t> open;  // the folders the walk is in, outermost first
    int group = -1;
    for (size_t i = 0; i < n; ++i) {
      const SourceItem& item = plan.items[i];
      if (item.group != group) {
        open.clear();
        group = item.group;
      }
      const std::string_view original = item.original;
      const size_t slash = original.rfind('/');
      size_t parent = top;
      if (slash == std::string_view::npos) {
        open.clear();
      } else {
        const std::string_view folder = original.substr(0, slash);
        while (!open.empty() && plan.items[open.back()].original != folder) open.pop_back();
        if (open.empty()) return Fail(Errorf("Chýbajúci rodič zdroja %q", item.original));
        parent = open.back();
      }
      parentOf[i] = parent;
      open.push_back(i);
    }
  }
  Planner p{plan, std::vector<size_t>(n + 2, 0), std::vector<size_t>(n), {}, std::vector<bool>(n, false)};
  for (size_t i = 0; i < n; ++i) ++p.first[parentOf[i] + 1];
  for (size_t k = 1; k < n + 2; ++k) p.first[k] += p.first[k - 1];
  {
    std::vector<size_t> fill(p.first.begin(), p.first.end() - 1);
    for (size_t i = 0; i < n; ++i) p.children[fill[parentOf[i]]++] = i;
  }
  parentOf = {};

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
