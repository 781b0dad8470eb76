// The end of an ELF image computed from its file header, program headers
// and section headers; the payload follows it.
#include "launcher/payload_file.h"

#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/format.h"

namespace velloran {
namespace {

// Finds where the program's own ELF image ends and gives access to the bytes behind it.
// FindPayload reads the headers through ReadAt, which fills its whole buffer or fails, and raises
// `end` to the furthest byte that a table, segment or section occupies; the rest of the file is
// the PayloadSpan. SpanReader then reads that span in order, keeping its own position. Reads use
// pread, so the descriptor's file offset is neither used nor moved.
Status ReadAt(const File& file, void* out, size_t size, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(file.fd(), p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(PathErrorFromErrno("read", file.path()));
    if (n == 0) return Fail(Errorf("runtime payload: %s: the program is cut short", file.path()));
    done += static_cast<size_t>(n);
  }
  return Ok();
}

// a + b * c, or nullopt on overflow.
std::optional<uint64_t> Extent(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t product, sum;
  // The operands come from the file. Unchecked, an offset near 2^64 plus a size would wrap round
  // to a small number and pass the limit in `extend`.
  if (__builtin_mul_overflow(b, c, &product) || __builtin_add_overflow(a, product, &sum)) return std::nullopt;
  return sum;
}

}  // namespace

Result<PayloadSpan> FindPayload(const File& file) {
  struct stat st = VL_TRY(file.Stat());
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  Error notElf = Errorf("runtime payload: %s: not a 64-bit ELF program", file.path());
  Elf64_Ehdr eh;
  if (fileSize < sizeof eh) return Fail(notElf);
  VL_TRY(ReadAt(file, &eh, sizeof eh, 0));
  // The tables are read straight into arrays of the elf.h structures and used without swapping
  // bytes, so class, byte order and entry sizes must match exactly.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_phentsize != sizeof(Elf64_Phdr) ||
      (eh.e_shnum != 0 && eh.e_shentsize != sizeof(Elf64_Shdr))) {
    return Fail(notElf);
  }
  Error cut = Errorf("runtime payload: %s: the program is cut short", file.path());
  // For example, two program headers at offset 64 end at 64 + 2 * 56 = 176, and a segment of 1000
  // file bytes at 4096 raises the end to 5096. In a file of 6000 bytes the payload is then 904
  // bytes at 5096.
  uint64_t end = sizeof eh;
  auto extend = [&](std::optional<uint64_t> e) -> Status {
    if (!e || *e > fileSize) return Fail(cut);
    end = std::max(end, *e);
    return Ok();
  };

  VL_TRY(extend(Extent(eh.e_phoff, eh.e_phnum, sizeof(Elf64_Phdr))));
  std::vector<Elf64_Phdr> phdrs(eh.e_phnum);
  if (!phdrs.empty()) VL_TRY(ReadAt(file, phdrs.data(), phdrs.size() * sizeof(Elf64_Phdr), eh.e_phoff));
  // The size in the file counts, not the size in memory, which may include zeros that the file
  // does not store.
  for (const Elf64_Phdr& ph : phdrs) VL_TRY(extend(Extent(ph.p_offset, ph.p_filesz, 1)));

  if (eh.e_shoff != 0) {
    // More than 0xff00 sections: the count is kept in section 0.
    uint64_t count = eh.e_shnum;
    if (count == 0) {
      Elf64_Shdr first;
      VL_TRY(extend(Extent(eh.e_shoff, 1, sizeof first)));
      VL_TRY(ReadAt(file, &first, sizeof first, eh.e_shoff));
      count = first.sh_size;
    }
    // Checked before the vector is made: `count` may be a 64-bit number from section 0, and a
    // table that fits in the file bounds the allocation by the file's size.
    VL_TRY(extend(Extent(eh.e_shoff, count, sizeof(Elf64_Shdr))));
    std::vector<Elf64_Shdr> shdrs(count);
    if (!shdrs.empty()) VL_TRY(ReadAt(file, shdrs.data(), shdrs.size() * sizeof(Elf64_Shdr), eh.e_shoff));
    for (const Elf64_Shdr& sh : shdrs) {
      // A SHT_NOBITS section such as .bss has a size but no bytes in the file; counting it could
      // move the end into the payload.
      if (sh.sh_type != SHT_NOBITS) VL_TRY(extend(Extent(sh.sh_offset, sh.sh_size, 1)));
    }
  }
  if (end >= fileSize) return Fail(Errorf("runtime payload: %s: no runtime follows the program", file.path()));
  return PayloadSpan{static_cast<int64_t>(end), static_cast<int64_t>(fileSize - end)};
}

Result<size_t> SpanReader::Read(ByteSpan buf) {
  const int64_t left = end_ - next_;
  if (left <= 0 || buf.empty()) return 0;
  const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
  for (;;) {
    ssize_t n = ::pread(file_.fd(), buf.data(), want, static_cast<off_t>(next_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(PathErrorFromErrno("read", file_.path()));
    // The file shrank under us: its end is the end of the payload.
    if (n == 0) end_ = next_;
    next_ += n;
    return static_cast<size_t>(n);
  }
}

Result<File> OpenOwnFile() {
  const std::string path = VL_TRY(OwnPath());
  // Opened through the link, not through `path`, so that it is the running program even if its
  // file was renamed or replaced meanwhile.
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathErrorFromErrno("open", "/proc/self/exe"));
  return File(fd, path);
}

Result<std::string> OwnPath() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n < 0) return Fail(PathErrorFromErrno("readlink", "/proc/self/exe"));
  // readlink adds no terminating zero, so the length has to come from `n`.
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace velloran
