// Encryption and decryption: every form against every form, GOST and RSA
// recipients, the openssl command both ways, and damaged envelopes.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include <sys/stat.h>

#include "tests/ostrel1/ostrel1_support.h"

namespace ostrel1_test {
namespace {

enum class Form { kFile, kStream, kMemory };
const char* FormName(Form form) { return form == Form::kFile ? "file" : form == Form::kStream ? "stream" : "memory"; }
constexpr Form kForms[] = {Form::kFile, Form::kStream, Form::kMemory};

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

// The names in a folder, sorted.
std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Envelopes : public PkiTest {
 protected:
  void TearDown() override {
    // Each found record is released with the context it was found on. This happens before the base
    // class tears down.
    for (auto& [context, result] : found_) EXPECT_EQ(OSTL_FreeFindResult(context, &result), 0u);
    PkiTest::TearDown();
  }

  // The records of the recipients `users`, found on `context` and kept
  // until the end of the test.
  RecipientCertArray Recipients(CryptoContext context, const std::vector<std::string>& users) {
    RecipientCertArray array;
    for (const std::string& user : users) {
      const std::string subject = RenderedSubject(Pki().Get(user).subject);
      const FindCertParams params = SearchParams(0, subject.c_str(), kFindSelectBySubject);
      FindCertResult result{};
      EXPECT_EQ(OSTL_FindCert(context, &params, &result), 0u) << Joined(PopLines(context));
      // The result is also kept in found_ and released in TearDown, not here, because the returned
      // array is used after this method returns.
      array.Append(result);
      found_.emplace_back(context, result);
    }
    return array;
  }

  // Runs one of three encryption entry points, chosen by `form`. The memory form reads `in`
  // itself, encrypts the buffer and writes `out` only on success. A return of 0 is success.
  uint32_t Encrypt(Form form, CryptoContext context, RecipientCertArray& recipients, const fs::path& in,
                   const fs::path& out) {
    EncryptParams params{};
    // Only the memory form uses the memory flags. The file and stream forms share the file flags.
    params.flags = form == Form::kMemory ? kEncryptFlagsMem : kEncryptFlagsFile;
    params.certCount = recipients.Count();
    params.certs = recipients.Data();
    if (form == Form::kFile) return OSTL_EncryptFile(context, &params, in.c_str(), out.c_str());
    if (form == Form::kStream) return OSTL_StrEncryptFile(context, &params, in.c_str(), out.c_str());
    std::string plain = ReadText(in);
    // `input` points into `plain`, so `plain` must outlive the call.
    DataBlob input{static_cast<uint32_t>(plain.size()), reinterpret_cast<uint8_t*>(plain.data())};
    DataBlob output{};
    const uint32_t rc = OSTL_EncryptMem(context, &params, &input, &output);
    if (rc == 0) WriteText(out, std::string(reinterpret_cast<char*>(output.data), output.length));
    // The library must hand out a buffer exactly when it succeeds, and none when it fails.
    EXPECT_EQ(output.data == nullptr, rc != 0);
    // This release runs on failure too. Then output.data is null, and releasing null is expected
    // to return 0.
    EXPECT_EQ(OSTL_FreeMem(context, output.data), 0u);
    return rc;
  }

  // Mirrors Encrypt. If `algorithm` is given, it receives the content cipher text from
  // result.body. The result is always released, so no decryption leaves library memory behind.
  uint32_t Decrypt(Form form, CryptoContext context, const fs::path& in, const fs::path& out,
                   std::string* algorithm = nullptr) {
    DecryptParams params{};
    params.flags = kDecryptFlags;
    params.options = kDecryptOptions;
    DecryptResult result{};
    uint32_t rc;
    if (form == Form::kFile) {
      rc = OSTL_DecryptFile(context, &params, in.c_str(), out.c_str(), &result);
    } else if (form == Form::kStream) {
      rc = OSTL_StrDecryptFile(context, &params, in.c_str(), out.c_str(), &result);
    } else {
      std::string envelope = ReadText(in);
      DataBlob input{static_cast<uint32_t>(envelope.size()), reinterpret_cast<uint8_t*>(envelope.data())};
      DataBlob output{};
      rc = OSTL_DecryptMem(context, &params, &input, &output, &result);
      if (rc == 0) WriteText(out, std::string(reinterpret_cast<char*>(output.data), output.length));
      EXPECT_EQ(output.data == nullptr, rc != 0);
      EXPECT_EQ(OSTL_FreeMem(context, output.data), 0u);
    }
    // The text is copied into the string before OSTL_FreeDecryptResult below releases result.body.
    if (algorithm != nullptr) *algorithm = reinterpret_cast<const char*>(result.body);
    EXPECT_EQ(OSTL_FreeDecryptResult(context, &result), 0u);
    // Releasing the result is expected to zero result.head.
    EXPECT_EQ(result.head, 0u);
    return rc;
  }

  std::vector<std::pair<CryptoContext, FindCertResult>> found_;
};

TEST_F(Envelopes, EveryFormDecryptsWhatEveryFormEncryptsForEachRecipient) {
  CryptoContext gost = Open("user-gost");
  CryptoContext rsa = Open("user-rsa");
  RecipientCertArray both = Recipients(gost, {"user-gost", "user-rsa"});
  const fs::path plain = Work() / "plain.bin";
  // 3 * 65536 + 100 gives 196708 bytes. The one file is encrypted in each form, and every envelope
  // is then decrypted in each form by each recipient. That makes 3 × 3 × 2 = 18 decryptions.
  const std::string data = RandomBytes(3 * 65536 + 100, 1);  // several chunks and a rest
  WriteText(plain, data);
  // The envelope name carries the form that encrypted it, so the three envelopes sit side by side
  // in Work() and do not overwrite each other.
  for (Form encrypt : kForms) {
    const fs::path envelope = Work() / (std::string("enc-") + FormName(encrypt) + ".p7e");
    ASSERT_EQ(Encrypt(encrypt, gost, both, plain, envelope), 0u) << Joined(PopLines(gost));
    for (Form decrypt : kForms) {
      // The GOST context encrypted for both recipients, so the RSA context must open the same
      // envelope with its own key.
      for (CryptoContext context : {gost, rsa}) {
        SCOPED_TRACE(std::string(FormName(encrypt)) + " -> " + FormName(decrypt) + (context == gost ? " GOST" : " RSA"));
        const fs::path out = Work() / "out.bin";
        std::string algorithm;
        // `algorithm` receives the content cipher that the decryption reports. It is copied before
        // the result is released.
        ASSERT_EQ(Decrypt(decrypt, context, envelope, out, &algorithm), 0u) << Joined(PopLines(context));
        EXPECT_TRUE(ReadText(out) == data);
        // The RSA context sees the same algorithm, because the content cipher is fixed when the
        // envelope is made. It does not depend on which recipient reads the envelope.
        EXPECT_EQ(algorithm, "1.2.643.2.2.21");  // GOST 28147-89 whenever a GOST recipient takes part
        // The output must go before the next round, since decryption refuses an existing output
        // (see OutputIsNeverReplacedAndEncryptionNeedsRecipients).
        fs::remove(out);
      }
    }
  }
}

// A file output takes no permission bit that its input lacks (the umask
// still applies), from its creation on: a 0600 envelope never decrypts into
// a file that others could open, not even for an instant.
TEST_F(Envelopes, FileOutputsAreNoMoreOpenThanTheirInputs) {
  CryptoContext gost = Open("user-gost");
  RecipientCertArray one = Recipients(gost, {"user-gost"});
  const struct {
    mode_t input, umask, output;
  } cases[] = {{0600, 022, 0600}, {0640, 022, 0640}, {0666, 027, 0640}, {0444, 0, 0444}};
  const auto modeOf = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  for (const auto& c : cases) {
    for (Form form : {Form::kFile, Form::kStream}) {
      SCOPED_TRACE(testing::Message() << std::oct << "input " << c.input << ", umask " << c.umask << ", "
                                      << FormName(form));
      const fs::path plain = Work() / "plain.bin", envelope = Work() / "sealed.p7e", out = Work() / "out.bin";
      WriteText(plain, "secret");
      ASSERT_EQ(::chmod(plain.c_str(), c.input), 0);
      // The umask is set for both the encryption and the decryption. The old mask is put back only
      // after both calls.
      const mode_t previous = ::umask(c.umask);
      ASSERT_EQ(Encrypt(form, gost, one, plain, envelope), 0u) << Joined(PopLines(gost));
      // An envelope follows the same rule as a decrypted file: the plain file's mode, cut by the
      // umask.
      EXPECT_EQ(modeOf(envelope), c.output);
      // The envelope is given the input mode, so the decryption below starts from an input with
      // exactly c.input.
      ASSERT_EQ(::chmod(envelope.c_str(), c.input), 0);
      ASSERT_EQ(Decrypt(form, gost, envelope, out), 0u) << Joined(PopLines(gost));
      ::umask(previous);
      // The decrypted file must carry the same mode as the envelope did, cut by the umask.
      EXPECT_EQ(modeOf(out), c.output);
      EXPECT_EQ(ReadText(out), "secret");
      // All three files are removed, because the next round reuses these names and an existing
      // output would be refused.
      for (const fs::path& path : {plain, envelope, out}) fs::remove(path);
    }
  }
}

TEST_F(Envelopes, ContentEncryptionFollowsTheRecipientsAndAnyLengthRoundTrips) {
  CryptoContext gost = Open("user-gost");
  CryptoContext rsa = Open("user-rsa");
  struct Case {
    std::string user;
    CryptoContext context;
    std::string algorithm;
  };
  // The expected content cipher depends on the recipient alone: one OID for the GOST recipient,
  // another for the RSA recipient.
  const Case cases[] = {{"user-gost", gost, "1.2.643.2.2.21"}, {"user-rsa", rsa, "2.16.840.1.101.3.4.1.42"}};
  for (const Case& c : cases) {
    RecipientCertArray one = Recipients(c.context, {c.user});
    // The sizes bracket 16 (0, 1, 15, 16, 17) and the 65536 chunk (65536 and 2 * 65536 + 1 =
    // 131073 bytes).
    for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{65536}, size_t{2 * 65536 + 1}}) {
      for (Form form : {Form::kFile, Form::kStream}) {
        SCOPED_TRACE(c.user + " " + std::to_string(size) + " bytes, " + FormName(form));
        // The size doubles as the seed, so each length gets its own data and a failure can be
        // reproduced.
        const std::string data = RandomBytes(size, static_cast<unsigned>(size));
        WriteText(Work() / "in", data);
        ASSERT_EQ(Encrypt(form, c.context, one, Work() / "in", Work() / "env"), 0u) << Joined(PopLines(c.context));
        std::string algorithm;
        ASSERT_EQ(Decrypt(form, c.context, Work() / "env", Work() / "out", &algorithm), 0u)
            << Joined(PopLines(c.context));
        EXPECT_TRUE(ReadText(Work() / "out") == data);
        EXPECT_EQ(algorithm, c.algorithm);
        // The fixed names in, env and out are reused by every round, so each round clears them.
        for (const char* name : {"in", "env", "out"}) fs::remove(Work() / name);
      }
    }
  }
}

