// The B64E and B64D operations; see base64_ops.h.
#include "service/ops/base64_ops.h"

#include "platform/text.h"
#include "service/ops/base64_codec.h"
#include "service/ops/file_road.h"

namespace {

constexpr TextTemplate kMessageEncode{L"Base64 encode file %s (size: %s) into file %s (size: %s)"};
constexpr TextTemplate kMessageDecode{L"Base64 decode file %s (size: %s) into file %s (size: %s)"};
constexpr const wchar_t* kDescriptionBadSymbol = L"Illegal Base64 symbol";
constexpr const wchar_t* kDescriptionBadFormat = L"Illegal Base64 format";

// Maps the codec's format errors to the record's two texts: -2 to the symbol text, and -3 through
// -7 to the format text. Any other result, such as a positive system error code, gets an empty
// description here.
std::wstring CodecDescription(int32_t result) {
  switch (result) {
    case Base64ErrBadSymbol:
      return kDescriptionBadSymbol;
    case Base64ErrControlRun:
    case Base64ErrArmour:
    case Base64ErrAfterFooter:
    case Base64ErrPadding:
    case Base64ErrDataAfterPadding:
      return kDescriptionBadFormat;
    default:
      return L"";
  }
}

// Encoding and decoding share one road. Only the naming lambdas and the codec's direction differ.
// The lambdas capture `call`, `rule` and `b64Ext` by reference, so `operation` must not outlive
// this call.
uint32_t RunBase64(const OperationCall& call, bool encode) {
  const RuleConfig& rule = call.rule;
  const std::wstring& b64Ext = call.settings.b64Ext;
  RoadContext road = CallRoad(call, false);

  FileOperation operation;
  if (encode) {
    // The base stays N, and ".<b64Ext>" is added only by `outputPath`, so a conflict name made
    // from the base gets the extension too. For example, "a.txt" with b64Ext "b64" gives
    // Out/a.txt.b64.
    operation.outputBase = [](const std::wstring& name) { return name; };
    operation.outputPath = [&](const std::wstring& base) { return RulePath(rule.pathOut, base) + L"." + b64Ext; };
  } else {
    operation.outputBase = [&](const std::wstring& name) { return Base64DecodedName(name, b64Ext, call.settings.extExt); };
    operation.outputPath = [&](const std::wstring& base) { return RulePath(rule.pathOut, base); };
  }
  operation.message = [encode](const RoadFile& file, const std::wstring& inputSize, const std::wstring& outputSize,
                               MessageForm) {
    return FillText(encode ? kMessageEncode : kMessageDecode, {file.inputPath, inputSize, file.outputPath, outputSize});
  };
  operation.work = [encode](const RoadContext&, RoadFile& file, StepFailure& failure) {
    // The codec reads the claimed path, not the input path. A negative format code is cast to
    // uint32_t for the record, so -2 is stored as 0xFFFFFFFE.
    const int32_t result = Base64ConvertFile(CodecPath(file.claimedPath), CodecPath(file.outputPath), encode);
    if (result == 0) return true;
    failure = StepFailure{static_cast<uint32_t>(result), CodecDescription(result), L"", false};
    return false;
  };
  operation.stagedOutput = true;
  return RunFileRoad(call.names, road, operation);
}

}  // namespace

uint32_t Base64EncodeFiles(const OperationCall& call) { return RunBase64(call, true); }

uint32_t Base64DecodeFiles(const OperationCall& call) { return RunBase64(call, false); }

std::wstring Base64DecodedName(const std::wstring& name, const std::wstring& b64Ext,
                               const std::vector<std::wstring>& extExt) {
  const std::wstring last = LastExtension(name);
  // A claimed name whose last extension is kTempExtension comes back unchanged.
  if (last == kTempExtension) return name;
  // Only a name that contains a '.' can lose its last extension here. For example,
  // "report.pdf.b64" with b64Ext "b64" gives "report.pdf". Every other name goes through the
  // ExtExt walk.
  if (name.find(L'.') != std::wstring::npos && last == b64Ext) return WithoutLastExtension(name);
  return StripListedExtensions(name, extExt);
}
