// Verification, signed information and detaching: OSTL_VerifyFile,
// OSTL_StrVerifyFile, OSTL_VerifyMem, the verification stream
// OSTL_StrVerifyInitMem, OSTL_StrVerifyUpdateMem, OSTL_StrVerifyFinalMem,
// OSTL_FreeVerifyResult, OSTL_SignedInfoFile, OSTL_SignedInfoMem,
// OSTL_FreeSignedInfoResult and OSTL_DetachSignFile.
//
// Verification checks every signer as SignatureChecker does (signed_data.h):
// signature, message digest, key usage, chain to a trust anchor of the local
// store and revocation, whatever the options value (0x407, or the 0 of a
// signing operation's check of existing signatures: nothing is checked less).
// VerifyParams flags:
//   kVerifyFlagDetached          the signature is detached and the data come
//                                apart (dataFile, detachedData, the stream's
//                                chunks); without it the signature must hold
//                                its content (else kErrSignatureKind)
//   kVerifyFlagRemoveSignatures  after a successful verification the content
//                                without signatures goes to contentFile, the
//                                content blob or the stream's `out` (none when
//                                that is null); removeCount must then equal
//                                the number of signatures (kErrRemoveCount)
//   kVerifyFlagNotCopyToLocal    nothing is imported into the local store
// The VerifyResult has one entry per signer, in order, also when the call
// fails once the signers have been read; the call returns 0 only with at
// least one signer and every one valid (else the first failing status). The
// file forms read their inputs once, in chunks; the stream takes a detached
// signature at Init and the data in chunks of any size.
//
// Signed information: flags kSignedInfoPkcs7 (CMS signed data) and
// kSignedInfoDetached, and the number of signers; CryptoErrNoSignature for
// anything that is not signed data. The record is left zero on failure.
//
// OSTL_DetachSignFile writes the content of an attached signature into
// `contentFile` and the signed data without it (a detached signature of that
// content, every signer as it was) into `signaturesFile`, which may be an
// existing empty file; nothing is verified.
//
// Outputs are written whole or not at all (io.h). Failures besides those of
// the checks: kErrInvalidParameter, kErrInvalidStream, kErrSignatureKind,
// kErrRemoveCount, the codes of reading signed and plain data, and io.h's.
#include <cstring>

#include "ostrel1/codes.h"
#include "ostrel1/context.h"
#include "ostrel1/signed_data.h"

namespace ostrel1 {
namespace {

// A null pointer counts as valid here because callers test nullness on their own; a non-null blob
// needs data unless its length is zero, so {nullptr, 0} passes and {nullptr, 5} fails.
bool BlobValid(const DataBlob* blob) { return blob == nullptr || blob->data != nullptr || blob->length == 0; }

// Holds the argument rules shared by the file and memory verifications: the context must resolve
// and params and result must be non-null. It returns 0 when all hold, else the code recorded in
// errors.
uint32_t CheckCall(CryptoContextState* state, const VerifyParams* params, VerifyResult* result, const char* call,
                   Errors& errors) {
  if (state == nullptr) return OSTL_FAIL(errors, kErrInvalidContext, "%s", call);
  if (params == nullptr || result == nullptr) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "%s: null parameters or result", call);
  }
  return 0;
}

