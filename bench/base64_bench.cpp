// The Base64 file codec on one file in a memory-backed folder (/dev/shm when
// there is one): the codec's own loops and the file calls around them, with
// no disk below, beside OpenSSL's block coder over the same bytes in memory.
#include <openssl/evp.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "service/ops/base64_codec.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kSize = 64 << 20;

fs::path Folder() {
  const fs::path shm = "/dev/shm";
  return fs::is_directory(shm) ? shm : fs::temp_directory_path();
}

std::string RandomBytes(size_t size) {
  std::mt19937_64 random(7);
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

// A source file of kSize random bytes and its encoding, made once.
struct Files {
  fs::path plain, encoded, target;
  Files() {
    const std::string stem = (Folder() / ("b64bench-" + std::to_string(::getpid()))).string();
    plain = stem + ".bin";
    encoded = stem + ".b64";
    target = stem + ".out";
    std::ofstream(plain, std::ios::binary) << RandomBytes(kSize);
    if (Base64ConvertFile(plain.string(), encoded.string(), true) != 0) std::abort();
  }
  ~Files() {
    fs::remove(plain);
    fs::remove(encoded);
    fs::remove(target);
  }
};

Files& TheFiles() {
  static Files files;
  return files;
}

void Convert(benchmark::State& state, bool encode) {
  Files& files = TheFiles();
  const fs::path& source = encode ? files.plain : files.encoded;
  for (auto _ : state) {
    fs::remove(files.target);
    if (Base64ConvertFile(source.string(), files.target.string(), encode) != 0) state.SkipWithError("codec failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(source)));
}

void BM_EncodeFile(benchmark::State& state) { Convert(state, true); }
void BM_DecodeFile(benchmark::State& state) { Convert(state, false); }

void BM_OpenSslEncodeBlock(benchmark::State& state) {
  const std::string data = RandomBytes(kSize);
  std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
  for (auto _ : state)
    benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                             reinterpret_cast<const unsigned char*>(data.data()),
                                             static_cast<int>(data.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_EncodeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslEncodeBlock)->Unit(benchmark::kMillisecond);

}  // namespace
