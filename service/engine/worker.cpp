// The service's worker: start-up, crypto contexts, passes and stops; see worker.h.
#include "service/engine/worker.h"

#include <utility>

#include "common/error_report.h"
#include "common/log_names.h"
#include "common/registry_values.h"
#include "common/result_codes.h"
#include "common/rule_operations.h"
#include "crypto_errors/crypto_errors.h"
#include "cryptolib/ostl.h"
#include "platform/files.h"
#include "platform/locations.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/crl_update.h"
#include "service/engine/error_folder.h"
#include "service/engine/file_util.h"
#include "service/engine/log_writer.h"
#include "service/engine/stop_event.h"
#include "service/engine/work_note.h"

using namespace platform;

namespace {

std::wstring FullMachineKeyName(const std::wstring& path) { return std::wstring(kMachineRootName) + path; }

// One event-log report of the worker, with the event source registered
// around it. `flags` may add the console.
void ReportWorkerEvent(uint32_t code, TextTemplate action, const std::wstring& argument,
                       const char* description = nullptr, const std::wstring* extra = nullptr,
                       uint32_t flags = ReportEventLog) {
  const std::string arg = WideToAnsi(argument);
  OpenEventSource();
  ReportToConsoleOrEventLog(nullptr, flags, code, action, description, extra != nullptr ? extra->c_str() : nullptr,
                            arg.c_str());
  CloseEventSource();
}

// One ordinary record of the worker.
uint32_t Record(LogSink& log, uint32_t code, const std::wstring& message, const std::wstring& action = {},
                const std::wstring& errorStack = {}) {
  return WriteLogRecord(log, {LogRecordKind::Ordinary, code, message, L"", action, errorStack});
}

// The stop procedure with code `code`; `logWriteFailure` when a record could
// not be written (the event names that).
void StopWithCode(const WorkerHost& host, CryptoContextList* contexts, uint32_t code, bool logWriteFailure) {
  if (contexts != nullptr) CloseCryptoContexts(*contexts);
  if (logWriteFailure) ReportWorkerEvent(code, kTextCriticalLogWrite, {});
  host.reportStopped(ERROR_SERVICE_SPECIFIC_ERROR, code);
}

// The orderly shutdown after the stop event was seen.
void OrderlyShutdown(const WorkerHost& host, WorkerState& state) {
  CloseCryptoContexts(state.contexts);
  if (uint32_t rc = WriteLogRecord(state.log, {.kind = LogRecordKind::ServiceStop, .message = kLogServiceStop})) {
    ReportWorkerEvent(rc, kTextCriticalLogWrite, {});
    host.reportStopped(ERROR_SERVICE_SPECIFIC_ERROR, rc);
    return;
  }
  host.reportStopped(0, 0);
}

// True when the stop event is signalled within `waitMs`.
bool WaitForStop(uint32_t waitMs) {
  platform::Event* event = g_stopEvent.load();
  return event != nullptr && WaitForEvent(*event, waitMs) == WAIT_OBJECT_0;
}

// The process's one stop event. It outlives the worker: the control handler
// may still set it after the worker has returned.
platform::Event& ProcessStopEvent() {
  static platform::Event event(true, false);
  return event;
}

// Creates the probe file in the log folder and deletes it again (a probe left
// from before too). 0, or the error of the create.
uint32_t ProbeLogFolder(const std::wstring& folder, std::wstring& probe) {
  probe = JoinPath(folder, kLogProbeFileName);
  FileHandle file;
  const uint32_t rc = OpenFile(probe, kAccessWrite, kShareRead, Disposition::CreateNew, file);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_EXISTS) return rc;
  CloseFile(file);
  DeleteFile(probe);
  return ERROR_SUCCESS;
}

