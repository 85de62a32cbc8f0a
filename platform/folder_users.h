// Which processes of this machine work in a folder, known without putting
// anything into the folder.
//
// A process that serves a folder (a service whose rules read it) holds a
// shared lock (an open file description read lock) on the folder's record in
// the platform's run folder, <RunFolder()>/folders/<hash of the folder's real
// path>, for as long as it serves it. The kernel drops the lock when the
// process ends, however it ends, so a record tells of running processes only;
// the record file itself is an empty file that stays in the run folder (on
// tmpfs: gone at the next boot). Records live only on this machine: processes
// on other machines that share a folder are not seen here.
//
// The run folder's "folders" is made with the sticky bit and write for all
// (01777), as the services of different users each add their own records;
// one that is not a folder of root or of this user is not used.
#pragma once

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

class FolderUse {
 public:
  FolderUse() = default;
  FolderUse(const FolderUse&) = delete;
  FolderUse& operator=(const FolderUse&) = delete;
  ~FolderUse() { Leave(); }
  // Takes the shared lock on the record of `folder` (once per folder); 0 or
  // the system error (the folder is then not known to others as served).
  uint32_t Join(const std::wstring& folder);
  // Releases every lock taken.
  void Leave();

 private:
  std::vector<std::string> keys_;
};

// True when a process other than this one serves `folder` (holds a lock on
// its record). False when nobody does or the record cannot be read.
bool OthersUseFolder(const std::wstring& folder);

}  // namespace platform
