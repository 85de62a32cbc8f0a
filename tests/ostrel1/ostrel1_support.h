// What the tests of the crypto library share: a test PKI in a scratch
// folder, contexts on its key stores, error stacks as texts, files, and
// programs run without a shell (the openssl command for interoperability).
#pragma once

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cryptolib/ostl.h"
#include "fixtures/init_params.h"
#include "fixtures/scratch_folder.h"
#include "fixtures/test_pki.h"
#include "ostrel1/codes.h"
#include "platform/text.h"

namespace ostrel1_test {

namespace fs = std::filesystem;

using fixtures::InitParams;

struct Line {
  std::string error, file, data;
  uint32_t line = 0;
};

// Pops the whole stack of `context` (null: the context-less stack); the
// texts are released with OSTL_FreeMem on `freeContext`.
inline std::vector<Line> PopLines(CryptoContext context, CryptoContext freeContext) {
  std::vector<Line> lines;
  for (;;) {
    ErrorLine entry{};
    if (OSTL_GetErrorLineEx(context, &entry.error, &entry.file, &entry.line, &entry.data) != 0) break;
    Line line;
    line.error = reinterpret_cast<const char*>(entry.error.data);
    line.file = reinterpret_cast<const char*>(entry.file.data);
    line.data = reinterpret_cast<const char*>(entry.data.data);
    line.line = entry.line;
    EXPECT_EQ(OSTL_FreeMem(freeContext, entry.error.data), 0u);
    EXPECT_EQ(OSTL_FreeMem(freeContext, entry.file.data), 0u);
    EXPECT_EQ(OSTL_FreeMem(freeContext, entry.data.data), 0u);
    lines.push_back(std::move(line));
  }
  return lines;
}
inline std::vector<Line> PopLines(CryptoContext context) { return PopLines(context, context); }

// The first line's error text names `code` ("... (0xE07000NN)").
inline std::string CodeTag(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "(0x%X)", code);
  return text;
}

inline std::string Joined(const std::vector<Line>& lines) {
  std::string text;
  for (const Line& line : lines) text += line.error + " | " + line.file + ":" + std::to_string(line.line) + " | " + line.data + "\n";
  return text;
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteText(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Runs a program with its arguments (no shell); its exit status, -1 when it
// did not exit normally. Standard output goes to `stdoutPath` when given.
inline int RunProgram(const std::vector<std::string>& args, const fs::path& stdoutPath = {}) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    if (!stdoutPath.empty()) {
      const int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
    } else {
      dup2(null, 1);
    }
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Ansi(const std::string& utf8) { return platform::WideToAnsi(platform::Utf8ToWide(utf8)); }

// The subject text the library gives for a certificate of the test PKI: the
// attributes from the most specific, TAG=value, in the ANSI code page.
inline std::string RenderedSubject(const fixtures::SubjectFields& subject) {
  return Ansi(fixtures::LibrarySubjectText(subject));
}

inline FindCertParams SearchParams(uint32_t flags, const char* text, uint32_t selector) {
  FindCertParams params{};
  params.flags = flags;
  params.option = text != nullptr ? kFindOptionText : 0;
  params.text = text;
  params.selector = selector;
  return params;
}

// The subjects of a search result, in the library's order.
inline std::vector<std::string> Subjects(const FindCertResult& result) {
  std::vector<std::string> subjects;
  for (uint32_t i = 0; i < result.count; ++i) subjects.push_back(result.certs[i].subject);
  return subjects;
}

// Keeps the platform's data (the registry hives the library reads) inside a
// scratch folder for the whole test program.
class PlatformRootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = std::make_unique<fixtures::ScratchFolder>("ostrel1-root");
    setenv("HALVARN_PLATFORM_ROOT", root_->Path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("HALVARN_PLATFORM_ROOT");
    root_.reset();
  }

 private:
  std::unique_ptr<fixtures::ScratchFolder> root_;
};
inline ::testing::Environment* const g_platformRoot = ::testing::AddGlobalTestEnvironment(new PlatformRootEnvironment);

// A test PKI of the fixture in a scratch folder, with the correspondents'
// certificates in the local store, and contexts on its key stores.
class PkiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new fixtures::ScratchFolder("ostrel1");
    pki_ = new fixtures::TestPki(scratch_->Path() / "pki");
    for (const char* name : {"user-gost", "user-gost-sign", "user-gost-enc", "user-gost-revoked", "user-gost-expired",
                             "user-gost-notyet", "user-gost-cyr", "user-rsa"}) {
      pki_->CopyToStore(name);
    }
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete scratch_;
    pki_ = nullptr;
    scratch_ = nullptr;
  }
  void SetUp() override {
    work_ = std::make_unique<fixtures::ScratchFolder>("ostrel1-case");
    PopLines(nullptr);  // a clean context-less stack
  }
  void TearDown() override {
    for (CryptoContext context : opened_) EXPECT_EQ(OSTL_Uninitialize(context), 0u);
  }

  static const fixtures::TestPki& Pki() { return *pki_; }
  fs::path Work() const { return work_->Path(); }

  // A context on the key store of `user` and the PKI's local store, closed
  // at the end of the test.
  CryptoContext Open(const std::string& user) {
    const std::string pse = Pki().Get(user).pseDir.string();
    const std::string store = Pki().StoreDir().string();
    const CryptoInitParams params = InitParams(pse, store);
    CryptoContext context = nullptr;
    const uint32_t rc = OSTL_InitializeEx(kInitExVersion, &params, &context);
    EXPECT_EQ(rc, 0u) << Joined(PopLines(nullptr));
    if (rc == 0) opened_.push_back(context);
    return context;
  }

  static fixtures::ScratchFolder* scratch_;
  static fixtures::TestPki* pki_;
  std::unique_ptr<fixtures::ScratchFolder> work_;
  std::vector<CryptoContext> opened_;
};

inline fixtures::ScratchFolder* PkiTest::scratch_ = nullptr;
inline fixtures::TestPki* PkiTest::pki_ = nullptr;

}  // namespace ostrel1_test
