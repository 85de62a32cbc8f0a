// OSTL_Initialize: contexts on the profiles of the library's own list in the
// per-user registry.
#include "platform/registry.h"
#include "tests/ostrel1/ostrel1_support.h"

namespace ostrel1_test {
namespace {

constexpr const wchar_t* kProfiles = L"SOFTWARE\\ORLANT\\Ostrel\\Profiles";

class Profiles : public PkiTest {
 protected:
  void SetUp() override {
    PkiTest::SetUp();
    // A registry of its own for each test.
    const char* root = std::getenv("HALVARN_PLATFORM_ROOT");
    savedRoot_ = root != nullptr ? root : "";
    setenv("HALVARN_PLATFORM_ROOT", (Work() / "root").c_str(), 1);
  }
  void TearDown() override {
    PkiTest::TearDown();
    setenv("HALVARN_PLATFORM_ROOT", savedRoot_.c_str(), 1);
  }
  std::string savedRoot_;

  static void SetString(const std::wstring& keyPath, const wchar_t* name, const std::wstring& value) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, keyPath, platform::KEY_ALL_ACCESS, key), 0u);
    const std::string bytes = platform::WideToUtf16le(value + L'\0');
    EXPECT_EQ(platform::RegSetValueEx(key, name, platform::REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size())),
              0u);
    platform::RegCloseKey(key);
  }

  static std::wstring Wide(const fs::path& path) { return platform::Utf8ToWide(path.string()); }

  uint32_t Initialize(const std::string& name, uint32_t flags, CryptoContext& context) {
    context = nullptr;
    const uint32_t rc = OSTL_Initialize(name.c_str(), flags, &context);
    if (rc == 0) opened_.push_back(context);
    return rc;
  }

  // A profile whose stores lie under one base folder, as the configuration
  // program's defaults put them.
  fs::path BaseFolderOf(const std::string& user) {
    const fs::path base = Work() / ("base-" + user);
    fs::create_directories(base);
    fs::copy(Pki().Get(user).pseDir, base / "local.pse");
    fs::copy(Pki().StoreDir(), base / "local.gdbm");
    return base;
  }
};

TEST_F(Profiles, AProfileIsFoundByItsNameAndOpenedOnItsStores) {
  SetString(std::wstring(kProfiles) + L"\\01", L"ProfileName", L"Main");
  SetString(std::wstring(kProfiles) + L"\\01", L"BasePath", Wide(BaseFolderOf("user-gost")));
  SetString(std::wstring(kProfiles) + L"\\02", L"ProfileName", L"Second");
  SetString(std::wstring(kProfiles) + L"\\02", L"store_0", Wide(Pki().Get("user-rsa").pseDir));
  SetString(std::wstring(kProfiles) + L"\\02", L"store_1", Wide(Pki().StoreDir()));
  SetString(std::wstring(kProfiles) + L"\\03", L"ProfileName", L"Половина");  // one store value only
  SetString(std::wstring(kProfiles) + L"\\03", L"store_0", Wide(Pki().Get("user-rsa").pseDir));
  SetString(std::wstring(kProfiles) + L"\\03", L"BasePath", Wide(BaseFolderOf("user-gost-enc")));
  struct Case {
    std::string name;
    uint32_t code;
    std::string keyOwner;  // whose key decrypts in that context
  };
  const Case cases[] = {
      {"Main", 0, "user-gost"},
      {"Second", 0, "user-rsa"},
      {Ansi("Половина"), 0, "user-gost-enc"},
      {"main", ostrel1::kErrProfileNotFound, ""},
      {"Third", ostrel1::kErrProfileNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CryptoContext context = nullptr;
    ASSERT_EQ(Initialize(c.name, kInitFlagBase | kInitFlagNoNetworkStore | kInitFlagNewSelection, context), c.code)
        << Joined(PopLines(nullptr));
    if (c.code != 0) {
      const auto lines = PopLines(nullptr);
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines[0].error.find(CodeTag(c.code)), std::string::npos);
      EXPECT_NE(Joined(lines).find(c.name), std::string::npos) << Joined(lines);
      continue;
    }
    // The context's key is the key store's: its owner's certificate is found,
    // and the recipient search works on the local store.
    const std::string subject = RenderedSubject(Pki().Get(c.keyOwner).subject);
    const FindCertParams params = SearchParams(0, subject.c_str(), kFindSelectSubjectList);
    FindCertResult found{};
    ASSERT_EQ(OSTL_FindCert(context, &params, &found), 0u) << Joined(PopLines(context));
    EncryptParams encrypt{};
    encrypt.certCount = found.count;
    encrypt.certs = found.certs;
    const std::string plain = "to the key owner";
    DataBlob in{static_cast<uint32_t>(plain.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(plain.data()))};
    DataBlob envelope{};
    ASSERT_EQ(OSTL_EncryptMem(context, &encrypt, &in, &envelope), 0u) << Joined(PopLines(context));
    DecryptParams decrypt{};
    decrypt.flags = kDecryptFlags;
    decrypt.options = kDecryptOptions;
    DecryptResult result{};
    DataBlob out{};
    EXPECT_EQ(OSTL_DecryptMem(context, &decrypt, &envelope, &out, &result), 0u) << Joined(PopLines(context));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.length), plain);
    OSTL_FreeDecryptResult(context, &result);
    OSTL_FreeMem(context, out.data);
    OSTL_FreeMem(context, envelope.data);
    EXPECT_EQ(OSTL_FreeFindResult(context, &found), 0u);
  }
}

