// Accounts and security descriptors on the system's user database; see security.h.
#include "platform/security.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"
#include "platform/win32_error.h"

namespace platform {
namespace {

// AclBytes stores a list's size in a 16-bit field, so no list may exceed this many bytes;
// validation and SetEntriesInAcl both use it as the upper bound.
constexpr size_t kMaxAclBytes = 0xFFFF;

// Records the code as the last error and returns it, so a function can end with `return
// Done(...)`; SetEntriesInAcl returns its own codes directly without setting the last error.
uint32_t Done(uint32_t code) {
  SetLastError(code);
  return code;
}

// Reads an entry of a list without assuming its alignment.
ACE EntryAt(const ACL* acl, size_t index) {
  ACE entry;
  // Entries follow the header back to back, each sizeof(ACE) bytes: entry 2 starts at sizeof(ACL)
  // + 2 * sizeof(ACE).
  std::memcpy(&entry, reinterpret_cast<const char*>(acl) + sizeof(ACL) + index * sizeof(ACE), sizeof entry);
  return entry;
}

ACL HeaderOf(const ACL* acl) {
  ACL header;
  // Copied out for the same reason as EntryAt: the list may sit at any offset inside a byte
  // buffer.
  std::memcpy(&header, acl, sizeof header);
  return header;
}

// A list whose header and entries are consistent; `room` bounds its size when known.
bool IsValidAcl(const ACL* acl, size_t room) {
  const ACL header = HeaderOf(acl);
  if (header.revision != ACL_REVISION) return false;
  const size_t needed = sizeof(ACL) + static_cast<size_t>(header.aceCount) * sizeof(ACE);
  // Both size checks come before the loop: aclSize covers every counted entry and stays within
  // `room`, so EntryAt below never reads past the known bytes.
  if (header.aclSize < needed || header.aclSize > room) return false;
  // Only fixed-size entries are accepted, each allowing or denying and naming a user or a group.
  for (size_t i = 0; i < header.aceCount; ++i) {
    const ACE entry = EntryAt(acl, i);
    if (entry.size != sizeof(ACE)) return false;
    if (entry.type != ACCESS_ALLOWED_ACE_TYPE && entry.type != ACCESS_DENIED_ACE_TYPE) return false;
    if (entry.trusteeKind != TRUSTEE_KIND_USER && entry.trusteeKind != TRUSTEE_KIND_GROUP) return false;
  }
  return true;
}

std::vector<ACE> EntriesOf(const ACL* acl) {
  std::vector<ACE> entries;
  // A null list reads as no entries; the count is taken from the header unchecked, so callers
  // validate first where the list comes from outside.
  if (acl == nullptr) return entries;
  const ACL header = HeaderOf(acl);
  for (size_t i = 0; i < header.aceCount; ++i) entries.push_back(EntryAt(acl, i));
  return entries;
}

std::string AclBytes(const std::vector<ACE>& entries) {
  ACL header{};
  header.revision = ACL_REVISION;
  header.aceCount = static_cast<uint16_t>(entries.size());
  // The 16-bit cast is why SetEntriesInAcl checks the total against kMaxAclBytes before calling
  // this.
  header.aclSize = static_cast<uint16_t>(sizeof(ACL) + entries.size() * sizeof(ACE));
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  for (const ACE& entry : entries) bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  return bytes;
}

ACE MakeEntry(uint8_t type, uint8_t kind, uint32_t id, uint32_t mask, uint32_t inheritance) {
  ACE entry{};
  entry.type = type;
  // Only the low 8 bits of the inheritance value fit in the entry's flags.
  entry.flags = static_cast<uint8_t>(inheritance);
  entry.size = sizeof(ACE);
  entry.mask = mask;
  entry.trusteeKind = kind;
  entry.id = id;
  return entry;
}

bool SameTrustee(const ACE& entry, uint8_t kind, uint32_t id) { return entry.trusteeKind == kind && entry.id == id; }

// Where a new allowing entry goes: after the denying entries.
size_t AllowPosition(const std::vector<ACE>& entries) {
  size_t i = 0;
  while (i < entries.size() && entries[i].type == ACCESS_DENIED_ACE_TYPE) ++i;
  return i;
}

bool Matches(const ACE& entry, const CallerIdentity& caller) {
  // A user entry matches on the uid alone; a group entry matches the primary gid or any
  // supplementary group.
  if (entry.trusteeKind == TRUSTEE_KIND_USER) return entry.id == caller.uid;
  if (entry.id == caller.gid) return true;
  for (uint32_t group : caller.groups)
    if (group == entry.id) return true;
  return false;
}

}  // namespace

uint32_t InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, uint32_t revision) {
  if (descriptor == nullptr) return Done(ERROR_INVALID_PARAMETER);
  if (revision != SECURITY_DESCRIPTOR_REVISION) return Done(ERROR_UNKNOWN_REVISION);
  *descriptor = SECURITY_DESCRIPTOR{};
  descriptor->revision = static_cast<uint8_t>(revision);
  return Done(ERROR_SUCCESS);
}