TEST_F(Envelopes, TheOpensslCommandDecryptsOurEnvelopesAndWeDecryptItsOwn) {
  CryptoContext gost = Open("user-gost");
  CryptoContext rsa = Open("user-rsa");
  RecipientCertArray both = Recipients(gost, {"user-gost", "user-rsa"});
  const std::string data = RandomBytes(100000, 2);
  const fs::path plain = Work() / "plain.bin";
  WriteText(plain, data);
  const std::string gostKey = Pki().Get("user-gost").keyPath.string();
  const std::string gostCert = Pki().Get("user-gost").certPemPath.string();
  const std::string rsaKey = Pki().Get("user-rsa").keyPath.string();
  const std::string rsaCert = Pki().Get("user-rsa").certPemPath.string();

  // Only the file and stream forms are tried against openssl here. The memory form is tried on
  // openssl's own envelopes further down.
  for (Form form : {Form::kFile, Form::kStream}) {
    const fs::path envelope = Work() / (std::string("ours-") + FormName(form) + ".p7e");
    ASSERT_EQ(Encrypt(form, gost, both, plain, envelope), 0u) << Joined(PopLines(gost));
    // openssl decrypts each envelope twice, once with the GOST key and certificate and once with
    // the RSA pair, because both users are recipients.
    for (const auto& [key, cert] : {std::pair{gostKey, gostCert}, std::pair{rsaKey, rsaCert}}) {
      SCOPED_TRACE(std::string(FormName(form)) + " " + key);
      const fs::path out = Work() / "by-openssl.bin";
      EXPECT_EQ(RunProgram({"openssl", "cms", "-decrypt", "-engine", "gost", "-binary", "-inform", "DER", "-in",
                            envelope.string(), "-inkey", key, "-recip", cert, "-out", out.string()}),
                0);
      EXPECT_TRUE(ReadText(out) == data);
      fs::remove(out);
    }
  }

  struct Theirs {
    std::string name;
    std::vector<std::string> options;  // cipher and framing
    std::vector<std::string> certs;
    std::vector<CryptoContext> readers;
  };
  // The options choose openssl's cipher and, with -stream, its framing. Only the contexts listed
  // under readers hold a key for that envelope.
  const Theirs cases[] = {
      {"GOST and RSA, DER", {"-gost89"}, {gostCert, rsaCert}, {gost, rsa}},
      {"GOST, streamed BER", {"-gost89", "-stream"}, {gostCert}, {gost}},
      {"RSA, AES, DER", {"-aes256"}, {rsaCert}, {rsa}},
      {"RSA, AES-128, streamed BER", {"-aes128", "-stream"}, {rsaCert}, {rsa}},
  };
  for (const Theirs& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path envelope = Work() / "theirs.p7e";
    std::vector<std::string> args = {"openssl", "cms", "-encrypt", "-engine", "gost", "-binary", "-in",
                                     plain.string(), "-outform", "DER", "-out", envelope.string()};
    // The cipher options go after the fixed arguments and before the certificates, which come last
    // as the recipients.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), c.certs.begin(), c.certs.end());
    ASSERT_EQ(RunProgram(args), 0);
    // Every reader decrypts openssl's envelope in all three forms.
    for (CryptoContext context : c.readers) {
      for (Form form : kForms) {
        const fs::path out = Work() / "by-us.bin";
        ASSERT_EQ(Decrypt(form, context, envelope, out), 0u) << FormName(form) << "\n" << Joined(PopLines(context));
        EXPECT_TRUE(ReadText(out) == data);
        fs::remove(out);
      }
    }
    fs::remove(envelope);
  }
}

