// The SGEN operation: each input signed, optionally time-stamped, optionally
// packed, and encrypted to the rule's recipients in one step, all in memory.
//
//   SignEncryptFiles  In/N -> Out/N.<SigExt>[.<archive ext>].<EncExt>
//                     (N.<SigExt> is not extended again: Out/N[.<archive ext>].<EncExt>)
//
// The claimed input is read whole; an input whose last extension is SigExt
// and that holds attached PKCS#7 signatures gets one more signature added
// (co-signing), any other input is signed as plain data. The signer's
// certificate goes into the signature unless the CS profile's "NotAddCert" is
// set; with "AutoUseTSP" set the new signature is time-stamped in memory at
// the index of the signatures it was added to. With `zipFile` 1 the signed
// data become the one entry of a ZIP built in memory (with room for data
// that does not compress and the archive's own records), with any other
// non-zero value a gzip stream; the entry and the gzip header carry
// N.<SigExt> (N for an input already ending in .<SigExt>). The result is
// encrypted to the recipients' certificates the worker found and written
// whole to the output. Conflict names are made from N.
//
// Follows the road of one input file (file_road.h). Failures of the work:
// signed information that cannot be read or a detached signature as input
// (ResultBadSignatureType), a file that cannot be read whole (an empty one
// gives ResultFileSizeOutOfRange), the library's refusal to sign, a refused
// time stamp, archiving (ZIP or gzip, with the codec's text), the library's
// refusal to encrypt, an output that cannot be written. Each deletes what was
// written under the output name, moves the input into the error folder and
// writes one record; every buffer is released on every path.
// Result: 0, or the fatal result of a record or move that could not be written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// SignEncryptFiles is declared with the other operations in service/engine/operations.h.
#include "service/engine/operations.h"
