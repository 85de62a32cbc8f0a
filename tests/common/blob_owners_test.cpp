// The blob owners: each allocation released once, by its own allocator, on
// the context it came from, whichever owner ends up holding it.
#include "common/blob_owners.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "tests/fixtures/ostl_fake.h"

namespace {

class BlobOwners : public ::testing::Test {
 protected:
  void SetUp() override { ostl_fake::Reset(); }
  void TearDown() override {
    ostl_fake::ExpectAllReleased();
    ostl_fake::Reset();
  }
};

// A blob handed out by the library, as OSTL_SignMem gives it.
void Sign(CryptoContext context, LibraryBlob& out) {
  const uint8_t bytes[] = {'s', 'i', 'g'};
  DataBlob plain{3, const_cast<uint8_t*>(bytes)}, empty{};
  ASSERT_EQ(OSTL_SignMem(context, nullptr, &plain, &empty, out.Out()), 0u);
}

TEST_F(BlobOwners, ALibraryBlobIsReleasedOnceOnItsContextWhoeverHoldsIt) {
  CryptoContext context = ostl_fake::OpenContext();
  {
    LibraryBlob first(context);
    Sign(context, first);
    ASSERT_NE(first.Data(), nullptr);
    LibraryBlob second(std::move(first));
    EXPECT_EQ(first.Data(), nullptr);
    LibraryBlob third(context);
    Sign(context, third);
    third = std::move(second);  // what `third` held goes now
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_FreeMem").size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(third.Data()), third.Length()), "sig");
    // Out() hands the call an empty blob, releasing what was held.
    Sign(context, third);
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_FreeMem").size(), 2u);
  }
  const auto frees = ostl_fake::CallsOf("OSTL_FreeMem");
  ASSERT_EQ(frees.size(), 3u);
  for (const auto& call : frees) {
    EXPECT_EQ(call.context, context);
    EXPECT_EQ(call.args[0], "memory");
  }
}

TEST_F(BlobOwners, AnEmptyLibraryBlobAsksForNoReleaseUnlessTold) {
  CryptoContext context = ostl_fake::OpenContext();
  {
    LibraryBlob untouched(context);
    LibraryBlob handedNull(context);
    handedNull.ReleaseNullToo();
  }
  const auto frees = ostl_fake::CallsOf("OSTL_FreeMem");
  ASSERT_EQ(frees.size(), 1u);
  EXPECT_EQ(frees[0].args[0], "(null)");
  // Told once: a later release of an empty owner asks for nothing again.
  LibraryBlob again(context);
  again.ReleaseNullToo();
  again.Release();
  again.Release();
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_FreeMem").size(), 2u);
}

TEST(BlobOwnersOfOurOwn, ArrayAndHeapBlobsHoldWhatTheyAllocate) {
  ArrayBlob array;
  ASSERT_TRUE(array.Allocate(5));
  EXPECT_EQ(array.Length(), 0u);
  EXPECT_EQ(std::memcmp(array.Data(), "\0\0\0\0\0", 5), 0);  // zeroed
  array.SetLength(4);
  ArrayBlob taken(std::move(array));
  EXPECT_EQ(array.Data(), nullptr);
  EXPECT_EQ(taken.Length(), 4u);

  HeapBlob heap;
  ASSERT_TRUE(heap.Allocate(3));
  EXPECT_EQ(heap.Length(), 3u);
  std::memcpy(heap.Data(), "abc", 3);
  ASSERT_TRUE(heap.Resize(1 << 20));  // the data move with the buffer
  EXPECT_EQ(heap.Length(), 3u);
  EXPECT_EQ(std::memcmp(heap.Data(), "abc", 3), 0);
  ASSERT_TRUE(heap.Resize(2));  // the data that fit stay
  EXPECT_EQ(heap.Length(), 2u);
  EXPECT_EQ(std::memcmp(heap.Data(), "ab", 2), 0);
  heap.Release();
  EXPECT_EQ(heap.Data(), nullptr);
  EXPECT_EQ(heap.Length(), 0u);
}

}  // namespace
