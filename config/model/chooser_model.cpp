/*
 * Keeps the state of the certificate chooser: candidate subjects taken from the local store, the
 * network store or a group file, and the chosen subjects. m_candidates and m_chosen hold the data,
 * while upper and lower are the rows shown. FillUpper rebuilds upper from the candidates through
 * the filter, FillLower rebuilds lower from the chosen subjects, and both sort by the current
 * subject field. Open must run first, because it loads the field table that sorting and the
 * network filters use. Group files hold ANSI subject lines, each ended by CRLF.
 */
#include "config/model/chooser_model.h"

#include <algorithm>

#include "config/model/file_replace.h"
#include "config/model/texts.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace tallowen {
namespace {

// The comparison is exact and case-sensitive.
bool Holds(const std::vector<std::wstring>& list, const std::wstring& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

void SortRows(const SubjectFieldTable& fields, std::vector<ListRow>& rows, int sortField, bool ascending) {
  // A stable sort keeps rows whose fields compare equal in the order they were filled.
  std::stable_sort(rows.begin(), rows.end(), [&](const ListRow& a, const ListRow& b) {
    return CompareSubjectsByField(fields, a.text, b.text, sortField, ascending) < 0;
  });
}

std::wstring GroupFilter() {
  const ChooserTexts& texts = Texts().chooser;
  // The extension is passed twice, to fill the filter's second and third places in order.
  return FillText(texts.fileFilter, {texts.groupFilesName, texts.groupExtension, texts.groupExtension});
}

}  // namespace

std::string GroupFileBytes(const std::vector<std::wstring>& subjects) {
  std::string bytes;
  // Every line, including the last, ends with CRLF; an empty list gives an empty file.
  for (const std::wstring& subject : subjects) bytes += platform::WideToAnsi(subject) + "\r\n";
  return bytes;
}

std::vector<std::wstring> GroupFileSubjects(const std::string& bytes) {
  std::vector<std::wstring> subjects;
  size_t start = 0;
  // Only lines ending in CRLF are read, so text after the last CRLF is dropped. Empty lines and
  // lines without '=' are skipped. For example, "CN=A\r\nnote\r\nCN=B" gives {"CN=A"}.
  for (size_t end = bytes.find("\r\n"); end != std::string::npos; end = bytes.find("\r\n", start)) {
    const std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.find('=') != std::string::npos) subjects.push_back(platform::AnsiToWide(line));
    start = end + 2;
  }
  return subjects;
}

ChooserModel::ChooserModel(const void* owner, const CryptoSettings* settings, CryptoContext context,
                           std::vector<std::wstring> initial, ChooserEnv env)
    : m_chosen(std::move(initial)), owner_(owner), settings_(settings), context_(context), env_(env) {}

void ChooserModel::Open() {
  // The fields are loaded before FillLower sorts with them. Candidates stay; only their rows are
  // cleared.
  fields = SubjectFieldNames();
  upper.clear();
  FillLower();
}

std::wstring ChooserModel::Title() const {
  const ChooserTexts& texts = Texts().chooser;
  if (m_signersMode == 0) return texts.addRecipientsTitle;
  // Outside signer mode the title is always the recipients one. In signer mode, an empty old name
  // means a new list.
  return m_oldListName.empty() ? texts.addListTitle : texts.editListTitle;
}

void ChooserModel::FillUpper() {
  upper.clear();
  const std::wstring filter = UpperCase(m_filterText);
  for (const std::wstring& subject : m_candidates) {
    if (subject.empty()) continue;
    // The filter is a substring match that ignores case, and an empty filter shows every non-empty
    // subject. Each rebuild leaves every row unchecked.
    if (!filter.empty() && UpperCase(subject).find(filter) == std::wstring::npos) continue;
    upper.push_back({subject, false});
  }
  SortUpper(false);
}

void ChooserModel::FillLower() {
  lower.clear();
  for (const std::wstring& subject : m_chosen) {
    if (!subject.empty()) lower.push_back({subject, false});
  }
  SortLower(false);
}

void ChooserModel::SortUpper(bool toggle) {
  // With toggle false, the list is sorted again in the same direction.
  if (toggle) upperAscending = !upperAscending;
  SortRows(fields, upper, m_sortField, upperAscending);
}

void ChooserModel::SortLower(bool toggle) {
  if (toggle) lowerAscending = !lowerAscending;
  SortRows(fields, lower, m_sortField, lowerAscending);
}

void ChooserModel::OnFilterChange(const std::wstring& text) {
  m_filterText = text;
  FillUpper();
}

void ChooserModel::OnSortFieldChange(int field) {
  m_sortField = field;
  // Only the upper list is sorted again; lower keeps its order until its next fill or sort.
  SortUpper(false);
}

