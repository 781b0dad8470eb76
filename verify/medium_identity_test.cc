// Tests of the medium identity: how it is made and which identities are
// accepted for a preparation.
#include "verify/medium_identity.h"

#include <gtest/gtest.h>

#include <functional>

#include "format/json_encode.h"
#include "verify/disc_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

// Checks that a freshly made identity carries the expected values and passes validation, then that
// changing single fields gets it refused with the right message. Both tests take their manifest
// from FourDiscs and vary the options, through WithSets where only the number of sets matters. The
// first test also encodes the identity as JSON, because escaping and the omission of empty product
// texts show only there.
CreationOptions WithSets(int64_t sets) {
  CreationOptions options;
  options.sets = sets;
  return options;
}

// The expectations depend on this manifest having four disc rows with medium "bd25": parts is 4,
// and discs 0 and 5 are the nearest numbers without a row.
JobManifest FourDiscs() {
  testing_support::ArchiveSpec spec;
  spec.packageDiscs = {1, 2, 3, 4};
  spec.medium = "bd25";
  return testing_support::MakeManifest(spec);
}

TEST(MediumIdentity, NewIdentityFillsEveryField) {
  const JobManifest m = FourDiscs();
  CreationOptions options;
  options.sets = 2;
  options.productLabel = "Zmluvy <2026> & spol.";
  options.productCode = "K-17";
  auto id = NewMediumIdentity(m, testing_support::kReferenceId, 2, 4, options);
  ASSERT_THAT(id, IsOk());
  // The initializer is positional, so 2, 2, 4, 4 are set, sets, disc and parts. Reordering the
  // struct's integer fields would still compile but change what is compared.
  EXPECT_EQ(*id, (MediumIdentity{"velloran.medium.v1", testing_support::kDiscArchiveId, testing_support::kReferenceId,
                                 2, 2, 4, 4, "VLR-3f9a0c1e-S002-D000000004", "bd25", "Zmluvy <2026> & spol.", "K-17"}));
  EXPECT_TRUE(ValidateMedium(2, testing_support::kReferenceId, *id, m));

  auto json = EncodeJSON(*id, true);
  ASSERT_TRUE(json);
  EXPECT_NE(json->find("\"product_label\": \"Zmluvy \\u003c2026\\u003e \\u0026 spol.\""), std::string::npos) << *json;

  // Sets below 2 count as 1; empty product texts are left out of the file.
  for (int64_t sets : {-1, 0, 1}) {
    auto single = NewMediumIdentity(m, testing_support::kReferenceId, 1, 1, WithSets(sets));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->sets, 1);
    auto text = EncodeJSON(*single, true);
    ASSERT_TRUE(text);
    // The shared prefix covers product_label and product_code with one search.
    EXPECT_EQ(text->find("product_"), std::string::npos);
  }
  EXPECT_FALSE(NewMediumIdentity(m, testing_support::kReferenceId, 1, 5, options));
  EXPECT_FALSE(NewMediumIdentity(m, testing_support::kReferenceId, 1, 0, options));
  EXPECT_EQ(MediumKey(1, 1), "S001-D000000001");
  EXPECT_EQ(MediumKey(12, 345), "S012-D000000345");
}

TEST(MediumIdentity, ValidateMediumRefusals) {
  const JobManifest m = FourDiscs();
  // Set 2 of 2 and disc 3 of 4 leave room for cases that stay in range: disc 2 passes the number
  // checks, and only the label, which still ends in D000000003, gives it away.
  const MediumIdentity good = *NewMediumIdentity(m, testing_support::kReferenceId, 2, 3, WithSets(2));
  const char* kIdentity = "Neplatná identifikácia média";
  const char* kLabel = "Neplatné označenie média";
  struct Case {
    const char* name;
    std::function<void(MediumIdentity&)> change;
    const char* message;
  };
  // The expected message shows which of the two checks in ValidateMedium refused the identity, so
  // moving a condition from one to the other breaks a case.
  const Case cases[] = {
      {"schema", [](MediumIdentity& i) { i.schema = "velloran.medium.v2"; }, kIdentity},
      {"archive", [](MediumIdentity& i) { i.archiveId[0] = '0'; }, kIdentity},
      {"preparation", [](MediumIdentity& i) { i.referenceId[31] = '1'; }, kIdentity},
      {"set 0", [](MediumIdentity& i) { i.set = 0; }, kIdentity},
      {"set above sets", [](MediumIdentity& i) { i.set = 3; }, kIdentity},
      {"sets", [](MediumIdentity& i) { i.sets = 1; }, kIdentity},
      {"disc 0", [](MediumIdentity& i) { i.disc = 0; }, kIdentity},
      {"disc above parts", [](MediumIdentity& i) { i.disc = 5; }, kIdentity},
      {"parts", [](MediumIdentity& i) { i.parts = 5; }, kIdentity},
      {"label of another set", [](MediumIdentity& i) { i.label = "VLR-3f9a0c1e-S001-D000000003"; }, kLabel},
      {"label of another disc", [](MediumIdentity& i) { i.disc = 2; }, kLabel},
      {"medium", [](MediumIdentity& i) { i.medium = "dvd"; }, kLabel},
      {"product label with a line feed", [](MediumIdentity& i) { i.productLabel = "a\nb"; }, kLabel},
      {"product code too long", [](MediumIdentity& i) { i.productCode = std::string(201, 'x'); }, kLabel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new copy, so one change can't hide behind an earlier one.
    MediumIdentity id = good;
    c.change(id);
    Status s = ValidateMedium(2, testing_support::kReferenceId, id, m);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), c.message);
  }
  // Together with the refused 201 characters above, this pins the limit for a product code at
  // exactly 200.
  MediumIdentity longest = good;
  longest.productCode = std::string(200, 'x');
  EXPECT_TRUE(ValidateMedium(2, testing_support::kReferenceId, longest, m));
}

}  // namespace
}  // namespace velloran
