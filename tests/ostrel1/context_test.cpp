// Contexts of the crypto library: opening on key and local stores, the
// location forms, refusals with their codes and error lines, closing.
#include <sys/stat.h>

#include <filesystem>

#include "tests/ostrel1/ostrel1_support.h"

namespace ostrel1_test {
namespace {

class Contexts : public PkiTest {};

TEST_F(Contexts, OpensOnAKeyStoreAndALocalStoreAndCloses) {
  // The key store is user-gost's PSE folder and the local store is the PKI's shared store folder;
  // every other test here varies one of these two locations.
  const std::string pse = Pki().Get("user-gost").pseDir.string();
  const std::string store = Pki().StoreDir().string();
  const CryptoInitParams params = InitParams(pse, store);
  CryptoContext context = nullptr;
  // Zero is success for every OSTL_ call checked here, and on success the out parameter must hold
  // a non-null handle.
  ASSERT_EQ(OSTL_InitializeEx(kInitExVersion, &params, &context), 0u);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(OSTL_Uninitialize(context), 0u);
  // A closed context is no context any more: refused, never touched.
  DataBlob digest{};
  // The handle is reused after OSTL_Uninitialize on purpose: both the hash call and a second
  // OSTL_Uninitialize must answer kErrInvalidContext.
  EXPECT_EQ(OSTL_StrHashFile(context, kHashOidGost2012_256, "/etc/hostname", &digest), ostrel1::kErrInvalidContext);
  EXPECT_EQ(OSTL_Uninitialize(context), ostrel1::kErrInvalidContext);
  // With no live context, the lines are popped with nullptr; the first line's error field must
  // carry the tag of the code that was returned.
  const auto lines = PopLines(nullptr);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].error.find(CodeTag(ostrel1::kErrInvalidContext)), std::string::npos);
}

TEST_F(Contexts, AcceptsTheLocationFormsOfTheProfileList) {
  // The configuration program builds "pse://signed/<base>\local.pse" and
  // "file://<base>\local.gdbm" from a base folder.
  const fs::path base = Work() / "profile";
  // Both stores are copied under one base folder, so each location form below names the same two
  // files.
  fs::create_directories(base);
  fs::copy(Pki().Get("user-rsa").pseDir, base / "local.pse");
  fs::copy(Pki().StoreDir(), base / "local.gdbm");
  struct Case {
    std::string keyStore, localStore;
  };
  const std::string b = base.string();
  for (const Case& c : {Case{"pse://signed/" + b + "\\local.pse", "file://" + b + "\\local.gdbm"},
                        Case{"pse://" + b + "/local.pse/", "FILE://" + b + "/local.gdbm"},
                        Case{b + "/local.pse", b + "\\local.gdbm"}}) {
    const CryptoInitParams params = InitParams(c.keyStore, c.localStore);
    CryptoContext context = nullptr;
    // On failure the location and the popped lines are printed, so the refused form can be seen.
    EXPECT_EQ(OSTL_InitializeEx(kInitExVersion, &params, &context), 0u)
        << c.keyStore << "\n" << Joined(PopLines(nullptr));
    // Only a context that was really opened is closed here; a failed case leaves nothing to close.
    if (context != nullptr) {
      EXPECT_EQ(OSTL_Uninitialize(context), 0u);
    }
  }
}