uint32_t SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor, bool present, ACL* dacl, bool defaulted) {
  if (descriptor == nullptr) return Done(ERROR_INVALID_PARAMETER);
  if (descriptor->revision != SECURITY_DESCRIPTOR_REVISION) return Done(ERROR_UNKNOWN_REVISION);
  // A self-relative descriptor holds an offset, not a pointer, so it cannot take a list this way.
  if (descriptor->control & SE_SELF_RELATIVE) return Done(ERROR_INVALID_SECURITY_DESCR);
  // Only a present, non-null list is checked; present with a null list is allowed, and
  // AccessGranted then restricts nothing.
  if (present && dacl != nullptr && !IsValidAcl(dacl, kMaxAclBytes)) return Done(ERROR_INVALID_ACL);
  // Both flags are cleared first so a defaulted flag from an earlier call does not linger.
  descriptor->control = static_cast<uint16_t>(descriptor->control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  if (present) {
    descriptor->control |= SE_DACL_PRESENT;
    if (defaulted) descriptor->control |= SE_DACL_DEFAULTED;
    // The pointer is stored, not the bytes: the caller must keep the list alive while the
    // descriptor is used.
    descriptor->dacl = dacl;
  } else {
    descriptor->dacl = nullptr;
  }
  return Done(ERROR_SUCCESS);
}

uint32_t GetSecurityDescriptorDacl(const void* descriptor, bool& present, ACL*& dacl, bool& defaulted) {
  if (descriptor == nullptr) return Done(ERROR_INVALID_PARAMETER);
  SECURITY_DESCRIPTOR_RELATIVE header;
  // The header is copied out so the revision and control can be read from either form before
  // knowing which one this is.
  std::memcpy(&header, descriptor, sizeof header);
  if (header.revision != SECURITY_DESCRIPTOR_REVISION) return Done(ERROR_UNKNOWN_REVISION);
  present = (header.control & SE_DACL_PRESENT) != 0;
  defaulted = (header.control & SE_DACL_DEFAULTED) != 0;
  dacl = nullptr;
  if (!present) return Done(ERROR_SUCCESS);
  if (header.control & SE_SELF_RELATIVE) {
    // In self-relative form an offset of 0 means present but no list; an offset inside the header
    // itself is rejected.
    if (header.daclOffset != 0) {
      if (header.daclOffset < sizeof header) return Done(ERROR_INVALID_SECURITY_DESCR);
      // The returned list points into the caller's descriptor bytes.
      dacl = reinterpret_cast<ACL*>(const_cast<char*>(static_cast<const char*>(descriptor)) + header.daclOffset);
    }
  } else {
    dacl = static_cast<const SECURITY_DESCRIPTOR*>(descriptor)->dacl;
  }
  return Done(ERROR_SUCCESS);
}

void BuildExplicitAccessWithName(EXPLICIT_ACCESS* entry, const wchar_t* trusteeName, uint32_t permissions,
                                 ACCESS_MODE mode, uint32_t inheritance) {
  // Only fields are filled; the trustee name is kept as a pointer, so it must stay valid until
  // SetEntriesInAcl reads it.
  if (entry == nullptr) return;
  entry->accessPermissions = permissions;
  entry->accessMode = mode;
  entry->inheritance = inheritance;
  entry->trustee.name = trusteeName;
}

uint32_t SetEntriesInAcl(uint32_t count, const EXPLICIT_ACCESS* entries, const ACL* oldAcl, ACL*& newAcl) {
  // Cleared first, so every failure leaves the caller with no list to free.
  newAcl = nullptr;
  if (count > 0 && entries == nullptr) return ERROR_INVALID_PARAMETER;
  if (oldAcl != nullptr && !IsValidAcl(oldAcl, kMaxAclBytes)) return ERROR_INVALID_ACL;
  std::vector<ACE> list = EntriesOf(oldAcl);
  // Changes apply in order, each to the list left by the ones before; an unknown name ends the
  // whole call with no list.
  for (uint32_t i = 0; i < count; ++i) {
    const EXPLICIT_ACCESS& change = entries[i];
    if (change.accessMode == NOT_USED_ACCESS) continue;
    // Any mode numbered above REVOKE_ACCESS is rejected.
    if (change.accessMode > REVOKE_ACCESS) return ERROR_INVALID_PARAMETER;
    if (change.trustee.name == nullptr) return ERROR_INVALID_PARAMETER;
    uint8_t kind = 0;
    uint32_t id = 0;
    if (uint32_t rc = LookupAccountName(change.trustee.name, kind, id); rc != ERROR_SUCCESS) return rc;
    const uint32_t mask = change.accessPermissions;
    auto removeTrustee = [&](int type) {
      std::erase_if(list, [&](const ACE& e) { return SameTrustee(e, kind, id) && (type < 0 || e.type == type); });
    };
    switch (change.accessMode) {
      case REVOKE_ACCESS:
        removeTrustee(-1);
        break;
      case SET_ACCESS:
        // SET replaces all of the trustee's entries with one allowing entry after the denies; a
        // zero mask leaves the trustee with none.
        removeTrustee(-1);
        if (mask != 0)
          list.insert(list.begin() + static_cast<long>(AllowPosition(list)),
                      MakeEntry(ACCESS_ALLOWED_ACE_TYPE, kind, id, mask, change.inheritance));
        break;
      case GRANT_ACCESS: {
        // GRANT strips the granted bits from the trustee's denies, ORs them into its first
        // allowing entry (which keeps its old inheritance) and drops entries left at zero. For
        // [deny U 0x3], granting U 0x1 gives [deny U 0x2, allow U 0x1].
        bool merged = false;
        for (ACE& e : list) {
          if (SameTrustee(e, kind, id) && e.type == ACCESS_DENIED_ACE_TYPE) e.mask &= ~mask;
          if (!merged && SameTrustee(e, kind, id) && e.type == ACCESS_ALLOWED_ACE_TYPE) {
            e.mask |= mask;
            merged = true;
          }
        }
        std::erase_if(list, [&](const ACE& e) { return SameTrustee(e, kind, id) && e.mask == 0; });
        if (!merged && mask != 0)
          list.insert(list.begin() + static_cast<long>(AllowPosition(list)),
                      MakeEntry(ACCESS_ALLOWED_ACE_TYPE, kind, id, mask, change.inheritance));
        break;
      }
      case DENY_ACCESS:
        // A deny goes first and leaves the trustee's allows alone; in AccessGranted the earlier
        // deny wins for its bits.
        if (mask != 0) list.insert(list.begin(), MakeEntry(ACCESS_DENIED_ACE_TYPE, kind, id, mask, change.inheritance));
        break;
      default:
        break;
    }
  }
  if (sizeof(ACL) + list.size() * sizeof(ACE) > kMaxAclBytes) return ERROR_INVALID_ACL;
  const std::string bytes = AclBytes(list);
  // The result is malloc'd so the caller releases it with LocalFree.
  void* memory = std::malloc(bytes.size());
  if (memory == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(memory, bytes.data(), bytes.size());
  newAcl = static_cast<ACL*>(memory);
  return ERROR_SUCCESS;
}

void* LocalFree(void* memory) {
  // Frees a list from SetEntriesInAcl; returns null so the caller can clear its pointer in the
  // same statement.
  std::free(memory);
  return nullptr;
}

uint32_t LookupAccountName(const std::wstring& name, uint8_t& trusteeKind, uint32_t& id) {
  const std::string utf8 = WideToUtf8(name);
  // An empty name or one with a NUL cannot be passed as a C string without changing its meaning.
  if (utf8.empty() || utf8.find('\0') != std::string::npos) return Done(ERROR_NONE_MAPPED);
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* foundUser = nullptr;
  // Users are tried before groups: a name that is both resolves to the user. An entry too large
  // for the 16384-byte buffer is treated as not found.
  if (::getpwnam_r(utf8.c_str(), &pw, buffer.data(), buffer.size(), &foundUser) == 0 && foundUser != nullptr) {
    trusteeKind = TRUSTEE_KIND_USER;
    id = foundUser->pw_uid;
    return Done(ERROR_SUCCESS);
  }
  group gr{};
  group* foundGroup = nullptr;
  if (::getgrnam_r(utf8.c_str(), &gr, buffer.data(), buffer.size(), &foundGroup) == 0 && foundGroup != nullptr) {
    trusteeKind = TRUSTEE_KIND_GROUP;
    id = foundGroup->gr_gid;
    return Done(ERROR_SUCCESS);
  }
  return Done(ERROR_NONE_MAPPED);
}

CallerIdentity CurrentCaller() {
  CallerIdentity caller;
  caller.uid = ::geteuid();
  caller.gid = ::getegid();
  // A count of 0 asks only for the number of supplementary groups; the second call may return -1,
  // which leaves the list empty.
  const int n = ::getgroups(0, nullptr);
  if (n > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i) caller.groups.push_back(groups[static_cast<size_t>(i)]);
  }
  return caller;
}

CallerIdentity CallerForUser(uint32_t uid) {
  CallerIdentity caller;
  caller.uid = uid;
  // With no account, only user entries naming this uid can match.
  caller.gid = 0xFFFFFFFFu;  // no account: no group
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return caller;
  caller.gid = found->pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // When the buffer is too small, getgrouplist returns -1 and sets `count` to the number needed,
  // so one retry with that size follows; a second failure leaves no groups.
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) count = 0;
  }
  for (int i = 0; i < count; ++i) caller.groups.push_back(groups[static_cast<size_t>(i)]);
  return caller;
}