void ChooserModel::AppendCandidates(const std::vector<std::wstring>& subjects) {
  for (const std::wstring& subject : subjects) {
    // Subjects already held are not added again. The rebuild of upper clears every check.
    if (!Holds(m_candidates, subject)) m_candidates.push_back(subject);
  }
  FillUpper();
}

void ChooserModel::Warn(const std::wstring& text) {
  env_.messages.ShowMessage(owner_, text, uikit::MB_OK | uikit::MB_ICONWARNING);
}

void ChooserModel::OnFromLocalStore() {
  std::vector<std::wstring> found;
  if (FindAllLocalCerts(owner_, *settings_, context_, env_.messages, found) == 0) return;
  AppendCandidates(found);
  // Forgetting the group file makes the next save propose a new name.
  m_groupFilePath.clear();
}

void ChooserModel::OnFromGroup() {
  uikit::FileRequest request;
  request.owner = owner_;
  request.filter = GroupFilter();
  request.defaultSuffix = Texts().chooser.groupExtension;
  request.proposedName = m_groupFilePath;
  const std::optional<std::wstring> path = env_.files.OpenFile(request);
  // A cancelled dialog keeps the remembered path.
  if (!path) return;
  m_groupFilePath = *path;
  LoadUserGroupFile(*path);
}

void ChooserModel::LoadUserGroupFile(const std::wstring& path) {
  const ChooserTexts& texts = Texts().chooser;
  auto fail = [&](TextTemplate action, uint32_t code) {
    env_.messages.ShowErrorReport(owner_, nullptr, kReportBox, code, action, nullptr, path);
  };
  platform::FileHandle file;
  if (uint32_t rc = platform::OpenFile(path, platform::kAccessRead, platform::kShareRead,
                                       platform::Disposition::OpenExisting, file)) {
    return fail(texts.openingFile, rc);
  }
  uint64_t size = 0;
  if (uint32_t rc = platform::GetFileSizeOf(file, size)) return fail(texts.sizingFile, rc);
  // The buffer is sized to the reported file size, then cut to the bytes actually read.
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t read = 0;
  if (uint32_t rc = platform::ReadFile(file, bytes.data(), bytes.size(), read)) return fail(texts.readingFile, rc);
  bytes.resize(read);
  platform::CloseFile(file);
  // The text ends at its first NUL, as the file is read into a terminated buffer.
  bytes.resize(std::min(bytes.size(), bytes.find('\0')));
  AppendCandidates(GroupFileSubjects(bytes));
}

void ChooserModel::OnSave() {
  const ChooserTexts& texts = Texts().chooser;
  // Only checked rows of the upper list count; the lower list is not saved.
  const bool anyChecked = std::any_of(upper.begin(), upper.end(), [](const ListRow& row) { return row.checked; });
  if (!anyChecked) {
    Warn(m_signersMode == 1 ? texts.noSignersSelected : texts.noUsersSelected);
    return;
  }
  uikit::FileRequest request;
  request.owner = owner_;
  request.filter = GroupFilter();
  request.defaultSuffix = texts.groupExtension;
  request.proposedName =
      m_groupFilePath.empty() ? FillText(texts.newGroupName, {texts.groupExtension}) : m_groupFilePath;
  const std::optional<std::wstring> path = env_.files.SaveFile(request);
  if (!path) return;
  m_groupFilePath = *path;
  SaveUserGroupFile(*path);
}

void ChooserModel::SaveUserGroupFile(const std::wstring& path) {
  const ChooserTexts& texts = Texts().chooser;
  std::vector<std::wstring> subjects;
  for (const ListRow& row : upper) {
    if (row.checked && Holds(m_candidates, row.text)) subjects.push_back(row.text);
  }
  // Written beside the old file and put in its place: a failed save keeps it.
  ReplaceStep failed = ReplaceStep::kNone;
  const uint32_t rc = ReplaceFileContent(path, GroupFileBytes(subjects), failed);
  if (rc == 0) return;
  // Any failed step other than create or write is reported as closing.
  const TextTemplate action = failed == ReplaceStep::kCreate  ? texts.creatingFile
                              : failed == ReplaceStep::kWrite ? texts.writingFile
                                                              : texts.closingFile;
  env_.messages.ShowErrorReport(owner_, nullptr, kReportBox, rc, action, nullptr, path);
}

void ChooserModel::OnSelectAll() {
  for (ListRow& row : upper) row.checked = true;
}

void ChooserModel::OnClear() {
  for (ListRow& row : upper) row.checked = false;
}

void ChooserModel::OnDeleteAll() {
  if (upper.empty()) return;
  // The default button is No. The chosen list is never touched.
  const int answer = env_.messages.ShowMessage(owner_, Texts().chooser.deleteAllItems,
                                               uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2);
  if (answer != uikit::IDYES) return;
  upper.clear();
  m_candidates.clear();
  m_groupFilePath.clear();
}

