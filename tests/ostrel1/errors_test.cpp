// Codes, texts, error stacks and the release of the library's memory.
#include <cstring>

#include "tests/ostrel1/ostrel1_support.h"

namespace ostrel1_test {
namespace {

using namespace ostrel1;

// Every code the library returns.
constexpr uint32_t kLibraryCodes[] = {
    CryptoCodeCtrlAccepted, CryptoErrNoSignature, CryptoErrCertNotFound, CryptoErrNoTimeStamp,
    kErrInvalidParameter, kErrOutOfMemory, kErrInvalidContext, kErrUnsupportedVersion, kErrGostEngine,
    kErrNoMoreErrorLines, kErrUnknownMemory, kErrInternal, kErrKeyStoreNotFound, kErrKeyStoreNoKey,
    kErrKeyStoreKeyExposed, kErrKeyStoreNoCertificate, kErrLocalStoreNotFound, kErrProfileNotFound,
    kErrProfileRegistry, kErrBadLocation, kErrFileOpen, kErrFileRead, kErrOutputExists, kErrFileCreate,
    kErrFileWrite, kErrFileTooLarge, kErrInputChanged, kErrUnknownHashAlgorithm, kErrHash, kErrNoRecipients,
    kErrBadCertRecord, kErrCertNotForEncryption, kErrCertNotValid, kErrEncrypt, kErrBadSearch,
    kErrNetworkStoreUnavailable, kErrNotEnvelope, kErrDamagedEnvelope, kErrTruncatedEnvelope, kErrNotRecipient,
    kErrKeyDecrypt, kErrContentDecrypt, kErrNoContent,
    kErrLdapTimeout, kErrLdapBind, kErrLdapSearch, kErrLdapCredentials, kErrUnknownControl,
    kErrCrlLoadingDisabled, kErrCrlNotLoaded, kErrHttp, kErrCrlInvalid, kErrCrlBadSignature,
    kErrCrlIssuerUnknown, kErrCrlStore, kErrDamagedSignature, kErrTruncatedSignature, kErrSignatureKind, kErrSign,
    kErrSignatureInvalid, kErrDigestMismatch, kErrSignerCertNotFound, kErrSignerCertRevoked, kErrSignerCertExpired,
    kErrSignerCertUntrusted, kErrSignerCertInvalid, kErrInvalidStream, kErrRemoveCount, kErrTspRejected,
    kErrTspBadReply, kErrTspImprintMismatch, kErrTspNonceMismatch, kErrTspCertUntrusted, kErrTspCertPurpose,
    kErrTspSignatureInvalid, kErrNoSuchSigner, kErrAlreadyStamped,
};

// Every listed code must have the 0x20000000 bit, a non-empty text and a text that no other listed
// code shares.
TEST(ErrorTexts, EveryLibraryCodeHasItsOwnTextAndNoOtherCodeHasOne) {
  std::set<std::string> texts;
  for (const uint32_t code : kLibraryCodes) {
    SCOPED_TRACE(code);
    EXPECT_NE(code & 0x20000000u, 0u);
    char buffer[kErrorTextSize];
    // Filling the buffer with 'x' makes an unterminated or unwritten buffer show up in strlen and
    // in the set.
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(OSTL_GetErrorText(code, buffer, kErrorTextSize), buffer);
    EXPECT_GT(std::strlen(buffer), 0u);
    // insert returns false in .second when the same text is already in the set.
    EXPECT_TRUE(texts.insert(buffer).second) << "twice: " << buffer;
  }
  char buffer[kErrorTextSize];
  // Code 0 is not in the list but still has a text.
  EXPECT_EQ(OSTL_GetErrorText(0, buffer, kErrorTextSize), buffer);  // the text for success
  // The system's own range, system codes and strangers have no library text.
  for (uint32_t code = 0xE1718000; code <= 0xE17180FF; ++code) {
    EXPECT_EQ(OSTL_GetErrorText(code, buffer, kErrorTextSize), nullptr) << std::hex << code;
  }
  for (const uint32_t code : {5u, 80u, 0xFFFFFFFFu, 0xE07000FFu, 0x20000000u}) {
    EXPECT_EQ(OSTL_GetErrorText(code, buffer, kErrorTextSize), nullptr) << std::hex << code;
  }
}

// A text is cut to the buffer: 6 bytes hold the first 5 characters and the terminator. A zero size
// or a null buffer gives nullptr.
TEST(ErrorTexts, ATextIsCutToTheBuffer) {
  char full[kErrorTextSize];
  ASSERT_NE(OSTL_GetErrorText(CryptoErrCertNotFound, full, sizeof full), nullptr);
  char small[6];
  std::memset(small, 'x', sizeof small);
  ASSERT_EQ(OSTL_GetErrorText(CryptoErrCertNotFound, small, sizeof small), small);
  EXPECT_EQ(std::string(small), std::string(full, 5));
  EXPECT_EQ(OSTL_GetErrorText(CryptoErrCertNotFound, small, 0), nullptr);
  EXPECT_EQ(OSTL_GetErrorText(CryptoErrCertNotFound, nullptr, 10), nullptr);
}

TEST(ErrorStacks, AFailureWithoutAContextLeavesItsLinesOnTheContextlessStack) {
  fixtures::ScratchFolder work("ostrel1-errors");
  // Clears the context-less stack, so the lines read below come only from this failure.
  PopLines(nullptr);
  CryptoInitParams params{};
  params.size = sizeof params;
  params.flags = kInitExFlagBase | kInitExFlagNoNetworkStore;
  const std::string missing = (work.Path() / "no-pse").string();
  params.keyStore = missing.c_str();
  params.localStore = work.Path().c_str();
  CryptoContext context = nullptr;
  // Initialization fails because the key store path does not exist. No context comes back to read
  // lines from.
  ASSERT_EQ(OSTL_InitializeEx(kInitExVersion, &params, &context), kErrKeyStoreNotFound);
  ErrorLine entry{};
  // Lines are read with a null context, which reads the context-less stack.
  ASSERT_EQ(OSTL_GetErrorLineEx(nullptr, &entry.error, &entry.file, &entry.line, &entry.data), 0u);
  EXPECT_NE(std::string(reinterpret_cast<char*>(entry.error.data)).find(CodeTag(kErrKeyStoreNotFound)),
            std::string::npos);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(entry.file.data)), "stores.cpp");
  EXPECT_GT(entry.line, 0u);
  // The extra data carries the missing path, so the line tells which file was not found.
  EXPECT_NE(std::string(reinterpret_cast<char*>(entry.data.data)).find(missing), std::string::npos);
  // The length counts the text without its terminator.
  EXPECT_EQ(entry.error.length, std::strlen(reinterpret_cast<char*>(entry.error.data)));
  // All three texts come from the library and must be released with it. A null context is
  // accepted.
  for (DataBlob* blob : {&entry.error, &entry.file, &entry.data}) EXPECT_EQ(OSTL_FreeMem(nullptr, blob->data), 0u);
  PopLines(nullptr);
  // An empty stack: nonzero, nothing filled.
  ErrorLine none{};
  // An empty stack returns a nonzero code and leaves every output untouched: zero and null.
  EXPECT_NE(OSTL_GetErrorLineEx(nullptr, &none.error, &none.file, &none.line, &none.data), 0u);
  EXPECT_EQ(none.error.data, nullptr);
  EXPECT_EQ(none.file.data, nullptr);
  EXPECT_EQ(none.data.data, nullptr);
  EXPECT_EQ(none.line, 0u);
}