uint32_t AccessGranted(const ACL* dacl, bool daclPresent, const CallerIdentity& caller, uint32_t desired) {
  // A present but empty list grants nothing; only a missing list grants everything.
  if (!daclPresent || dacl == nullptr) return desired;  // no list: nothing is restricted
  uint32_t granted = 0;
  uint32_t denied = 0;
  // Each bit is decided by the first matching entry that names it. For [deny G 0x2, allow U 0x3]
  // with the caller in G and U, denied is 0x2 and granted 0x1, so desiring 0x3 yields 0x1.
  for (const ACE& entry : EntriesOf(dacl)) {
    if (!Matches(entry, caller)) continue;
    if (entry.type == ACCESS_ALLOWED_ACE_TYPE)
      granted |= entry.mask & ~denied;
    else
      denied |= entry.mask & ~granted;
  }
  return desired & granted;
}

uint32_t MakeSelfRelative(const void* descriptor, std::string& bytes) {
  if (descriptor == nullptr) return Done(ERROR_INVALID_PARAMETER);
  SECURITY_DESCRIPTOR_RELATIVE header;
  std::memcpy(&header, descriptor, sizeof header);
  if (header.revision != SECURITY_DESCRIPTOR_REVISION) return Done(ERROR_UNKNOWN_REVISION);
  bool present = false, defaulted = false;
  ACL* dacl = nullptr;
  // Either form is accepted; GetSecurityDescriptorDacl finds the list by pointer or offset.
  if (uint32_t rc = GetSecurityDescriptorDacl(descriptor, present, dacl, defaulted); rc != ERROR_SUCCESS) return rc;
  if (dacl != nullptr && !IsValidAcl(dacl, kMaxAclBytes)) return Done(ERROR_INVALID_ACL);
  SECURITY_DESCRIPTOR_RELATIVE out{};
  out.revision = SECURITY_DESCRIPTOR_REVISION;
  out.control = static_cast<uint16_t>(SE_SELF_RELATIVE | (present ? SE_DACL_PRESENT : 0) |
                                      (present && defaulted ? SE_DACL_DEFAULTED : 0));
  // The list is copied right after the header, so its offset is the header size; 0 means no list,
  // and defaulted is kept only with present.
  out.daclOffset = dacl != nullptr ? static_cast<uint32_t>(sizeof out) : 0;
  bytes.assign(reinterpret_cast<const char*>(&out), sizeof out);
  if (dacl != nullptr) bytes.append(reinterpret_cast<const char*>(dacl), HeaderOf(dacl).aclSize);
  return Done(ERROR_SUCCESS);
}