TEST_F(Profiles, WithoutAProfileListNothingIsFound) {
  CryptoContext context = nullptr;
  EXPECT_EQ(Initialize("Main", kInitFlagBase, context), ostrel1::kErrProfileNotFound);
  const std::string lines = Joined(PopLines(nullptr));
  EXPECT_NE(lines.find("SOFTWARE\\ORLANT\\Ostrel\\Profiles"), std::string::npos) << lines;
}

TEST_F(Profiles, TheNetworkStoreIsTheLibrarysLdapSetting) {
  SetString(std::wstring(kProfiles) + L"\\A", L"ProfileName", L"Main");
  SetString(std::wstring(kProfiles) + L"\\A", L"store_0", Wide(Pki().Get("user-gost").pseDir));
  SetString(std::wstring(kProfiles) + L"\\A", L"store_1", Wide(Pki().StoreDir()));
  const FindCertParams probe = SearchParams(kFindFlagsNetworkOnly, "CN=QQQ,C=RU", kFindSelectLdapProbe);
  auto probeData = [&](uint32_t flags) {
    CryptoContext context = nullptr;
    EXPECT_EQ(Initialize("Main", flags, context), 0u) << Joined(PopLines(nullptr));
    FindCertResult found{};
    EXPECT_EQ(OSTL_FindCert(context, &probe, &found), ostrel1::kErrNetworkStoreUnavailable);
    const auto lines = PopLines(context);
    return lines.empty() ? std::string() : lines[0].data;
  };
  EXPECT_NE(probeData(kInitFlagBase).find("without a network store location"), std::string::npos);
  SetString(L"SOFTWARE\\ORLANT\\Ostrel\\store\\2", L"name", L"ldap://127.0.0.1:3389");
  EXPECT_NE(probeData(kInitFlagBase).find("ldap://127.0.0.1:3389"), std::string::npos);
  EXPECT_NE(probeData(kInitFlagBase | kInitFlagNoNetworkStore).find("does not use a network store"),
            std::string::npos);
}

TEST_F(Profiles, SubjectsAreGivenInTheAnsiCodePageOfTheMachineSettings) {
  const std::string cyrillic = "CN=Иван Сидоров,OU=Бухгалтерия";
  auto subjectFound = [&]() {
    CryptoContext context = Open("user-gost");
    const FindCertParams params = SearchParams(0, nullptr, kFindSelectList);
    FindCertResult found{};
    EXPECT_EQ(OSTL_FindCert(context, &params, &found), 0u);
    std::string subject;
    for (const std::string& text : Subjects(found)) {
      if (text.find("ivan.sidorov") != std::string::npos) subject = text;
    }
    EXPECT_EQ(OSTL_FreeFindResult(context, &found), 0u);
    return subject;
  };
  EXPECT_NE(subjectFound().find(platform::WideToCodePage(platform::Utf8ToWide(cyrillic), 1251)), std::string::npos);
  platform::HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, platform::kCodePageKeyPath,
                                     platform::KEY_ALL_ACCESS, key),
            0u);
  const std::string utf8 = platform::WideToUtf16le(std::wstring(L"65001") + L'\0');
  ASSERT_EQ(platform::RegSetValueEx(key, L"ACP", platform::REG_SZ, utf8.data(), static_cast<uint32_t>(utf8.size())), 0u);
  platform::RegCloseKey(key);
  EXPECT_NE(subjectFound().find(cyrillic), std::string::npos);
}

}  // namespace
}  // namespace ostrel1_test