// Verifies signed data whose head `parts` was read from `signature`; the
// content is the signature's own (attached) or `data` (detached).
uint32_t Verify(CryptoContextState* state, const VerifyParams& params, ContentInput& signature, SignedParts& parts,
                ContentInput* data, Output* content, VerifyResult& result, Errors& errors) {
  const bool detached = (params.flags & kVerifyFlagDetached) != 0;
  // The flag and the signature's kind must disagree as booleans. For example, flags 0x2 with
  // parts.attached true gives detached == attached, so a detached check of an attached signature
  // fails, as does the reverse.
  if (detached == parts.attached) {
    return OSTL_FAIL(errors, kErrSignatureKind, "%s signature, %s expected", parts.attached ? "an attached" : "a detached",
                     detached ? "a detached one" : "an attached one");
  }
  SignatureChecker checker;
  // Each chunk goes first to the checker's digest and only then to the content output, if there is
  // one; a checker failure stops the pump before that chunk is written.
  const ContentSink sink = [&](const uint8_t* bytes, size_t size) -> uint32_t {
    if (const uint32_t rc = checker.Update(bytes, size, errors)) return rc;
    return content != nullptr ? content->Write(bytes, size, errors) : 0;
  };
  uint64_t length = 0;
  // With a detached signature the tail is read before the content is pumped from the separate
  // input. With an attached one the content lies between head and tail in the same input, so the
  // tail can only be read after pumping.
  if (detached) {
    if (const uint32_t rc = signature.ReadTail(parts, errors)) return rc;
    if (const uint32_t rc = checker.Begin(parts, errors)) return rc;
    if (const uint32_t rc = data->Pump(sink, length, errors)) return rc;
  } else {
    if (const uint32_t rc = checker.Begin(parts, errors)) return rc;
    if (const uint32_t rc = signature.Pump(sink, length, errors)) return rc;
    if (const uint32_t rc = signature.ReadTail(parts, errors)) return rc;
  }
  auto checked = std::make_unique<VerifyResultData>();
  const bool import = (params.flags & kVerifyFlagNotCopyToLocal) == 0;
  const uint32_t rc = checker.Finish(state, parts, import, *checked, errors);
  // The per-signer result is published before rc is tested, so the caller gets the signer entries
  // even when a signer fails.
  PublishVerifyResult(state, std::move(checked), result);
  if (rc != 0) return rc;
  // The count is compared only after every signer passed; on a mismatch the content output is
  // never committed, so nothing is written.
  if ((params.flags & kVerifyFlagRemoveSignatures) != 0 && params.removeCount != parts.signerInfos.size()) {
    return OSTL_FAIL(errors, kErrRemoveCount, "removeCount %u, %zu signatures", params.removeCount,
                     parts.signerInfos.size());
  }
  // Commit is the last step, reached only when verification and the count check succeeded.
  return content != nullptr ? content->Commit(errors) : 0;
}

uint32_t VerifyFileCall(CryptoContext context, const VerifyParams* params, const char* dataFile,
                        const char* signedFile, const char* contentFile, VerifyResult* result, Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (const uint32_t rc = CheckCall(state, params, result, "VerifyFile", errors)) return rc;
  *result = VerifyResult{};
  const bool detached = (params->flags & kVerifyFlagDetached) != 0;
  // dataFile must be given exactly when flag 0x2 is set; for example, flags 0x2 with a null
  // dataFile fails here.
  if (signedFile == nullptr || detached != (dataFile != nullptr)) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "VerifyFile: the signed file, and the data file exactly with flag 0x2");
  }
  Output output;
  Output* content = nullptr;
  // A content file is made only when removal is asked and a path is given; it is created before
  // any input is opened.
  if ((params->flags & kVerifyFlagRemoveSignatures) != 0 && contentFile != nullptr) {
    // The content file gets only the permission bits that both inputs share, for example 0644 &
    // 0640 = 0640; without a data file, 0777 leaves the signed file's bits alone.
    const unsigned modeBits = ModeOf(signedFile) & (dataFile != nullptr ? ModeOf(dataFile) : 0777);
    if (const uint32_t rc = output.CreateFile(contentFile, errors, false, modeBits)) return rc;
    content = &output;
  }
  ContentInput signature;
  SignedParts parts;
  // true asks OpenFile to read the signed data's head into parts.
  if (const uint32_t rc = signature.OpenFile(signedFile, true, &parts, errors)) return rc;
  ContentInput data;
  if (detached) {
    if (const uint32_t rc = data.OpenFile(dataFile, false, nullptr, errors)) return rc;
  }
  // data is always passed, but Verify reads it only in the detached case, so an unopened data
  // input is never pumped.
  return Verify(state, *params, signature, parts, &data, content, *result, errors);
}

