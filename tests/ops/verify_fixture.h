// Helpers shared by the tests of the verifying operations: the signer
// certificates the fake library reports, and the conflict name the scripted
// random source gives.
#pragma once

#include <cstdint>
#include <cwchar>
#include <random>
#include <string>

#include "fixtures/ostl_fake.h"

namespace verifytest {

// The value the tests script into the random source.
constexpr uint32_t kSeed = 5489;

// The conflict name of `name` made with the first number of MT19937 seeded with kSeed.
inline std::wstring Conflict(const std::wstring& name) {
  std::mt19937 engine(kSeed);
  wchar_t hex[16];
  std::swprintf(hex, 16, L"%x", static_cast<uint32_t>(engine()));
  const size_t dot = name.find(L'.');
  return name.substr(0, dot) + L"~" + hex + (dot == std::wstring::npos ? L"" : name.substr(dot));
}

// A certificate record of the fake library for the signer `cn`.
inline ostl_fake::Cert Signer(const std::string& cn) {
  ostl_fake::Cert cert;
  cert.subject = "CN=" + cn;
  cert.serial = "0A" + cn;
  cert.issuer = "CN=ca";
  return cert;
}

}  // namespace verifytest
