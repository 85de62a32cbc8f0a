// Saving a whole file so that a failed save leaves the old file as it was.
//
// ReplaceFileContent writes `bytes` into a new file in the folder of `path`
// (".<name>.~<hex>.tmp"), makes it durable, closes it and renames it over
// `path` in one step. On a failure the new file is deleted and `path` keeps
// its old content (or stays missing); `failed` names the step, so that the
// caller reports it in its own words:
//   kCreate   the new file could not be made (a missing or read-only folder)
//   kWrite    writing it failed (a full disk)
//   kFlush    the system could not make it durable
//   kReplace  it could not take the place of `path` (a folder of that name)
// The file keeps its permissions and owner (platform::ReplaceFile); a new
// one gets those of a newly created file.
#pragma once

#include <cstdint>
#include <string>

namespace tallowen {

enum class ReplaceStep { kNone, kCreate, kWrite, kFlush, kReplace };

// 0, or the code of the failed step.
uint32_t ReplaceFileContent(const std::wstring& path, const std::string& bytes, ReplaceStep& failed);

}  // namespace tallowen
