// Signing: OSTL_SignFile, OSTL_StrSignFile, OSTL_SignMem and the signing
// stream OSTL_StrSignInitMem, OSTL_StrSignUpdateMem, OSTL_StrSignFinalMem.
//
// Every call makes one new signer with the context's key (signed_data.h) and
// puts it after the signers it is given, whose bytes stay as they were:
// - OSTL_SignFile: a fresh signature of `plainFile`, or one more signature
//   of the attached signature file `signedFile` (of its content);
// - OSTL_StrSignFile: a signature of `dataFile`, added to the detached
//   signature file `signatureFile` when that is given;
// - OSTL_SignMem: `plain` (fresh), or `signedIn`, an attached signature to
//   add to;
// - the stream: Init with an empty blob (fresh) or a detached signature to
//   add to, Update with the data in chunks of any size, Final into `out`.
// Flags: kSignFlagPkcs7 is required (CMS signed data is the only form made);
// kSignFlagDetached leaves the content out; kSignFlagAddCert puts the
// signer's certificate in.
//
// The file calls read their input once: an attached result is written with
// indefinite lengths as the content streams through. Detached results and
// those of the memory calls are DER. Files are written whole or not at all
// and never replace an existing file (io.h); memory results are blobs for
// OSTL_FreeMem. A failed Init or Update releases its stream; Final always
// does (with null outputs it only releases).
//
// Failures: kErrInvalidParameter, kErrInvalidStream, kErrSignatureKind (a
// detached signature where an attached one is to be added to, or the
// reverse), the codes of reading signed and plain data, kErrSign, and those
// of io.h.
#include <cstring>

#include "ostrel1/codes.h"
#include "ostrel1/context.h"
#include "ostrel1/signed_data.h"

namespace ostrel1 {
namespace {

uint32_t CheckCall(CryptoContextState* state, const SignParams* params, const char* call, Errors& errors) {
  if (state == nullptr) return OSTL_FAIL(errors, kErrInvalidContext, "%s", call);
  if (params == nullptr) return OSTL_FAIL(errors, kErrInvalidParameter, "%s: null parameters", call);
  if ((params->flags & kSignFlagPkcs7) == 0) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "%s: flags 0x%X without PKCS#7 (0x1)", call, params->flags);
  }
  return 0;
}

bool BlobGiven(const DataBlob* blob) { return blob != nullptr && blob->length != 0; }

bool BlobValid(const DataBlob* blob) { return blob == nullptr || blob->data != nullptr || blob->length == 0; }

// A detached signature to add to, read whole (`signature` a file or a blob).
uint32_t ReadDetached(const char* path, const DataBlob* blob, SignedParts& parts, Errors& errors) {
  ContentInput input;
  const uint32_t rc = path != nullptr ? input.OpenFile(path, true, &parts, errors)
                                      : input.OpenMemory(blob->data, blob->length, true, &parts, errors);
  if (rc != 0) return rc;
  if (parts.attached) {
    return OSTL_FAIL(errors, kErrSignatureKind, "the signature to add to holds its content: an attached signature");
  }
  return input.ReadTail(parts, errors);
}

uint32_t SignFileCall(CryptoContext context, const SignParams* params, const char* plainFile, const char* signedFile,
                      const char* outFile, Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (const uint32_t rc = CheckCall(state, params, "SignFile", errors)) return rc;
  if ((plainFile == nullptr) == (signedFile == nullptr) || outFile == nullptr) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "SignFile: exactly one input file and the output file are needed");
  }
  ContentInput content;
  SignedParts parts = FreshParts();
  if (plainFile != nullptr) {
    if (const uint32_t rc = content.OpenFile(plainFile, false, nullptr, errors)) return rc;
  } else {
    if (const uint32_t rc = content.OpenFile(signedFile, true, &parts, errors)) return rc;
    if (!parts.attached) {
      return OSTL_FAIL(errors, kErrSignatureKind, "%s: a detached signature holds no content to sign", signedFile);
    }
  }
  Output output;
  if (const uint32_t rc = output.CreateFile(outFile, errors, false, ModeOf(plainFile != nullptr ? plainFile : signedFile)))
    return rc;
  return SignContent(state, params->flags, parts, content, nullptr, output, errors);
}