void ChooserModel::OnMoveUp() {
  const ChooserTexts& texts = Texts().chooser;
  for (const ListRow& row : upper) {
    if (!row.checked) continue;
    // Checked rows are added in upper-list order, each subject at most once.
    for (const std::wstring& candidate : m_candidates) {
      if (candidate == row.text && !Holds(m_chosen, candidate)) m_chosen.push_back(candidate);
    }
  }
  std::wstring notes;
  if (m_signersMode == 1) {
    for (const RuleSignerList& list : m_ruleSignerLists) {
      // The list being edited is skipped, so its own signers are never excluded.
      if (list.name == m_editedListName) continue;
      for (const std::wstring& signer : list.signers) {
        // Walking backwards keeps unvisited indices valid after an erase. Each removal adds one
        // note naming the signer and its list.
        for (size_t i = m_chosen.size(); i-- > 0;) {
          if (m_chosen[i] != signer) continue;
          m_chosen.erase(m_chosen.begin() + static_cast<std::ptrdiff_t>(i));
          notes += FillText(texts.signerUsedNote, {signer, list.name});
        }
      }
    }
  }
  if (!notes.empty()) env_.ui.ShowWarningBox(owner_, texts.signersExcluded + notes, false, false, std::wstring());
  FillLower();
}

void ChooserModel::OnMoveDown() {
  // Walks backwards for the same reason, removing every copy of the subject from m_chosen.
  for (size_t i = lower.size(); i-- > 0;) {
    if (!lower[i].checked) continue;
    const std::wstring text = lower[i].text;
    m_chosen.erase(std::remove(m_chosen.begin(), m_chosen.end(), text), m_chosen.end());
    lower.erase(lower.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void ChooserModel::FromLdap(int fieldIndex, const std::wstring& pattern) {
  std::vector<std::wstring> found;
  if (FindLdapCerts(owner_, *settings_, context_, env_.messages, BuildLdapFilter(fields, fieldIndex, pattern), found) ==
      0) {
    return;
  }
  // The library's results are narrowed again by the same field and pattern; the group path is
  // cleared whether or not anything is left.
  if (!found.empty()) FilterSubjectsByField(fields, fieldIndex, pattern, found);
  if (found.empty()) {
    Warn(Texts().chooser.noCertificatesForRequest);
  } else {
    AppendCandidates(found);
  }
  m_groupFilePath.clear();
}

void ChooserModel::ShowSubject(bool upperList, size_t row) {
  const std::vector<ListRow>& rows = upperList ? upper : lower;
  // A row past the list's end is ignored.
  if (row >= rows.size()) return;
  const ChooserTexts& texts = Texts().chooser;
  const wchar_t* caption = upperList ? texts.subjectCaption
                                     : (m_signersMode == 1 ? texts.signerCaption : texts.recipientCaption);
  env_.boxes.Show({owner_, SubjectDisplayText(fields, rows[row].text), caption, uikit::MB_OK | uikit::MB_ICONINFORMATION});
}

bool ChooserModel::OnOK() {
  const ChooserTexts& texts = Texts().chooser;
  std::vector<std::wstring> subjects;
  for (const ListRow& row : lower) subjects.push_back(row.text);
  if (m_signersMode == 1) {
    if (m_listName.empty()) {
      Warn(texts.noListName);
      return false;
    }
    if (m_listName.find(L'\\') != std::wstring::npos) {
      Warn(texts.listNameBackslash);
      return false;
    }
    // Signer lists are registry keys, whose names ignore case: a name that
    // differs from another list's only in case would overwrite that list.
    const std::wstring folded = platform::RegFoldName(m_listName);
    // The list's own old name is left out, so keeping it or changing only its case passes.
    for (const std::wstring& name : m_listNames) {
      if (name != m_oldListName && platform::RegFoldName(name) == folded) {
        Warn(texts.listNameTaken);
        return false;
      }
    }
  }
  std::vector<std::wstring> kept;
  for (const std::wstring& subject : subjects) {
    std::vector<std::wstring> found, serials;
    // A failed search ends OnOK at once; the search has already shown the error.
    if (FindCertsBySubject(owner_, *settings_, context_, env_.messages, subject, found, serials) == 0) return false;
    if (found.empty()) {
      const int answer = env_.messages.ShowMessage(owner_, FillText(texts.noCertificatesForUser, {subject}),
                                                   uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2);
      // No, the default, cancels OK; Yes drops that subject and goes on.
      if (answer != uikit::IDYES) return false;
      continue;
    }
    kept.push_back(subject);
  }
  // In signer mode at least one subject must remain; recipients may end with none.
  if (m_signersMode == 1 && kept.empty()) {
    Warn(texts.noUsersSelected);
    return false;
  }
  // Only subjects that still have certificates are kept on success.
  m_candidates = kept;
  return true;
}

}  // namespace tallowen
