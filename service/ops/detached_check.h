// DCHK: verification of detached signatures against their data files.
//
//   VerifyDetachedSignatures  (declared with the other operations in
//                             service/engine/operations.h) for each listed
//                             name, the pair D (data) and D.<DsigExt>
//                             (signature) in `pathIn`: both claimed, the
//                             signature checked to be a detached PKCS#7 one,
//                             its time stamps when AutoVerifyTSP, the
//                             verification against D, the signature count, the
//                             rule's signer lists, the report D.<VerifyFileExt>
//                             when "Verify det file"; then both files moved
//                             unchanged into `pathOut`
//
// A listed name whose file or partner is missing is passed over without a
// record (the partner may still be on its way). Both files are claimed (the
// listed one first; when the second claim fails the first gets its name
// back). Output names: D, D.<DsigExt> and the report; when one is taken,
// code 80 or, with "Rename conf files", one conflict name C of D for all
// three. Every failure after the claim moves both files into the error
// folder together (signature first, its data file as companion) and writes
// one record whose message ends ". Files moved to error directory with names
// %s ; %s". Result: 0, or the fatal result of a record or move that could not
// be written.
#pragma once

#include "service/engine/operations.h"