// Builds three envelopes in SetUp that every test damages: both.der (file form), both.ber (stream
// form), both for GOST and RSA; and rsa.der for RSA only.
class BrokenEnvelopes : public Envelopes {
 protected:
  void SetUp() override {
    Envelopes::SetUp();
    gost_ = Open("user-gost");
    rsa_ = Open("user-rsa");
    // 70000 % 16 is 0, so 16 'x' bytes are appended. That gives 70016 bytes, or 4376 blocks of 16.
    data_ = RandomBytes(70000, 3) + std::string(16 - 70000 % 16, 'x');  // a whole number of AES blocks
    WriteText(Work() / "plain", data_);
    RecipientCertArray both = Recipients(gost_, {"user-gost", "user-rsa"});
    RecipientCertArray rsaOnly = Recipients(rsa_, {"user-rsa"});
    ASSERT_EQ(Encrypt(Form::kFile, gost_, both, Work() / "plain", Work() / "both.der"), 0u);
    ASSERT_EQ(Encrypt(Form::kStream, gost_, both, Work() / "plain", Work() / "both.ber"), 0u);
    ASSERT_EQ(Encrypt(Form::kFile, rsa_, rsaOnly, Work() / "plain", Work() / "rsa.der"), 0u);
    // The cases folder holds only the damaged input, so ExpectFailure can check that nothing else
    // appears next to it.
    fs::create_directories(Work() / "cases");
  }

