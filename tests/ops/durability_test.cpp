// Claims and outputs across crashes and across services, with real
// processes: a chain of rules (B64E, ARCH, UNAR, B64D, PACK, UNPK, MOVE into
// another file system with a copy) run by child processes that crash at each
// file-system step of a call in turn (the platform's crash injection) and at
// random moments, and are started again, each start beginning with the
// recovery; and several processes that divide one input folder between them.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "fixtures/ostl_fake.h"
#include "fixtures/poll.h"
#include "ops/road_fixture.h"
#include "platform/win32_error.h"
#include "service/engine/file_util.h"
#include "service/engine/operations.h"
#include "service/engine/work_note.h"
#include "service/ops/archive_ops.h"
#include "service/ops/base64_codec.h"
#include "service/ops/base64_ops.h"
#include "service/ops/check.h"
#include "service/ops/decrypt_verify.h"
#include "service/ops/detached_check.h"
#include "service/ops/hash.h"
#include "service/ops/move_delete.h"
#include "service/ops/pack.h"
#include "service/ops/resign.h"
#include "service/ops/sign.h"
#include "service/ops/sign_encrypt.h"
#include "service/ops/unpack.h"

namespace {

using roadtest::Ansi;

// Sizes; scripts/soak.sh sets larger ones and reads the "soak:" figures.
int Setting(const char* name, int fallback) {
  const char* value = ::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
}
bool Soaking() { return ::getenv("HALVARN_SOAK_FILES") != nullptr; }

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A folder on another file system than `beside` (tmpfs) when there is one,
// else one beside it; removed with the object.
class FarFolder {
 public:
  explicit FarFolder(const std::wstring& beside) {
    char pattern[] = "/dev/shm/halvarn-chain-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) {
      path_ = platform::WideFromPath(pattern);
      platform::FileInfo here, there;
      if (platform::GetFileInfo(beside, here) == 0 && platform::GetFileInfo(path_, there) == 0 &&
          here.device != there.device)
        return;
      platform::RemoveFolderTree(path_);
    }
    path_ = beside + L"-far";
    EXPECT_EQ(platform::CreateFolderTree(path_), 0u);
  }
  ~FarFolder() { platform::RemoveFolderTree(path_); }
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring path_;
};

// The steps a crash is put at, one after another: every write, sync,
// rename, move, copy, deletion and work-note entry.
const std::vector<platform::FileOp> kCrashSteps = {
    platform::FileOp::Write, platform::FileOp::Flush, platform::FileOp::Sync,   platform::FileOp::Rename,
    platform::FileOp::Move,  platform::FileOp::Copy,  platform::FileOp::Delete, platform::FileOp::Append};

// How a child of a crash walk ended: crashed at its step, or whole (its work
// had fewer steps than the one armed), or failed otherwise.
enum class ChildEnd { Crashed, Whole, Failed };
ChildEnd EndOf(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return ChildEnd::Failed;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ChildEnd::Crashed;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildEnd::Whole : ChildEnd::Failed;
}

// One entry of a note as the service writes it: its tag, then each field,
// each ended by a NUL.
std::string NoteEntry(char tag, const std::vector<std::wstring>& fields) {
  std::string bytes(1, tag);
  bytes += '\0';
  for (const std::wstring& field : fields) bytes += Ansi(field) + '\0';
  return bytes;
}

class Durability : public roadtest::RoadTest {
 protected:
  using Operation = std::function<uint32_t(FileNames& names, uint32_t position)>;

  // The chain: in -B64E-> b64 -ARCH-> zip -UNAR-> plain -B64D-> decoded
  // -PACK-> packed -UNPK-> unpacked -MOVE-> out (another file system), with
  // MOVE's copy in copies.
  struct Chain {
    std::wstring in, out, copies, err;
    std::vector<std::wstring> stages;  // the folders between, in order
  };

  Chain MakeChain(const std::wstring& outFolder) {
    const std::wstring top = platform::FolderOf(in);
    Chain chain{in, outFolder, top + L"/copies", err, {}};
    for (const wchar_t* stage : {L"b64", L"zip", L"plain", L"decoded", L"packed", L"unpacked"})
      chain.stages.push_back(top + L"/" + stage);
    for (const std::wstring& folder : chain.stages) EXPECT_EQ(platform::CreateFolderTree(folder), 0u);
    EXPECT_EQ(platform::CreateFolderTree(chain.copies), 0u);
    profile.rules.clear();
    profile.renameConfFiles = 1;  // archives of one pass share a name; a duplicate would show as a conflict name
    operations.clear();
    const auto rule = [&](const std::wstring& from, const std::wstring& to, Operation operation) {
      RuleConfig r;
      r.pathIn = from;
      r.pathOut = to;
      r.pathError = chain.err;
      r.isOn = 1;
      r.masks = {L"*"};
      r.zipFile = 1;
      profile.rules.push_back(r);
      operations.push_back(std::move(operation));
    };
    const std::vector<std::wstring>& s = chain.stages;
    // "ZipFile" 1: the archive extension of the calls is "zip".
    rule(chain.in, s[0], [&](FileNames& names, uint32_t at) { return Base64EncodeFiles(Call(names, at)); });
    rule(s[0], s[1], [&](FileNames& names, uint32_t at) { return ArchiveFiles(Call(names, at)); });
    rule(s[1], s[2], [&](FileNames& names, uint32_t at) { return UnarchiveFiles(Call(names, at)); });
    rule(s[2], s[3], [&](FileNames& names, uint32_t at) { return Base64DecodeFiles(Call(names, at)); });
    rule(s[3], s[4], [&](FileNames& names, uint32_t at) { return PackFiles(Call(names, at)); });
    rule(s[4], s[5], [&](FileNames& names, uint32_t at) { return UnpackFiles(Call(names, at)); });
    rule(s[5], chain.out, [&](FileNames& names, uint32_t at) { return MoveFiles(Call(names, at)); });
    profile.rules.back().pathOut2 = chain.copies;
    profile.rules[4].archSize = 300;  // archives of some ten files, one per pass
    return chain;
  }