uint32_t StrSignFileCall(CryptoContext context, const SignParams* params, const char* dataFile,
                         const char* signatureFile, const char* outFile, Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (const uint32_t rc = CheckCall(state, params, "StrSignFile", errors)) return rc;
  if (dataFile == nullptr || outFile == nullptr) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "StrSignFile: null data or output file");
  }
  SignedParts parts = FreshParts();
  if (signatureFile != nullptr) {
    if (const uint32_t rc = ReadDetached(signatureFile, nullptr, parts, errors)) return rc;
  }
  ContentInput content;
  if (const uint32_t rc = content.OpenFile(dataFile, false, nullptr, errors)) return rc;
  Output output;
  const unsigned modeBits = ModeOf(dataFile) & (signatureFile != nullptr ? ModeOf(signatureFile) : 0777);
  if (const uint32_t rc = output.CreateFile(outFile, errors, false, modeBits)) return rc;
  return SignContent(state, params->flags, parts, content, nullptr, output, errors);
}

uint32_t SignMemCall(CryptoContext context, const SignParams* params, const DataBlob* plain, const DataBlob* signedIn,
                     DataBlob& out, Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (const uint32_t rc = CheckCall(state, params, "SignMem", errors)) return rc;
  if (!BlobValid(plain) || !BlobValid(signedIn) || (BlobGiven(plain) && BlobGiven(signedIn))) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "SignMem: plain data or signed data, one of them");
  }
  const bool cosign = BlobGiven(signedIn);
  const DataBlob empty{};
  const DataBlob& in = cosign ? *signedIn : plain != nullptr ? *plain : empty;
  const Reopen reopen = [&](ContentInput& again, Errors& e) {
    SignedParts scratch;
    return again.OpenMemory(in.data, in.length, cosign, &scratch, e);
  };
  ContentInput content;
  SignedParts parts = FreshParts();
  if (const uint32_t rc = content.OpenMemory(in.data, in.length, cosign, &parts, errors)) return rc;
  if (cosign && !parts.attached) {
    return OSTL_FAIL(errors, kErrSignatureKind, "a detached signature holds no content to sign");
  }
  Output output;
  output.CreateMemory(kMemoryOutputMargin + in.length);
  if (const uint32_t rc = SignContent(state, params->flags, parts, content, reopen, output, errors)) return rc;
  return output.TakeBlob(out, errors);
}

uint32_t InitCall(CryptoContext context, const SignParams* params, const DataBlob* signature,
                  CryptoStreamHandle* stream, Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (const uint32_t rc = CheckCall(state, params, "StrSignInitMem", errors)) return rc;
  if (stream == nullptr || !BlobValid(signature)) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "StrSignInitMem: null stream or signature blob");
  }
  auto made = std::make_unique<CryptoStreamState>();
  made->signing = true;
  made->flags = params->flags;
  made->parts = FreshParts();
  if (BlobGiven(signature)) {
    if (const uint32_t rc = ReadDetached(nullptr, signature, made->parts, errors)) return rc;
  }
  if (const uint32_t rc = made->maker.Begin(state, params->flags, made->parts.contentType, errors)) return rc;
  *stream = OpenStream(state, std::move(made));
  return 0;
}

uint32_t UpdateCall(CryptoContext context, const SignParams* params, CryptoStreamHandle* stream,
                    const DataBlob* chunk, Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (state == nullptr) return OSTL_FAIL(errors, kErrInvalidContext, "%s", "StrSignUpdateMem");
  CryptoStreamState* open = FindStream(state, stream, true);
  if (open == nullptr) {
    return OSTL_FAIL(errors, kErrInvalidStream, "StrSignUpdateMem: not a signing stream of this context");
  }
  const uint32_t rc = Guarded("StrSignUpdateMem", errors, [&]() -> uint32_t {
    if (params == nullptr || chunk == nullptr || !BlobValid(chunk)) {
      return OSTL_FAIL(errors, kErrInvalidParameter, "StrSignUpdateMem: null parameters or chunk");
    }
    if (chunk->length == 0) return 0;
    if (const uint32_t failed = open->maker.Update(chunk->data, chunk->length, errors)) return failed;
    if ((open->flags & kSignFlagDetached) == 0) {
      open->content.append(reinterpret_cast<const char*>(chunk->data), chunk->length);
    }
    return 0;
  });
  if (rc != 0) EndStream(state, stream);
  return rc;
}

