// Test-only: ZIP archives built with minizip's writer, including entries
// whose declared size or CRC-32 is deliberately wrong.
#pragma once

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "testing/file_test_support.h"

namespace velloran::testing_support {

class ZipBuilder {
 public:
  // Writes the archive to `path` (a file the test owns).
  explicit ZipBuilder(std::string path) : path_(std::move(path)) {
    zip_ = zipOpen64(path_.c_str(), APPEND_STATUS_CREATE);
    EXPECT_NE(zip_, nullptr) << path_;
  }
  ZipBuilder(const ZipBuilder&) = delete;
  ZipBuilder& operator=(const ZipBuilder&) = delete;
  ~ZipBuilder() {
    if (zip_ != nullptr) zipClose(zip_, nullptr);
  }

  // A deflated entry; a name ending in "/" is a folder entry.
  ZipBuilder& Add(const std::string& name, const std::string& content) {
    zip_fileinfo info{};
    EXPECT_EQ(zipOpenNewFileInZip64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    if (!content.empty()) {
      EXPECT_EQ(zipWriteInFileInZip(zip_, content.data(), static_cast<unsigned>(content.size())), ZIP_OK);
    }
    EXPECT_EQ(zipCloseFileInZip(zip_), ZIP_OK);
    return *this;
  }

  // A stored entry holding `content` but declaring `declaredSize` bytes and
  // the CRC-32 `crc`.
  ZipBuilder& AddStoredAs(const std::string& name, const std::string& content, uint64_t declaredSize, uint32_t crc) {
    zip_fileinfo info{};
    EXPECT_EQ(zipOpenNewFileInZip2_64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1, 1),
              ZIP_OK);
    if (!content.empty()) {
      EXPECT_EQ(zipWriteInFileInZip(zip_, content.data(), static_cast<unsigned>(content.size())), ZIP_OK);
    }
    EXPECT_EQ(zipCloseFileInZipRaw64(zip_, declaredSize, crc), ZIP_OK);
    return *this;
  }

  // The finished archive's bytes.
  std::string Finish() {
    EXPECT_EQ(zipClose(zip_, nullptr), ZIP_OK);
    zip_ = nullptr;
    return ReadFile(path_);
  }

  static uint32_t Crc(const std::string& content) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  }

 private:
  std::string path_;
  zipFile zip_ = nullptr;
};

}  // namespace velloran::testing_support
