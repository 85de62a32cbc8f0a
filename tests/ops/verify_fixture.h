// Helpers shared by the tests of the verifying operations: the signer
// certificates the fake library reports (and the road fixture's conflict
// names).
#pragma once

#include <cstdint>
#include <string>

#include "fixtures/ostl_fake.h"
#include "ops/road_fixture.h"

namespace verifytest {

using roadtest::Conflict;
using roadtest::kSeed;

// A certificate record of the fake library for the signer `cn`.
inline ostl_fake::Cert Signer(const std::string& cn) {
  ostl_fake::Cert cert;
  cert.subject = "CN=" + cn;
  cert.serial = "0A" + cn;
  cert.issuer = "CN=ca";
  return cert;
}

}  // namespace verifytest
