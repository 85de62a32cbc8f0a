// The CRL update rule: reload a CS profile's revocation lists when its
// period has run out.
//
// The registry value "LastCrlUpdate" (REG_MULTI_SZ of the service key) keeps
// one entry "<CS profile>;;<seconds since 1970>" per CS profile: the time of
// its last reload attempt. UpdateCrlIfDue reads it, and when no entry of the
// CS profile (names compared exactly) is younger than the period (hours,
// compared in whole minutes), asks the crypto library to reload (OSTL_Ctrl
// code 4) and records the attempt, replacing the profile's entry in place or
// appending it; a failed reload is recorded like a successful one. The
// configuration program keeps the same value by the same rule.
//
// Results: 0 when nothing was due (the text is left as it was);
// ResultCrlUpdated when the library accepted the reload; the library's code
// when it refused; the registry's error when the service key cannot be
// opened (the text then names the key). When the library reports a text, the
// text becomes "Connetion to CRL distribution point", the library's text and
// the context's error stack. Read and write failures of the value are
// reported by the registry family and do not stop the rule. The service key
// is the process's one open key while the rule runs and is closed on every
// path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/crl_schedule.h"
#include "cryptolib/ostl.h"
#include "service/engine/config_reader.h"

constexpr const wchar_t* kTextCrlConnection = L"Connetion to CRL distribution point";

// `index` is the CS profile's position in the profile's `zcsProfile` and
// "CrlUpdatePeriod" lists; `context` its open crypto-library context.
uint32_t UpdateCrlIfDue(ProfileConfig profile, int32_t index, CryptoContext context, std::wstring& text);