// Opens the contexts in list order. True when all are open; otherwise the
// service has been stopped (contexts closed, stopped state reported).
bool OpenCryptoContexts(const WorkerHost& host, WorkerState& state) {
  for (CryptoProfileEntry& entry : state.contexts) {
    std::string keyStore, localStore, networkStore;
    const CryptoInitParams params = MakeCryptoInitParams(state.profile, entry, keyStore, localStore, networkStore);
    const std::wstring text = FillText(kLogContextOpened, {entry.name});
    const uint32_t rc = OSTL_InitializeEx(kInitExVersion, &params, &entry.context);
    if (rc == 0) {
      entry.initialised = 1;
      if (uint32_t w = Record(state.log, 0, text, LogLineText(text))) {
        StopWithCode(host, &state.contexts, w, true);
        return false;
      }
      continue;
    }
    const std::wstring stack = GetCryptoErrorStack(nullptr);
    const uint32_t w = Record(state.log, rc, text, LogLineText(text), stack);
    CloseCryptoContexts(state.contexts);
    if (w != 0) {
      StopWithCode(host, nullptr, w, true);
      return false;
    }
    ReportWorkerEvent(rc, kTextCriticalContext, {});
    host.reportStopped(ERROR_SERVICE_SPECIFIC_ERROR, rc);
    return false;
  }
  return true;
}

// The test of one folder: 0 when it exists, else the system's error.
uint32_t TestFolder(const std::wstring& path) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (FolderExists(path)) return ERROR_SUCCESS;
  uint32_t attributes = 0;
  const uint32_t rc = GetFileAttributes(path, attributes);
  return rc != ERROR_SUCCESS ? rc : ERROR_DIRECTORY;  // something else stands there
}