  // What a service does: recovery, then passes over the rules until every
  // input folder is empty (or `passes` passes were made). B64E on every rule
  // unless a chain set the operations.
  // `peers`: services that share the folder leave it together, as services
  // that run on (one leaving while the other still ends its listing is a
  // service stopping, not the case here).
  uint32_t Serve(int passes, int peers = 1) {
    RecoveryFolders folders;
    for (const RuleConfig& rule : profile.rules) {
      folders.inputs.push_back(rule.pathIn);
      folders.outputs.push_back(rule.pathOut);
      folders.outputs.push_back(rule.pathOut2);
    }
    if (uint32_t rc = RecoverWork(sink, folders)) return rc;
    ServedFolders served;
    served.Join(folders.inputs);
    for (int pass = 0; pass < passes; ++pass) {
      bool any = false;
      for (uint32_t position = 0; position < profile.rules.size(); ++position) {
        FileNames names;
        FindFilesByMasks(profile.rules[position].pathIn, names, {L"*"});
        any = any || !names.empty();
        if (names.empty()) continue;
        const uint32_t rc = position < operations.size()
                                ? operations[position](names, position)
                                : Base64EncodeFiles(Call(names, position));
        if (rc != 0) return rc;
      }
      if (!any) break;
    }
    const std::wstring top = platform::FolderOf(in);
    Write(top + L"/done-" + sink.profile, "");
    fixtures::PollUntil([&] {
      int done = 0;
      for (const std::wstring& name : Names(top)) done += name.rfind(L"done-", 0) == 0;
      return done >= peers;
    });
    return 0;
  }

  std::vector<Operation> operations;

  // Serve() in a child process, as the service of `profileName` (its own
  // logs); its pid.
  pid_t StartServing(int passes, const std::wstring& profileName = L"sales", int peers = 1) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      sink = LogSink{logs, profileName};
      ::_exit(Serve(passes, peers) == 0 ? 0 : 1);
    }
    return pid;
  }

  static int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Every file below `folder` whose name is a claim or a work name.
  static std::vector<std::wstring> Leftovers(const std::vector<std::wstring>& folders) {
    std::vector<std::wstring> found;
    for (const std::wstring& folder : folders)
      for (const std::wstring& name : Names(folder))
        if (IsWorkName(name) || LastExtension(name) == L"xtp") found.push_back(folder + L"/" + name);
    return found;
  }

  static std::wstring LastExtension(const std::wstring& name) {
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? L"" : name.substr(dot + 1);
  }

  // Inputs of distinct content and size.
  std::map<std::wstring, std::string> MakeInputs(int count, size_t sizeStep) {
    std::map<std::wstring, std::string> inputs;
    std::mt19937 random(7);
    for (int i = 0; i < count; ++i) {
      std::string content(1 + i * sizeStep % 60000, '\0');
      for (char& c : content) c = static_cast<char>(random());
      const std::wstring name = L"f" + std::to_wstring(i) + L".dat";
      Write(in + L"/" + name, content);
      inputs[name] = content;
    }
    return inputs;
  }
};

