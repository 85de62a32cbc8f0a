// Accounts, access lists and security descriptors.
#include "platform/security.h"

#include <grp.h>
#include <pwd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32_error.h"

namespace platform {
namespace {

// Tests account lookup, access-list merging, access checks and descriptor serialisation by calling
// the platform security functions directly and comparing results as flat Entry values. EntriesOf
// decodes any list into Entry records, so expectations can be written as vectors. Apply chains
// SetEntriesInAcl calls so that each merge starts from the previous result. Lists made by
// SetEntriesInAcl belong to the caller and are released with LocalFree. The descriptor tests
// compare serialised bytes with the output of SelfRelativeWithEntry.
struct Entry {
  uint8_t type;
  uint8_t kind;
  uint32_t id;
  uint32_t mask;
  bool operator==(const Entry&) const = default;
};

// Reads the entry count from the header, then reads that many ACE records packed directly after
// the header at a fixed sizeof(ACE) stride, ignoring each entry's own size field. memcpy lets the
// list sit in an unaligned buffer, such as the string built in the access-check test.
std::vector<Entry> EntriesOf(const ACL* acl) {
  std::vector<Entry> out;
  ACL header;
  std::memcpy(&header, acl, sizeof header);
  for (size_t i = 0; i < header.aceCount; ++i) {
    ACE e;
    std::memcpy(&e, reinterpret_cast<const char*>(acl) + sizeof(ACL) + i * sizeof(ACE), sizeof e);
    out.push_back(Entry{e.type, e.trusteeKind, e.id, e.mask});
  }
  return out;
}

constexpr uint8_t kAllow = ACCESS_ALLOWED_ACE_TYPE;
constexpr uint8_t kDeny = ACCESS_DENIED_ACE_TYPE;
constexpr uint8_t kUser = TRUSTEE_KIND_USER;
constexpr uint8_t kGroup = TRUSTEE_KIND_GROUP;

// Applies changes one after another, starting from an empty list.
std::vector<Entry> Apply(const std::vector<std::pair<ACCESS_MODE, std::pair<const wchar_t*, uint32_t>>>& changes) {
  // Starts from no list. Each step passes the previous list as the base, keeps the merged copy and
  // frees the previous one, so only one list is alive between steps; the last is freed after
  // decoding. A null final list decodes as empty.
  ACL* acl = nullptr;
  for (const auto& [mode, who] : changes) {
    EXPLICIT_ACCESS access;
    BuildExplicitAccessWithName(&access, who.first, who.second, mode, NO_INHERITANCE);
    ACL* next = nullptr;
    EXPECT_EQ(SetEntriesInAcl(1, &access, acl, next), ERROR_SUCCESS);
    LocalFree(acl);
    acl = next;
  }
  std::vector<Entry> entries = acl != nullptr ? EntriesOf(acl) : std::vector<Entry>{};
  LocalFree(acl);
  return entries;
}

TEST(Accounts, NamesResolveToUsersBeforeGroups) {
  // The outputs start at non-zero values so the checks show the lookup really writes both; for
  // root, id goes from 99 to 0.
  uint8_t kind = 0;
  uint32_t id = 99;
  ASSERT_EQ(LookupAccountName(L"root", kind, id), ERROR_SUCCESS);
  EXPECT_EQ(kind, kUser);  // "root" is a group too: the user wins
  EXPECT_EQ(id, 0u);
  // This is checked only when a group of that name exists and no user has the same name, so the
  // result cannot depend on the user-before-group rule.
  if (const group* g = ::getgrnam("nogroup"); g != nullptr && ::getpwnam("nogroup") == nullptr) {
    ASSERT_EQ(LookupAccountName(L"nogroup", kind, id), ERROR_SUCCESS);
    EXPECT_EQ(kind, kGroup);
    EXPECT_EQ(id, g->gr_gid);
  }
  // The empty name and a name containing a space are refused like any unknown name, and the same
  // code is also left as the last error.
  for (const wchar_t* unknown : {L"halvarn-no-such-account", L"", L"ro ot"}) {
    EXPECT_EQ(LookupAccountName(unknown, kind, id), ERROR_NONE_MAPPED);
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
  }
}

// The third case, traced: GRANT 0x10 gives allow 0x10; DENY 0x60 puts deny 0x60 ahead of it; GRANT
// 0x20 clears 0x20 from the denial, leaving 0x40, and ors it into the allow, giving 0x30. The
// expected ids take daemon as uid 1 and root as uid 0.
TEST(AccessLists, MergeModes) {
  const uint32_t mask = 0x30030;
  // SET replaces whatever the trustee had, allow or deny, and goes after the denials.
  EXPECT_EQ(Apply({{DENY_ACCESS, {L"daemon", 0x20}},
                   {GRANT_ACCESS, {L"root", 0x1}},
                   {SET_ACCESS, {L"daemon", mask}}}),
            (std::vector<Entry>{{kAllow, kUser, 1, mask}, {kAllow, kUser, 0, 0x1}}));
  // SET after a denial of someone else keeps that denial first.
  EXPECT_EQ(Apply({{DENY_ACCESS, {L"root", 0x20}}, {SET_ACCESS, {L"daemon", mask}}}),
            (std::vector<Entry>{{kDeny, kUser, 0, 0x20}, {kAllow, kUser, 1, mask}}));
  // GRANT adds to an allowing entry and lifts the same bits from a denial.
  EXPECT_EQ(Apply({{GRANT_ACCESS, {L"daemon", 0x10}}, {DENY_ACCESS, {L"daemon", 0x60}}, {GRANT_ACCESS, {L"daemon", 0x20}}}),
            (std::vector<Entry>{{kDeny, kUser, 1, 0x40}, {kAllow, kUser, 1, 0x30}}));
  // REVOKE removes every entry of the trustee.
  EXPECT_EQ(Apply({{GRANT_ACCESS, {L"daemon", 0x10}}, {DENY_ACCESS, {L"daemon", 0x20}}, {REVOKE_ACCESS, {L"daemon", 0}}}),
            std::vector<Entry>{});
}

TEST(AccessLists, UnknownTrusteeFailsAndLeavesNoList) {
  ACL* old = nullptr;
  EXPLICIT_ACCESS grant;
  BuildExplicitAccessWithName(&grant, L"root", 0x10, SET_ACCESS, NO_INHERITANCE);
  ASSERT_EQ(SetEntriesInAcl(1, &grant, nullptr, old), ERROR_SUCCESS);
  EXPLICIT_ACCESS unknown;
  BuildExplicitAccessWithName(&unknown, L"halvarn-no-such-account", 0x30030, SET_ACCESS, NO_INHERITANCE);
  // Non-null on entry, so the expectation below proves that the failing call itself writes null
  // rather than leaving the output alone.
  ACL* merged = reinterpret_cast<ACL*>(0x1);
  EXPECT_EQ(SetEntriesInAcl(1, &unknown, old, merged), ERROR_NONE_MAPPED);
  EXPECT_EQ(merged, nullptr);
  // The base list passed in is unchanged after the failed merge and still belongs to the caller,
  // who frees it.
  EXPECT_EQ(EntriesOf(old), (std::vector<Entry>{{kAllow, kUser, 0, 0x10}}));
  LocalFree(old);
}

TEST(AccessCheck, EntriesDecideInOrder) {
  CallerIdentity user;
  user.uid = 1000;
  user.gid = 1000;
  user.groups = {1000, 27};
  // Builds a list from scratch out of the given changes, and the caller frees it. With no changes
  // it must yield a list with zero entries, not null, since a null list grants everything.
  auto descriptorWith = [](std::vector<EXPLICIT_ACCESS> changes) {
    ACL* acl = nullptr;
    EXPECT_EQ(SetEntriesInAcl(static_cast<uint32_t>(changes.size()), changes.data(), nullptr, acl), ERROR_SUCCESS);
    return acl;
  };
  // Built by hand so that the ids are the caller's own whatever the user database holds.
  ACL header{ACL_REVISION, 0, static_cast<uint16_t>(sizeof(ACL) + 3 * sizeof(ACE)), 3, 0};
  // The header's size field covers the header plus the three entries appended below, which
  // together form one contiguous list in the string's buffer.
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  const ACE entries[] = {
      {kDeny, 0, sizeof(ACE), 0x20, kGroup, {}, 27},    // group 27 may not stop
      {kAllow, 0, sizeof(ACE), 0x30, kUser, {}, 1000},  // the user may start and stop
      {kAllow, 0, sizeof(ACE), 0x04, kUser, {}, 2000},  // someone else
  };
  for (const ACE& e : entries) bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
  const ACL* acl = reinterpret_cast<const ACL*>(bytes.data());
  // Entries are applied in order to the bits still undecided. The group 27 denial matches one of
  // the caller's groups and removes 0x20 from 0x30, then the uid 1000 entry grants the remaining
  // 0x10.
  EXPECT_EQ(AccessGranted(acl, true, user, 0x30), 0x10u);  // the earlier denial wins
  // Only the uid 2000 entry allows 0x04, so this caller gets nothing.
  EXPECT_EQ(AccessGranted(acl, true, user, 0x04), 0u);
  CallerIdentity outsider{2000, 2000, {}};
  // The outsider has no groups, so the denial does not apply and only the uid 2000 entry matches,
  // granting 0x04 of the 0x34 asked.
  EXPECT_EQ(AccessGranted(acl, true, outsider, 0x34), 0x04u);
  EXPECT_EQ(AccessGranted(nullptr, false, outsider, 0xF01FF), 0xF01FFu);  // no list: nothing restricted
  EXPECT_EQ(AccessGranted(nullptr, true, outsider, 0x10), 0x10u);        // a null list likewise
  ACL* empty = descriptorWith({});
  EXPECT_EQ(AccessGranted(empty, true, outsider, 0x10), 0u);  // an empty list: nothing granted
  LocalFree(empty);
}

TEST(SecurityDescriptors, AbsoluteAndSelfRelativeFormsCarryTheSameList) {
  EXPLICIT_ACCESS grant;
  BuildExplicitAccessWithName(&grant, L"root", 0x30030, SET_ACCESS, NO_INHERITANCE);
  ACL* acl = nullptr;
  ASSERT_EQ(SetEntriesInAcl(1, &grant, nullptr, acl), ERROR_SUCCESS);
  SECURITY_DESCRIPTOR absolute;
  // Revision 2 is refused, so the descriptor is initialised again with the proper revision before
  // use.
  EXPECT_EQ(InitializeSecurityDescriptor(&absolute, 2), ERROR_UNKNOWN_REVISION);
  ASSERT_EQ(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION), ERROR_SUCCESS);
  ASSERT_EQ(SetSecurityDescriptorDacl(&absolute, true, acl, false), ERROR_SUCCESS);

