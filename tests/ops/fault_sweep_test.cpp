// The fault sweep (fault_sweep.h) over every file-writing operation: a table
// of set-ups per operation, against the fake crypto library where the
// operation calls it, on real folders.
#include "ops/fault_sweep.h"

#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "cryptolib/ostl_records.h"
#include "service/engine/zip_single.h"
#include "service/ops/hash.h"

namespace {

using platform::FileOp;
using roadtest::Ansi;
using sweeptest::FaultSweep;
using sweeptest::KnownException;
using sweeptest::Outcome;
using sweeptest::SweepCase;
using Done = std::vector<std::wstring>;

// The claimed input is deleted once its success is recorded, and the result
// of that deletion is not looked at: when it fails the claim stays in Path In
// beside the complete outputs (it is never handled again: a claimed name is
// skipped). Writing the outputs under temporary names and settling them with
// the input's deletion, in the later durability work, removes this.
const KnownException kClaimNotDeleted{"the claimed input's deletion after success fails",
                                      [](const Outcome& run) { return run.op == FileOp::Delete; },
                                      sweeptest::kAllowClaimBesideOutputs};

// A temporary file whose own deletion fails stays in the platform's private
// temporary folder. The later durability work must clear the service's
// leftovers there (at start, before the first pass).
const KnownException kTempNotDeleted{"the deletion of a temporary file fails",
                                     [](const Outcome& run) { return run.op == FileOp::Delete; },
                                     sweeptest::kAllowTempLeft};

// The output a failed input leaves is deleted before the input goes to Path
// Error; when that deletion fails the output stays under its final name (the
// failure is recorded). Writing outputs under temporary names, renamed once
// complete (the later durability work), removes this.
const KnownException kStaleOutputNotDeleted{"the deletion of a failed input's output fails",
                                            [](const Outcome& run) { return run.op == FileOp::Delete; },
                                            sweeptest::kAllowFailedOutput};

using FaultSweepOps = FaultSweep;

// ---- HASH, ENCR, DECR ----

std::string Digest32() {
  std::string digest;
  for (int i = 0; i < 32; ++i) digest += static_cast<char>(i);
  return digest;
}

TEST_F(FaultSweepOps, Hash) {
  // The data name is taken: the data file takes a conflict name with its
  // report, or, without renaming, goes to Path Error with the report deleted.
  int runs = 0;
  for (uint32_t rename : {0u, 1u}) {
    SweepCase c;
    c.name = rename ? "HASH, data name taken, conflict names" : "HASH, data name taken, no renaming";
    c.inputs = {{L"a.txt", "hello"}};
    c.cleanRunFails = rename == 0;
    if (rename == 0) c.exceptions = {kStaleOutputNotDeleted};
    c.arrange = [rename](FaultSweep& t) {
      t.profile.renameConfFiles = rename;
      ostl_fake::Reply reply;
      reply.output = Digest32();
      ostl_fake::Script("OSTL_StrHashFile", reply);
      t.Write(t.Out(L"a.txt"), "taken");
    };
    c.run = [](FaultSweep& t, FileNames& names) {
      return HashFiles(names, t.contexts, 0, t.profile, t.logs, L"sales", L"hsh");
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
  EXPECT_GT(runs, 20);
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
    c.exceptions = {kClaimNotDeleted, kTempNotDeleted};
    c.arrange = [zipFile](FaultSweep& t) {
      t.Rule().zipFile = zipFile;
      t.Rule().recipients = {L"CN=Ivan Petrov"};
    };
    c.run = [](FaultSweep& t, FileNames& names) {
      return EncryptFiles(names, t.contexts, 0, t.profile, t.logs, L"sales", L"p7e", L"zip", 0, t.certs.data(),
                          static_cast<uint32_t>(t.certs.size()));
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
    c.exceptions = {kClaimNotDeleted, kTempNotDeleted};
    c.arrange = [zipFile](FaultSweep& t) { t.Rule().zipFile = zipFile; };
    c.run = [](FaultSweep& t, FileNames& names) {
      std::vector<std::wstring> extExt;
      return DecryptFiles(names, t.contexts, 0, t.profile, t.logs, L"sales", L"p7e", L"zip", extExt, 0);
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

}  // namespace