uint32_t VerifyMemCall(CryptoContext context, const VerifyParams* params, const DataBlob* detachedData,
                       const DataBlob* signedData, DataBlob* content, VerifyResult* result, Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (const uint32_t rc = CheckCall(state, params, result, "VerifyMem", errors)) return rc;
  *result = VerifyResult{};
  // The content blob is cleared up front so that every failing path leaves it empty.
  if (content != nullptr) *content = DataBlob{};
  const bool detached = (params->flags & kVerifyFlagDetached) != 0;
  // A non-null but empty blob counts as given only with flag 0x2. For example, flags 0 with {p, 0}
  // gives dataGiven false, which is accepted, while flags 0x2 with {p, 0} verifies empty detached
  // data.
  const bool dataGiven = detachedData != nullptr && (detachedData->length != 0 || detached);
  if (signedData == nullptr || !BlobValid(signedData) || !BlobValid(detachedData) || detached != dataGiven) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "VerifyMem: the signed data, and detached data exactly with flag 0x2");
  }
  Output output;
  // Without a content blob, removal is silently skipped even when the flag is set.
  const bool remove = (params->flags & kVerifyFlagRemoveSignatures) != 0 && content != nullptr;
  if (remove) output.CreateMemory();
  ContentInput signature;
  SignedParts parts;
  if (const uint32_t rc = signature.OpenMemory(signedData->data, signedData->length, true, &parts, errors)) return rc;
  ContentInput data;
  if (detached) {
    if (const uint32_t rc = data.OpenMemory(detachedData->data, detachedData->length, false, nullptr, errors)) return rc;
  }
  if (const uint32_t rc = Verify(state, *params, signature, parts, &data, remove ? &output : nullptr, *result, errors)) {
    return rc;
  }
  // The memory output was committed inside Verify; TakeBlob hands its bytes to the caller only
  // after everything succeeded.
  return remove ? output.TakeBlob(*content, errors) : 0;
}

// A stream reads the whole detached signature here: head, kind check, tail, then Begin. Update
// therefore only feeds data, and the handle is written only on success; on an earlier return the
// unique_ptr frees the state.
uint32_t InitCall(CryptoContext context, const VerifyParams* params, const DataBlob* signature,
                  CryptoStreamHandle* stream, Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (state == nullptr) return OSTL_FAIL(errors, kErrInvalidContext, "%s", "StrVerifyInitMem");
  if (params == nullptr || stream == nullptr || signature == nullptr || !BlobValid(signature)) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "StrVerifyInitMem: null parameters, signature or stream");
  }
  if ((params->flags & kVerifyFlagDetached) == 0) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "StrVerifyInitMem: a stream verifies a detached signature (flag 0x2)");
  }
  auto made = std::make_unique<CryptoStreamState>();
  made->flags = params->flags;
  made->removeCount = params->removeCount;
  ContentInput input;
  if (const uint32_t rc = input.OpenMemory(signature->data, signature->length, true, &made->parts, errors)) return rc;
  // The kind is checked from the head before the tail is read, so an attached signature is
  // rejected without reading further.
  if (made->parts.attached) {
    return OSTL_FAIL(errors, kErrSignatureKind, "an attached signature, a detached one expected");
  }
  if (const uint32_t rc = input.ReadTail(made->parts, errors)) return rc;
  if (const uint32_t rc = made->checker.Begin(made->parts, errors)) return rc;
  *stream = OpenStream(state, std::move(made));
  return 0;
}