class ContextStacks : public PkiTest {};

TEST_F(ContextStacks, AFailureOnAContextIsReadFromThatContextAndWithoutOne) {
  CryptoContext first = Open("user-gost");
  CryptoContext second = Open("user-rsa");
  DataBlob digest{};
  const std::string missing = (Work() / "missing.txt").string();
  ASSERT_EQ(OSTL_StrHashFile(first, kHashOidGost2012_256, missing.c_str(), &digest), kErrFileOpen);
  EXPECT_EQ(digest.data, nullptr);
  // The first context's failure must not show up on the second context's stack.
  EXPECT_TRUE(PopLines(second).empty());  // another context's stack is untouched
  // The same lines on the context's stack and on the context-less stack; the
  // texts of either may be released with any context or none.
  const auto onContext = PopLines(first, nullptr);
  const auto contextless = PopLines(nullptr, second);
  ASSERT_FALSE(onContext.empty());
  EXPECT_EQ(Joined(onContext), Joined(contextless));
  EXPECT_NE(onContext[0].error.find(CodeTag(kErrFileOpen)), std::string::npos);
  EXPECT_NE(onContext[0].data.find(missing), std::string::npos);
  // Reading the lines removes them, so the context's stack is now empty.
  EXPECT_TRUE(PopLines(first).empty());
  // A later failure replaces the lines of an earlier one.
  ASSERT_EQ(OSTL_StrHashFile(first, "1.2.3.4", missing.c_str(), &digest), kErrUnknownHashAlgorithm);
  ASSERT_EQ(OSTL_StrHashFile(first, kHashOidGost2012_256, missing.c_str(), &digest), kErrFileOpen);
  const auto latest = PopLines(first);
  // Only the file-open line remains. The unknown-hash lines before it were replaced.
  ASSERT_EQ(latest.size(), 1u) << Joined(latest);
  EXPECT_NE(latest[0].error.find(CodeTag(kErrFileOpen)), std::string::npos);
}

