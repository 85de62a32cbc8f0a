// Claims and outputs across crashes and across services, with real
// processes: a chain of rules (B64E, ARCH, UNAR, B64D) run by child
// processes that are killed with SIGKILL at random moments and started
// again, each start beginning with the recovery; and several processes that
// divide one input folder between them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "fixtures/poll.h"
#include "ops/road_fixture.h"
#include "service/engine/file_util.h"
#include "service/engine/operations.h"
#include "service/engine/work_note.h"
#include "service/ops/archive_ops.h"
#include "service/ops/base64_ops.h"

namespace {

using roadtest::Ansi;

// Sizes; scripts/soak.sh sets larger ones and reads the "soak:" figures.
int Setting(const char* name, int fallback) {
  const char* value = ::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
}
bool Soaking() { return ::getenv("HALVARN_SOAK_FILES") != nullptr; }

class Durability : public roadtest::RoadTest {
 protected:
  // The chain: in -> b64 -> zip -> plain -> out.
  struct Chain {
    std::wstring in, b64, zip, plain, out, err;
  };

  Chain MakeChain() {
    const std::wstring top = platform::FolderOf(in);
    Chain chain{in, top + L"/b64", top + L"/zip", top + L"/plain", out, err};
    for (const std::wstring* folder : {&chain.b64, &chain.zip, &chain.plain})
      EXPECT_EQ(platform::CreateFolderTree(*folder), 0u);
    profile.rules.clear();
    const auto rule = [&](const std::wstring& from, const std::wstring& to) {
      RuleConfig r;
      r.pathIn = from;
      r.pathOut = to;
      r.pathError = chain.err;
      r.isOn = 1;
      r.masks = {L"*"};
      r.zipFile = 1;
      profile.rules.push_back(r);
    };
    rule(chain.in, chain.b64);
    rule(chain.b64, chain.zip);
    rule(chain.zip, chain.plain);
    rule(chain.plain, chain.out);
    return chain;
  }

  // What a service does: recovery, then passes over the rules until every
  // input folder is empty (or `passes` passes were made).
  // `peers`: services that share the folder leave it together, as services
  // that run on (one leaving while the other still ends its listing is a
  // service stopping, not the case here).
  uint32_t Serve(int passes, int peers = 1) {
    RecoveryFolders folders;
    for (const RuleConfig& rule : profile.rules) {
      folders.inputs.push_back(rule.pathIn);
      folders.outputs.push_back(rule.pathOut);
    }
    if (uint32_t rc = RecoverWork(sink, folders)) return rc;
    FolderPresence presence;
    presence.Join(folders.inputs);
    std::vector<std::wstring> noExtensions;
    for (int pass = 0; pass < passes; ++pass) {
      bool any = false;
      for (uint32_t position = 0; position < profile.rules.size(); ++position) {
        FileNames names;
        FindFilesByMasks(profile.rules[position].pathIn, names, {L"*"});
        any = any || !names.empty();
        if (names.empty()) continue;
        uint32_t rc = 0;
        if (profile.rules.size() == 1) {
          rc = Base64EncodeFiles(names, position, profile, sink, L"b64");
        } else {
          switch (position) {
            case 0: rc = Base64EncodeFiles(names, position, profile, sink, L"b64"); break;
            case 1: rc = ArchiveFiles(names, position, profile, sink, L"zip"); break;
            case 2: rc = UnarchiveFiles(names, position, profile, sink, L"zip"); break;
            default: rc = Base64DecodeFiles(names, position, profile, sink, L"b64", noExtensions); break;
          }
        }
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

TEST_F(Durability, KilledAtRandomMomentsTheChainLosesNothingAndLeavesNoPartialOutput) {
  const Chain chain = MakeChain();
  const std::map<std::wstring, std::string> inputs = MakeInputs(Setting("HALVARN_SOAK_FILES", 200), 997);
  std::mt19937 random(20261214);
  int kills = 0;
  // Each round: a service starts, and is killed once the outputs moved on
  // by a random step, at a random instant inside the work that follows.
  const int rounds = Setting("HALVARN_SOAK_ROUNDS", 8);
  for (int round = 0; round < rounds; ++round) {
    const size_t before = Names(chain.out).size() + Names(chain.plain).size() + Names(chain.zip).size();
    const pid_t pid = StartServing(1000);
    const size_t step = 1 + random() % 25;
    fixtures::PollUntil([&] {
      return Names(chain.out).size() + Names(chain.plain).size() + Names(chain.zip).size() >= before + step;
    });
    // A random instant inside the next files' steps (or wherever a slow
    // machine has got to).
    for (uint32_t spin = random() % 200000; spin > 0; --spin) ::sched_yield();
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++kills;
  }
  EXPECT_GT(kills, rounds / 2);
  // The last start finishes everything.
  const pid_t last = StartServing(1000);
  EXPECT_EQ(Wait(last), 0);

  EXPECT_EQ(Leftovers({chain.in, chain.b64, chain.zip, chain.plain, chain.out}), std::vector<std::wstring>{});
  EXPECT_EQ(Names(chain.err), std::vector<std::wstring>{});
  for (const std::wstring* folder : {&chain.in, &chain.b64, &chain.zip, &chain.plain})
    EXPECT_EQ(Names(*folder), std::vector<std::wstring>{}) << Ansi(*folder);
  // Every input came out once, byte for byte.
  EXPECT_EQ(Names(chain.out).size(), inputs.size());
  size_t exact = 0;
  for (const auto& [name, content] : inputs) {
    const bool same = Read(chain.out + L"/" + name) == content;
    exact += same;
    EXPECT_TRUE(same) << Ansi(name);
  }
  if (Soaking())
    std::printf("soak: crash: %zu inputs, %d kills, %zu outputs byte-exact, %zu lost, %zu in error folders, %zu claims "
                "or work files left\n",
                inputs.size(), kills, exact, inputs.size() - Names(chain.out).size(), Names(chain.err).size(),
                Leftovers({chain.in, chain.b64, chain.zip, chain.plain, chain.out}).size());
}

TEST_F(Durability, TwoServicesOnOneInputFolderHandleEveryFileOnce) {
  // One B64E rule; the services list the same folder and race for the files.
  const std::map<std::wstring, std::string> inputs = MakeInputs(Soaking() ? Setting("HALVARN_SOAK_FILES", 0) * 4 : 2000, 13);
  const int services = Setting("HALVARN_SOAK_SERVICES", 2);
  std::vector<pid_t> pids;
  for (int i = 0; i < services; ++i) pids.push_back(StartServing(1000, i == 0 ? L"sales" : L"north" + std::to_wstring(i), services));
  for (pid_t pid : pids) EXPECT_EQ(Wait(pid), 0);

  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(err), std::vector<std::wstring>{});
  EXPECT_EQ(Leftovers({in, out}), std::vector<std::wstring>{});
  const std::vector<std::wstring> outputs = Names(out);
  EXPECT_EQ(outputs.size(), inputs.size());  // no conflict names: each file once
  for (const auto& [name, content] : inputs) EXPECT_TRUE(platform::FileExists(out + L"/" + name + L".b64")) << Ansi(name);
  // No service saw a failure of another's files.
  EXPECT_EQ(ErrorRecords(), "");
  for (int i = 1; i < services; ++i)
    EXPECT_EQ(Read(logs + L"/2026.12.13 north" + std::to_wstring(i) + L" - errors.txt"), "");
  if (Soaking())
    std::printf("soak: services: %d services, %zu inputs, %zu outputs, %zu in error folders, %zu stranded\n", services,
                inputs.size(), outputs.size(), Names(err).size(), Names(in).size());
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

}  // namespace
