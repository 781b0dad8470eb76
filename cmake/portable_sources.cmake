# The portable sources: the code built unchanged into the Linux program and
# the Windows recovery program (windows/CMakeLists.txt), with the unit tests
# that run on both. The one list of them: the Windows build compiles it, the
# Linux build checks that every file named here exists, and
# scripts/check-layering.sh refuses operating-system headers in these files
# and in the headers of the same names. Paths are relative to the top folder.
set(VELLORAN_PORTABLE_SOURCES
  base/context.cc base/error.cc base/format.cc base/hex.cc base/io.cc base/operator_text.cc base/password.cc base/paths.cc
  base/rfc3339.cc base/text_format.cc base/unicode.cc base/unique_folder.cc
  format/age_crypto.cc format/age_errors.cc format/age_header.cc format/age_stream.cc format/async_sha256.cc
  format/checksum_list.cc format/file_hash.cc format/ids.cc format/job_manifest.cc format/json_encode.cc
  format/json_strict.cc format/package_format.cc format/path_clean.cc format/path_registry.cc format/path_rules.cc
  par2/par2_create.cc par2/par2_galois.cc par2/par2_packets.cc par2/par2_repair.cc par2/par2_sums.cc
  format/tar_block.cc format/tar_header.cc format/tar_reader.cc format/tar_writer.cc
  package/archive_search.cc package/package_reader.cc package/package_repair.cc package/restore_checks.cc
  package/storage_failure.cc
  restore/restore_engine.cc)

# The cryptographic primitives of the Windows build (libgcrypt); the Linux
# build takes those of format/openssl/.
set(VELLORAN_GCRYPT_SOURCES
  format/gcrypt/age_crypto.cc format/gcrypt/gcrypt_init.cc format/gcrypt/md5_stream.cc format/gcrypt/sha256_stream.cc)

set(VELLORAN_PORTABLE_TESTS
  base/io_test.cc base/rfc3339_test.cc
  format/age_crypto_test.cc format/age_header_test.cc format/age_stream_test.cc format/age_testkit_test.cc
  format/async_sha256_test.cc format/checksum_list_test.cc format/ids_test.cc format/json_record_test.cc
  par2/par2_galois_test.cc par2/par2_test.cc format/path_registry_test.cc format/path_rules_test.cc
  package/restore_checks_test.cc format/tar_test.cc)