  // A copy of an envelope with `edit` applied, in the folder "cases".
  fs::path Edited(const std::string& source, const std::function<void(std::string&)>& edit) {
    std::string bytes = ReadText(Work() / source);
    edit(bytes);
    const fs::path path = Work() / "cases" / "input";
    WriteText(path, bytes);
    return path;
  }

  // Decrypts in every form: the code, error lines with it, and nothing but
  // the input left in the folder.
  void ExpectFailure(CryptoContext context, const fs::path& input, uint32_t code) {
    for (Form form : kForms) {
      SCOPED_TRACE(FormName(form));
      // The output goes into the input's own folder, so any file left behind, even a partial one,
      // shows up in the listing below.
      const fs::path out = input.parent_path() / "output";
      EXPECT_EQ(Decrypt(form, context, input, out), code);
      const auto lines = PopLines(context);
      // ASSERT ends this helper at once when no line came back, because lines[0] below would be
      // out of range.
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines[0].error.find(CodeTag(code)), std::string::npos) << Joined(lines);
      EXPECT_THAT(Listing(input.parent_path()), ::testing::ElementsAre(input.filename().string()));
    }
  }

  // A missing pattern is reported as a failure. Position 0 is then returned, so the caller's edit
  // stays inside the string.
  static size_t Find(const std::string& bytes, const std::string& pattern) {
    const size_t at = bytes.find(pattern);
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? 0 : at;
  }

  CryptoContext gost_ = nullptr;
  CryptoContext rsa_ = nullptr;
  std::string data_;
};

