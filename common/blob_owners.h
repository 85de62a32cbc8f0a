// Owners of the bytes a DataBlob points to, one per allocator; each releases
// its bytes once, with that allocator's own release, when it goes or when
// asked to:
//
//   LibraryBlob  bytes the crypto library handed out: OSTL_FreeMem on the
//                context given
//   ArrayBlob    our own new uint8_t[] (whole files read into memory): delete[]
//   HeapBlob     the C heap, malloc/realloc (ZIP and gzip images): free
//
// Get() reads the blob; Out() gives it, emptied, to a call that fills it;
// Release() lets the bytes go now (an owner is then empty). Owners move and
// never copy. An empty owner's blob is zeroed whole, padding included: the
// crypto library wants a clean output blob.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cryptolib/data_blob.h"
#include "cryptolib/ostl.h"

namespace blob_owners {

// The common part of the owners: `Free` is the allocator's release, called
// with the pointer (null included) whenever the blob is released.
template <typename Free>
class OwnedBlob {
 public:
  OwnedBlob() { Clear(); }
  explicit OwnedBlob(Free free) : free_(free) { Clear(); }
  OwnedBlob(OwnedBlob&& other) noexcept : free_(other.free_), blob_(other.blob_) { other.Clear(); }
  OwnedBlob& operator=(OwnedBlob&& other) noexcept {
    if (this != &other) {
      Release();
      free_ = other.free_;
      blob_ = other.blob_;
      other.Clear();
    }
    return *this;
  }
  OwnedBlob(const OwnedBlob&) = delete;
  OwnedBlob& operator=(const OwnedBlob&) = delete;
  ~OwnedBlob() { Release(); }

  const DataBlob& Get() const { return blob_; }
  DataBlob* Out() {
    Release();
    return &blob_;
  }
  uint8_t* Data() const { return blob_.data; }
  uint32_t Length() const { return blob_.length; }
  // How many of the held bytes are data; the bytes stay held as they are.
  void SetLength(uint32_t length) { blob_.length = length; }
  void Release() {
    free_(blob_.data);
    Clear();
  }

 protected:
  // Holds `data` (released first: whatever was held).
  void Hold(uint8_t* data, uint32_t length) {
    Release();
    blob_.data = data;
    blob_.length = length;
  }
  // The bytes now live at `data` (realloc moved them): nothing is released.
  void Moved(uint8_t* data) { blob_.data = data; }
  Free free_;

 private:
  void Clear() { std::memset(&blob_, 0, sizeof blob_); }
  DataBlob blob_;
};

struct LibraryFree {
  CryptoContext context = nullptr;
  bool nullToo = false;
  void operator()(uint8_t* data) {
    if (data != nullptr || nullToo) OSTL_FreeMem(context, data);
    nullToo = false;
  }
};

struct ArrayFree {
  void operator()(uint8_t* data) const { delete[] data; }
};

struct HeapFree {
  void operator()(uint8_t* data) const { std::free(data); }
};

}  // namespace blob_owners

// A blob the crypto library handed out, released with OSTL_FreeMem on the
// context given.
class LibraryBlob : public blob_owners::OwnedBlob<blob_owners::LibraryFree> {
 public:
  explicit LibraryBlob(CryptoContext context) : OwnedBlob(blob_owners::LibraryFree{context, false}) {}
  // The next release hands the pointer to OSTL_FreeMem even when it is null,
  // as the library's error-line texts expect after a successful call.
  void ReleaseNullToo() { free_.nullToo = true; }
};

// Bytes of our own new uint8_t[], released with delete[].
class ArrayBlob : public blob_owners::OwnedBlob<blob_owners::ArrayFree> {
 public:
  // Holds `bytes` new zeroed bytes, of which none is data yet; false (and
  // empty) when there is no memory for them.
  bool Allocate(size_t bytes) {
    uint8_t* data = new (std::nothrow) uint8_t[bytes]();
    Hold(data, 0);
    return data != nullptr;
  }
};

// Bytes of the C heap, released with free().
class HeapBlob : public blob_owners::OwnedBlob<blob_owners::HeapFree> {
 public:
  // Holds `bytes` new bytes (at least one, not initialised) of which all
  // are data; false (and empty) when there is no memory for them.
  bool Allocate(size_t bytes) {
    auto* data = static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
    Hold(data, data != nullptr ? static_cast<uint32_t>(bytes) : 0);
    return data != nullptr;
  }
  // Moves the bytes into a buffer of `bytes` (at least one), keeping the
  // data that fit; false, the old buffer kept, when there is no memory.
  bool Resize(size_t bytes) {
    void* moved = std::realloc(Data(), bytes == 0 ? 1 : bytes);
    if (moved == nullptr) return false;
    Moved(static_cast<uint8_t*>(moved));
    if (Length() > bytes) SetLength(static_cast<uint32_t>(bytes));
    return true;
  }
};