TEST_F(Durability, KilledAtEachStepAndAtRandomMomentsTheChainLosesNothingAndLeavesNoPartialOutput) {
  const auto started = std::chrono::steady_clock::now();
  const FarFolder far(out);
  const Chain chain = MakeChain(far.Path());
  const std::wstring top = platform::FolderOf(in);
  std::mt19937 random(20261214);
  std::map<std::wstring, std::string> inputs;
  int kills = 0;

  // Each step of each operation: for each rule in turn, a child runs the
  // rule's call over one unit and crashes at the call's first step, the next
  // child at its second, and so on until a call ends whole. After each child
  // the next start's recovery runs; the unit is then back in the rule's
  // input for the next child, or went on into the next rule's input, from
  // where it is set aside (in `held`) until the end, so that every call of
  // the walk has one unit. A rule's input is fed from its own units set aside,
  // else by the rule before it from its input, fed the same way.
  const RecoveryFolders folders = [&] {
    RecoveryFolders all;
    for (const RuleConfig& rule : profile.rules) {
      all.inputs.push_back(rule.pathIn);
      all.outputs.push_back(rule.pathOut);
      all.outputs.push_back(rule.pathOut2);
    }
    return all;
  }();
  std::vector<std::wstring> held;  // by rule: its input's units set aside
  for (size_t rule = 0; rule < profile.rules.size(); ++rule) {
    held.push_back(top + L"/held" + std::to_wstring(rule));
    ASSERT_EQ(platform::CreateFolder(held.back()), 0u);
  }
  const auto runRule = [&](size_t rule) {
    FileNames names;
    FindFilesByMasks(profile.rules[rule].pathIn, names, {L"*"});
    return operations[rule](names, static_cast<uint32_t>(rule));
  };
  std::function<bool(size_t)> feed = [&](size_t rule) {
    const std::wstring& input = profile.rules[rule].pathIn;
    if (!Names(input).empty()) return true;
    if (rule == 0) {
      const std::wstring name = L"w" + std::to_wstring(inputs.size()) + L".dat";
      std::string content(300, '\0');
      for (char& c : content) c = static_cast<char>(random());
      Write(input + L"/" + name, content);
      inputs[name] = content;
      return true;
    }
    const std::vector<std::wstring> aside = Names(held[rule]);
    if (!aside.empty()) return platform::RenameFile(held[rule] + L"/" + aside[0], input + L"/" + aside[0]) == 0;
    return feed(rule - 1) && runRule(rule - 1) == 0 && Names(input).size() == 1;
  };
  // The next rule's input set aside; a name taken there (archives of one
  // time share a name) gets a number before it.
  const auto setAside = [&](size_t rule) {
    if (rule + 1 == profile.rules.size()) return true;
    const std::wstring& input = profile.rules[rule + 1].pathIn;
    for (const std::wstring& name : Names(input)) {
      std::wstring target = held[rule + 1] + L"/" + name;
      for (int n = 1; platform::PathExists(target); ++n)
        target = held[rule + 1] + L"/" + std::to_wstring(n) + L"-" + name;
      if (platform::RenameFile(input + L"/" + name, target) != 0) return false;
    }
    return true;
  };
  std::vector<std::wstring> everyFolder = chain.stages;
  everyFolder.insert(everyFolder.end(), {chain.in, chain.out, chain.copies});
  for (size_t rule = 0; rule < profile.rules.size(); ++rule) {
    SCOPED_TRACE(rule);
    std::optional<uint32_t> steps;  // of the rule's call, once a call ends whole
    for (uint32_t step = 1; !steps; ++step) {
      ASSERT_LE(step, 1000u) << "a call that never ends";
      ASSERT_TRUE(feed(rule));
      ASSERT_EQ(Names(profile.rules[rule].pathIn).size(), 1u);
      const pid_t pid = ::fork();
      if (pid == 0) {
        platform::InjectFileCrash(kCrashSteps, step);
        ::_exit(runRule(rule) == 0 ? 0 : 1);
      }
      const ChildEnd end = EndOf(pid);
      ASSERT_NE(end, ChildEnd::Failed) << "step " << step;
      if (end == ChildEnd::Whole) steps = step - 1;
      kills += end == ChildEnd::Crashed;
      ASSERT_EQ(RecoverWork(sink, folders), 0u);
      ASSERT_EQ(Leftovers(everyFolder), std::vector<std::wstring>{}) << "step " << step;
      ASSERT_EQ(Names(chain.err), std::vector<std::wstring>{}) << "step " << step;
      ASSERT_TRUE(setAside(rule));
    }
    // A call over one unit claims, notes and delivers it.
    EXPECT_GE(*steps, 3u);
  }
  for (size_t rule = 0; rule < profile.rules.size(); ++rule)
    for (const std::wstring& name : Names(held[rule]))
      ASSERT_EQ(platform::RenameFile(held[rule] + L"/" + name, profile.rules[rule].pathIn + L"/" + name), 0u);

  // Random moments, over many files at once: each round a service starts
  // and is killed a random number of microseconds after a unit of work (a
  // note) is seen at the round's rule or a later one; the rounds take the
  // rules in turn. A service that finished everything first leaves nothing
  // to cut: the rounds end there.
  inputs.merge(MakeInputs(Setting("HALVARN_SOAK_FILES", 200), 997));
  const int rounds = Setting("HALVARN_SOAK_ROUNDS", 10);
  const auto working = [&](size_t from) {
    for (size_t rule = from; rule < profile.rules.size(); ++rule)
      for (const std::wstring& name : Names(profile.rules[rule].pathIn))
        if (IsWorkName(name) && LastExtension(name) == L"note") return true;
    return false;
  };
  for (int round = 0; round < rounds; ++round) {
    const pid_t pid = StartServing(1000);
    int status = 0;
    bool ended = false;  // the service finished before a unit was seen
    fixtures::PollUntil([&] {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      return ended || working(static_cast<size_t>(round) % profile.rules.size());
    });
    if (ended) break;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 50000));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++kills;
  }
  // The last start finishes everything.
  const pid_t last = StartServing(1000);
  EXPECT_EQ(Wait(last), 0);

  const std::vector<std::wstring> left = Leftovers(everyFolder);
  EXPECT_EQ(left, std::vector<std::wstring>{});
  EXPECT_EQ(Names(chain.err), std::vector<std::wstring>{});
  for (const std::wstring& folder : chain.stages) EXPECT_EQ(Names(folder), std::vector<std::wstring>{}) << Ansi(folder);
  EXPECT_EQ(Names(chain.in), std::vector<std::wstring>{});
  // Every input came out once, byte for byte, moved and copied.
  EXPECT_EQ(Names(chain.out).size(), inputs.size());
  EXPECT_EQ(Names(chain.copies).size(), inputs.size());
  size_t exact = 0;
  for (const auto& [name, content] : inputs) {
    const bool same = Read(chain.out + L"/" + name) == content && Read(chain.copies + L"/" + name) == content;
    exact += same;
    EXPECT_TRUE(same) << Ansi(name);
  }
  if (Soaking()) {
    size_t lost = 0;
    for (const auto& [name, content] : inputs) lost += !platform::PathExists(chain.out + L"/" + name);
    std::printf("soak: crash: %zu inputs, %zu outputs byte-exact, %zu lost, %zu stranded, %zu error-folder moves, "
                "%d kills, %.0f s\n",
                inputs.size(), exact, lost, left.size(), Names(chain.err).size(), kills, SecondsSince(started));
  }
}

TEST_F(Durability, TwoServicesOnOneInputFolderHandleEveryFileOnce) {
  const auto started = std::chrono::steady_clock::now();
  // One B64E rule; the services list the same folder and race for the files.
  const std::map<std::wstring, std::string> inputs = MakeInputs(Setting("HALVARN_SOAK_FILES", 2000), 13);
  const int services = Setting("HALVARN_SOAK_SERVICES", 2);
  std::vector<pid_t> pids;
  for (int i = 0; i < services; ++i) pids.push_back(StartServing(1000, i == 0 ? L"sales" : L"north" + std::to_wstring(i), services));
  for (pid_t pid : pids) EXPECT_EQ(Wait(pid), 0);

  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(err), std::vector<std::wstring>{});
  EXPECT_EQ(Leftovers({in, out}), std::vector<std::wstring>{});
  const std::vector<std::wstring> outputs = Names(out);
  EXPECT_EQ(outputs.size(), inputs.size());  // no conflict names: each file once
  // Each output is its input's, byte for byte.
  size_t exact = 0;
  const std::wstring decoded = platform::FolderOf(in) + L"/decoded";
  for (const auto& [name, content] : inputs) {
    const bool same = Base64ConvertFile(platform::PathFromWide(out + L"/" + name + L".b64"),
                                        platform::PathFromWide(decoded), false) == 0 &&
                      Read(decoded) == content;
    platform::DeleteFile(decoded);
    exact += same;
    EXPECT_TRUE(same) << Ansi(name);
  }
  // No service saw a failure of another's files.
  EXPECT_EQ(ErrorRecords(), "");
  for (int i = 1; i < services; ++i)
    EXPECT_EQ(Read(logs + L"/2026.12.13 north" + std::to_wstring(i) + L" - errors.txt"), "");
  if (Soaking()) {
    size_t lost = 0;
    for (const auto& [name, content] : inputs) lost += !platform::PathExists(out + L"/" + name + L".b64");
    std::printf("soak: services: %d services, %zu inputs, %zu outputs, %zu byte-exact, %zu lost, "
                "%zu stranded, %zu error-folder moves, %.0f s\n",
                services, inputs.size(), outputs.size(), exact, lost,
                Names(in).size() + Leftovers({in, out}).size(), Names(err).size(), SecondsSince(started));
  }
}

