// The DELS operation: the content of files that carry attached signatures,
// without the signatures and without verifying them.
//
//   DeleteSignatures  In/N -> Out/M, M being N less its last extension when
//                     that is exactly "SigExt", else N itself
//
// The crypto library separates the claimed file into its content (written to
// the output) and its signatures (written to a "~xx" file of the platform's
// private temporary folder, thrown away on every path). Conflict names are
// made from M, with no extension added.
//
// Follows the road of one input file (file_road.h). Failures of the work: a
// temporary file that cannot be made (the system error) and the library's
// refusal (its code, the prefix alone as action text, its error stack); each
// deletes what the library wrote under the output name and moves the input
// into the error folder.
// Result: 0, or the fatal result of a record or move that could not be written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// DeleteSignatures is declared with the other operations in service/engine/operations.h.
#include "service/engine/operations.h"
