// The ENCR and LENC operations: encryption of the files of a rule to the
// certificates of its recipients, optionally packed first.
//
//   EncryptFiles  In/N -> Out/N[.<archive ext>].<EncExt>
//   EncryptedExtensions, EncryptMessage  the added extensions and the message
//                 form, shared with SGEN
//
// With `zipFile` 1 the file is first put into a ZIP archive of one entry, with
// any other non-zero value into a gzip file (the entry and the gzip header
// carry N); the archive is made in a "~xx" file of the platform's private
// temporary folder, encrypted, and deleted whatever happens. The archive
// extension is in the name only when `zipFile` is not 0 and the extension is
// not empty. Stream flag 0 encrypts with OSTL_EncryptFile (ENCR), 1 with
// OSTL_StrEncryptFile (LENC). Conflict names are made from N.
//
// Follows the road of one input file (file_road.h). Failures of the work:
// a temporary file that cannot be made (the system error), a ZIP archive that
// cannot be created (512, "Couldn't create/open file"), a ZIP entry that
// cannot be added or an archive that cannot be finished (the ZIP result and
// its text), gzip (its result and error text), all with the action text
// "Archiving file '%s' (size: %s)"; the library's failure with its error
// stack and the prefix alone as action text. Each moves the input into the
// error folder, deletes the partial output and records the code.
// Result: 0, or the fatal result of a record or move that could not be written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// EncryptFiles is declared with the other operations in service/engine/operations.h.
#include "service/engine/operations.h"
#include "service/ops/file_road.h"

// What ENCR, LENC and SGEN add to an output name: ".<archive extension>" when
// the rule archives and the extension is not empty, then ".<EncExt>".
std::wstring EncryptedExtensions(const OperationCall& call);

// The message of an encrypting operation in `format`: the CS profile, the
// input and the output with their sizes, then the numbers of recipients and
// certificates ("0" each until the file is done).
decltype(FileOperation::message) EncryptMessage(const OperationCall& call, const TextTemplate& format);
