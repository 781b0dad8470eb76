// Failures of the storage a job writes to (a full or broken disc, a folder
// refused by the system), marked where they happen: the file-system
// primitives mark the failures of creating, writing, syncing and renaming
// files and folders, so that a caller tells them from other failures (a
// damaged package, an unreadable source) by identity, whatever the
// operation's name or the system.
#pragma once

#include <memory>
#include <utility>

#include "base/error.h"

namespace velloran {

// The detail of a failure of the destination storage.
class DestinationStorageFailure final : public ErrorDetail {};

// `err` marked as a failure of the destination storage: the same text, and
// every detail of `err` still found through it.
inline Error DestinationFailure(Error err) {
  static const std::shared_ptr<const ErrorDetail> kDetail = std::make_shared<const DestinationStorageFailure>();
  std::string text = err.text();
  return Error(std::move(text), kDetail, {std::move(err)});
}

// `result` with its failure, if any, marked as one of the destination
// storage.
template <class T>
Result<T> OnDestination(Result<T> result) {
  if (!result) return Fail(DestinationFailure(std::move(result).error()));
  return result;
}

// True when `err` or anything it wraps or joins is a marked failure of the
// destination storage.
inline bool IsDestinationFailure(const Error& err) { return AsError<DestinationStorageFailure>(err) != nullptr; }

}  // namespace velloran