// Recovery of each state a unit can be left in.
TEST_F(Durability, RecoveryFinishesWhatNoRunningServiceHolds) {
  const std::wstring claimed = in + L"/a.txt.xtp", heldClaim = in + L"/held.txt.xtp";
  const RecoveryFolders folders{{in}, {out}};

  // Unsettled: the claim gets its name back, the staged output goes.
  {
    WorkNote note;
    ASSERT_EQ(note.Begin(in), 0u);
    ASSERT_EQ(note.AddClaim(claimed), 0u);
    Write(claimed, "input");
    Write(note.StageName(out + L"/a.txt.b64"), "part");
    note.End(true);
  }
  // Settled: the output is put in place, the claim deleted.
  std::vector<StagedOutput> outputs;
  {
    WorkNote note;
    ASSERT_EQ(note.Begin(in), 0u);
    ASSERT_EQ(note.AddClaim(in + L"/b.txt.xtp"), 0u);
    Write(in + L"/b.txt.xtp", "input b");
    outputs = {{note.StageName(out + L"/b.txt.b64"), out + L"/b.txt.b64"}};
    Write(outputs[0].staged, "whole b");
    ASSERT_EQ(note.MarkSettled(outputs), 0u);
    note.End(true);
  }
  // Held by a running service: untouched.
  WorkNote held;
  ASSERT_EQ(held.Begin(in), 0u);
  ASSERT_EQ(held.AddClaim(heldClaim), 0u);
  Write(heldClaim, "held");
  const std::wstring heldStaged = held.StageName(out + L"/held.txt.b64");
  Write(heldStaged, "being written");

  ASSERT_EQ(RecoverWork(sink, folders), 0u);
  EXPECT_EQ(Read(in + L"/a.txt"), "input");
  EXPECT_FALSE(platform::PathExists(claimed));
  EXPECT_FALSE(platform::PathExists(in + L"/b.txt.xtp"));
  EXPECT_EQ(Read(out + L"/b.txt.b64"), "whole b");
  EXPECT_EQ(Read(heldClaim), "held");
  EXPECT_EQ(Read(heldStaged), "being written");
  // Nothing else of the two dead units stays; one record each.
  std::vector<std::wstring> left = Leftovers({in, out});
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left.size(), 3u);  // the held unit's note, claim and staged output
  const std::string records = OpsRecords() + ErrorRecords();
  for (const std::wstring& text :
       {FillText(kLogClaimReturned, {claimed, in + L"/a.txt"}), FillText(kLogClaimSettled, {in + L"/b.txt.xtp"}),
        FillText(kLogOutputSettled, {out + L"/b.txt.b64", out + L"/b.txt.b64"})})
    EXPECT_NE(records.find(Ansi(text)), std::string::npos) << Ansi(text);
  EXPECT_NE(records.find("Unfinished work file '" + Ansi(out) + "/.~brv-"), std::string::npos);

  // Once its service is gone, the held unit is recovered too.
  held.End(true);
  ASSERT_EQ(RecoverWork(sink, folders), 0u);
  EXPECT_EQ(Read(in + L"/held.txt"), "held");
  EXPECT_EQ(Leftovers({in, out}), std::vector<std::wstring>{});
}

TEST_F(Durability, RecoveryKeepsOwnNameClaimsAndHonoursARevokedMark) {
  const RecoveryFolders folders{{in}, {out}};
  // A claim under the input's own name (MOVE of a name that ends in .xtp),
  // unsettled: it keeps its name.
  {
    WorkNote note;
    ASSERT_EQ(note.Begin(in), 0u);
    ASSERT_EQ(note.AddKeptClaim(in + L"/data.xtp"), 0u);
    Write(in + L"/data.xtp", "kept");
    Write(note.StageName(out + L"/data.xtp"), "part");
    note.End(true);
  }
  // The same, settled: its copy put in place, the input deleted.
  {
    WorkNote note;
    ASSERT_EQ(note.Begin(in), 0u);
    ASSERT_EQ(note.AddKeptClaim(in + L"/done.xtp"), 0u);
    Write(in + L"/done.xtp", "done");
    std::vector<StagedOutput> outputs{{note.StageName(out + L"/done.xtp"), out + L"/done.xtp"}};
    Write(outputs[0].staged, "done");
    ASSERT_EQ(note.MarkSettled(outputs), 0u);
    note.End(true);
  }
  // A mark revoked once the outputs were taken back: undone, not carried through.
  {
    WorkNote note;
    ASSERT_EQ(note.Begin(in), 0u);
    ASSERT_EQ(note.AddClaim(in + L"/c.txt.xtp"), 0u);
    Write(in + L"/c.txt.xtp", "input c");
    std::vector<StagedOutput> outputs{{note.StageName(out + L"/c.txt.b64"), out + L"/c.txt.b64"}};
    Write(outputs[0].staged, "whole c");
    ASSERT_EQ(note.MarkSettled(outputs), 0u);
    ASSERT_EQ(note.RevokeSettled(), 0u);
    EXPECT_FALSE(note.Settled());
    note.End(true);
  }
  ASSERT_EQ(RecoverWork(sink, folders), 0u);
  EXPECT_EQ(Read(in + L"/data.xtp"), "kept");
  EXPECT_FALSE(platform::PathExists(in + L"/data"));
  EXPECT_FALSE(platform::PathExists(in + L"/done.xtp"));
  EXPECT_EQ(Read(out + L"/done.xtp"), "done");
  EXPECT_EQ(Read(in + L"/c.txt"), "input c");
  EXPECT_FALSE(platform::PathExists(out + L"/c.txt.b64"));
  // Nothing of the service's own: the .xtp names here are an input and an output.
  EXPECT_EQ(Leftovers({in, out}), (std::vector<std::wstring>{in + L"/data.xtp", out + L"/done.xtp"}));
}

