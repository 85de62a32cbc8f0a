// A named lock that one process at a time holds: a program's single instance.
//
// The lock is an exclusive flock on the file <name>.lock in the per-user data
// folder's "locks" folder (created when missing). The kernel releases it when
// the holder closes it or dies, so a crashed instance never leaves it taken.
// The lock is per open file: a second acquisition in the same process is
// refused like one from another process. Children never inherit it. In the
// file name, '/', '%' and control characters of the name are written as
// "%XX" (their code in hexadecimal), so every name maps to its own file.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class NamedLockHandle {
 public:
  NamedLockHandle() = default;
  ~NamedLockHandle();
  NamedLockHandle(NamedLockHandle&& other) noexcept;
  NamedLockHandle& operator=(NamedLockHandle&& other) noexcept;
  NamedLockHandle(const NamedLockHandle&) = delete;
  NamedLockHandle& operator=(const NamedLockHandle&) = delete;

  bool Held() const { return fd_ >= 0; }

 private:
  friend uint32_t AcquireNamedLock(const std::wstring& name, NamedLockHandle& handle);
  friend void ReleaseNamedLock(NamedLockHandle& handle);
  int fd_ = -1;
};

// Takes the lock `name` into `handle` (releasing what `handle` held): 0; 183
// (ERROR_ALREADY_EXISTS) when another holder has it; 87 for an empty name;
// else the Win32 code of the failure to make the folder or open the file.
uint32_t AcquireNamedLock(const std::wstring& name, NamedLockHandle& handle);
// Releases the lock (nothing when none is held). The destructor does the same.
void ReleaseNamedLock(NamedLockHandle& handle);

// The file that stands for the lock `name`.
std::wstring NamedLockPath(const std::wstring& name);

}  // namespace platform