bool IsValidSelfRelative(const std::string& bytes) {
  if (bytes.size() < sizeof(SECURITY_DESCRIPTOR_RELATIVE)) return false;
  SECURITY_DESCRIPTOR_RELATIVE header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (header.revision != SECURITY_DESCRIPTOR_REVISION || !(header.control & SE_SELF_RELATIVE)) return false;
  if (header.daclOffset == 0) return true;
  // The upper bound leaves room for the list header; `room` then keeps aclSize within the
  // remaining bytes.
  if (header.daclOffset < sizeof header || header.daclOffset > bytes.size() - sizeof(ACL)) return false;
  return IsValidAcl(reinterpret_cast<const ACL*>(bytes.data() + header.daclOffset), bytes.size() - header.daclOffset);
}

std::string SelfRelativeWithEntry(uint8_t trusteeKind, uint32_t id, uint32_t mask) {
  SECURITY_DESCRIPTOR_RELATIVE header{};
  header.revision = SECURITY_DESCRIPTOR_REVISION;
  // Same layout as MakeSelfRelative produces: one allowing entry without inheritance right after
  // the header, so IsValidSelfRelative accepts it when the kind is user or group.
  header.control = SE_SELF_RELATIVE | SE_DACL_PRESENT;
  header.daclOffset = sizeof header;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes += AclBytes({MakeEntry(ACCESS_ALLOWED_ACE_TYPE, trusteeKind, id, mask, NO_INHERITANCE)});
  return bytes;
}

}  // namespace platform