// A note as earlier builds wrote it (one unit, no unit numbers; the entries
// byte for byte) is still recovered: settled, its output put in place and
// its claim deleted; unsettled, its claim given back and its work file of
// the temporary folder deleted.
TEST_F(Durability, RecoveryReadsNotesAsEarlierBuildsWroteThem) {
  const std::wstring staged = out + L"/.~brv-00000000000000a1.1", temp = out + L"/~xx0001.tmp";
  Write(in + L"/.~brv-00000000000000a1.note",
        NoteEntry('C', {in + L"/s.txt.xtp"}) + NoteEntry('O', {staged, out + L"/s.txt.b64"}) + NoteEntry('S', {}));
  Write(in + L"/s.txt.xtp", "input s");
  Write(staged, "whole s");
  Write(in + L"/.~brv-00000000000000b2.note", NoteEntry('C', {in + L"/u.txt.xtp"}) + NoteEntry('T', {temp}));
  Write(in + L"/u.txt.xtp", "input u");
  Write(temp, "work");

  ASSERT_EQ(RecoverWork(sink, RecoveryFolders{{in}, {out}}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{L"u.txt"});
  EXPECT_EQ(Read(in + L"/u.txt"), "input u");
  EXPECT_EQ(Names(out), std::vector<std::wstring>{L"s.txt.b64"});
  EXPECT_EQ(Read(out + L"/s.txt.b64"), "whole s");
  const std::string records = OpsRecords() + ErrorRecords();
  for (const std::wstring& text : {FillText(kLogClaimSettled, {in + L"/s.txt.xtp"}),
                                   FillText(kLogClaimReturned, {in + L"/u.txt.xtp", in + L"/u.txt"}),
                                   FillText(kLogUnfinishedDeleted, {temp})})
    EXPECT_NE(records.find(Ansi(text)), std::string::npos) << Ansi(text);
}

// A settled unit's claim deleted before a crash, but before its note ended,
// may since name another service's claim of a new file of the same name:
// recovery leaves a claim that another running service's note names, and
// deletes one that nobody's note names.
TEST_F(Durability, ASettledClaimNamedByAnotherServicesNoteIsLeftToIt) {
  for (const bool heldElsewhere : {true, false}) {
    SCOPED_TRACE(heldElsewhere);
    const std::wstring staged = out + L"/.~brv-00000000000000a1.1", claim = in + L"/s.txt.xtp";
    Write(in + L"/.~brv-00000000000000a1.note",
          NoteEntry('C', {claim}) + NoteEntry('O', {staged, out + L"/s.txt.b64"}) + NoteEntry('S', {}));
    Write(staged, "whole s");
    Write(claim, "a new s");
    const std::wstring other = in + L"/.~brv-00000000000000b2.note";
    Write(other, NoteEntry('C', {claim}));
    platform::FileHandle held;  // the other service, at work on the new s
    if (heldElsewhere) {
      ASSERT_EQ(platform::OpenLocked(other, false, held), 0u);
    }

    ASSERT_EQ(RecoverWork(sink, RecoveryFolders{{in}, {out}}), 0u);
    EXPECT_EQ(Read(out + L"/s.txt.b64"), "whole s");
    EXPECT_EQ(platform::PathExists(claim), heldElsewhere);
    if (heldElsewhere) {
      EXPECT_EQ(Read(claim), "a new s");
    }
    platform::CloseFile(held);
    for (const std::wstring& folder : {in, out})
      for (const std::wstring& name : Names(folder)) ASSERT_EQ(platform::DeleteFile(folder + L"/" + name), 0u);
  }
}

// The units of a batch share one note file: it goes with the last of them,
// or stays while one was kept, and it takes at most kUnitsPerSharedNote
// units. Recovery finishes each unit of a kept file as it would finish a note
// of its own, and passes over a unit that ended: a later claim of that unit's
// name (another unit's now) is not touched.
TEST_F(Durability, UnitsOfASharedNoteAreRecoveredEachAsAlone) {
  const auto notes = [&] {
    size_t count = 0;
    for (const std::wstring& name : Names(in)) count += IsWorkName(name) && LastExtension(name) == L"note";
    return count;
  };
  {
    SharedNote shared;
    std::vector<std::unique_ptr<WorkNote>> units;
    for (uint32_t i = 0; i <= kUnitsPerSharedNote; ++i) {
      units.push_back(std::make_unique<WorkNote>());
      ASSERT_EQ(units.back()->Begin(in, &shared), 0u);
    }
    EXPECT_EQ(notes(), 2u);  // the last one began a second file
    for (size_t i = 0; i + 1 < units.size(); ++i) units[i]->End();
    EXPECT_EQ(notes(), 1u);
    units.back()->End();
    EXPECT_EQ(notes(), 0u);
  }

  SharedNote shared;
  WorkNote settled, unsettled, ended;
  for (WorkNote* unit : {&settled, &unsettled, &ended}) ASSERT_EQ(unit->Begin(in, &shared), 0u);
  EXPECT_EQ(notes(), 1u);
  ASSERT_EQ(settled.AddClaim(in + L"/a.txt.xtp"), 0u);
  ASSERT_EQ(unsettled.AddClaim(in + L"/b.txt.xtp"), 0u);
  ASSERT_EQ(ended.AddClaim(in + L"/c.txt.xtp"), 0u);
  Write(in + L"/a.txt.xtp", "input a");
  Write(in + L"/b.txt.xtp", "input b");
  std::vector<StagedOutput> outputs{{settled.StageName(out + L"/a.txt.b64"), out + L"/a.txt.b64"}};
  const std::wstring partial = unsettled.StageName(out + L"/b.txt.b64");
  EXPECT_NE(partial, outputs[0].staged);  // staged names stay distinct within the file
  Write(outputs[0].staged, "whole a");
  Write(partial, "part b");
  ASSERT_EQ(settled.MarkSettled(outputs), 0u);
  ended.End();
  settled.End(true);
  unsettled.End(true);
  EXPECT_EQ(notes(), 1u);  // kept for the next start
  Write(in + L"/c.txt.xtp", "another unit's claim");

  ASSERT_EQ(RecoverWork(sink, RecoveryFolders{{in}, {out}}), 0u);
  EXPECT_EQ(Names(in), (std::vector<std::wstring>{L"b.txt", L"c.txt.xtp"}));
  EXPECT_EQ(Read(in + L"/b.txt"), "input b");
  EXPECT_EQ(Read(in + L"/c.txt.xtp"), "another unit's claim");
  EXPECT_EQ(Names(out), std::vector<std::wstring>{L"a.txt.b64"});
  EXPECT_EQ(Read(out + L"/a.txt.b64"), "whole a");
  EXPECT_EQ(OpsRecords().find("c.txt"), std::string::npos);
}

// Outputs listed in the note as they were staged (UNPK's), each read back
// where the note lists it: with the mark, recovery puts every one in place
// and deletes the claim; without it, it deletes them and gives the claim its
// name back.
TEST_F(Durability, RecoveryTakesTheOutputsListedAsTheyWereStaged) {
  for (const std::wstring unit : {L"settled", L"unsettled"}) {
    WorkNote note;
    ASSERT_EQ(note.Begin(in), 0u);
    ASSERT_EQ(note.AddClaim(in + L"/" + unit + L".zip.xtp"), 0u);
    Write(in + L"/" + unit + L".zip.xtp", "archive");
    for (int i = 0; i < 3; ++i) {
      const std::wstring final = out + L"/" + unit + std::to_wstring(i) + L".txt";
      const StagedOutput output{note.StageName(final), final};
      ASSERT_EQ(note.AddTempFile(output.staged), 0u);
      Write(output.staged, std::to_string(i));
      uint64_t at = 0;
      ASSERT_EQ(note.ListOutput(output, at), 0u);
      StagedOutput listed;
      ASSERT_EQ(note.ReadListed(at, listed), 0u);
      EXPECT_EQ(listed.staged, output.staged);
      EXPECT_EQ(listed.final, final);
    }
    if (unit == L"settled") { ASSERT_EQ(note.MarkSettled({}), 0u); }
    note.End(true);
  }
  ASSERT_EQ(RecoverWork(sink, RecoveryFolders{{in}, {out}}), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Read(out + L"/settled" + std::to_wstring(i) + L".txt"), std::to_string(i));
    EXPECT_FALSE(platform::PathExists(out + L"/unsettled" + std::to_wstring(i) + L".txt"));
  }
  EXPECT_FALSE(platform::PathExists(in + L"/settled.zip.xtp"));
  EXPECT_EQ(Read(in + L"/unsettled.zip"), "archive");
  EXPECT_EQ(Leftovers({in, out}), std::vector<std::wstring>{});
}

