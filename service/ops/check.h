// CHCK and CHKX: verification of attached signatures.
//
//   VerifySignedFiles  (declared with the other operations in
//                      service/engine/operations.h) for each In/N: the kind
//                      of signature (attached, any count), the time stamps
//                      when AutoVerifyTSP, the verification with the rule's
//                      context, the signature count, the rule's signer lists,
//                      the verify file Out/N.<VerifyFileExt> when the report
//                      switch is on; then
//                        CHCK (strip 0)  the file itself moved to Out/N
//                        CHKX (strip 1)  the library writes the content
//                                        without the signatures to Out/M (M:
//                                        N less a last ".<SigExt>"), and the
//                                        input is deleted
//
// Follows the road of one input file (file_road.h) up to the exclusive open
// test; an output name in use, or a verify file in use while the report
// switch is on, is a conflict (code 80, or with "Rename conf files" one
// conflict name C for both: Out/C and Out/C.<VerifyFileExt>).
//
// Failures move the claimed input into the error folder with one record
// (the checks' texts and failure blocks in verify_report.h). What the
// operation itself wrote is removed first: CHKX's content, the verify file.
// A file that appears under the output name while CHCK works is never
// deleted: CHCK writes nothing there before its move, so it hands the mover
// no stale output. Result: 0, or the fatal result of a record or move that
// could not be written.
#pragma once

#include "service/engine/operations.h"