// True when `now` is in a later clock hour than `then`.
bool LaterHour(const SystemTime& now, const SystemTime& then) {
  const uint16_t a[] = {now.year, now.month, now.day, now.hour};
  const uint16_t b[] = {then.year, then.month, then.day, then.hour};
  for (size_t i = 0; i < 4; ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return false;
}

// The CRL step of a pass. 0, or the code of a record that failed.
uint32_t UpdateCrls(WorkerState& state) {
  for (const CryptoProfileEntry& entry : state.contexts) {
    const int32_t index = ProfileCsIndex(state.profile, entry.name);
    if (PerCsValue(state.profile.notLoadCrl, index) != 0 || PerCsValue(state.profile.crlUpdatePeriod, index) <= 0)
      continue;
    std::wstring text;
    const uint32_t rc = UpdateCrlIfDue(state.profile, index, entry.context, text);
    if (rc == 0) continue;
    if (uint32_t w = Record(state.log, rc == ResultCrlUpdated ? 0 : rc, FillText(kLogCrlUpdate, {entry.name}), text))
      return w;
  }
  return 0;
}

// True when the rule's operation may run with the contexts it needs. A rule
// that lacks one is reported once while the service runs.
uint32_t CheckRuleContexts(WorkerState& state, uint32_t position, const std::wstring& prefix, bool& usable) {
  const RuleConfig& rule = state.profile.rules[position];
  usable = true;
  if (!OperationUsesCryptoContext(rule.operation)) return 0;
  const size_t count = state.contexts.size();
  const bool noCs = rule.zcsProfile.empty() || rule.csIndex < 0 || static_cast<size_t>(rule.csIndex) >= count;
  const bool noResign = IsOperation(rule.operation, kOpResg) &&
                        (rule.resignProfile.empty() || rule.resignCsIndex < 0 ||
                         static_cast<size_t>(rule.resignCsIndex) >= count);
  if (!noCs && !noResign) return 0;
  usable = false;
  if (state.csProfileReported.size() < state.profile.rules.size())
    state.csProfileReported.resize(state.profile.rules.size(), 0);
  if (state.csProfileReported[position] != 0) return 0;
  state.csProfileReported[position] = 1;
  const std::wstring message = prefix + FillText(kLogNoCsProfile, {rule.operation});
  return WriteLogRecord(state.log, {.code = ERROR_INVALID_PARAMETER,
                                    .message = message,
                                    .description = noCs ? kLogNoCsProfileDescription : kLogNoResignProfileDescription,
                                    .action = LogLineText(message)});
}

// Releases the search results that hold certificates.
void ReleaseFound(CryptoContext context, std::vector<FindCertResult>& results) {
  for (FindCertResult& result : results)
    if (result.certs != nullptr) OSTL_FreeFindResult(context, &result);
  results.clear();
}

// The recipients' certificates of an ENCR, LENC or SGEN rule. `found` is
// false when a search failed: then the failure was recorded and every listed
// file moved into the error folder. 0, or the code of a record or move that
// could not be written. On success the results stay in `results` for
// ReleaseFound after the operation.
uint32_t SearchRecipientCertificates(WorkerState& state, uint32_t position, const FileNames& names,
                                     const std::wstring& prefix, std::vector<FindCertResult>& results,
                                     RecipientCertArray& certs, bool& found) {
  const RuleConfig& rule = state.profile.rules[position];
  const CryptoContext context = state.contexts[static_cast<size_t>(rule.csIndex)].context;
  const int32_t profileCs = ProfileCsIndex(state.profile, rule.zcsProfile);
  found = false;
  for (const std::wstring& recipient : rule.recipients) {
    const std::string subject = WideToAnsi(recipient);
    FindCertParams params{};
    params.flags = PerCsValue(state.profile.notUseLdap, profileCs) == 0 ? kFindFlagNetworkStore : 0;
    params.option = kFindOptionText;
    params.text = subject.c_str();
    params.selector = kFindSelectBySubject;
    FindCertResult result{};
    uint32_t rc = OSTL_FindCert(context, &params, &result);
    results.push_back(result);
    if (rc == 0 && result.count == 0) rc = CryptoErrCertNotFound;  // nobody to encrypt to is a failure
    if (rc == 0) continue;

    const std::wstring message =
        prefix +
        FillText(IsOperation(rule.operation, kOpLenc) ? kLogSearchingCertStream : kLogSearchingCert,
                 {recipient, rule.pathIn}) +
        L". " + FillText(kLogMovingFiles, {std::to_wstring(names.size()), rule.pathIn, rule.pathError});
    const std::wstring stack = GetCryptoErrorStack(nullptr);
    ReleaseFound(context, results);
    if (uint32_t w = Record(state.log, rc, message, LogLineText(message), stack)) return w;
    for (const std::wstring& name : names) {
      std::wstring target = JoinPath(rule.pathError, name);
      if (uint32_t w = MoveToErrorFolder(state.log, JoinPath(rule.pathIn, name), target, {})) return w;
    }
    return 0;
  }
  for (const FindCertResult& result : results) certs.Append(result);
  found = true;
  return 0;
}

// A name as a record shows it: control characters become '?'.
std::wstring PrintableName(std::wstring name) {
  for (wchar_t& c : name)
    if ((c >= 0 && c < 0x20) || c == 0x7F) c = L'?';
  return name;
}

// One record for each input file whose name the service cannot use, the
// first time a pass meets it; the file stays where it is.
uint32_t ReportRefusedNames(WorkerState& state, const RuleConfig& rule, const std::wstring& prefix,
                            const std::vector<RefusedName>& refused) {
  for (const RefusedName& entry : refused) {
    const std::wstring path = JoinPath(rule.pathIn, entry.name);
    if (!state.refusedNamesReported.insert(path).second) continue;
    const std::wstring message = prefix + FillText(kLogNameRefused, {PrintableName(path)});
    if (uint32_t w = Record(state.log, entry.code, message)) return w;
  }
  return 0;
}

// One enabled rule of a pass. 0, or the code on which the service stops.
uint32_t RunRule(WorkerState& state, uint32_t position) {
  RuleConfig& rule = state.profile.rules[position];
  uint32_t missing = 0;
  if (uint32_t rc = CheckRuleFolders(state.log, rule, position + 1, &missing)) return rc;
  if (missing != 0) return 0;

  const std::wstring prefix = RulePrefix(rule, position);
  FileNames names;
  std::vector<RefusedName> refused;
  if (uint32_t rc = FindFilesByMasks(rule.pathIn, names, rule.masks, &refused)) {
    const std::wstring message = prefix + FillText(kActionSearchFiles, {rule.pathIn});
    if (uint32_t w = Record(state.log, rc, message, LogLineText(message))) return w;
  }
  if (uint32_t w = ReportRefusedNames(state, rule, prefix, refused)) return w;
  if (names.empty()) {
    if (IsOperation(rule.operation, kOpPack)) rule.packTimer = 0;
    return 0;
  }

  bool usable = true;
  if (uint32_t w = CheckRuleContexts(state, position, prefix, usable)) return w;
  if (!usable) return 0;

  std::vector<FindCertResult> results;
  RecipientCertArray certs;
  CryptoContext searchContext = nullptr;
  if (OperationNeedsRecipients(rule.operation)) {
    searchContext = state.contexts[static_cast<size_t>(rule.csIndex)].context;
    bool found = false;
    if (uint32_t w = SearchRecipientCertificates(state, position, names, prefix, results, certs, found)) return w;
    if (!found) return 0;
  }

  DispatchContext call;
  call.settings = &state.settings;
  call.log = &state.log;
  call.certs = certs.Data();
  call.certCount = certs.Count();
  const uint32_t result = DispatchOperation(state.operations, names, state.contexts, position, state.profile, call);
  ReleaseFound(searchContext, results);
  return result;
}

}  // namespace