TEST_F(ContextStacks, ASuccessfulCallLeavesNoLinesOfAnEarlierFailureAndAReleaseKeepsThem) {
  CryptoContext context = Open("user-gost");
  const std::string missing = (Work() / "missing.txt").string();
  const std::string present = (Work() / "present.txt").string();
  WriteText(present, "hashed\n");
  DataBlob digest{};
  // A release between the failing call and the reading of its lines keeps them.
  ASSERT_EQ(OSTL_StrHashFile(context, kHashOidGost2012_256, missing.c_str(), &digest), kErrFileOpen);
  // A release with a null pointer succeeds and must not clear the lines of the failed call.
  EXPECT_EQ(OSTL_FreeMem(context, nullptr), 0u);
  EXPECT_FALSE(PopLines(context).empty());
  // A call that succeeds leaves nothing of the failure before it on its context.
  ASSERT_EQ(OSTL_StrHashFile(context, kHashOidGost2012_256, missing.c_str(), &digest), kErrFileOpen);
  ASSERT_EQ(OSTL_StrHashFile(context, kHashOidGost2012_256, present.c_str(), &digest), 0u);
  EXPECT_EQ(OSTL_FreeMem(context, digest.data), 0u);
  // Joined of no lines is the empty string, so the successful call left nothing behind.
  EXPECT_EQ(Joined(PopLines(context)), "");
}

TEST(ErrorStacks, AStrangeContextIsRefused) {
  int notAContext = 0;
  // The address of an int is passed as a context. The library must refuse it and, as checked
  // below, not write through it.
  auto* stranger = reinterpret_cast<CryptoContext>(&notAContext);
  ErrorLine entry{};
  EXPECT_EQ(OSTL_GetErrorLineEx(stranger, &entry.error, &entry.file, &entry.line, &entry.data), kErrInvalidContext);
  EXPECT_EQ(entry.error.data, nullptr);
  EXPECT_EQ(notAContext, 0);
}

TEST(FreeMem, ReleasesOnlyWhatTheLibraryHandedOut) {
  // Releasing null always succeeds.
  EXPECT_EQ(OSTL_FreeMem(nullptr, nullptr), 0u);
  int onStack = 0;
  // Memory the library never handed out, on the stack or from malloc, is refused rather than
  // released.
  EXPECT_EQ(OSTL_FreeMem(nullptr, &onStack), kErrUnknownMemory);
  void* foreign = std::malloc(16);
  EXPECT_EQ(OSTL_FreeMem(nullptr, foreign), kErrUnknownMemory);
  std::free(foreign);
  // A text of the library, released once.
  fixtures::ScratchFolder work("ostrel1-freemem");
  CryptoInitParams params{};
  params.size = sizeof params;
  const std::string missing = (work.Path() / "none").string();
  params.keyStore = missing.c_str();
  params.localStore = missing.c_str();
  CryptoContext context = nullptr;
  // Any failure will do, as long as it puts lines on the context-less stack, whose texts then
  // serve as library memory.
  ASSERT_NE(OSTL_InitializeEx(kInitExVersion, &params, &context), 0u);
  ErrorLine entry{};
  ASSERT_EQ(OSTL_GetErrorLineEx(nullptr, &entry.error, &entry.file, &entry.line, &entry.data), 0u);
  EXPECT_EQ(OSTL_FreeMem(nullptr, entry.error.data), 0u);
  // After the first release the pointer is no longer known, so a second release is refused.
  EXPECT_EQ(OSTL_FreeMem(nullptr, entry.error.data), kErrUnknownMemory);  // not twice
  EXPECT_EQ(OSTL_FreeMem(nullptr, entry.file.data), 0u);
  EXPECT_EQ(OSTL_FreeMem(nullptr, entry.data.data), 0u);
  PopLines(nullptr);
}

}  // namespace
}  // namespace ostrel1_test
