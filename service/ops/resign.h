// RESG: re-signing. Each input's signatures are verified with the rule's CS
// profile (csIndex), all of them are dropped, and one new signature is made
// with the rule's second CS profile (`resignProfile`, resignCsIndex),
// optionally time-stamped; a verification report of the old signatures
// follows with "Verify resign file".
//
//   ResignFiles  (declared with the other operations in
//                service/engine/operations.h). `inFormatDet` and "Out
//                format det" choose the variant:
//                  attached -> attached  In/N         -> Out/N
//                  attached -> detached  In/B.x       -> Out/B, Out/B.<DsigExt>
//                  detached -> attached  In/D, In/D.<DsigExt> -> Out/D.<SigExt>
//                  detached -> detached  In/D, In/D.<DsigExt> -> Out/D, Out/D.<DsigExt>
//                The first three read their inputs whole into memory, verify,
//                sign and write from memory. Detached to detached reads the
//                data file once in chunks of 100000000 bytes, copying each to
//                Out/D while it feeds a verification stream (verifying
//                context) and a signing stream (re-signing context); data of
//                any size, an empty file too. No temporary file is made. The report
//                is Out/<B or D>.<VerifyFileExt>. A conflict name C (with
//                "Rename conf files") replaces B or D in every output; an
//                attached-to-attached output then becomes Out/C.<SigExt>.
//
// Each input (or pair, claimed together as ".xtp") ends with one record:
// success, after which the claimed input is deleted, or failure, after which
// it is in `pathError` and whatever the operation wrote under the output
// names is removed. Result: 0, or the fatal result of a record or move that
// could not be written.
#pragma once

#include "service/engine/operations.h"
