// Unpacking the runtime payload (gzip-compressed TAR) into a folder.
//
// Entry names must stay inside the folder: an empty or absolute name, or
// one with a ".." component, fails with UnsafeRuntimePath() before anything
// of that entry is written. Only folders and regular files are accepted;
// every other entry (links, devices, FIFOs, sparse files, pax global
// headers) fails with UnsupportedRuntimeEntry(). Folders get mode 0700,
// files only the owner bits of their recorded mode and are created
// exclusively, never over an existing file; every access goes through the
// folder's confined handle. After the last entry the gzip stream is read to
// its end, so that its checksum is verified.
#pragma once

#include "base/posix/confined_dir.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace velloran {

// "unsafe runtime path", wrapped with the entry's name.
const Error& UnsafeRuntimePath();
// "unsupported runtime entry", wrapped with the entry's name.
const Error& UnsupportedRuntimeEntry();

// Unpacks the gzip stream `payload` into `dest`. Stops with the
// cancellation error once `ctx` is canceled.
Status UnpackRuntime(const Context& ctx, Reader& payload, const ConfinedDir& dest);

}  // namespace velloran
