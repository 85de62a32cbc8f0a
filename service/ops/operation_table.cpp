// The table of rule operations of the service program; see operation_table.h.
#include "service/ops/operation_table.h"

#include "service/ops/archive_ops.h"
#include "service/ops/base64_ops.h"
#include "service/ops/check.h"
#include "service/ops/decrypt.h"
#include "service/ops/decrypt_verify.h"
#include "service/ops/detach.h"
#include "service/ops/detached_check.h"
#include "service/ops/encrypt.h"
#include "service/ops/exec.h"
#include "service/ops/hash.h"
#include "service/ops/move_delete.h"
#include "service/ops/pack.h"
#include "service/ops/resign.h"
#include "service/ops/sign.h"
#include "service/ops/sign_encrypt.h"
#include "service/ops/unpack.h"

namespace {

// Builds the table by value with one assignment per operation; ServiceOperations calls it once and
// keeps the result.
OperationTable MakeTable() {
  OperationTable table;
  table.encryptFiles = &EncryptFiles;
  table.decryptFiles = &DecryptFiles;
  table.hashFiles = &HashFiles;
  table.base64EncodeFiles = &Base64EncodeFiles;
  table.base64DecodeFiles = &Base64DecodeFiles;
  table.signFiles = &SignFiles;
  table.verifySignedFiles = &VerifySignedFiles;
  table.resignFiles = &ResignFiles;
  // DeleteFiles and MoveFiles both come from move_delete.cpp, which handles the call's names one
  // at a time and stops at a stop request or at the first nonzero result.
  table.deleteFiles = &DeleteFiles;
  table.verifyDetachedSignatures = &VerifyDetachedSignatures;
  table.moveFiles = &MoveFiles;
  table.deleteSignatures = &DeleteSignatures;
  table.signEncryptFiles = &SignEncryptFiles;
  table.decryptVerifyFiles = &DecryptVerifyFiles;
  table.archiveFiles = &ArchiveFiles;
  table.unarchiveFiles = &UnarchiveFiles;
  table.packFiles = &PackFiles;
  table.unpackFiles = &UnpackFiles;
  table.executeCommand = &ExecuteCommand;
  return table;
}

}  // namespace

const OperationTable& ServiceOperations() {
  // A function-local static is initialized on the first call, and C++ guarantees that happens once
  // even when threads call together; every later call returns the same object, so the reference
  // stays valid.
  static const OperationTable table = MakeTable();
  return table;
}
