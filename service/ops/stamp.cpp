// Time stamps on new signatures; see stamp.h.
#include "service/ops/stamp.h"

#include "platform/files.h"
#include "platform/text.h"
#include "service/engine/error_folder.h"

namespace {

// Value-initialised, so every field of the library's parameters other than the flags and the
// signature index starts at zero.
TspStampParams StampParams(uint32_t index) {
  TspStampParams params{};
  params.flags = kTspStampFlags;
  params.signatureIndex = index;
  return params;
}

// The description stays empty. The trailing true attaches the context's error stack to the record,
// which only a refusal by the library does here.
StepFailure Refused(uint32_t code, const std::wstring& serverTsp, const std::wstring& inputPath,
                    const std::wstring& inputSize, const std::wstring& outputPath) {
  return StepFailure{code, L"",
                     FillText(kActionSetTsp, {Shown(serverTsp), Shown(inputPath), inputSize, Shown(outputPath), L"0"}),
                     true};
}

}  // namespace

std::string TspUrl(const std::wstring& serverTsp) {
  std::wstring url = serverTsp;
  while (!url.empty() && (url.back() == L'/' || url.back() == L'\\')) url.pop_back();
  return platform::WideToAnsi(url + L"/");
}

bool StampSignatureFile(CryptoContext context, const std::wstring& serverTsp, uint32_t index,
                        const std::wstring& signaturePath, const std::wstring& inputPath,
                        const std::wstring& inputSize, StepFailure& failure, const std::wstring& shownPath,
                        const std::shared_ptr<WorkNote>& note) {
  const std::wstring& shown = shownPath.empty() ? signaturePath : shownPath;
  const TspStampParams params = StampParams(index);
  const std::string url = TspUrl(serverTsp);
  RoadFile temp;
  // The note is attached before the temporary file is made, so the note names that file from the
  // start.
  if (note) temp.note = note;
  if (!CreateRoadTempFile(temp, failure)) return false;

  const std::string in = CryptoPath(signaturePath);
  const std::string stamped = CryptoPath(temp.tempPath);
  // The library reads O and writes the stamped copy to the temporary file, leaving O untouched if
  // it refuses.
  if (uint32_t rc = OSTL_TspUrlStampPkcs7File(context, &params, url.c_str(), in.c_str(), stamped.c_str())) {
    DeleteRoadTempFile(temp);
    failure = Refused(rc, serverTsp, inputPath, inputSize, shown);
    return false;
  }
  // O is deleted only after a successful stamp, so each earlier failure leaves the unstamped
  // signature in place.
  if (uint32_t rc = platform::DeleteFile(signaturePath)) {
    DeleteRoadTempFile(temp);
    failure = StepFailure{rc, L"", FillText(kActionDeleteFile, {Shown(shown), GetFileSizeText(signaturePath)}),
                          false};
    return false;
  }
  const uint32_t copied = platform::CopyFile(temp.tempPath, signaturePath, true);
  // The path is copied out so the failure text can still name the temporary file after
  // DeleteRoadTempFile.
  const std::wstring tempPath = temp.tempPath;
  DeleteRoadTempFile(temp);
  if (copied != 0) {
    failure = StepFailure{copied, L"",
                          FillText(kActionCopy, {Shown(tempPath), GetFileSizeText(tempPath), Shown(shown),
                                                 GetFileSizeText(signaturePath)}),
                          false};
    return false;
  }
  return true;
}

bool StampSignatureMem(CryptoContext context, const std::wstring& serverTsp, uint32_t index, LibraryBlob& signedData,
                       const std::wstring& inputPath, const std::wstring& inputSize, const std::wstring& outputPath,
                       LibraryBlob& stamped, StepFailure& failure) {
  const TspStampParams params = StampParams(index);
  const std::string url = TspUrl(serverTsp);
  const uint32_t rc = OSTL_TspUrlStampPkcs7Mem(context, &params, url.c_str(), &signedData.Get(), stamped.Out());
  // The input blob is released before the result is checked, so it is gone on both paths.
  signedData.Release();
  if (rc == 0) return true;
  // On a refusal, the output blob is emptied so the caller never holds a partial result.
  stamped.Release();
  failure = Refused(rc, serverTsp, inputPath, inputSize, outputPath);
  return false;
}