uint32_t FinalCall(CryptoContext context, CryptoStreamHandle* stream, DataBlob* out, Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (state == nullptr) return OSTL_FAIL(errors, kErrInvalidContext, "%s", "StrSignFinalMem");
  CryptoStreamState* open = FindStream(state, stream, true);
  if (open == nullptr) return OSTL_FAIL(errors, kErrInvalidStream, "StrSignFinalMem: not a signing stream of this context");
  const uint32_t rc = Guarded("StrSignFinalMem", errors, [&]() -> uint32_t {
    if (out == nullptr) return 0;  // only ends the stream
    *out = DataBlob{};
    SignedParts& parts = open->parts;
    if (const uint32_t failed = open->maker.Finish(parts, errors)) return failed;
    parts.attached = (open->flags & kSignFlagDetached) == 0;
    const SignedFrame frame = EncodeSigned(parts, Framing::kDefinite, open->content.size());
    Output output;
    output.CreateMemory(kMemoryOutputMargin + frame.prefix.size() + open->content.size());
    if (const uint32_t failed = output.Write(frame.prefix.data(), frame.prefix.size(), errors)) return failed;
    if (parts.attached) {
      if (const uint32_t failed = output.Write(open->content.data(), open->content.size(), errors)) return failed;
    }
    if (const uint32_t failed = output.Write(frame.suffix.data(), frame.suffix.size(), errors)) return failed;
    return output.TakeBlob(*out, errors);
  });
  EndStream(state, stream);
  return rc;
}

}  // namespace
}  // namespace ostrel1

using namespace ostrel1;

OSTL_EXPORT uint32_t OSTL_SignFile(CryptoContext context, const SignParams* params, const char* plainFile,
                                   const char* signedFile, const char* outFile) {
  Errors errors;
  return Finish(context, errors, Guarded("SignFile", errors, [&] {
                  return SignFileCall(context, params, plainFile, signedFile, outFile, errors);
                }));
}

OSTL_EXPORT uint32_t OSTL_StrSignFile(CryptoContext context, const SignParams* params, const char* dataFile,
                                      const char* signatureFile, const char* outFile) {
  Errors errors;
  return Finish(context, errors, Guarded("StrSignFile", errors, [&] {
                  return StrSignFileCall(context, params, dataFile, signatureFile, outFile, errors);
                }));
}

OSTL_EXPORT uint32_t OSTL_SignMem(CryptoContext context, const SignParams* params, const DataBlob* plain,
                                  const DataBlob* signedIn, DataBlob* out) {
  Errors errors;
  if (out == nullptr) return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "SignMem: null output"));
  *out = DataBlob{};
  return Finish(context, errors,
                Guarded("SignMem", errors, [&] { return SignMemCall(context, params, plain, signedIn, *out, errors); }));
}

OSTL_EXPORT uint32_t OSTL_StrSignInitMem(CryptoContext context, const SignParams* params, const DataBlob* signature,
                                         CryptoStreamHandle* stream) {
  Errors errors;
  return Finish(context, errors, Guarded("StrSignInitMem", errors, [&] {
                  return InitCall(context, params, signature, stream, errors);
                }));
}

OSTL_EXPORT uint32_t OSTL_StrSignUpdateMem(CryptoContext context, const SignParams* params, CryptoStreamHandle* stream,
                                           const DataBlob* chunk) {
  Errors errors;
  return Finish(context, errors, Guarded("StrSignUpdateMem", errors, [&] {
                  return UpdateCall(context, params, stream, chunk, errors);
                }));
}

OSTL_EXPORT uint32_t OSTL_StrSignFinalMem(CryptoContext context, const SignParams* params, CryptoStreamHandle* stream,
                                          DataBlob* out) {
  (void)params;  // the stream keeps the flags of its Init
  Errors errors;
  return Finish(context, errors,
                Guarded("StrSignFinalMem", errors, [&] { return FinalCall(context, stream, out, errors); }));
}
