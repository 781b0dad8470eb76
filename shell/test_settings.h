// Settings that only a test build of the program honours, so that the
// end-to-end tests can create PRIVATE archives without spending seconds on
// every scrypt derivation. A build without the tests (every distributed
// build) compiles none of it in: there the environment changes nothing.
//
//   VELLORAN_TEST_SCRYPT_WORK_FACTOR  the scrypt work factor (1 to 18) of
//                                     new PRIVATE packages and password
//                                     checks
#pragma once

namespace velloran {

// Applies the settings above from the environment; does nothing in a build
// without the tests.
void ApplyTestSettings();

}  // namespace velloran