// The operations that sign, verify and hash, crashed at each file-system step
// of a call in turn in child processes that run them against the fake crypto
// library (whose signatures, envelopes and contents are copies of their
// input). After each crash the next start's recovery runs, and then every
// unit (an input, or a data file with its detached signature) stands either
// in Path In under its own names, whole, with none of its outputs, or is gone
// from Path In with all of its outputs whole under their final names; no
// claim, staged output or work note stays, nothing goes to Path Error.
struct KilledOperation {
  const char* name;
  bool pairs;  // each unit is D and D.p7d, listed by D
  std::function<void(roadtest::RoadTest&, CryptoContextList&)> arrange;
  std::function<void(size_t units)> script;  // the fake's answers for one call over `units` units
  std::function<uint32_t(roadtest::RoadTest&, CryptoContextList&, FileNames&)> run;
  // The outputs of a unit by name in Path Out: its data name and bytes, its signature's bytes.
  std::function<std::map<std::wstring, std::string>(roadtest::RoadTest&, const std::wstring& name,
                                                    const std::string& data, const std::string& signature)>
      outputs;
};

void ScriptEach(const char* function, uint32_t flags, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    ostl_fake::Reply reply;
    reply.infoFlags = flags;
    reply.infoCount = 1;
    ostl_fake::Script(function, reply);
  }
}

const std::string kEmptyReport = "Number of signs: 0\r\n";

// The call of the case's one rule with the case's contexts.
OperationCall CaseCall(roadtest::RoadTest& t, CryptoContextList& c, FileNames& names, OperationModes modes = {}) {
  OperationCall call = MakeOperationCall(names, c, 0, t.profile, t.sink, t.settings);
  call.modes = modes;
  return call;
}

