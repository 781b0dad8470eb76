// The manifest of an older single-file archive (".velloran/manifest.json"
// inside its TAR stream): how it is decoded, and how the restored tree is
// proved against it — the same files with the same sizes and SHA-256, the
// same folders, and nothing else.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/posix/confined_dir.h"
#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"
#include "format/path_registry.h"

namespace velloran {

inline constexpr std::string_view kLegacyManifestFormat = "VELLORAN";
inline constexpr int64_t kLegacyManifestVersion = 1;

inline constexpr std::string_view kProgressVerifyingRestored = "Overujem obnovené súbory";

struct LegacyManifestFile {
  std::string path;
  int64_t size = 0;
  std::string sha256;
};

struct LegacyManifest {
  std::string format;
  int64_t version = 0;
  std::vector<LegacyManifestFile> files;
  std::vector<std::string> directories;
  // Whether the lists were present and not null.
  bool hasFiles = false;
  bool hasDirectories = false;
};

// Decodes the manifest: valid UTF-8, unique keys and limited depth, exactly
// the known keys (compared with their letter case), nothing after the first
// value, the expected format and version, and every key present and not
// null at the top level and in every file entry.
Result<LegacyManifest> DecodeManifest(std::string_view bytes);

// Whether `object` has exactly the keys `keys`, each with a value other than
// null. Anything that is not a JSON object counts as an object without keys.
Status RequiredFields(const nlohmann::json& object, std::span<const std::string_view> keys);

// Proves the tree below `staging` against `manifest`. `restoredSizes` maps
// each restored file's name to its size; `memberRegistry` holds every
// restored name (and the folders they imply) as read from the TAR stream.
Status VerifyManifest(const Context& ctx, const ConfinedDir& staging,
                      const std::map<std::string, int64_t>& restoredSizes, const PathRegistry& memberRegistry,
                      const ProgressFunc& progress, const LegacyManifest& manifest);

}  // namespace velloran
