// Accounts and security descriptors: who a caller is and what a descriptor
// grants them.
//
// A trustee is a user or a group of the system's user database, named as
// there (a user name is tried before a group name) and kept by its numeric
// id. A security descriptor carries a discretionary access list (DACL) of
// entries that allow or deny rights to trustees. It has two forms: the
// absolute form, a record that points at its list, which callers build; and
// the self-relative form, one block of bytes (header, then the list at an
// offset), which objects store and hand out. The byte layouts are the records
// below, little-endian as the machine is.
//
// Access check: an absent DACL grants everything; otherwise the entries that
// name the caller's user or one of its groups are taken in order, each
// deciding the bits no earlier entry decided (a denying entry first in a list
// wins over a later allowing one). Root's rights are the callers' business.
//
// Interface, as the system names it: InitializeSecurityDescriptor,
// SetSecurityDescriptorDacl, GetSecurityDescriptorDacl, BuildExplicitAccessWithName,
// SetEntriesInAcl, LocalFree, LookupAccountName; the check AccessGranted with
// the caller identities CurrentCaller and CallerForUser; MakeSelfRelative and
// IsValidSelfRelative for objects that keep descriptors.
//
// Failures are Win32 codes, returned and left as the thread's last error:
// 1305 an unknown revision, 1336 a malformed list, 1338 a malformed
// descriptor, 1332 a name no account has, 87 a bad argument.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Rights every secured object has.
constexpr uint32_t DELETE = 0x00010000;
constexpr uint32_t READ_CONTROL = 0x00020000;
constexpr uint32_t WRITE_DAC = 0x00040000;
constexpr uint32_t WRITE_OWNER = 0x00080000;
constexpr uint32_t STANDARD_RIGHTS_REQUIRED = 0x000F0000;

// Parts of a descriptor a query or change concerns.
constexpr uint32_t OWNER_SECURITY_INFORMATION = 0x1;
constexpr uint32_t GROUP_SECURITY_INFORMATION = 0x2;
constexpr uint32_t DACL_SECURITY_INFORMATION = 0x4;
constexpr uint32_t SACL_SECURITY_INFORMATION = 0x8;

constexpr uint32_t SECURITY_DESCRIPTOR_REVISION = 1;
constexpr uint8_t ACL_REVISION = 2;

// Control bits of a descriptor.
constexpr uint16_t SE_DACL_PRESENT = 0x0004;
constexpr uint16_t SE_DACL_DEFAULTED = 0x0008;
constexpr uint16_t SE_SELF_RELATIVE = 0x8000;

constexpr uint8_t ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr uint8_t ACCESS_DENIED_ACE_TYPE = 1;

constexpr uint8_t TRUSTEE_KIND_USER = 1;
constexpr uint8_t TRUSTEE_KIND_GROUP = 2;

// One entry of a list: 16 bytes.
struct ACE {
  uint8_t type;         // ACCESS_ALLOWED_ACE_TYPE or ACCESS_DENIED_ACE_TYPE
  uint8_t flags;        // inheritance flags (kept, not interpreted)
  uint16_t size;        // 16
  uint32_t mask;        // the rights
  uint8_t trusteeKind;  // TRUSTEE_KIND_USER or TRUSTEE_KIND_GROUP
  uint8_t reserved[3];
  uint32_t id;          // uid or gid
};
static_assert(sizeof(ACE) == 16);

// A list: this header, then aceCount entries; aclSize bytes in all.
struct ACL {
  uint8_t revision;  // ACL_REVISION
  uint8_t reserved;
  uint16_t aclSize;
  uint16_t aceCount;
  uint16_t reserved2;
};
static_assert(sizeof(ACL) == 8);

// The absolute form.
struct SECURITY_DESCRIPTOR {
  uint8_t revision;
  uint8_t reserved;
  uint16_t control;
  ACL* dacl;
};

// The self-relative form: this header, then the list at daclOffset (0: none).
struct SECURITY_DESCRIPTOR_RELATIVE {
  uint8_t revision;
  uint8_t reserved;
  uint16_t control;  // SE_SELF_RELATIVE set
  uint32_t daclOffset;
};
static_assert(sizeof(SECURITY_DESCRIPTOR_RELATIVE) == 8);

// Either form; the control bits tell which.
using PSECURITY_DESCRIPTOR = void*;

uint32_t InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, uint32_t revision);
// Puts `dacl` into an absolute descriptor (the descriptor points at it).
uint32_t SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor, bool present, ACL* dacl, bool defaulted);
// The list of either form; `dacl` points into the descriptor (null when absent).
uint32_t GetSecurityDescriptorDacl(const void* descriptor, bool& present, ACL*& dacl, bool& defaulted);

enum ACCESS_MODE : uint32_t {
  NOT_USED_ACCESS = 0,
  GRANT_ACCESS = 1,   // adds the rights to those the trustee is allowed
  SET_ACCESS = 2,     // the trustee is allowed exactly these rights, nothing denied
  DENY_ACCESS = 3,    // denies the rights
  REVOKE_ACCESS = 4,  // removes every entry of the trustee
};
constexpr uint32_t NO_INHERITANCE = 0;

struct TRUSTEE {
  const wchar_t* name = nullptr;  // an account or group name
};

struct EXPLICIT_ACCESS {
  uint32_t accessPermissions = 0;
  ACCESS_MODE accessMode = NOT_USED_ACCESS;
  uint32_t inheritance = NO_INHERITANCE;
  TRUSTEE trustee;
};

void BuildExplicitAccessWithName(EXPLICIT_ACCESS* entry, const wchar_t* trusteeName, uint32_t permissions,
                                 ACCESS_MODE mode, uint32_t inheritance);

// Merges the entries into a copy of `oldAcl` (null: an empty list) and gives
// the new list in `newAcl`, which the caller frees with LocalFree. Returns the
// code (1332 when a trustee's name names no account); `newAcl` stays null on
// failure. Entries of a trustee that the merge adds or sets come after the
// denying entries and before the other allowing ones.
uint32_t SetEntriesInAcl(uint32_t count, const EXPLICIT_ACCESS* entries, const ACL* oldAcl, ACL*& newAcl);

// Frees memory the functions here allocated; returns null.
void* LocalFree(void* memory);

// The account (user, else group) of `name`: 1332 when there is none.
uint32_t LookupAccountName(const std::wstring& name, uint8_t& trusteeKind, uint32_t& id);

// A caller's identity as access checks see it.
struct CallerIdentity {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;  // supplementary groups
};
CallerIdentity CurrentCaller();  // the effective ids of this process
// The user `uid` with the groups the user database gives it.
CallerIdentity CallerForUser(uint32_t uid);

// The rights of `desired` that `dacl` grants to `caller` (an absent list
// grants all of them).
uint32_t AccessGranted(const ACL* dacl, bool daclPresent, const CallerIdentity& caller, uint32_t desired);

// The self-relative bytes of a descriptor of either form (87 for a null one;
// 1338 or 1336 for a malformed one).
uint32_t MakeSelfRelative(const void* descriptor, std::string& bytes);
// True when `bytes` hold a well-formed self-relative descriptor.
bool IsValidSelfRelative(const std::string& bytes);
// A self-relative descriptor whose list holds one allowing entry.
std::string SelfRelativeWithEntry(uint8_t trusteeKind, uint32_t id, uint32_t mask);

}  // namespace platform