TEST_F(BrokenEnvelopes, TruncatedEnvelopesFailWithoutOutput) {
  // The same cuts are applied to the file-form envelope and to the stream-form envelope.
  for (const std::string source : {"both.der", "both.ber"}) {
    const size_t size = fs::file_size(Work() / source);
    // The cuts keep 1 byte, 40 bytes, half the envelope, and all but the last two or last one
    // byte. Each one must be seen as a truncation.
    for (size_t keep : {size_t{1}, size_t{40}, size / 2, size - 2, size - 1}) {
      SCOPED_TRACE(source + " cut to " + std::to_string(keep));
      const fs::path input = Edited(source, [keep](std::string& bytes) { bytes.resize(keep); });
      ExpectFailure(gost_, input, ostrel1::kErrTruncatedEnvelope);
    }
  }
}

TEST_F(BrokenEnvelopes, DamagedEnvelopesFailWithTheirCodes) {
  struct Case {
    std::string name, source;
    std::function<void(std::string&)> edit;
    CryptoContext context;
    uint32_t code;
  };
  // Each header is searched for in the envelope. The edits below change one byte at a fixed offset
  // after where it is found.
  const std::string rsaKeyHeader("\x04\x82\x01\x00", 4);       // the RSA-wrapped content key
  const std::string gostKeyHeader("\x30\x28\x04\x20", 4);      // the GOST-wrapped content key and its MAC
  const std::string envelopedData("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x03", 11);
  const std::string versionThenSet("\x02\x01\x00\x31", 4);
  const std::string gost89("\x06\x06\x2A\x85\x03\x02\x02\x15", 8);  // then 30 15 04 08 <IV> 06 ...
  // Each case names the envelope to damage, the damage itself, the context that decrypts and the
  // code expected. In the last case nothing is changed: the GOST context, which is not a recipient
  // of rsa.der, reads it.
  const Case cases[] = {
      {"not CMS at all", "both.der", [](std::string& b) { b = "plain text, not an envelope\n"; }, gost_,
       ostrel1::kErrNotEnvelope},
      {"another content type", "both.der", [&](std::string& b) { b[Find(b, envelopedData) + 10] ^= 0x01; }, gost_,
       ostrel1::kErrNotEnvelope},
      {"recipient set tag", "both.der", [&](std::string& b) { b[Find(b, versionThenSet) + 3] = '\x32'; }, gost_,
       ostrel1::kErrDamagedEnvelope},
      {"data after the end", "both.der", [](std::string& b) { b += "tail"; }, gost_, ostrel1::kErrDamagedEnvelope},
      {"data after the end, streamed", "both.ber", [](std::string& b) { b += std::string(2, '\0'); }, gost_,
       ostrel1::kErrDamagedEnvelope},
      {"RSA content key", "rsa.der", [&](std::string& b) { b[Find(b, rsaKeyHeader) + 100] ^= 0x55; }, rsa_,
       ostrel1::kErrKeyDecrypt},
      {"GOST content key", "both.der", [&](std::string& b) { b[Find(b, gostKeyHeader) + 10] ^= 0x55; }, gost_,
       ostrel1::kErrKeyDecrypt},
      // The padding of the last AES block: the last byte of the block before it.
      {"AES content", "rsa.der", [](std::string& b) { b[b.size() - 17] ^= 0x01; }, rsa_,
       ostrel1::kErrContentDecrypt},
      // Parameters the GOST engine cannot decode (it would crash on them).
      {"GOST parameter set tag", "both.der", [&](std::string& b) { b[Find(b, gost89) + 20] = '\x86'; }, gost_,
       ostrel1::kErrDamagedEnvelope},
      {"GOST IV length", "both.der", [&](std::string& b) { b[Find(b, gost89) + 11] = '\x07'; }, gost_,
       ostrel1::kErrDamagedEnvelope},
      {"a key that is no recipient", "rsa.der", [](std::string&) {}, gost_, ostrel1::kErrNotRecipient},
  };
  // Each case goes through Edited, which overwrites cases/input, so the cases run one after
  // another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailure(c.context, Edited(c.source, c.edit), c.code);
  }
}

