// The program's operation table: the worker calls nothing for an empty
// entry, so every operation must have one.
#include "service/ops/operation_table.h"

#include <gtest/gtest.h>

namespace {

// Reads the table returned by ServiceOperations and checks each of its members for null, in the
// order they are listed below.
TEST(OperationTable, EveryOperationHasAnEntry) {
  const OperationTable& t = ServiceOperations();
  // Each member is cast to const void* so that pointers of different function types fit in one
  // array; the cast keeps a null pointer null, so the check below still holds.
  const void* entries[] = {
      reinterpret_cast<const void*>(t.encryptFiles),       reinterpret_cast<const void*>(t.decryptFiles),
      reinterpret_cast<const void*>(t.hashFiles),          reinterpret_cast<const void*>(t.base64EncodeFiles),
      reinterpret_cast<const void*>(t.base64DecodeFiles),  reinterpret_cast<const void*>(t.signFiles),
      reinterpret_cast<const void*>(t.verifySignedFiles),  reinterpret_cast<const void*>(t.resignFiles),
      reinterpret_cast<const void*>(t.deleteFiles),        reinterpret_cast<const void*>(t.verifyDetachedSignatures),
      reinterpret_cast<const void*>(t.moveFiles),          reinterpret_cast<const void*>(t.deleteSignatures),
      reinterpret_cast<const void*>(t.signEncryptFiles),   reinterpret_cast<const void*>(t.decryptVerifyFiles),
      reinterpret_cast<const void*>(t.archiveFiles),       reinterpret_cast<const void*>(t.unarchiveFiles),
      reinterpret_cast<const void*>(t.packFiles),          reinterpret_cast<const void*>(t.unpackFiles),
      reinterpret_cast<const void*>(t.executeCommand)};
  // Nineteen entries are listed, and the assertion ties that count to the table's size, assuming
  // every member is pointer sized: on a 64-bit build 19 × 8 = 152 bytes must equal
  // sizeof(OperationTable), so a member added to the table but not listed here stops the build.
  static_assert(sizeof(entries) / sizeof(entries[0]) * sizeof(void*) == sizeof(OperationTable),
                "every entry of the table is listed");
  // The streamed index names the failing position in the array above, not its place in the table's
  // declaration.
  for (size_t i = 0; i < sizeof(entries) / sizeof(entries[0]); ++i) EXPECT_NE(entries[i], nullptr) << i;
}

// Entries that are swapped or mixed up would still pass the null check, so this test compares each
// member with the address of the function of the same name.
TEST(OperationTable, TheBuiltOperationsAreTheirOwnEntries) {
  const OperationTable& t = ServiceOperations();
  EXPECT_EQ(t.encryptFiles, &EncryptFiles);
  EXPECT_EQ(t.decryptFiles, &DecryptFiles);
  EXPECT_EQ(t.hashFiles, &HashFiles);
  EXPECT_EQ(t.base64EncodeFiles, &Base64EncodeFiles);
  EXPECT_EQ(t.base64DecodeFiles, &Base64DecodeFiles);
  EXPECT_EQ(t.deleteFiles, &DeleteFiles);
  EXPECT_EQ(t.moveFiles, &MoveFiles);
  EXPECT_EQ(t.archiveFiles, &ArchiveFiles);
  EXPECT_EQ(t.unarchiveFiles, &UnarchiveFiles);
  EXPECT_EQ(t.packFiles, &PackFiles);
  EXPECT_EQ(t.verifySignedFiles, &VerifySignedFiles);
  EXPECT_EQ(t.verifyDetachedSignatures, &VerifyDetachedSignatures);
  EXPECT_EQ(t.signFiles, &SignFiles);
  EXPECT_EQ(t.deleteSignatures, &DeleteSignatures);
  EXPECT_EQ(t.signEncryptFiles, &SignEncryptFiles);
  EXPECT_EQ(t.decryptVerifyFiles, &DecryptVerifyFiles);
  EXPECT_EQ(t.resignFiles, &ResignFiles);
  EXPECT_EQ(t.executeCommand, &ExecuteCommand);
  EXPECT_EQ(t.unpackFiles, &UnpackFiles);
}

}  // namespace