uint32_t UpdateCall(CryptoContext context, CryptoStreamHandle* stream, const DataBlob* chunk, Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (state == nullptr) return OSTL_FAIL(errors, kErrInvalidContext, "%s", "StrVerifyUpdateMem");
  // false is passed to FindStream here and in FinalCall.
  CryptoStreamState* open = FindStream(state, stream, false);
  if (open == nullptr) {
    return OSTL_FAIL(errors, kErrInvalidStream, "StrVerifyUpdateMem: not a verification stream of this context");
  }
  // Every failure inside the body, including a null chunk, ends the stream below, so a handle is
  // unusable after one failed update.
  const uint32_t rc = Guarded("StrVerifyUpdateMem", errors, [&]() -> uint32_t {
    if (chunk == nullptr || !BlobValid(chunk)) {
      return OSTL_FAIL(errors, kErrInvalidParameter, "StrVerifyUpdateMem: null chunk");
    }
    // An empty chunk is accepted and changes nothing.
    if (chunk->length == 0) return 0;
    if (const uint32_t failed = open->checker.Update(chunk->data, chunk->length, errors)) return failed;
    if ((open->flags & kVerifyFlagRemoveSignatures) != 0) {
      // With removal requested, all data is buffered in the stream state until Final, so memory
      // grows with the size of the content.
      open->content.append(reinterpret_cast<const char*>(chunk->data), chunk->length);
    }
    return 0;
  });
  if (rc != 0) EndStream(state, stream);
  return rc;
}

uint32_t FinalCall(CryptoContext context, CryptoStreamHandle* stream, DataBlob* out, VerifyResult* result,
                   Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (state == nullptr) return OSTL_FAIL(errors, kErrInvalidContext, "%s", "StrVerifyFinalMem");
  CryptoStreamState* open = FindStream(state, stream, false);
  if (open == nullptr) {
    return OSTL_FAIL(errors, kErrInvalidStream, "StrVerifyFinalMem: not a verification stream of this context");
  }
  const uint32_t rc = Guarded("StrVerifyFinalMem", errors, [&]() -> uint32_t {
    // With out or result null the stream is only ended: nothing is verified and 0 is returned.
    if (out == nullptr || result == nullptr) return 0;  // only ends the stream
    *out = DataBlob{};
    *result = VerifyResult{};
    auto checked = std::make_unique<VerifyResultData>();
    const bool import = (open->flags & kVerifyFlagNotCopyToLocal) == 0;
    const uint32_t failed = open->checker.Finish(state, open->parts, import, *checked, errors);
    // As in Verify, the per-signer result is published before the failure is returned.
    PublishVerifyResult(state, std::move(checked), *result);
    if (failed != 0) return failed;
    // Without removal, out stays the empty blob set above.
    if ((open->flags & kVerifyFlagRemoveSignatures) == 0) return 0;
    if (open->removeCount != open->parts.signerInfos.size()) {
      return OSTL_FAIL(errors, kErrRemoveCount, "removeCount %u, %zu signatures", open->removeCount,
                       open->parts.signerInfos.size());
    }
    // The buffered content is copied into a memory output so that the caller receives it through
    // TakeBlob.
    Output output;
    output.CreateMemory();
    if (const uint32_t written = output.Write(open->content.data(), open->content.size(), errors)) return written;
    return output.TakeBlob(*out, errors);
  });
  // The stream is ended on success and on failure alike, so the handle cannot be used again.
  EndStream(state, stream);
  return rc;
}

// An attached signature's content is pumped into a sink that discards it, because the tail with
// the signer infos lies after it. For example, an attached signature with two signers yields flags
// kSignedInfoPkcs7 and count 2, and a detached one adds kSignedInfoDetached.
uint32_t SignedInfo(ContentInput& input, SignedParts& parts, SignedInfoResult& result, Errors& errors) {
  uint64_t length = 0;
  if (parts.attached) {
    if (const uint32_t rc = input.Pump([](const uint8_t*, size_t) -> uint32_t { return 0; }, length, errors)) return rc;
  }
  if (const uint32_t rc = input.ReadTail(parts, errors)) return rc;
  result.flags = kSignedInfoPkcs7 | (parts.attached ? 0 : kSignedInfoDetached);
  result.count = static_cast<uint32_t>(parts.signerInfos.size());
  return 0;
}

