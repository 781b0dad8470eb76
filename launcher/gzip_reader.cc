// The gzip stream of the payload inflated with zlib (a gzip-only window, so
// that a raw or zlib-wrapped stream is refused at its header).
#include "launcher/gzip_reader.h"

#include <cstring>
#include <string_view>

#include "base/format.h"

namespace velloran {
namespace {

constexpr size_t kInputBuffer = 256 * 1024;

Error InflateError(const z_stream& zs, int code) {
  if (code == Z_MEM_ERROR) return Error("gzip: out of memory");
  std::string_view msg = zs.msg ? zs.msg : "";
  if (msg == "incorrect data check" || msg == "incorrect length check") return Error("gzip: invalid checksum");
  if (msg == "incorrect header check" || msg == "unknown compression method" || msg == "unknown header flags set" ||
      msg == "header crc mismatch") {
    return Error("gzip: invalid header");
  }
  return Error(Sprintf("gzip: corrupt data (%s)", msg.empty() ? std::string_view("zlib error") : msg));
}

}  // namespace

GzipReader::GzipReader(Reader& in) : in_(in), input_(kInputBuffer) {
  // 16 + MAX_WBITS: the gzip wrapper only.
  if (inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK) {
    initialized_ = true;
  } else {
    err_ = Error("gzip: out of memory");
  }
}

GzipReader::~GzipReader() {
  if (initialized_) inflateEnd(&zs_);
}

Error GzipReader::Sticky(Error e) {
  err_ = e;
  return e;
}

Status GzipReader::Refill() {
  size_t n = VL_TRY(in_.Read(ByteSpan(input_.data(), input_.size())));
  if (n == 0) {
    inputEnded_ = true;
  }
  zs_.next_in = input_.data();
  zs_.avail_in = static_cast<uInt>(n);
  return Ok();
}

Result<size_t> GzipReader::Read(ByteSpan buf) {
  if (err_) return Fail(*err_);
  if (done_ || buf.empty()) return 0;
  for (;;) {
    if (zs_.avail_in == 0 && !inputEnded_) {
      Status refilled = Refill();
      if (!refilled) return Fail(Sticky(refilled.error()));
    }
    if (memberEnded_) {
      // After a complete member: the end of the input, or another member.
      if (zs_.avail_in == 0 && inputEnded_) {
        done_ = true;
        return 0;
      }
      if (zs_.avail_in == 0) continue;
      inflateReset(&zs_);
      memberEnded_ = false;
    }
    zs_.next_out = buf.data();
    zs_.avail_out = static_cast<uInt>(std::min<size_t>(buf.size(), 1u << 30));
    int code = inflate(&zs_, Z_NO_FLUSH);
    size_t produced = static_cast<size_t>(zs_.next_out - buf.data());
    if (code == Z_STREAM_END) {
      memberEnded_ = true;
      if (produced > 0) return produced;
      continue;
    }
    if (code == Z_OK) {
      if (produced > 0) return produced;
      continue;
    }
    if (code == Z_BUF_ERROR) {
      // No progress: zlib needs input that is not there.
      if (zs_.avail_in == 0 && inputEnded_) return Fail(Sticky(Error("gzip: unexpected EOF")));
      if (produced > 0) return produced;
      continue;
    }
    return Fail(Sticky(InflateError(zs_, code)));
  }
}

}  // namespace velloran
