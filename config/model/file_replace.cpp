/*
 * Writes a whole file through a temporary sibling in the same folder that is then renamed over the
 * target, so the target holds either its old content or all of the new.
 */
#include "config/model/file_replace.h"

#include "platform/files.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace tallowen {

uint32_t ReplaceFileContent(const std::wstring& path, const std::string& bytes, ReplaceStep& failed) {
  failed = ReplaceStep::kNone;
  const std::wstring folder = platform::FolderOf(path);
  platform::FileHandle file;
  std::wstring temp;
  uint32_t code = 0;
  // A name nobody else uses: tried again when taken.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = platform::JoinPath(folder, L"." + platform::FileNameOf(path) +
                                          platform::FormatW(L".~%08X.tmp", platform::Random32()));
    code = platform::OpenFile(temp, platform::kAccessWrite, platform::kShareRead, platform::Disposition::CreateNew,
                              file);
    // Only a name clash tries again; success or any other error ends the loop, and after 100
    // clashes the last code is reported as kCreate.
    if (code != platform::ERROR_FILE_EXISTS && code != platform::ERROR_ALREADY_EXISTS) break;
  }
  if (code != 0) {
    failed = ReplaceStep::kCreate;
    return code;
  }
  code = platform::WriteFile(file, bytes.data(), bytes.size());
  if (code != 0) {
    failed = ReplaceStep::kWrite;
  } else if ((code = platform::FlushFile(file)) != 0) {
    failed = ReplaceStep::kFlush;
  }
  // Closed on every path before the rename, so no handle stays open on the temporary file.
  platform::CloseFile(file);
  if (code == 0 && (code = platform::ReplaceFile(temp, path)) != 0) failed = ReplaceStep::kReplace;
  if (code != 0) {
    // On any failure after creation the temporary file is removed and path is left as it was.
    platform::DeleteFile(temp);
    return code;
  }
  // The new name made durable too; the content is in place either way.
  platform::SyncFolder(folder.empty() ? L"." : folder);
  return 0;
}

}  // namespace tallowen
