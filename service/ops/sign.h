// The SIGN, CDSG and DSIG operations: signatures made by the crypto library
// with the context of the rule's CS profile, written into `pathOut`.
//
//   SIGN  In/N -> Out/N.E, an attached signature of N. When N ends in .E and
//         holds signatures, they are verified first; PKCS#7 signatures get
//         one more signature added, written to Out/N
//   CDSG  In/N -> Out/N.E, a detached signature of N, and Out/N, a copy of N
//   DSIG  In/D with In/D.E (its detached signature) -> the signature is
//         verified, one more signature of D is added, written to Out/D.E, and
//         D is copied to Out/D. The pair is claimed, checked and moved into
//         the error folder together; a listed file whose partner has not
//         arrived is passed over without a record, for a later pass
//
// E is "SigExt" (SIGN) or "DsigExt" (CDSG, DSIG). The signer's certificate
// goes into the signature unless the CS profile's "NotAddCert" is set. With
// "AutoUseTSP" set the new signature is time-stamped (stamp.h) at the index
// of the signatures it was added to. Conflict names are made from N (SIGN,
// CDSG) or D (DSIG); the data copy and the signature always share the stem.
//
// SIGN and CDSG follow the road of one input file (file_road.h), with the
// records before the claim carrying the claim's text as their message.
// Failures of the work: signed information that cannot be read or, for DSIG,
// a signature file that is not a detached PKCS#7 one; existing signatures
// that do not verify; the library's refusal to sign; a refused time stamp;
// a data copy whose target appeared. Each deletes the signature output and
// moves the input (the pair) into the error folder, with one record.
// Result: 0, or the fatal result of a record or move that could not be written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// SignFiles is declared with the other operations in service/engine/operations.h.
#include "service/engine/operations.h"