uint32_t SignedInfoCall(CryptoContext context, const char* path, const DataBlob* data, SignedInfoResult* result,
                        Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (state == nullptr) return OSTL_FAIL(errors, kErrInvalidContext, "%s", "SignedInfo");
  // A path takes precedence: data is examined only when path is null.
  if (result == nullptr || (path == nullptr && (data == nullptr || !BlobValid(data)))) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "SignedInfo: null data or result");
  }
  *result = SignedInfoResult{};
  ContentInput input;
  SignedParts parts;
  const uint32_t opened = path != nullptr ? input.OpenFile(path, true, &parts, errors)
                                          : input.OpenMemory(data->data, data->length, true, &parts, errors);
  if (opened != 0) return opened;
  // The result is filled into a local record and copied out only on success, so the caller's
  // record stays zero on any failure.
  SignedInfoResult filled{};
  if (const uint32_t rc = SignedInfo(input, parts, filled, errors)) return rc;
  *result = filled;
  return 0;
}

uint32_t DetachCall(CryptoContext context, const char* signedFile, const char* contentFile, const char* signaturesFile,
                    Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (state == nullptr) return OSTL_FAIL(errors, kErrInvalidContext, "%s", "DetachSignFile");
  if (signedFile == nullptr || contentFile == nullptr || signaturesFile == nullptr) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "DetachSignFile: null file name");
  }
  ContentInput input;
  SignedParts parts;
  if (const uint32_t rc = input.OpenFile(signedFile, true, &parts, errors)) return rc;
  // A detached input holds no content to split off, so it is rejected before any output is
  // created.
  if (!parts.attached) return OSTL_FAIL(errors, kErrSignatureKind, "%s: a detached signature holds no content", signedFile);
  // Both outputs take the signed file's permission bits.
  const unsigned modeBits = ModeOf(signedFile);
  Output content;
  if (const uint32_t rc = content.CreateFile(contentFile, errors, false, modeBits)) return rc;
  Output signatures;
  if (const uint32_t rc = signatures.CreateFile(signaturesFile, errors, true, modeBits)) return rc;
  uint64_t length = 0;
  // The content is streamed straight into the content file as it is read.
  const uint32_t pumped =
      input.Pump([&](const uint8_t* bytes, size_t size) { return content.Write(bytes, size, errors); }, length, errors);
  if (pumped != 0) return pumped;
  if (const uint32_t rc = input.ReadTail(parts, errors)) return rc;
  // The signed data is re-encoded with attached cleared, using the signer infos read from the
  // tail, and only frame.prefix is written to the signatures file.
  parts.attached = false;
  const SignedFrame frame = EncodeSigned(parts, Framing::kDefinite, 0);
  if (const uint32_t rc = signatures.Write(frame.prefix.data(), frame.prefix.size(), errors)) return rc;
  // The signatures first: when they cannot be written, no content appears.
  if (const uint32_t rc = signatures.Commit(errors)) return rc;
  // The content is committed last, so a failure here can leave the signatures file written without
  // its content.
  return content.Commit(errors);
}

}  // namespace
}  // namespace ostrel1

using namespace ostrel1;

OSTL_EXPORT uint32_t OSTL_VerifyFile(CryptoContext context, const VerifyParams* params, const char* dataFile,
                                     const char* signedFile, const char* contentFile, VerifyResult* result) {
  Errors errors;
  return Finish(context, errors, Guarded("VerifyFile", errors, [&] {
                  return VerifyFileCall(context, params, dataFile, signedFile, contentFile, result, errors);
                }));
}

// Identical to OSTL_VerifyFile apart from the name passed to Guarded.
OSTL_EXPORT uint32_t OSTL_StrVerifyFile(CryptoContext context, const VerifyParams* params, const char* dataFile,
                                        const char* signedFile, const char* contentFile, VerifyResult* result) {
  Errors errors;
  return Finish(context, errors, Guarded("StrVerifyFile", errors, [&] {
                  return VerifyFileCall(context, params, dataFile, signedFile, contentFile, result, errors);
                }));
}

OSTL_EXPORT uint32_t OSTL_VerifyMem(CryptoContext context, const VerifyParams* params, const DataBlob* detachedData,
                                    const DataBlob* signedData, DataBlob* content, VerifyResult* result) {
  Errors errors;
  return Finish(context, errors, Guarded("VerifyMem", errors, [&] {
                  return VerifyMemCall(context, params, detachedData, signedData, content, result, errors);
                }));
}

