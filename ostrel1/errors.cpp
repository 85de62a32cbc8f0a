// Error lines, error stacks, tracked memory; OSTL_GetErrorText,
// OSTL_GetErrorLineEx and OSTL_FreeMem. See errors.h.
#include "ostrel1/errors.h"

#include <openssl/err.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "ostrel1/codes.h"

namespace ostrel1 {
namespace {

// A stack holds at most this many lines: a call that fails deep inside keeps
// its own lines and the nearest OpenSSL causes.
constexpr size_t kMaxLines = 32;

std::mutex g_mutex;  // the context-less stack and the tracked allocations
ErrorLines g_lastFailure;
std::unordered_set<void*> g_tracked;

std::string BaseName(const char* path) {
  if (path == nullptr) return std::string();
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? std::string(slash + 1) : std::string(path);
}

std::string CodeLineText(uint32_t code) {
  const char* text = CodeText(code);
  return Format("%s (0x%X)", text != nullptr ? text : "Error", code);
}

}  // namespace

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (size > 0) {
    text.resize(static_cast<size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(size));
  }
  va_end(args);
  return text;
}

Errors::Errors() { ERR_clear_error(); }

uint32_t Errors::Fail(uint32_t code, const char* file, int line, std::string data) {
  // OpenSSL's queue, oldest first: each newer error goes above the older.
  const char* osslFile = nullptr;
  int osslLine = 0;
  const char* osslData = nullptr;
  int osslFlags = 0;
  unsigned long err;
  while ((err = ERR_get_error_all(&osslFile, &osslLine, nullptr, &osslData, &osslFlags)) != 0) {
    ErrorLineText entry;
    char text[256];
    ERR_error_string_n(err, text, sizeof text);
    entry.error = text;
    entry.file = BaseName(osslFile);
    entry.line = static_cast<uint32_t>(osslLine);
    if (osslData != nullptr && (osslFlags & ERR_TXT_STRING) != 0) entry.data = osslData;
    lines_.push_front(std::move(entry));
  }
  ErrorLineText entry;
  entry.error = CodeLineText(code);
  entry.file = BaseName(file);
  entry.line = static_cast<uint32_t>(line);
  entry.data = std::move(data);
  lines_.push_front(std::move(entry));
  while (lines_.size() > kMaxLines) lines_.pop_back();
  return code;
}

void Errors::Append(const Errors& other) {
  for (const ErrorLineText& line : other.lines_) {
    if (lines_.size() >= kMaxLines) break;
    lines_.push_back(line);
  }
}

void PublishGlobalLines(const ErrorLines& lines) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lastFailure = lines;
}

bool PopGlobalLine(ErrorLineText& line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_lastFailure.empty()) return false;
  line = std::move(g_lastFailure.front());
  g_lastFailure.pop_front();
  return true;
}

void* AllocTracked(size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  try {
    g_tracked.insert(memory);
  } catch (...) {
    std::free(memory);
    return nullptr;
  }
  return memory;
}

char* AllocText(std::string_view text) {
  auto* memory = static_cast<char*>(AllocTracked(text.size() + 1));
  if (memory == nullptr) return nullptr;
  std::memcpy(memory, text.data(), text.size());
  memory[text.size()] = '\0';
  return memory;
}

bool FreeTracked(void* memory) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_tracked.erase(memory) == 0) return false;
  }
  std::free(memory);
  return true;
}

}  // namespace ostrel1

using namespace ostrel1;

OSTL_EXPORT uint32_t OSTL_FreeMem(CryptoContext context, void* memory) {
  (void)context;  // any context or none: the memory is the library's, not a context's
  if (memory == nullptr) return 0;
  if (FreeTracked(memory)) return 0;
  // Refused, and not published: reporting it would replace the lines of the
  // failure the caller is reading while it releases them.
  return kErrUnknownMemory;
}

OSTL_EXPORT char* OSTL_GetErrorText(uint32_t code, char* buffer, uint32_t size) {
  const char* text = CodeText(code);
  if (text == nullptr || buffer == nullptr || size == 0) return nullptr;
  const size_t length = std::min<size_t>(std::strlen(text), size - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return buffer;
}
