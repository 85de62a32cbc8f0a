// The fault sweep (fault_sweep.h) over every file-writing operation: a table
// of set-ups per operation, against the fake crypto library where the
// operation calls it, on real folders.
#include "ops/fault_sweep.h"

#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "cryptolib/ostl_records.h"
#include "service/engine/zip_single.h"
#include "service/ops/hash.h"
#include "ops/verify_fixture.h"

namespace {

using platform::FileOp;
using roadtest::Ansi;
using sweeptest::FaultSweep;
using sweeptest::KnownException;
using sweeptest::Outcome;
using sweeptest::SweepCase;
using Done = std::vector<std::wstring>;

// The claimed input is deleted once its success is recorded; when that
// fails the claim stays in Path In beside the complete outputs, recorded, and
// is never handled again (a claimed name is skipped). An operation that
// settles its outputs with a work note keeps the note, and the next start
// deletes the claim; the operations that write their outputs directly (not
// settled yet) leave it.
const KnownException kClaimNotDeleted{"the claimed input's deletion after success fails",
                                      [](const Outcome& run) { return run.op == FileOp::Delete; },
                                      sweeptest::kAllowClaimBesideOutputs};

using FaultSweepOps = FaultSweep;

// Checks that the outputs are exactly `expected` (relative path, bytes).
void ExpectOutputs(const Outcome& run, const std::map<std::wstring, std::string>& expected) {
  EXPECT_EQ(FaultSweep::AddedNames(run), [&] {
    Done names;
    for (const auto& [name, bytes] : expected) names.push_back(name);
    return names;
  }());
  for (const auto& [name, bytes] : expected) FaultSweep::ExpectBytes(FaultSweep::AddedOr(run, name), bytes, name);
}

// ---- HASH, ENCR, DECR ----

std::string Digest32() {
  std::string digest;
  for (int i = 0; i < 32; ++i) digest += static_cast<char>(i);
  return digest;
}

TEST_F(FaultSweepOps, Hash) {
  // With the names free; with the data name taken: the data file takes a
  // conflict name with its report, or, without renaming, goes to Path Error
  // with the report deleted.
  int runs = 0;
  for (uint32_t rename : {0u, 1u, 2u}) {
    // 2: the names are free.
    SweepCase c;
    c.name = rename == 2 ? "HASH" : rename ? "HASH, data name taken, conflict names" : "HASH, data name taken, no renaming";
    c.inputs = {{L"a.txt", "hello"}};
    c.cleanRunFails = rename == 0;
    c.arrange = [rename](FaultSweep& t) {
      t.profile.renameConfFiles = rename;
      ostl_fake::Reply reply;
      reply.output = Digest32();
      ostl_fake::Script("OSTL_StrHashFile", reply);
      if (rename != 2) t.Write(t.Out(L"a.txt"), "taken");
    };
    c.run = [](FaultSweep& t, FileNames& names) {
      return HashFiles(t.Call(names));
    };
    c.check = [](FaultSweep& t, const Done& done, const Outcome& run) {
      EXPECT_EQ(done, Done{L"a.txt"});
      // A data file and its report, one stem; the report names the first report path.
      const Done added = FaultSweep::AddedNames(run);
      ASSERT_EQ(added.size(), 2u);
      EXPECT_EQ(added[0] + L".hsh", added[1]);
      EXPECT_EQ(FaultSweep::AddedOr(run, added[0]), "hello");
      const std::string digest = Digest32();
      DataBlob blob{static_cast<uint32_t>(digest.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(digest.data()))};
      EXPECT_EQ(FaultSweep::AddedOr(run, added[1]), HashReportText(t.Out(L"a.txt.hsh"), blob));
    };
    runs += Sweep(c);
  }
  EXPECT_GT(runs, 30);
}

TEST_F(FaultSweepOps, Encrypt) {
  // Archive failures show their exact records: a ZIP that cannot be created,
  // the ZIP results of a write and a read of the entry, gzip's own codes.
  std::set<uint32_t> archiveCodes;
  bool zipCreateRecord = false;
  int runs = 0;
  const std::string data(70000, 'd');
  for (uint32_t zipFile : {0u, 1u, 2u}) {
    SweepCase c;
    c.name = "ENCR, ZipFile " + std::to_string(zipFile);
    c.inputs = {{L"a.txt", data}};
    c.arrange = [zipFile](FaultSweep& t) {
      t.Rule().zipFile = zipFile;
      t.Rule().recipients = {L"CN=Ivan Petrov"};
    };
    c.run = [](FaultSweep& t, FileNames& names) {
      OperationCall call = t.Call(names);
      call.archiveExt = L"zip";
      call.certs = t.certs.data();
      call.certCount = static_cast<uint32_t>(t.certs.size());
      return EncryptFiles(call);
    };
    c.check = [zipFile, data](FaultSweep& t, const Done& done, const Outcome& run) {
      EXPECT_EQ(done, Done{L"a.txt"});
      // The fake library's envelope is a copy of what it encrypts.
      const std::wstring output = zipFile == 0 ? L"a.txt.p7e" : L"a.txt.zip.p7e";
      EXPECT_EQ(FaultSweep::AddedNames(run), Done{output});
      const std::string bytes = FaultSweep::AddedOr(run, output);
      FaultSweep::ExpectBytes(zipFile == 0 ? bytes : zipFile == 1 ? t.Unzipped(bytes) : t.Gunzipped(bytes), data,
                              output);
    };
    c.observe = [&](FaultSweep& t, const Outcome& run) {
      if (run.result != 0 || run.places.at(L"a.txt") != sweeptest::Place::ErrorFolder) return;
      const std::wstring action = L"Rule 1. Archiving file '" + t.In(L"a.txt") + L"' (size: 70000)";
      if (run.errorRecords == t.ErrorLine(512, L"Couldn't create/open file", action)) zipCreateRecord = true;
      const size_t code = run.errorRecords.find("0x");
      if (run.errorRecords.find(" - ") != std::string::npos && run.errorRecords.find(Ansi(action)) != std::string::npos)
        archiveCodes.insert(static_cast<uint32_t>(std::stoul(run.errorRecords.substr(code + 2), nullptr, 16)));
    };
    runs += Sweep(c);
  }
  EXPECT_TRUE(zipCreateRecord);
  EXPECT_TRUE(archiveCodes.count(ZipResultWrite) && archiveCodes.count(ZipResultRead));
  EXPECT_TRUE(archiveCodes.count(ArchiveErrArchivedWrite) && archiveCodes.count(ArchiveErrPlainRead));
  EXPECT_GT(runs, 50);
}

TEST_F(FaultSweepOps, Decrypt) {
  const std::string plain(70000, 'p');
  int runs = 0;
  for (uint32_t zipFile : {0u, 1u, 2u}) {
    SweepCase c;
    c.name = "DECR, ZipFile " + std::to_string(zipFile);
    // The fake library's plain text is a copy of the envelope.
    const std::string envelope =
        zipFile == 0 ? plain : zipFile == 1 ? Zipped(plain, L"a.txt") : Gzipped(plain, L"a.txt");
    c.inputs = {{L"a.txt.zip.p7e", envelope}};
    c.arrange = [zipFile](FaultSweep& t) { t.Rule().zipFile = zipFile; };
    c.run = [](FaultSweep& t, FileNames& names) {
      OperationCall call = t.Call(names);
      call.archiveExt = L"zip";
      return DecryptFiles(call);
    };
    c.check = [zipFile, plain](FaultSweep&, const Done& done, const Outcome& run) {
      EXPECT_EQ(done, Done{L"a.txt.zip.p7e"});
      const std::wstring output = zipFile == 0 ? L"a.txt.zip" : L"a.txt";
      EXPECT_EQ(FaultSweep::AddedNames(run), Done{output});
      FaultSweep::ExpectBytes(FaultSweep::AddedOr(run, output), plain, output);
    };
    runs += Sweep(c);
  }
  EXPECT_GT(runs, 50);
}

// ---- B64E, B64D ----

TEST_F(FaultSweepOps, Base64) {
  int runs = 0;
  for (const bool encode : {true, false}) {
    SweepCase c;
    c.name = encode ? "B64E" : "B64D";
    c.inputs = {{encode ? L"a.txt" : L"a.txt.b64", encode ? "hello" : "aGVsbG8="}};
    c.run = [encode](FaultSweep& t, FileNames& names) {
      return encode ? Base64EncodeFiles(t.Call(names)) : Base64DecodeFiles(t.Call(names));
    };
    c.check = [encode](FaultSweep&, const Done& done, const Outcome& run) {
      EXPECT_EQ(done.size(), 1u);
      if (encode) {
        ExpectOutputs(run, {{L"a.txt.b64", "aGVsbG8="}});
      } else {
        ExpectOutputs(run, {{L"a.txt", "hello"}});
      }
    };
    runs += Sweep(c);
  }
  EXPECT_GT(runs, 20);
}

// ---- SIGN, CDSG, DSIG, SGEN, DELS ----

// The rule's CS profile "cs-main" signs with a time stamp (through a
// temporary file where the operation stamps a file).
void StampedSigning(FaultSweep& t) {
  t.profile.zcsProfile = {L"cs-main"};
  t.profile.notAddCert = {0};
  t.profile.autoUseTsp = {1};
  t.profile.serverTsp = {L"http://tsa.example/"};
}

ostl_fake::Reply SignedInfo(uint32_t flags, uint32_t count) {
  ostl_fake::Reply reply;
  reply.infoFlags = flags;
  reply.infoCount = count;
  return reply;
}

TEST_F(FaultSweepOps, Sign) {
  // The fake library's signatures and stamps are copies of what they sign.
  int runs = 0;
  {
    SweepCase c;
    c.name = "SIGN, time-stamped";
    c.inputs = {{L"a.txt", "hello"}};
    c.arrange = StampedSigning;
    c.run = [](FaultSweep& t, FileNames& names) {
      return SignFiles(t.Call(names));
    };
    c.check = [](FaultSweep&, const Done& done, const Outcome& run) {
      EXPECT_EQ(done, Done{L"a.txt"});
      ExpectOutputs(run, {{L"a.txt.p7s", "hello"}});
    };
    runs += Sweep(c);
  }
  {
    SweepCase c;
    c.name = "CDSG";
    c.inputs = {{L"a.txt", "hello"}};
    c.run = [](FaultSweep& t, FileNames& names) {
      OperationCall call = t.Call(names);
      call.modes.detached = true;
      return SignFiles(call);
    };
    c.check = [](FaultSweep&, const Done& done, const Outcome& run) {
      EXPECT_EQ(done, Done{L"a.txt"});
      ExpectOutputs(run, {{L"a.txt", "hello"}, {L"a.txt.p7d", "hello"}});
    };
    runs += Sweep(c);
  }
  {
    SweepCase c;
    c.name = "DSIG, time-stamped";
    c.inputs = {{L"a.txt", "hello"}, {L"a.txt.p7d", "signature"}};
    c.listed = {L"a.txt"};
    c.together = true;
    c.arrange = [](FaultSweep& t) {
      StampedSigning(t);
      ostl_fake::Script("OSTL_SignedInfoFile", SignedInfo(kSignedInfoPkcs7 | kSignedInfoDetached, 2));
    };
    c.run = [](FaultSweep& t, FileNames& names) {
      OperationCall call = t.Call(names);
      call.modes = {.detached = true, .addToDetached = true};
      return SignFiles(call);
    };
    c.check = [](FaultSweep&, const Done& done, const Outcome& run) {
      EXPECT_EQ(done, (Done{L"a.txt", L"a.txt.p7d"}));
      ExpectOutputs(run, {{L"a.txt", "hello"}, {L"a.txt.p7d", "hello"}});
    };
    runs += Sweep(c);
  }
  EXPECT_GT(runs, 50);
}

TEST_F(FaultSweepOps, SignEncrypt) {
  // Signed, time-stamped, zipped and encrypted in memory; the fake library's
  // signature, stamp and envelope are copies of their input.
  const std::string text(3000, 'q');
  SweepCase c;
  c.name = "SGEN, ZIP";
  c.inputs = {{L"a.txt", text}};
  c.arrange = [](FaultSweep& t) {
    StampedSigning(t);
    t.Rule().zipFile = 1;
    t.Rule().recipients = {L"CN=Ivan Petrov"};
  };
  c.run = [](FaultSweep& t, FileNames& names) {
    OperationCall call = t.Call(names);
    call.archiveExt = L"zip";
    call.certs = t.certs.data();
    call.certCount = static_cast<uint32_t>(t.certs.size());
    return SignEncryptFiles(call);
  };
  c.check = [text](FaultSweep& t, const Done& done, const Outcome& run) {
    EXPECT_EQ(done, Done{L"a.txt"});
    EXPECT_EQ(FaultSweep::AddedNames(run), Done{L"a.txt.p7s.zip.p7e"});
    FaultSweep::ExpectBytes(t.Unzipped(FaultSweep::AddedOr(run, L"a.txt.p7s.zip.p7e")), text, L"the entry");
  };
  EXPECT_GT(Sweep(c), 20);
}

TEST_F(FaultSweepOps, DeleteSignatures) {
  // The fake library's content is a copy of the signed file; the signatures
  // go to a temporary file.
  SweepCase c;
  c.name = "DELS";
  c.inputs = {{L"doc.pdf.p7s", "signed"}};
  c.run = [](FaultSweep& t, FileNames& names) {
    return DeleteSignatures(t.Call(names));
  };
  c.check = [](FaultSweep&, const Done& done, const Outcome& run) {
    EXPECT_EQ(done, Done{L"doc.pdf.p7s"});
    ExpectOutputs(run, {{L"doc.pdf", "signed"}});
  };
  EXPECT_GT(Sweep(c), 20);
}

// ---- CHCK, CHKX, DCHK, RESG, DCCX ----

constexpr uint32_t kSigned = 1553159107;  // 21 March 2019 09:05:07 UTC

ostl_fake::Reply Verified(std::optional<std::string> content = std::nullopt) {
  ostl_fake::Reply reply;
  reply.signatures = {{0, kSigned, verifytest::Signer("alice")}};
  reply.output = std::move(content);
  return reply;
}

// A verification report of one signature by "alice", as the reports begin.
void ExpectReport(const Outcome& run, const std::wstring& name) {
  const std::string report = FaultSweep::AddedOr(run, name);
  EXPECT_EQ(report.rfind("Number of signs: 1\r\nSign \xB9: 1\r\nSubject: CN=alice\r\n", 0), 0u)
      << Ansi(name) << ": " << report;
}

TEST_F(FaultSweepOps, Check) {
  int runs = 0;
  for (uint32_t strip : {0u, 1u}) {
    SweepCase c;
    c.name = strip ? "CHKX, with its report" : "CHCK, with its report";
    c.inputs = {{L"a.p7s", "signed content"}};
    c.arrange = [strip](FaultSweep&) {
      ostl_fake::Script("OSTL_SignedInfoFile", SignedInfo(kSignedInfoPkcs7, 1));
      ostl_fake::Script("OSTL_VerifyFile", Verified(strip ? std::optional<std::string>("the content") : std::nullopt));
    };
    c.run = [strip](FaultSweep& t, FileNames& names) {
      (strip ? t.profile.verifyXFile : t.profile.verifyFile) = 1;
      OperationCall call = t.Call(names);
      call.modes.stripSignatures = strip;
      return VerifySignedFiles(call);
    };
    c.check = [strip](FaultSweep&, const Done& done, const Outcome& run) {
      EXPECT_EQ(done, Done{L"a.p7s"});
      const std::wstring content = strip ? L"a" : L"a.p7s";
      EXPECT_EQ(FaultSweep::AddedNames(run), (Done{content, L"a.p7s.vrf"}));
      EXPECT_EQ(FaultSweep::AddedOr(run, content), strip ? "the content" : "signed content");
      ExpectReport(run, L"a.p7s.vrf");
    };
    runs += Sweep(c);
  }
  EXPECT_GT(runs, 30);
}

TEST_F(FaultSweepOps, DetachedCheck) {
  SweepCase c;
  c.name = "DCHK, with its report";
  c.inputs = {{L"a.txt", "data"}, {L"a.txt.p7d", "sig"}};
  c.listed = {L"a.txt"};
  c.together = true;
  c.arrange = [](FaultSweep& t) {
    t.profile.zcsProfile = {L"cs-main"};
    t.profile.verifyDetFile = 1;
    ostl_fake::Script("OSTL_SignedInfoFile", SignedInfo(kSignedInfoPkcs7 | kSignedInfoDetached, 1));
    ostl_fake::Script("OSTL_StrVerifyFile", Verified());
  };
  c.run = [](FaultSweep& t, FileNames& names) {
    return VerifyDetachedSignatures(t.Call(names));
  };
  c.check = [](FaultSweep&, const Done& done, const Outcome& run) {
    EXPECT_EQ(done, (Done{L"a.txt", L"a.txt.p7d"}));
    EXPECT_EQ(FaultSweep::AddedNames(run), (Done{L"a.txt", L"a.txt.p7d", L"a.txt.vrf"}));
    EXPECT_EQ(FaultSweep::AddedOr(run, L"a.txt"), "data");
    EXPECT_EQ(FaultSweep::AddedOr(run, L"a.txt.p7d"), "sig");
    ExpectReport(run, L"a.txt.vrf");
  };
  EXPECT_GT(Sweep(c), 20);
}

// Verifying profile "cs-main" (context 0), re-signing profile "cs-new" (context 1).
void ResignProfiles(FaultSweep& t, uint32_t inDetached, uint32_t outDetached) {
  t.contexts.resize(2);
  t.contexts[1].name = L"cs-new";
  t.contexts[1].context = ostl_fake::OpenContext();
  t.profile.zcsProfile = {L"cs-main", L"cs-new"};
  t.profile.verifyResignFile = 1;
  t.Rule().resignProfile = L"cs-new";
  t.Rule().csIndex = 0;
  t.Rule().resignCsIndex = 1;
  t.Rule().inFormatDet = inDetached;
  t.Rule().outFormatDet = outDetached;
}

ostl_fake::Reply Output(const std::string& bytes) {
  ostl_fake::Reply reply;
  reply.output = bytes;
  return reply;
}

TEST_F(FaultSweepOps, Resign) {
  // The variants by "In format det" and "Out format det": the first three
  // read and write whole files from memory, detached to detached streams
  // the data file into its copy.
  struct Variant {
    const char* name;
    uint32_t inDetached, outDetached;
    std::vector<sweeptest::Input> inputs;  // a pair: the data file first
    std::function<void()> script;          // the fake library's answers
    std::map<std::wstring, std::string> outputs;
    std::wstring report;
  };
  const auto detachedInfo = [] {
    ostl_fake::Script("OSTL_SignedInfoMem", SignedInfo(kSignedInfoPkcs7 | kSignedInfoDetached, 1));
  };
  const Variant variants[] = {
      {"RESG attached to attached", 0, 0, {{L"report.txt.p7s", "signed"}},
       [] {
         ostl_fake::Script("OSTL_SignedInfoMem", SignedInfo(kSignedInfoPkcs7, 1));
         ostl_fake::Script("OSTL_VerifyMem", Verified("content"));
         ostl_fake::Script("OSTL_SignMem", Output("new signature"));
       },
       {{L"report.txt.p7s", "new signature"}}, L"report.txt.vrf"},
      {"RESG attached to detached", 0, 1, {{L"report.txt.p7s", "signed"}},
       [] {
         ostl_fake::Script("OSTL_SignedInfoMem", SignedInfo(kSignedInfoPkcs7, 1));
         ostl_fake::Script("OSTL_VerifyMem", Verified("content"));
         ostl_fake::Script("OSTL_StrSignFinalMem", Output("detached sig"));
       },
       {{L"report.txt", "content"}, {L"report.txt.p7d", "detached sig"}}, L"report.txt.vrf"},
      {"RESG detached to attached", 1, 0, {{L"report.txt", "the data"}, {L"report.txt.p7d", "old sig"}},
       [detachedInfo] {
         detachedInfo();
         ostl_fake::Script("OSTL_VerifyMem", Verified("scratch"));
         ostl_fake::Script("OSTL_SignMem", Output("attached signature"));
       },
       {{L"report.txt.p7s", "attached signature"}}, L"report.txt.vrf"},
      {"RESG detached to detached", 1, 1, {{L"big.bin", "the data of the pair"}, {L"big.bin.p7d", "old sig"}},
       [detachedInfo] {
         detachedInfo();
         ostl_fake::Script("OSTL_StrVerifyFinalMem", Verified());
         ostl_fake::Script("OSTL_StrSignFinalMem", Output("new detached"));
       },
       {{L"big.bin", "the data of the pair"}, {L"big.bin.p7d", "new detached"}}, L"big.bin.vrf"},
  };
  int runs = 0;
  for (const Variant& v : variants) {
    SweepCase c;
    c.name = v.name;
    c.inputs = v.inputs;
    c.listed = {v.inputs[0].name};
    c.together = v.inputs.size() == 2;
    c.arrange = [&v](FaultSweep& t) {
      ResignProfiles(t, v.inDetached, v.outDetached);
      v.script();
    };
    c.run = [](FaultSweep& t, FileNames& names) {
      return ResignFiles(t.Call(names));
    };
    c.check = [&v](FaultSweep&, const Done& done, const Outcome& run) {
      Done inputs;
      for (const sweeptest::Input& input : v.inputs) inputs.push_back(input.name);
      std::sort(inputs.begin(), inputs.end());
      EXPECT_EQ(done, inputs);
      Outcome outputs = run;
      ExpectReport(run, v.report);
      outputs.added.erase(v.report);
      ExpectOutputs(outputs, v.outputs);
    };
    runs += Sweep(c);
  }
  EXPECT_GT(runs, 80);
}

TEST_F(FaultSweepOps, DecryptVerify) {
  SweepCase c;
  c.name = "DCCX, with its report";
  c.inputs = {{L"a.p7s.p7e", "signed envelope"}};
  c.arrange = [](FaultSweep&) {
    ostl_fake::Script("OSTL_SignedInfoMem", SignedInfo(kSignedInfoPkcs7, 1));
    ostl_fake::Script("OSTL_VerifyMem", Verified("the content"));
  };
  c.run = [](FaultSweep& t, FileNames& names) {
    t.profile.verifyXFile = 1;
    OperationCall call = t.Call(names);
    call.archiveExt = L"zip";
    return DecryptVerifyFiles(call);
  };
  c.check = [](FaultSweep&, const Done& done, const Outcome& run) {
    EXPECT_EQ(done, Done{L"a.p7s.p7e"});
    EXPECT_EQ(FaultSweep::AddedNames(run), (Done{L"a", L"a.p7s.p7e.vrf"}));
    EXPECT_EQ(FaultSweep::AddedOr(run, L"a"), "the content");
    ExpectReport(run, L"a.p7s.p7e.vrf");
  };
  EXPECT_GT(Sweep(c), 20);
}

// ---- ARCH, UNAR, MOVE, PACK, UNPK ----

TEST_F(FaultSweepOps, ArchiveAndUnarchive) {
  const std::string data(5000, 'z');
  int runs = 0;
  for (uint32_t zipFile : {1u, 2u}) {
    const std::wstring ext = zipFile == 1 ? L"zip" : L"gz";
    SweepCase arch;
    arch.name = zipFile == 1 ? "ARCH, ZIP" : "ARCH, gzip";
    arch.inputs = {{L"a.txt", data}};
    arch.exceptions = {};
    arch.arrange = [zipFile](FaultSweep& t) { t.Rule().zipFile = zipFile; };
    arch.run = [ext](FaultSweep& t, FileNames& names) {
      OperationCall call = t.Call(names);
      call.archiveExt = ext;
      return ArchiveFiles(call);
    };
    arch.check = [zipFile, ext, data](FaultSweep& t, const Done& done, const Outcome& run) {
      EXPECT_EQ(done, Done{L"a.txt"});
      const std::wstring output = L"a.txt." + ext;
      EXPECT_EQ(FaultSweep::AddedNames(run), Done{output});
      const std::string bytes = FaultSweep::AddedOr(run, output);
      FaultSweep::ExpectBytes(zipFile == 1 ? t.Unzipped(bytes) : t.Gunzipped(bytes), data, output);
    };
    runs += Sweep(arch);

    SweepCase unar;
    unar.name = zipFile == 1 ? "UNAR, ZIP" : "UNAR, gzip";
    unar.inputs = {{L"a.txt." + ext, zipFile == 1 ? Zipped(data, L"inner.txt") : Gzipped(data, L"inner.txt")}};
    unar.exceptions = {};
    unar.arrange = [zipFile](FaultSweep& t) { t.Rule().zipFile = zipFile; };
    unar.run = [ext](FaultSweep& t, FileNames& names) {
      OperationCall call = t.Call(names);
      call.archiveExt = ext;
      return UnarchiveFiles(call);
    };
    unar.check = [ext, data](FaultSweep&, const Done& done, const Outcome& run) {
      EXPECT_EQ(done, Done{L"a.txt." + ext});
      ExpectOutputs(run, {{L"a.txt", data}});
    };
    runs += Sweep(unar);
  }
  EXPECT_GT(runs, 50);
}

TEST_F(FaultSweepOps, Move) {
  // With a copy into "Path Out 2" (a folder inside Path Out, so that the
  // sweep sees it) and an extension exchanged.
  SweepCase c;
  c.name = "MOVE into dated folders, with a copy";
  c.inputs = {{L"a.tmp", "moved"}};
  c.arrange = [](FaultSweep& t) {
    ASSERT_EQ(platform::CreateFolder(t.out + L"/copies"), 0u);
    t.Rule().pathOut2 = t.out + L"/copies";
    t.Rule().folders = L":|YYYY|\\:|MM|";
    t.Rule().copyFolders = L":|YYYY|";
    t.Rule().delExt = L"tmp";
    t.Rule().addExt = L"dat";
  };
  c.run = [](FaultSweep& t, FileNames& names) { return MoveFiles(t.Call(names)); };
  c.check = [](FaultSweep&, const Done& done, const Outcome& run) {
    EXPECT_EQ(done, Done{L"a.tmp"});
    ExpectOutputs(run, {{L"2026/12/a.dat", "moved"}, {L"copies/2026/a.dat", "moved"}});
  };
  EXPECT_GT(Sweep(c), 10);
}

// The entries of a ZIP archive file: name and bytes.
std::map<std::wstring, std::string> ZipEntries(const std::string& image) {
  std::map<std::wstring, std::string> entries;
  uint32_t rc = 0;
  ZipHandle* zip = ZipOpen(image.data(), static_cast<uint32_t>(image.size()), kZipKindMemory, rc);
  EXPECT_NE(zip, nullptr) << "not a ZIP archive";
  if (zip == nullptr) return entries;
  ZipEntryInfo info;
  EXPECT_EQ(ZipGetEntry(zip, -1, info), 0u);
  const int32_t count = info.index;
  for (int32_t index = 0; index < count; ++index) {
    EXPECT_EQ(ZipGetEntry(zip, index, info), 0u);
    std::string content(info.uncompressedSize + 1, '\0');
    EXPECT_EQ(ZipExtractEntry(zip, index, content.data(), static_cast<uint32_t>(content.size()), kZipKindMemory), 0u);
    content.resize(info.uncompressedSize);
    entries[info.name] = content;
  }
  ZipCloseReader(zip);
  return entries;
}

TEST_F(FaultSweepOps, Pack) {
  // A batch of two files: each either packed into the one archive or on its
  // own road (Path In or Path Error); an archive holds exactly the packed ones.
  const std::vector<sweeptest::Input> inputs = {{L"a.txt", std::string(3000, 'a')}, {L"b.txt", "bee"}};
  SweepCase c;
  c.name = "PACK, two files";
  c.inputs = inputs;
  c.batch = true;
  c.exceptions = {};
  c.arrange = [](FaultSweep& t) {
    t.Rule().archName = L"batch";
    t.Rule().archCount = 2;
  };
  c.run = [](FaultSweep& t, FileNames& names) {
    OperationCall call = t.Call(names);
    call.archiveExt = L"zip";
    return PackFiles(call);
  };
  c.check = [inputs](FaultSweep&, const Done& done, const Outcome& run) {
    EXPECT_EQ(FaultSweep::AddedNames(run), Done{L"batch.zip"});
    std::map<std::wstring, std::string> expected;
    for (const sweeptest::Input& input : inputs)
      if (std::find(done.begin(), done.end(), input.name) != done.end()) expected[input.name] = input.content;
    EXPECT_EQ(ZipEntries(FaultSweep::AddedOr(run, L"batch.zip")), expected);
  };
  EXPECT_GT(Sweep(c), 30);
}

TEST_F(FaultSweepOps, Unpack) {
  // All or nothing per archive; the folders made for entries may stay.
  SweepCase c;
  c.name = "UNPK, two entries, one in a folder";
  c.inputs = {{L"a.zip", ZipOf({{L"x.txt", "one"}, {L"sub/y.txt", "two"}})}};
  c.exceptions = {};
  c.run = [](FaultSweep& t, FileNames& names) { return UnpackFiles(t.Call(names)); };
  c.check = [](FaultSweep&, const Done& done, const Outcome& run) {
    EXPECT_EQ(done, Done{L"a.zip"});
    ExpectOutputs(run, {{L"sub/y.txt", "two"}, {L"x.txt", "one"}});
  };
  EXPECT_GT(Sweep(c), 20);
}

}  // namespace