bool ProfileNameFromServiceName(const std::wstring& serviceName, std::wstring& profile) {
  const size_t dash = serviceName.rfind(L'-');
  if (dash == std::wstring::npos || dash == 0 || dash + 1 >= serviceName.size()) return false;
  profile = serviceName.substr(dash + 1);
  return true;
}

void BuildCryptoContextList(ProfileConfig& profile, CryptoContextList& contexts) {
  contexts.clear();
  auto find = [&contexts](const std::wstring& name) -> int32_t {
    for (size_t i = 0; i < contexts.size(); ++i)
      if (contexts[i].name == name) return static_cast<int32_t>(i);
    return -1;
  };
  auto append = [&contexts](const CryptoProfileEntry& stores, const std::wstring& name) {
    CryptoProfileEntry entry;
    entry.pse = stores.pse;
    entry.local = stores.local;
    entry.name = name;
    contexts.push_back(std::move(entry));
  };
  for (const RuleConfig& rule : profile.rules) {
    if (rule.zcsProfile.empty()) continue;
    if (find(rule.zcsProfile) < 0) append(rule.cs, rule.zcsProfile);
    if (IsOperation(rule.operation, kOpResg) && !rule.resignProfile.empty() && find(rule.resignProfile) < 0)
      append(rule.resignCs, rule.resignProfile);
  }
  for (RuleConfig& rule : profile.rules) {
    const int32_t cs = rule.zcsProfile.empty() ? -1 : find(rule.zcsProfile);
    const int32_t resign =
        IsOperation(rule.operation, kOpResg) && !rule.resignProfile.empty() ? find(rule.resignProfile) : -1;
    rule.csIndex = cs < 0 ? 0 : cs;
    rule.resignCsIndex = resign < 0 ? 0 : resign;
  }
}

CryptoInitParams MakeCryptoInitParams(const ProfileConfig& profile, const CryptoProfileEntry& entry,
                                      std::string& keyStore, std::string& localStore, std::string& networkStore) {
  const int32_t index = ProfileCsIndex(profile, entry.name);
  keyStore = PathFromWide(entry.pse);
  localStore = PathFromWide(entry.local);
  networkStore = PathFromWide(profile.ldap);
  CryptoInitParams params{};
  params.size = sizeof(CryptoInitParams);
  params.flags = kInitExFlagBase;
  if (PerCsValue(profile.notCopyToLocal, index) != 0) params.flags |= kInitExFlagNotCopyToLocal;
  if (PerCsValue(profile.useAia, index) != 0) params.flags |= kInitExFlagUseAia;
  params.keyStore = keyStore.c_str();
  params.localStore = localStore.c_str();
  if (PerCsValue(profile.notUseLdap, index) == 0 && !profile.ldap.empty())
    params.networkStore = networkStore.c_str();
  else
    params.flags |= kInitExFlagNoNetworkStore;
  return params;
}