TEST_F(BrokenEnvelopes, RandomDamageIsRefusedOrDecryptedNeverMishandled) {
  // Small envelopes in both framings, damaged at random: every call returns,
  // a failure leaves no output and lines with its code, a success (damage
  // inside unprotected GOST content) gives data of the original length.
  RecipientCertArray both = Recipients(gost_, {"user-gost", "user-rsa"});
  // 300 bytes keeps the envelopes small, so random damage often hits structure rather than
  // content.
  WriteText(Work() / "small", RandomBytes(300, 4));
  ASSERT_EQ(Encrypt(Form::kFile, gost_, both, Work() / "small", Work() / "small.der"), 0u);
  ASSERT_EQ(Encrypt(Form::kStream, gost_, both, Work() / "small", Work() / "small.ber"), 0u);
  // The fixed seed makes all 400 rounds repeat exactly. A failing round number can therefore be
  // replayed.
  std::mt19937 random(5);
  for (int round = 0; round < 400; ++round) {
    // Even rounds damage the file-form envelope and odd rounds the stream-form one.
    const std::string source = round % 2 == 0 ? "small.der" : "small.ber";
    const fs::path input = Edited(source, [&](std::string& bytes) {
      // Each round makes one to three damages, each of one of four kinds.
      const int damages = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < damages; ++i) {
        // The next line keeps the bytes non-empty, so this modulo never divides by zero.
        const size_t at = random() % bytes.size();
        switch (random() % 4) {
          case 0: bytes[at] = static_cast<char>(random()); break;
          // Cutting at 0 empties the bytes. The check below then puts one byte back.
          case 1: bytes.resize(at); break;
          case 2: bytes.insert(at, 1, static_cast<char>(random())); break;
          default: bytes[at] = static_cast<char>(bytes[at] ^ 0x80); break;
        }
        if (bytes.empty()) bytes = "x";
      }
    });
    // Every fifth round decrypts in the stream form and the rest in the memory form. The file form
    // is not used here.
    const Form form = round % 5 == 0 ? Form::kStream : Form::kMemory;
    const fs::path out = Work() / "cases" / "output";
    const uint32_t rc = Decrypt(form, gost_, input, out);
    const auto lines = PopLines(gost_);
    if (rc == 0) {
      // 300 is the size of the small plain file, so a success must give back data of that length.
      EXPECT_EQ(fs::file_size(out), 300u) << round;
      fs::remove(out);
    } else {
      ASSERT_FALSE(lines.empty()) << round;
      // The first line carries the tag of the very code that was returned.
      EXPECT_NE(lines[0].error.find(CodeTag(rc)), std::string::npos) << round;
      EXPECT_FALSE(fs::exists(out)) << round;
    }
  }
}

TEST_F(BrokenEnvelopes, OutputIsNeverReplacedAndEncryptionNeedsRecipients) {
  const fs::path existing = Work() / "cases" / "existing";
  WriteText(existing, "keep me");
  for (Form form : {Form::kFile, Form::kStream}) {
    // The existing file is the output, so decryption must refuse it rather than overwrite it.
    EXPECT_EQ(Decrypt(form, gost_, Work() / "both.der", existing), ostrel1::kErrOutputExists);
    RecipientCertArray none;
    // An empty array must be refused before the input is read. The plain file exists, so the code
    // can only come from the missing recipients.
    EXPECT_EQ(Encrypt(form, gost_, none, Work() / "plain", Work() / "cases" / "new"), ostrel1::kErrNoRecipients);
    RecipientCertArray one = Recipients(gost_, {"user-gost"});
    // With one recipient in place, the only fault left is the missing input.
    EXPECT_EQ(Encrypt(form, gost_, one, Work() / "missing", Work() / "cases" / "new"), ostrel1::kErrFileOpen);
    EXPECT_EQ(Decrypt(form, gost_, Work() / "missing", Work() / "cases" / "new"), ostrel1::kErrFileOpen);
  }
  EXPECT_EQ(ReadText(existing), "keep me");
  // None of the refused calls may leave "new" or any other file in the folder.
  EXPECT_THAT(Listing(Work() / "cases"), ::testing::ElementsAre("existing"));
  // Clears the lines these failures left on the GOST context.
  PopLines(gost_);
}

}  // namespace
}  // namespace ostrel1_test
