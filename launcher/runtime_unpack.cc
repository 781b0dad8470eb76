// The payload's TAR stream, entry by entry, into the runtime folder.
#include "launcher/runtime_unpack.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/io.h"
#include "base/paths.h"
#include "format/tar_reader.h"
#include "launcher/gzip_reader.h"

namespace velloran {
namespace {

// Turns a compressed TAR stream into files by pulling it through a chain of readers. UnpackRuntime
// puts the cancellation check beneath the gzip layer and the TAR reader on top, so a cancellation
// surfaces as a read error in whatever step is running. Unpacker takes one member at a time,
// checks its type and name, and copies its data from the same TarReader before it asks for the
// next. The first error ends the run, and entries already written stay in the folder.
constexpr size_t kCopyBuffer = 1 << 20;

// The entry's path below the runtime folder: its components without empty
// and "." ones. "" stands for the folder itself.
Result<std::string> LocalPath(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) {
    return Fail(Errorf("%w: %q", UnsafeRuntimePath(), name));
  }
  std::string out;
  size_t start = 0;
  // The bound includes the end of the name, where a trailing slash leaves one last empty part. For
  // example "./usr//lib/" gives the parts ".", "usr", "", "lib" and "", and the result is
  // "usr/lib".
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string_view part(name.data() + start, slash - start);
    // Refused even where the path would stay inside, as in "usr/../x"; nothing is resolved here.
    if (part == "..") return Fail(Errorf("%w: %q", UnsafeRuntimePath(), name));
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out.append(part);
    }
    start = slash + 1;
  }
  return out;
}

class Unpacker {
 public:
  Unpacker(Reader& tarStream, const ConfinedDir& dest) : tar_(tarStream), dest_(dest), buffer_(kCopyBuffer) {}

  Status Run() {
    for (;;) {
      std::optional<TarMember> member = VL_TRY(tar_.Next());
      if (!member) break;
      VL_TRY(UnpackEntry(*member));
    }
    return DrainStream();
  }

 private:
  Status UnpackEntry(const TarMember& member) {
    if (member.type != TarType::kRegular && member.type != TarType::kDirectory) {
      return Fail(Errorf("%w: %q", UnsupportedRuntimeEntry(), member.name));
    }
    std::string path = VL_TRY(LocalPath(member.name));
    if (member.type == TarType::kDirectory) return MakeFolder(path);
    // A regular file named "./" or "." comes down to the folder itself and leaves no name to
    // create.
    if (path.empty()) return Fail(Errorf("%w: %q", UnsafeRuntimePath(), member.name));
    return WriteFile(path, member.mode);
  }

  Status MakeFolder(const std::string& path) {
    // Files of one folder often follow each other, so remembering the last folder saves a MkdirAll
    // for each of them.
    if (path.empty() || path == lastFolder_) return Ok();
    VL_TRY(dest_.MkdirAll(path, 0700));
    lastFolder_ = path;
    return Ok();
  }

  Status WriteFile(const std::string& path, uint32_t mode) {
    // An archive may hold files without entries for their folders, so the parent is made here.
    VL_TRY(MakeFolder(std::string(RelativeParent(path))));
    // The mask turns 0755 into 0700, 0644 into 0600 and 0444 into 0400. A read-only mode does not
    // hinder the copy, as it applies to later opens and not to this one.
    File out = VL_TRY(dest_.CreateExclusive(path, mode & 0700));
    // A background context is enough here, because the caller's context is already checked by the
    // reader beneath the gzip layer.
    VL_TRY(CopyStream(Context::Background(), tar_, out, buffer_));
    return out.Close();
  }

  // Whatever follows the end marker is read, so that the gzip layer reaches
  // its trailer and checks it.
  Status DrainStream() {
    for (;;) {
      size_t n = VL_TRY(tar_.Trailing().Read(ByteSpan(buffer_.data(), buffer_.size())));
      if (n == 0) return Ok();
    }
  }

  TarReader tar_;
  const ConfinedDir& dest_;
  std::vector<uint8_t> buffer_;
  std::string lastFolder_;
};

}  // namespace

const Error& UnsafeRuntimePath() {
  static const Error e("unsafe runtime path");
  return e;
}

const Error& UnsupportedRuntimeEntry() {
  static const Error e("unsupported runtime entry");
  return e;
}

Status UnpackRuntime(const Context& ctx, Reader& payload, const ConfinedDir& dest) {
  OperationReader canceled(ctx, payload);
  GzipReader gzip(canceled);
  Unpacker unpacker(gzip, dest);
  return unpacker.Run();
}

}  // namespace velloran
