// The digests of the parts of split files, taken during the whole-file
// read of the source digest.
#include "package/split_part_digests.h"

#include <algorithm>
#include <utility>

#include "base/format.h"

namespace velloran {

namespace {

Error PartsDoNotFit(std::string_view path) {
  return Errorf("Časti veľkého súboru nezodpovedajú jeho obsahu: %q", path);
}

}  // namespace

// Nothing is sorted here: parts keep the order of the packages and their entries. The stored
// pointers lead into `packages`, and PartDigests later writes the digests through them.
Result<SplitParts> SplitParts::Gather(std::vector<PlannedPackage>& packages, size_t items) {
  SplitParts split;
  for (PlannedPackage& package : packages) {
    for (PlannedEntry& entry : package.entries) {
      if (!entry.part) continue;
      if (entry.source < 0 || static_cast<size_t>(entry.source) >= items) {
        return Fail(Errorf("Položka %q nepatrí do zoznamu zdrojov", entry.part->path));
      }
      split.parts_[static_cast<size_t>(entry.source)].push_back(entry.part.get());
    }
  }
  return split;
}

std::vector<ContentEntry*>* SplitParts::Of(size_t source) {
  auto it = parts_.find(source);
  return it == parts_.end() ? nullptr : &it->second;
}

Status PartDigests::StartPart() {
  // Fails on bytes after the last part, on a gap or overlap, and on a size of zero or less; a
  // negative size would turn into a huge count in Update.
  if (current_ >= parts_.size() || parts_[current_]->offset != position_ || parts_[current_]->sizeBytes <= 0) {
    return Fail(PartsDoNotFit(path_));
  }
  partLeft_ = parts_[current_]->sizeBytes;
  return Ok();
}

Status PartDigests::Update(ConstByteSpan data) {
  while (!data.empty()) {
    // A part starts only when bytes are waiting, so a file ending exactly with its last part does
    // not look for another.
    if (partLeft_ < 0) VL_TRY(StartPart());
    // One buffer may span several parts: with parts of 100 bytes, 250 bytes are taken as 100, 100
    // and 50, leaving partLeft_ at 50 for the next call.
    const size_t take = static_cast<size_t>(std::min<int64_t>(partLeft_, static_cast<int64_t>(data.size())));
    digest_.Update(data.first(take));
    data = data.subspan(take);
    position_ += static_cast<int64_t>(take);
    partLeft_ -= static_cast<int64_t>(take);
    if (partLeft_ == 0) {
      done_.push_back(digest_.Finish());
      ++current_;
      partLeft_ = -1;
    }
  }
  return Ok();
}

Status PartDigests::Finish(const std::string& fileDigest) {
  // The first test finds a part cut short, the second finds parts never started. The entries are
  // written only after both pass, so a failure leaves them unchanged.
  if (partLeft_ >= 0 || done_.size() != parts_.size()) return Fail(PartsDoNotFit(path_));
  for (size_t i = 0; i < parts_.size(); ++i) {
    parts_[i]->sha256 = std::move(done_[i]);
    parts_[i]->fileSha256 = fileDigest;
  }
  done_.clear();
  return Ok();
}

}  // namespace velloran