TEST_F(Contexts, RefusalsGiveTheirCodeAndLinesWithoutAContext) {
  const std::string store = Pki().StoreDir().string();
  // This is a working copy of user-gost's key store whose key file gets group read added; it must
  // be refused as an exposed key, not opened.
  const fs::path exposed = Work() / "exposed";
  fs::copy(Pki().Get("user-gost").pseDir, exposed);
  fs::permissions(exposed / fixtures::TestPki::kPseKeyFile, fs::perms::group_read, fs::perm_options::add);
  // This key store holds only a certificate and no key.
  const fs::path keyless = Work() / "keyless";
  fs::create_directories(keyless);
  fs::copy(Pki().Get("user-gost").certPemPath, keyless / "cert.pem");
  // This one holds a key and an unrelated certificate, so the key has no certificate of its own.
  const fs::path certless = Work() / "certless";
  fs::create_directories(certless);
  fs::copy(Pki().Get("user-gost").keyPath, certless / "key.pem");
  fs::copy(Pki().Get("user-rsa").certPemPath, certless / "other.pem");  // not the key's certificate
  // A full key store plus a second key; the case expects kErrKeyStoreNoKey, so two keys are
  // treated the same as none.
  const fs::path twoKeys = Work() / "two-keys";
  fs::copy(Pki().Get("user-gost").pseDir, twoKeys);
  fs::copy(Pki().Get("user-rsa").keyPath, twoKeys / "second.pem");
  // Here the key is reachable only through a symbolic link; the case expects kErrKeyStoreNoKey, so
  // a linked key does not count as a key.
  const fs::path symlinked = Work() / "symlinked";
  fs::create_directories(symlinked);
  fs::copy(Pki().Get("user-gost").certPemPath, symlinked / "cert.pem");
  fs::create_symlink(Pki().Get("user-gost").keyPath, symlinked / "key.pem");

  struct Case {
    std::string name;
    std::string keyStore, localStore;
    uint32_t code;
  };
  const std::string pse = Pki().Get("user-gost").pseDir.string();
  // Each case breaks exactly one location. A missing folder and a plain file in its place both
  // give kErrKeyStoreNotFound, while an unknown scheme and an empty string both give
  // kErrBadLocation.
  const Case cases[] = {
      {"missing key store", (Work() / "nowhere").string(), store, ostrel1::kErrKeyStoreNotFound},
      {"key store is a file", Pki().Get("user-gost").certPemPath.string(), store, ostrel1::kErrKeyStoreNotFound},
      {"key readable by the group", exposed.string(), store, ostrel1::kErrKeyStoreKeyExposed},
      {"no key", keyless.string(), store, ostrel1::kErrKeyStoreNoKey},
      {"two keys", twoKeys.string(), store, ostrel1::kErrKeyStoreNoKey},
      {"key only behind a symlink", symlinked.string(), store, ostrel1::kErrKeyStoreNoKey},
      {"no certificate of the key", certless.string(), store, ostrel1::kErrKeyStoreNoCertificate},
      {"missing local store", pse, (Work() / "nowhere").string(), ostrel1::kErrLocalStoreNotFound},
      {"unknown location form", "ldap://server/pse", store, ostrel1::kErrBadLocation},
      {"empty location", "", store, ostrel1::kErrBadLocation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CryptoInitParams params = InitParams(c.keyStore, c.localStore);
    CryptoContext context = reinterpret_cast<CryptoContext>(0x1);  // left as it was on failure
    EXPECT_EQ(OSTL_InitializeEx(kInitExVersion, &params, &context), c.code);
    // The comparison with the sentinel shows that the refusal did not write the handle at all, not
    // even nullptr.
    EXPECT_EQ(context, reinterpret_cast<CryptoContext>(0x1));
    // No context exists, so lines are popped with nullptr. The code's tag may appear in any line,
    // not only the first, and every line must name a source file.
    const auto lines = PopLines(nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(Joined(lines).find(CodeTag(c.code)), std::string::npos) << Joined(lines);
    for (const Line& line : lines) EXPECT_FALSE(line.file.empty());
  }
}

TEST_F(Contexts, TheInitialisationRecordIsChecked) {
  const std::string pse = Pki().Get("user-gost").pseDir.string();
  const std::string store = Pki().StoreDir().string();
  CryptoInitParams params = InitParams(pse, store);
  CryptoContext context = nullptr;
  // Version 2 is refused as unsupported even though the record itself is valid.
  EXPECT_EQ(OSTL_InitializeEx(2, &params, &context), ostrel1::kErrUnsupportedVersion);
  // A record size of 40 is also answered with kErrUnsupportedVersion. The size is restored before
  // the next case, so only one field is wrong at a time.
  params.size = 40;
  EXPECT_EQ(OSTL_InitializeEx(kInitExVersion, &params, &context), ostrel1::kErrUnsupportedVersion);
  params.size = sizeof params;
  // A null localStore and a null record are kErrInvalidParameter, a different code from the
  // version refusals above.
  params.localStore = nullptr;
  EXPECT_EQ(OSTL_InitializeEx(kInitExVersion, &params, &context), ostrel1::kErrInvalidParameter);
  EXPECT_EQ(OSTL_InitializeEx(kInitExVersion, nullptr, &context), ostrel1::kErrInvalidParameter);
  // None of the four refusals may have written the handle, which started as nullptr.
  EXPECT_EQ(context, nullptr);
  // This pops the refusals' lines; the test asserts nothing about them.
  PopLines(nullptr);
}

TEST_F(Contexts, ANetworkStoreAskedForWithoutALocationLeavesSearchesLocal) {
  const std::string pse = Pki().Get("user-gost").pseDir.string();
  const std::string store = Pki().StoreDir().string();
  CryptoInitParams params = InitParams(pse, store);
  params.flags = kInitExFlagBase;  // LDAP wanted, but no location given
  CryptoContext context = nullptr;
  ASSERT_EQ(OSTL_InitializeEx(kInitExVersion, &params, &context), 0u);
  opened_.push_back(context);
  // A list search that includes the network store must still succeed from the local store alone
  // and return at least one certificate.
  FindCertParams search{};
  search.flags = kFindFlagNetworkStore;
  search.option = kFindOptionText;
  search.selector = kFindSelectList;
  FindCertResult found{};
  EXPECT_EQ(OSTL_FindCert(context, &search, &found), 0u) << Joined(PopLines(context));
  EXPECT_GT(found.count, 0u);
  EXPECT_EQ(OSTL_FreeFindResult(context, &found), 0u);
  // A search of the network store alone says why it cannot be made.
  FindCertParams probe{};
  // kFindFlagsNetworkOnly leaves out the local store, so with no network location there is nothing
  // to search; the call must fail with kErrNetworkStoreUnavailable and leave certs null.
  probe.flags = kFindFlagsNetworkOnly;
  probe.text = "CN=QQQ,C=RU";
  probe.selector = kFindSelectLdapProbe;
  EXPECT_EQ(OSTL_FindCert(context, &probe, &found), ostrel1::kErrNetworkStoreUnavailable);
  EXPECT_EQ(found.certs, nullptr);
  const auto lines = PopLines(context);
  ASSERT_FALSE(lines.empty());
  // The first line's data field must state the reason.
  EXPECT_NE(lines[0].data.find("without a network store"), std::string::npos) << Joined(lines);
}

}  // namespace
}  // namespace ostrel1_test