std::vector<KilledOperation> KilledOperations() {
  using Outputs = std::map<std::wstring, std::string>;
  const auto none = [](size_t) {};
  const auto plain = [](roadtest::RoadTest&, CryptoContextList&) {};
  const uint32_t detached = kSignedInfoPkcs7 | kSignedInfoDetached;
  return {
      {"SIGN", false, plain, none,
       [](roadtest::RoadTest& t, CryptoContextList& c, FileNames& names) {
         return SignFiles(CaseCall(t, c, names));
       },
       [](roadtest::RoadTest&, const std::wstring& n, const std::string& d, const std::string&) {
         return Outputs{{n + L".p7s", d}};
       }},
      {"CDSG", false, plain, none,
       [](roadtest::RoadTest& t, CryptoContextList& c, FileNames& names) {
         return SignFiles(CaseCall(t, c, names, {.detached = true}));
       },
       [](roadtest::RoadTest&, const std::wstring& n, const std::string& d, const std::string&) {
         return Outputs{{n, d}, {n + L".p7d", d}};
       }},
      {"SGEN", false, [](roadtest::RoadTest& t, CryptoContextList&) { t.Rule().recipients = {L"CN=Ivan Petrov"}; },
       none,
       [](roadtest::RoadTest& t, CryptoContextList& c, FileNames& names) {
         CertRecord certs[1] = {};
         OperationCall call = CaseCall(t, c, names);
         call.certs = certs;
         call.certCount = 1;
         return SignEncryptFiles(call);
       },
       [](roadtest::RoadTest&, const std::wstring& n, const std::string& d, const std::string&) {
         return Outputs{{n + L".p7s.p7e", d}};
       }},
      {"CHCK", false, plain, none,
       [](roadtest::RoadTest& t, CryptoContextList& c, FileNames& names) {
         t.profile.verifyFile = 1;
         return VerifySignedFiles(CaseCall(t, c, names));
       },
       [](roadtest::RoadTest&, const std::wstring& n, const std::string& d, const std::string&) {
         return Outputs{{n, d}, {n + L".vrf", kEmptyReport}};
       }},
      {"CHKX", false, plain, none,
       [](roadtest::RoadTest& t, CryptoContextList& c, FileNames& names) {
         t.profile.verifyXFile = 1;
         return VerifySignedFiles(CaseCall(t, c, names, {.stripSignatures = true}));
       },
       [](roadtest::RoadTest&, const std::wstring& n, const std::string& d, const std::string&) {
         return Outputs{{n, d}, {n + L".vrf", kEmptyReport}};
       }},
      {"DCCX", false, plain, none,
       [](roadtest::RoadTest& t, CryptoContextList& c, FileNames& names) {
         t.profile.verifyXFile = 1;
         return DecryptVerifyFiles(CaseCall(t, c, names));
       },
       [](roadtest::RoadTest&, const std::wstring& n, const std::string& d, const std::string&) {
         return Outputs{{n, d}, {n + L".vrf", kEmptyReport}};
       }},
      {"HASH", false, plain, none,
       [](roadtest::RoadTest& t, CryptoContextList& c, FileNames& names) {
         return HashFiles(CaseCall(t, c, names));
       },
       [](roadtest::RoadTest& t, const std::wstring& n, const std::string& d, const std::string&) {
         const std::wstring report = t.Rule().pathOut + L"/" + n + L".hsh";
         return Outputs{{n, d}, {n + L".hsh", HashReportText(report, DataBlob{0, nullptr})}};
       }},
      {"DSIG", true, plain, [detached](size_t units) { ScriptEach("OSTL_SignedInfoFile", detached, units); },
       [](roadtest::RoadTest& t, CryptoContextList& c, FileNames& names) {
         return SignFiles(CaseCall(t, c, names, {.detached = true, .addToDetached = true}));
       },
       [](roadtest::RoadTest&, const std::wstring& n, const std::string& d, const std::string&) {
         return Outputs{{n, d}, {n + L".p7d", d}};
       }},
      {"DCHK", true, [](roadtest::RoadTest& t, CryptoContextList&) { t.profile.verifyDetFile = 1; },
       [detached](size_t units) { ScriptEach("OSTL_SignedInfoFile", detached, units); },
       [](roadtest::RoadTest& t, CryptoContextList& c, FileNames& names) {
         return VerifyDetachedSignatures(CaseCall(t, c, names));
       },
       [](roadtest::RoadTest&, const std::wstring& n, const std::string& d, const std::string& sig) {
         return Outputs{{n, d}, {n + L".p7d", sig}, {n + L".vrf", kEmptyReport}};
       }},
      {"RESG, detached to detached (streams)", true,
       [](roadtest::RoadTest& t, CryptoContextList& c) {
         c.resize(2);
         c[1].name = L"cs-new";
         c[1].context = ostl_fake::OpenContext();
         t.profile.zcsProfile = {L"cs-main", L"cs-new"};
         t.profile.verifyResignFile = 1;
         t.Rule().resignProfile = L"cs-new";
         t.Rule().resignCsIndex = 1;
         t.Rule().inFormatDet = 1;
         t.Rule().outFormatDet = 1;
       },
       [detached](size_t units) { ScriptEach("OSTL_SignedInfoMem", detached, units); },
       [](roadtest::RoadTest& t, CryptoContextList& c, FileNames& names) {
         return ResignFiles(CaseCall(t, c, names));
       },
       [](roadtest::RoadTest&, const std::wstring& n, const std::string& d, const std::string&) {
         return Outputs{{n, d}, {n + L".p7d", d}, {n + L".vrf", kEmptyReport}};
       }},
  };
}

// A fresh case for `op`: folders and logs, the fake library with the open
// context "cs-main", the operation's settings.
CryptoContextList FreshCase(roadtest::RoadTest& t, const KilledOperation& op) {
  t.NewCase();
  ostl_fake::Reset();
  CryptoContextList contexts(1);
  contexts[0].name = L"cs-main";
  contexts[0].context = ostl_fake::OpenContext();
  op.arrange(t, contexts);
  return contexts;
}