void CloseCryptoContexts(CryptoContextList& contexts) {
  for (CryptoProfileEntry& entry : contexts) {
    if (entry.initialised != 1) continue;
    OSTL_Uninitialize(entry.context);
    entry.initialised = 0;
    entry.context = nullptr;
  }
}

uint32_t CheckRuleFolders(LogSink& log, RuleConfig& rule, uint32_t ruleNumber, uint32_t* missing) {
  SystemTime now;
  GetLocalTime(now);
  struct Folder {
    const std::wstring& path;
    bool optional;
    TextTemplate text;
  };
  const Folder folders[] = {{rule.pathIn, false, kLogCheckInput},
                            {rule.pathOut, true, kLogCheckOutput},
                            {rule.pathError, false, kLogCheckError},
                            {rule.pathOut2, true, kLogCheckOutput2}};
  bool anyMissing = false;
  bool due = false;
  uint32_t error = 0;
  std::wstring text;
  for (const Folder& folder : folders) {
    if (folder.optional && folder.path.empty()) continue;
    const uint32_t rc = TestFolder(folder.path);
    if (rc == ERROR_SUCCESS) continue;
    *missing = 1;
    anyMissing = true;
    error = rc;
    text = FillText(folder.text, {folder.path});
    if (rule.folderErrorReported == 0 || LaterHour(now, rule.lastFolderReport)) {
      due = true;
      break;
    }
  }
  if (due) {
    rule.folderErrorReported = 1;
    rule.lastFolderReport = now;
    const std::wstring message = RulePrefix(rule, ruleNumber - 1) + text;
    return Record(log, error, message, LogLineText(message));
  }
  if (!anyMissing) rule.folderErrorReported = 0;
  return 0;
}

uint32_t RunPass(WorkerState& state, bool& stopSeen) {
  stopSeen = false;
  if (uint32_t rc = UpdateCrls(state)) return rc;
  for (uint32_t position = 0; position < state.profile.rules.size(); ++position) {
    if (WaitForStop(1)) {
      stopSeen = true;
      return 0;
    }
    if (state.profile.rules[position].isOn == 0) continue;
    if (uint32_t rc = RunRule(state, position)) return rc;
  }
  return 0;
}

