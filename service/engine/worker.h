// The service's worker: the whole life of the running service on the
// service thread.
//
// RunServiceWorker creates the stop event and reports the running state,
// takes the profile from the service name (the text after its last '-'),
// reads the service key, prepares and probes the log folder, reads the
// profile with its rules and signer lists, writes the start record, opens one
// crypto-library context per distinct CS profile of the rules, and runs
// passes over the rules until the stop event is set or a failure stops it.
//
// A pass reloads the CRLs that are due, then for each rule in order: looks at
// the stop event (1 ms), skips a disabled rule, checks the rule's folders
// (CheckRuleFolders), lists the input folder by the rule's masks, finds the
// recipients' certificates for ENCR, LENC and SGEN, and calls the rule's
// operation through the OperationTable. Between passes the worker waits on
// the stop event for the profile's "Handler timeout" seconds.
//
// Stops, each ending in the stopped report:
// - orderly (the stop event): contexts closed, "ZEMRA VO KVAR: service
//   Uninitialization" written, exit codes 0;
// - before the log folder is ready (service name, service key, "LogPath",
//   default log folder, probe file): an event-log entry, exit codes 1066 and
//   the failing code (2 for a service name without a profile);
// - a profile, rules, rule or signer-list key that cannot be read: a log
//   record, 1066 and the registry's result;
// - a context that cannot be opened: a record with the library's error
//   stack, the event "Critical error: cryptocontext initialization. Handler
//   shut down", 1066 and the library's code;
// - a log record that cannot be written (also inside an error-folder move or
//   an operation): the event "Critical error: write to log. Handler shut
//   down", 1066 and the log writer's code.
// Contexts opened so far are closed on every stop.
//
// Safeguards:
// - only RESG rules contribute their `resignProfile` to the context list (a
//   stray value in another rule would open a context with empty stores);
// - a per-CS-profile list shorter than the `zcsProfile` list gives 0 for the
//   missing elements;
// - a crypto operation whose rule names no CS profile (for RESG also no
//   re-signing profile) is not called: the rule is skipped, with one record
//   per rule while the service runs, rather than run with another profile's
//   context;
// - a recipient for whom the search succeeds without a certificate fails the
//   search (CryptoErrCertNotFound), so nothing is encrypted to fewer
//   recipients than the rule names.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/log_names.h"
#include "common/text_template.h"
#include "service/engine/config_reader.h"
#include "service/engine/log_writer.h"
#include "service/engine/operations.h"
#include "service/engine/shared_texts.h"
#include "service/engine/stop_event.h"

// What the worker needs of the service host and the program.
struct WorkerHost {
  // Reports the running state (accepting the stop control).
  void (*reportRunning)() = nullptr;
  // Reports the stopped state with the Win32 and the service-specific exit code.
  void (*reportStopped)(uint32_t win32ExitCode, uint32_t specificExitCode) = nullptr;
  // The operations; null calls none.
  const OperationTable* operations = nullptr;
};

// `argv[0]` is the service name. Returns after the stopped report.
void RunServiceWorker(uint32_t argc, wchar_t** argv, const WorkerHost& host);

// The texts of the worker's records and event reports.
// (kTextStartServiceFailed, kTextOpenKey, kActionCreateFile: shared_texts.h.)
constexpr const char* kTextWrongServiceName = "Wrong profile or service name";
constexpr TextTemplate kTextCriticalContext{L"Critical error: cryptocontext initialization. Handler shut down"};
constexpr TextTemplate kTextCriticalLogWrite{L"Critical error: write to log. Handler shut down"};
constexpr TextTemplate kLogContextOpened{L"CS profile : '%s' | Cryptocontext initialization"};
constexpr TextTemplate kLogCrlUpdate{L"CS profile : '%s' | Update CRL's from CRL distribution point"};
constexpr TextTemplate kLogSearchingCert{L"Searching for certificate '%s' for files encryptment in folder '%s'"};
constexpr TextTemplate kLogSearchingCertStream{
    L"Searching for certificate '%s' for stream files encryptment in folder '%s'"};
constexpr TextTemplate kLogMovingFiles{L"Moving %d files from folder '%s' into error folder '%s'"};
constexpr TextTemplate kLogCheckInput{L"Checking Input Path '%s'"};
constexpr TextTemplate kLogCheckOutput{L"Checking Output Path '%s'"};
constexpr TextTemplate kLogCheckError{L"Checking Error Path '%s'"};
constexpr TextTemplate kLogCheckOutput2{L"Checking Second Output Path '%s'"};
constexpr TextTemplate kLogNoCsProfile{L"Checking CS profile of operation %s"};
constexpr const wchar_t* kLogNoCsProfileDescription =
    L"The rule names no CS profile; the operation is not run and its files stay in the input folder";
constexpr TextTemplate kLogHandlerTimeoutHeld{L"Handler timeout %s seconds is too long. Handler timeout is set to %s seconds"};
constexpr TextTemplate kLogNameRefused{L"File '%s' was selected for handling but its name cannot be used"};
constexpr const wchar_t* kLogNoResignProfileDescription =
    L"The rule names no re-signing CS profile; the operation is not run and its files stay in the input folder";

// The file that proves the log folder can be written.
constexpr const wchar_t* kLogProbeFileName = L"test.fpc";

// The profile of a service name: the text after its last '-'. False when
// there is no '-', it is the first character, or nothing follows it.
bool ProfileNameFromServiceName(const std::wstring& serviceName, std::wstring& profile);

// Builds the list of distinct CS profiles named by the rules (see above) in
// order of first appearance, names compared exactly, and sets every rule's
// `csIndex` and `resignCsIndex` (0 for a rule without an entry).
void BuildCryptoContextList(ProfileConfig& profile, CryptoContextList& contexts);

// The record OSTL_InitializeEx gets for `entry`, with the settings of the
// entry's profile CS index. The texts stay owned by `keyStore`, `localStore`
// and `networkStore`, which must outlive the record.
CryptoInitParams MakeCryptoInitParams(const ProfileConfig& profile, const CryptoProfileEntry& entry,
                                      std::string& keyStore, std::string& localStore, std::string& networkStore);

// Closes, in list order, every context that is open.
void CloseCryptoContexts(CryptoContextList& contexts);

// What the worker holds for the life of the service.
struct WorkerState {
  ProfileConfig profile;
  LogSink log;  // "LogPath" or the default folder, the profile, "Log filesize"
  ServiceSettings settings;
  CryptoContextList contexts;
  OperationTable operations;
  // Per rule: the rule's missing CS profile has been reported.
  std::vector<uint8_t> csProfileReported;
  // The paths of input files whose names cannot be used, reported once each
  // in the life of the service.
  std::set<std::wstring> refusedNamesReported;
};

// One pass (above). 0, with `stopSeen` set when the stop event was seen
// before a rule; or the nonzero code of a record, move or operation that
// could not write its log, on which the service stops.
uint32_t RunPass(WorkerState& state, bool& stopSeen);

// Checks that the rule's folders exist (`pathIn`, `pathOut` when set,
// `pathError`, `pathOut2` when set; an empty `pathIn` or `pathError` is
// missing). Sets `*missing` to 1 when one is missing. A missing folder is
// reported when the rule has not reported one yet, or when the local clock
// hour is later than that of its last report; after a check that found all
// folders the next missing one is reported at once. 0, or the code of a
// record that could not be written.
uint32_t CheckRuleFolders(LogSink& log, RuleConfig& rule, uint32_t ruleNumber, uint32_t* missing);