TEST_F(Durability, KilledAtEachStepSigningVerifyingAndHashingOperationsLeaveTheInputOrItsWholeOutputs) {
  std::mt19937 random(20261215);
  // Each call of the walk works two units of one size, so that its steps
  // are the same from one crash to the next.
  constexpr size_t kUnitsPerCall = 2, kUnitSize = 3001;
  std::string block(65521, '\0');  // a prime length: each unit's bytes are its own
  for (char& c : block) c = static_cast<char>(random());
  for (const KilledOperation& op : KilledOperations()) {
    SCOPED_TRACE(op.name);
    CryptoContextList contexts = FreshCase(*this, op);
    struct Unit {
      std::string data, signature;
    };
    std::map<std::wstring, Unit> all;
    // New units until kUnitsPerCall wait in Path In.
    const auto topUp = [&] {
      size_t waiting = 0;
      for (const auto& [name, unit] : all) waiting += platform::FileExists(In(name));
      for (; waiting < kUnitsPerCall; ++waiting) {
        const size_t i = all.size();
        Unit unit;
        unit.data.resize(kUnitSize);
        for (size_t at = 0; at < unit.data.size(); ++at) unit.data[at] = block[(at + 7919 * i) % block.size()];
        const std::wstring name = L"f" + std::to_wstring(i) + L".dat";
        Write(In(name), unit.data);
        if (op.pairs) {
          unit.signature = "signature of " + Ansi(name);
          Write(In(name + L".p7d"), unit.signature);
        }
        all[name] = unit;
      }
    };
    // A service of this one rule: passes until Path In holds nothing to do.
    const auto serve = [&] {
      for (int pass = 0; pass < 50; ++pass) {
        FileNames names;
        FindFilesByMasks(in, names, {L"*"});
        if (op.pairs) std::erase_if(names, [](const std::wstring& n) { return n.ends_with(L".p7d"); });
        if (names.empty()) return 0;
        op.script(names.size());
        if (op.run(*this, contexts, names) != 0) return 1;
      }
      return 2;
    };
    const auto check = [&](const std::string& when) {
      SCOPED_TRACE(when);
      ASSERT_EQ(RecoverWork(sink, RecoveryFolders{{in}, {out}}), 0u);
      EXPECT_EQ(Leftovers({in, out}), std::vector<std::wstring>{});
      EXPECT_EQ(Names(err), std::vector<std::wstring>{});
      std::set<std::wstring> expectedOut;
      for (const auto& [name, unit] : all) {
        const std::map<std::wstring, std::string> outputs = op.outputs(*this, name, unit.data, unit.signature);
        const bool waiting = platform::FileExists(In(name));
        if (waiting) {
          EXPECT_EQ(Read(In(name)), unit.data) << Ansi(name);
          if (op.pairs) {
            EXPECT_EQ(Read(In(name + L".p7d")), unit.signature) << Ansi(name);
          }
        } else {
          EXPECT_FALSE(op.pairs && platform::PathExists(In(name + L".p7d"))) << "a pair split: " << Ansi(name);
        }
        for (const auto& [output, bytes] : outputs) {
          if (waiting) {
            EXPECT_FALSE(platform::PathExists(Out(output))) << "an output of an input not consumed: " << Ansi(output);
          } else {
            EXPECT_TRUE(Read(Out(output)) == bytes) << "not whole: " << Ansi(output);
            expectedOut.insert(output);
          }
        }
      }
      const std::vector<std::wstring> present = Names(out);
      EXPECT_EQ(std::set<std::wstring>(present.begin(), present.end()), expectedOut);
    };
    // A child crashes at the first step of its call, the next at the second,
    // and so on, until a call ends whole: every step of the call is cut once.
    std::optional<uint32_t> steps;  // of one call, once a call ends whole
    for (uint32_t step = 1; !steps; ++step) {
      ASSERT_LE(step, 1000u) << "a call that never ends";
      topUp();
      const pid_t pid = ::fork();
      if (pid == 0) {
        platform::InjectFileCrash(kCrashSteps, step);
        ::_exit(serve());
      }
      const ChildEnd end = EndOf(pid);
      ASSERT_NE(end, ChildEnd::Failed) << "step " << step;
      if (end == ChildEnd::Whole) steps = step - 1;
      check(end == ChildEnd::Whole ? "after a whole call" : "after a crash at step " + std::to_string(step));
      if (HasFailure()) break;  // the rounds after it would repeat the fault
    }
    if (HasFailure()) break;
    // A call over two units claims, notes and delivers each.
    EXPECT_GE(*steps, 3 * kUnitsPerCall);
    topUp();
    const pid_t last = ::fork();
    if (last == 0) ::_exit(serve());
    EXPECT_EQ(Wait(last), 0);
    check("after the last start");
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  }
  ostl_fake::Reset();
}

// CHCK, HASH and DCHK deliver their inputs themselves as outputs: renamed
// into place on one file system; onto another (a tmpfs Path Out) copied under
// a staged name, settled with the unit, and the claims deleted after the
// success. A copy that fails leaves nothing in Path Out and moves the input
// into Path Error with the move's record.
TEST_F(Durability, InputsDeliveredOntoAnotherFileSystemAreCopiesSettledWithTheUnit) {
  char shm[] = "/dev/shm/halvarn-durable-XXXXXX";
  if (::mkdtemp(shm) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::wstring other = platform::WideFromPath(shm);
  platform::FileInfo here, there;
  ASSERT_EQ(platform::GetFileInfo(platform::FolderOf(in), here), 0u);
  ASSERT_EQ(platform::GetFileInfo(other, there), 0u);
  if (here.device == there.device) {
    platform::RemoveFolderTree(other);
    GTEST_SKIP() << "/dev/shm is on the same file system";
  }
  for (const KilledOperation& op : KilledOperations()) {
    const std::string name = op.name;
    if (name != "CHCK" && name != "HASH" && name != "DCHK") continue;
    for (const bool copyFails : {false, true}) {
      SCOPED_TRACE(name + (copyFails ? ", the copy fails" : ""));
      CryptoContextList contexts = FreshCase(*this, op);
      const std::wstring target = other + L"/" + platform::AnsiToWide(name) + (copyFails ? L"-failing" : L"");
      ASSERT_EQ(platform::CreateFolder(target), 0u);
      Rule().pathOut = target;
      const std::string data(300000, 'd'), signature = "the signature";
      Write(In(L"a.dat"), data);
      if (op.pairs) Write(In(L"a.dat.p7d"), signature);
      FileNames names{L"a.dat"};
      op.script(1);
      if (copyFails) platform::InjectFileFault(platform::FileOp::Copy, 1, platform::ERROR_DISK_FULL);
      ASSERT_EQ(op.run(*this, contexts, names), 0u);
      platform::ClearFileFaults();
      EXPECT_EQ(Leftovers({in, target}), std::vector<std::wstring>{});
      EXPECT_EQ(Names(in), std::vector<std::wstring>{});
      if (copyFails) {
        EXPECT_EQ(Names(target), std::vector<std::wstring>{});
        EXPECT_EQ(Read(err + L"/a.dat"), data);
        EXPECT_NE(ErrorRecords().find("Moving file"), std::string::npos) << ErrorRecords();
        continue;
      }
      std::vector<std::wstring> expected;
      for (const auto& [output, bytes] : op.outputs(*this, L"a.dat", data, signature)) {
        EXPECT_TRUE(Read(target + L"/" + output) == bytes) << Ansi(output);
        expected.push_back(output);
      }
      EXPECT_EQ(Names(target), expected);
      EXPECT_EQ(ErrorRecords(), "");
      EXPECT_NE(OpsRecords().find("Success"), std::string::npos);
    }
  }
  ostl_fake::Reset();
  platform::RemoveFolderTree(other);
}

}  // namespace
