// libostrel1.so exports the OSTL_ functions and nothing else.
#include <dlfcn.h>

#include <sstream>

#include "tests/ostrel1/ostrel1_support.h"

namespace ostrel1_test {
namespace {

TEST(Exports, TheLibraryExportsItsOstlFunctionsAlone) {
  Dl_info info{};
  // dladdr names the shared object that defines OSTL_FindCert. That object is the one checked.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&OSTL_FindCert), &info), 0);
  const std::string library = info.dli_fname;
  ASSERT_NE(library.find("libostrel1.so"), std::string::npos) << library;
  fixtures::ScratchFolder work("ostrel1-exports");
  const fs::path listing = work.Path() / "symbols";
  // nm writes the defined dynamic symbols of the library into the listing file.
  ASSERT_EQ(RunProgram({"nm", "-D", "--defined-only", library}, listing), 0);
  std::istringstream lines(ReadText(listing));
  std::set<std::string> exported;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // Each line is split into address, type and name. A line with fewer fields leaves name empty.
    fields >> address >> type >> name;
    if (name.empty()) continue;  // undefined or odd lines carry no name here
    // rfind starting at 0 returns 0 only when the name begins with OSTL_.
    EXPECT_EQ(name.rfind("OSTL_", 0), 0u) << "exported: " << line;
    // Every export must be of type T, a global symbol in the code section, which excludes exported
    // data.
    EXPECT_EQ(type, "T") << line;
    exported.insert(name);
  }
  // Every function of the interface must be present. The loop above has already refused anything
  // else.
  for (const char* name :
       {"OSTL_InitializeEx", "OSTL_Initialize", "OSTL_Uninitialize", "OSTL_FindCert", "OSTL_FreeFindResult",
        "OSTL_EncryptFile", "OSTL_StrEncryptFile", "OSTL_EncryptMem", "OSTL_DecryptFile", "OSTL_StrDecryptFile",
        "OSTL_DecryptMem", "OSTL_FreeDecryptResult", "OSTL_StrHashFile", "OSTL_FreeMem", "OSTL_GetErrorText",
        "OSTL_GetErrorLineEx", "OSTL_SignFile", "OSTL_StrSignFile", "OSTL_SignMem", "OSTL_StrSignInitMem",
        "OSTL_StrSignUpdateMem", "OSTL_StrSignFinalMem", "OSTL_DetachSignFile", "OSTL_VerifyFile",
        "OSTL_StrVerifyFile", "OSTL_VerifyMem", "OSTL_StrVerifyInitMem", "OSTL_StrVerifyUpdateMem",
        "OSTL_StrVerifyFinalMem", "OSTL_FreeVerifyResult", "OSTL_SignedInfoFile", "OSTL_SignedInfoMem",
        "OSTL_FreeSignedInfoResult", "OSTL_TspUrlStampPkcs7File", "OSTL_TspUrlStampPkcs7Mem", "OSTL_TspVerifyPkcs7File",
        "OSTL_TspVerifyPkcs7Mem", "OSTL_TspFreeVerifyResult"}) {
    EXPECT_EQ(exported.count(name), 1u) << name;
  }
}

}  // namespace
}  // namespace ostrel1_test
