// Error lines, error stacks and the memory the library hands out.
//
// A call collects the lines of its failure in an Errors object: each failing
// step adds one line (the text of its code, this source file and line, and a
// data text) on top of the OpenSSL errors queued beneath it. When the call
// ends with a failure the lines replace the failing context's stack and the
// context-less stack (the last failure of the process), so that a caller may
// read them either way; OSTL_GetErrorLineEx pops them, most recent first.
//
// Memory handed to callers (texts, digests, output blobs) is allocated here
// and tracked, so that OSTL_FreeMem releases exactly what the library gave
// out, with any context or none, and refuses anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "cryptolib/ostl.h"

// Marks the definition of an exported OSTL_ function (everything else of the
// library is hidden).
#define OSTL_EXPORT extern "C" __attribute__((visibility("default")))

namespace ostrel1 {

struct ErrorLineText {
  std::string error;
  std::string file;
  uint32_t line = 0;
  std::string data;
};
using ErrorLines = std::deque<ErrorLineText>;  // delivery order: front first

class Errors {
 public:
  // A call's lines begin with an empty OpenSSL queue, so that no error left
  // over from an earlier call or a successful probe is counted as a cause.
  Errors();
  // Adds the line of a failing step above the OpenSSL errors queued so far
  // (which it takes from the queue) and returns `code`.
  uint32_t Fail(uint32_t code, const char* file, int line, std::string data);
  // Adds the lines of `other` beneath these (as causes).
  void Append(const Errors& other);
  bool empty() const { return lines_.empty(); }
  const ErrorLines& lines() const { return lines_; }

 private:
  ErrorLines lines_;
};

// printf-style text.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define OSTL_FAIL(errors, code, ...) (errors).Fail((code), __FILE__, __LINE__, ::ostrel1::Format(__VA_ARGS__))

// Replaces the context-less stack with `lines` (the last failure of the process).
void PublishGlobalLines(const ErrorLines& lines);

// The context-less stack: pops its front line; false when it is empty.
bool PopGlobalLine(ErrorLineText& line);

// Tracked memory: null when out of memory.
void* AllocTracked(size_t size);
char* AllocText(std::string_view text);
// Frees memory of AllocTracked; false (and nothing freed) for anything else.
bool FreeTracked(void* memory);

}  // namespace ostrel1
