// The crypto library's part of error descriptions; see crypto_errors.h.
#include "crypto_errors/crypto_errors.h"

#include <string>
#include <vector>

#include "common/blob_owners.h"
#include "common/error_report.h"
#include "common/result_codes.h"
#include "platform/text.h"

namespace {

void TrimTrailingStops(std::wstring& text) {
  while (!text.empty() && (text.back() == L'.' || text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
}

std::string BlobText(const DataBlob& blob) {
  return blob.data != nullptr ? std::string(reinterpret_cast<const char*>(blob.data)) : std::string();
}

// One entry of the library's error stack; false when none is left. The
// texts are released with OSTL_FreeMem on `freeContext`.
bool PopErrorLine(CryptoContext context, CryptoContext freeContext, std::string& error, std::string& file,
                  uint32_t& line, std::string& data) {
  LibraryBlob errorText(freeContext), fileText(freeContext), dataText(freeContext);
  uint32_t entryLine = 0;
  const uint32_t rc = OSTL_GetErrorLineEx(context, errorText.Out(), fileText.Out(), &entryLine, dataText.Out());
  if (rc == 0) {
    error = BlobText(errorText.Get());
    file = BlobText(fileText.Get());
    line = entryLine;
    data = BlobText(dataText.Get());
    // Released also when null, as the library expects; nothing is left
    // behind should the library hand out a text with its final result.
    errorText.ReleaseNullToo();
    fileText.ReleaseNullToo();
    dataText.ReleaseNullToo();
  }
  errorText.Release();
  fileText.Release();
  dataText.Release();
  return rc == 0;
}

}  // namespace

void GetErrorDescription(uint32_t code, std::wstring& description, CryptoContext context) {
  const bool library = code < kFirstBadParameterCode && (code == 0 || (code & kCryptoCodeBit) != 0);
  if (!library) {
    GetPlainErrorDescription(code, description);
    return;
  }
  std::vector<char> buffer(kErrorTextSize, '\0');
  if (OSTL_GetErrorText(code, buffer.data(), kErrorTextSize) != nullptr) {
    buffer.back() = '\0';  // a text that fills the buffer stays terminated
    description = platform::AnsiToWide(buffer.data());
  } else {
    description = kTextNoErrorDescription;
  }
  TrimTrailingStops(description);
  if (context != nullptr) AppendCryptoErrorLines(context, description);
  TrimTrailingStops(description);
}

void AppendCryptoErrorLines(CryptoContext context, std::wstring& text) {
  if (context == nullptr) return;
  std::string lines;
  std::string error, file, data;
  uint32_t line = 0;
  while (PopErrorLine(context, context, error, file, line, data))
    lines += error + ",\r\nfile: " + file + ", line " + std::to_string(static_cast<int>(line)) +
             ", data: " + data + ".\r\n";
  text += L"\r\n";
  text += platform::AnsiToWide(lines);
}

std::wstring GetCryptoErrorStack(CryptoContext context) {
  std::string stack;
  std::string error, file, data;
  uint32_t line = 0;
  for (int number = 1; PopErrorLine(context, nullptr, error, file, line, data); ++number)
    stack += "OSTL stek, error number " + std::to_string(number) + "\r\nError: " + error + "\r\nFile: " + file +
             "\r\nData: " + data + "\r\n";
  return platform::AnsiToWide(stack);
}
