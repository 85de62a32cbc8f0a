// DataBlob: a length and a pointer to bytes, as whole files, library results and codec buffers pass.
#pragma once

#include <cstddef>
#include <cstdint>

struct DataBlob {
  uint32_t length;
  uint8_t* data;
};

static_assert(sizeof(DataBlob) == 16, "DataBlob is 16 bytes");
static_assert(offsetof(DataBlob, data) == 8, "DataBlob data pointer at offset 8");