void RunServiceWorker(uint32_t argc, wchar_t** argv, const WorkerHost& host) {
  // The worker's reports of crypto codes carry the crypto library's texts.
  SetErrorDescriber(GetErrorDescription);
  // 1-2. The stop event, then the running state.
  platform::Event& stopEvent = ProcessStopEvent();
  ResetEvent(stopEvent);
  g_stopEvent.store(&stopEvent);
  host.reportRunning();

  // 3. The profile from the service name.
  const std::wstring serviceName = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : L"";
  std::wstring profileName;
  if (!ProfileNameFromServiceName(serviceName, profileName)) {
    ReportWorkerEvent(ERROR_FILE_NOT_FOUND, kTextStartServiceFailed, serviceName, kTextWrongServiceName);
    StopWithCode(host, nullptr, ERROR_FILE_NOT_FOUND, false);
    return;
  }

  // 4-5. The service key and its values.
  WorkerState state;
  state.log.profile = profileName;
  if (host.operations != nullptr) state.operations = *host.operations;
  if (uint32_t rc = OpenRegKey(HKEY_LOCAL_MACHINE, kServiceKeyPath, KEY_READ)) {
    ReportWorkerEvent(rc, kTextOpenKey, FullMachineKeyName(kServiceKeyPath));
    StopWithCode(host, nullptr, rc, false);
    return;
  }
  OpenEventSource();
  const uint32_t readResult = ReadServiceKeyValues(state.settings, state.profile);
  CloseEventSource();
  CloseRegKey();
  if (readResult != 0) {
    ReportWorkerEvent(readResult, kTextReadString, FullMachineKeyName(kServiceKeyPath));
    StopWithCode(host, nullptr, readResult, false);
    return;
  }
  state.log.sizeLimit = state.settings.logFileSizeLimit;

  // 6-7. The log folder, probed.
  std::wstring logPath = state.settings.logPath;
  if (logPath.empty()) {
    if (uint32_t rc = MakeDefaultLogFolder(logPath)) {
      ReportWorkerEvent(rc, kActionCreateFile, logPath, nullptr, nullptr, ReportEventLog | ReportConsole);
      StopWithCode(host, nullptr, rc, false);
      return;
    }
  }
  state.log.folder = logPath;
  std::wstring probe;
  if (uint32_t rc = ProbeLogFolder(logPath, probe)) {
    const std::wstring extra = FillText(kActionCreateFile, {probe});
    ReportWorkerEvent(rc, kTextWriteToLogPath, logPath, nullptr, &extra);
    StopWithCode(host, nullptr, rc, false);
    return;
  }

  // 8-12. The profile, its rules and their signer lists.
  ConfigKeyFailure failure;
  OpenEventSource();
  const uint32_t profileResult = ReadProfileConfig(profileName, state.profile, failure);
  CloseEventSource();
  if (profileResult != 0) {
    const std::wstring message = FillText(failure.message, {failure.keyName});
    if (uint32_t w = Record(state.log, profileResult, message)) {
      StopWithCode(host, nullptr, w, true);
      return;
    }
    StopWithCode(host, nullptr, profileResult, false);
    return;
  }

  // 13. The start record.
  if (uint32_t w = WriteLogRecord(state.log, {.kind = LogRecordKind::ServiceStart, .message = kLogServiceStart})) {
    StopWithCode(host, nullptr, w, true);
    return;
  }

  // A timeout beyond the longest wait is held there, and said so.
  if (state.profile.handlerTimeout > kMaxHandlerTimeout) {
    const std::wstring message =
        FillText(kLogHandlerTimeoutHeld, {std::to_wstring(state.profile.handlerTimeout),
                                          std::to_wstring(EffectiveHandlerTimeout(state.profile.handlerTimeout))});
    if (uint32_t w = Record(state.log, ERROR_INVALID_PARAMETER, message)) {
      StopWithCode(host, nullptr, w, true);
      return;
    }
  }

  // 14. The contexts.
  BuildCryptoContextList(state.profile, state.contexts);
  state.csProfileReported.assign(state.profile.rules.size(), 0);
  if (!OpenCryptoContexts(host, state)) return;

  // What services that stopped without finishing left in the rules' folders.
  RecoveryFolders folders;
  for (const RuleConfig& rule : state.profile.rules) {
    folders.inputs.push_back(rule.pathIn);
    folders.outputs.push_back(rule.pathOut);
    folders.outputs.push_back(rule.pathOut2);
  }
  if (uint32_t rc = RecoverWork(state.log, folders)) {
    StopWithCode(host, &state.contexts, rc, true);
    return;
  }
  ServedFolders served;
  served.Join(folders.inputs);

  // 15. The passes.
  for (;;) {
    bool stopSeen = false;
    if (uint32_t rc = RunPass(state, stopSeen)) {
      StopWithCode(host, &state.contexts, rc, true);
      return;
    }
    if (stopSeen) break;
    const uint32_t timeoutMs = EffectiveHandlerTimeout(state.profile.handlerTimeout) * 1000u;
    if (WaitForStop(timeoutMs)) break;
  }
  OrderlyShutdown(host, state);
}