OSTL_EXPORT uint32_t OSTL_StrVerifyInitMem(CryptoContext context, const VerifyParams* params,
                                           const DataBlob* signature, CryptoStreamHandle* stream) {
  Errors errors;
  return Finish(context, errors, Guarded("StrVerifyInitMem", errors, [&] {
                  return InitCall(context, params, signature, stream, errors);
                }));
}

// Unlike the other entry points, UpdateCall runs its own Guarded around its body after the stream
// lookup, so the lookup itself is not guarded.
OSTL_EXPORT uint32_t OSTL_StrVerifyUpdateMem(CryptoContext context, const VerifyParams* params,
                                             CryptoStreamHandle* stream, const DataBlob* chunk) {
  (void)params;  // the stream keeps the parameters of its Init
  Errors errors;
  return Finish(context, errors, UpdateCall(context, stream, chunk, errors));
}

OSTL_EXPORT uint32_t OSTL_StrVerifyFinalMem(CryptoContext context, const VerifyParams* params,
                                            CryptoStreamHandle* stream, DataBlob* out, VerifyResult* result) {
  (void)params;
  Errors errors;
  return Finish(context, errors, FinalCall(context, stream, out, result, errors));
}

// result->entries is the key into the context's verifyResults. Freeing erases each signer id from
// liveRecords and then the map entry, and a result whose entries pointer is null is just zeroed. A
// second copy of an already freed result is not found and fails with kErrInvalidParameter.
OSTL_EXPORT uint32_t OSTL_FreeVerifyResult(CryptoContext context, VerifyResult* result) {
  Errors errors;
  CryptoContextState* state = LookupContext(context);
  if (state == nullptr) return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidContext, "%s", "FreeVerifyResult"));
  if (result == nullptr) return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "null result"));
  if (result->entries != nullptr) {
    const auto it = state->verifyResults.find(result->entries);
    if (it == state->verifyResults.end()) {
      return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "not a verify result of this context"));
    }
    for (const uint64_t id : it->second->signers.ids) state->liveRecords.erase(id);
    state->verifyResults.erase(it);
  }
  *result = VerifyResult{};
  return 0;
}

OSTL_EXPORT uint32_t OSTL_SignedInfoFile(CryptoContext context, const char* path, SignedInfoResult* result) {
  Errors errors;
  // A null path is rejected here, before SignedInfoCall could read it as a call on memory data.
  if (path == nullptr) return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "SignedInfoFile: null path"));
  return Finish(context, errors, Guarded("SignedInfoFile", errors, [&] {
                  return SignedInfoCall(context, path, nullptr, result, errors);
                }));
}

OSTL_EXPORT uint32_t OSTL_SignedInfoMem(CryptoContext context, const DataBlob* data, SignedInfoResult* result) {
  Errors errors;
  if (data == nullptr) return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "SignedInfoMem: null data"));
  return Finish(context, errors, Guarded("SignedInfoMem", errors, [&] {
                  return SignedInfoCall(context, nullptr, data, result, errors);
                }));
}

// A signed-info result holds no allocation of the context, so freeing only zeroes it.
OSTL_EXPORT uint32_t OSTL_FreeSignedInfoResult(CryptoContext context, SignedInfoResult* result) {
  Errors errors;
  if (LookupContext(context) == nullptr) {
    return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidContext, "%s", "FreeSignedInfoResult"));
  }
  if (result == nullptr) return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "null result"));
  *result = SignedInfoResult{};
  return 0;
}

OSTL_EXPORT uint32_t OSTL_DetachSignFile(CryptoContext context, const char* signedFile, const char* contentFile,
                                         const char* signaturesFile) {
  Errors errors;
  return Finish(context, errors, Guarded("DetachSignFile", errors, [&] {
                  return DetachCall(context, signedFile, contentFile, signaturesFile, errors);
                }));
}