  std::string bytes;
  ASSERT_EQ(MakeSelfRelative(&absolute, bytes), ERROR_SUCCESS);
  EXPECT_TRUE(IsValidSelfRelative(bytes));
  // The flags start at the opposite of the expected values so the read-back proves that both are
  // written.
  bool present = false, defaulted = true;
  ACL* inside = nullptr;
  ASSERT_EQ(GetSecurityDescriptorDacl(bytes.data(), present, inside, defaulted), ERROR_SUCCESS);
  EXPECT_TRUE(present);
  EXPECT_FALSE(defaulted);
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(EntriesOf(inside), EntriesOf(acl));
  std::string again;
  // Serialising the self-relative bytes again yields identical bytes, and building the same
  // single-entry descriptor directly for user 0 matches too.
  ASSERT_EQ(MakeSelfRelative(bytes.data(), again), ERROR_SUCCESS);
  EXPECT_EQ(again, bytes);
  EXPECT_EQ(SelfRelativeWithEntry(kUser, 0, 0x30030), bytes);

  // A descriptor without a list.
  SECURITY_DESCRIPTOR none;
  InitializeSecurityDescriptor(&none, SECURITY_DESCRIPTOR_REVISION);
  ASSERT_EQ(MakeSelfRelative(&none, again), ERROR_SUCCESS);
  // With no list set, present reads false and the list pointer comes back null.
  ASSERT_EQ(GetSecurityDescriptorDacl(again.data(), present, inside, defaulted), ERROR_SUCCESS);
  EXPECT_FALSE(present);
  EXPECT_EQ(inside, nullptr);
  LocalFree(acl);
}

TEST(SecurityDescriptors, MalformedBytesAreRecognised) {
  // The offsets follow the layout the case names give: the descriptor header from byte 0, the list
  // header from byte 8 and the single entry from byte 16.
  const std::string good = SelfRelativeWithEntry(kUser, 0, 0x30030);
  ASSERT_TRUE(IsValidSelfRelative(good));
  struct Case {
    const char* what;
    size_t offset;  // byte changed (or the length cut to, for "cut")
    char value;
  } cases[] = {
      {"revision", 0, 2},           {"not self-relative", 3, 0},     {"list offset inside header", 4, 4},
      {"list offset past end", 4, 100}, {"list revision", 8, 1},     {"list size too large", 10, 100},
      {"entry count too large", 12, 5}, {"entry type", 16, 7},       {"entry size", 18, 12},
      {"trustee kind", 24, 9},
  };
  // Each case alters one byte of a fresh copy, so exactly one field is wrong per check, and the
  // case name is printed on failure.
  for (const Case& c : cases) {
    std::string bad = good;
    bad[c.offset] = c.value;
    EXPECT_FALSE(IsValidSelfRelative(bad)) << c.what;
  }
  // Input one byte short is rejected, and so is empty input.
  EXPECT_FALSE(IsValidSelfRelative(good.substr(0, good.size() - 1)));
  EXPECT_FALSE(IsValidSelfRelative(""));
}

}  // namespace
}  // namespace platform
