// The crypto-library context of one certificate selection, and the
// certificate searches the chooser fills its lists with.
//
// A context is opened only while the administrator chooses certificates
// (recipients of a rule, or the signers of a signer list being added or
// edited), behind the wait box, for the rule's CS profile; the network store
// is probed and the revocation lists are reloaded when due. The context lives
// in a SelectionContext, which closes it on every way out (OK, Cancel, a
// failure of a later step); a failure of the close is not shown.
//
// Every text that the searches give is a certificate subject exactly as the
// library returns it (8-bit, ANSI, converted to wide text and back without
// change), since the service compares stored subjects with the library's
// texts character for character.
//
// The searches treat the library's not-found code as an empty result: a
// search that finds nothing succeeds with nothing found. Filters for the
// network store are handed over as the chooser built them from a field and
// a pattern; the library builds and escapes the directory's filter itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/config_records.h"
#include "config/model/messages.h"
#include "cryptolib/ostl.h"

namespace tallowen {

// Who opens the selection: the rule editor for recipients, or "Add" and
// "Edit" of the signer lists dialog.
enum class ChooserKind { kRecipients, kAddSigners, kEditSigners };

// The settings of one CS profile for a selection.
struct CryptoSettings {
  std::wstring csProfile;  // the CS profile's name (`zcsProfile` entry)
  uint32_t NotUseLDAP = 0;
  uint32_t anyKeyUsage = 1;  // 0: only certificates usable for encryption are offered
  std::wstring serverTsp;
  uint32_t autoUseTsp = 0;
  uint32_t notAddCert = 0;
  uint32_t notLoadCrl = 0;
  uint32_t notCopyToLocal = 0;
  uint32_t autoVerifyTsp = 0;
  uint32_t noTspIsError = 0;
  uint32_t useAia = 0;
  int32_t crlUpdatePeriod = 0;  // hours
};

// The settings of the CS profile at `position` of the profile's lists; an
// entry a shorter list lacks reads as empty or 0.
CryptoSettings BuildCryptoSettings(const ProfileConfig& profile, size_t position, ChooserKind kind);
// The flags of OSTL_Initialize for a selection.
uint32_t InitializeFlags(const CryptoSettings& settings, ChooserKind kind);

// What a selection shows besides message boxes: the wait box around the
// opening of the context, and the long-text warning box.
class SelectionUi {
 public:
  virtual ~SelectionUi() = default;
  // Shows the wait box centred on `owner` and paints it before returning.
  virtual void ShowWait(const void* owner, const std::wstring& text) = 0;
  virtual void HideWait() = 0;
  // A modal WarningBox; an empty caption keeps the box's own.
  virtual void ShowWarningBox(const void* owner, const std::wstring& text, bool error, bool information,
                              const std::wstring& caption) = 0;
};

// An open context of a selection; closes it when it goes.
class SelectionContext {
 public:
  SelectionContext() = default;
  explicit SelectionContext(CryptoContext context) : context_(context) {}
  SelectionContext(SelectionContext&& other) noexcept : context_(other.context_) { other.context_ = nullptr; }
  SelectionContext& operator=(SelectionContext&& other) noexcept;
  SelectionContext(const SelectionContext&) = delete;
  SelectionContext& operator=(const SelectionContext&) = delete;
  ~SelectionContext() { Close(); }

  CryptoContext get() const { return context_; }
  void Close();

 private:
  CryptoContext context_ = nullptr;
};

struct OpenedSelection {
  SelectionContext context;
  CryptoSettings settings;
  uint32_t ldapAllowed = 1;
};

// What a selection needs of the program: its boxes and the selection's own.
struct SelectionEnv {
  Messages& messages;
  SelectionUi& ui;
};

// Opens the selection's context: settings, wait box, OSTL_Initialize, the
// network probe (unless NotUseLDAP), the CRL reload when due (unless
// NotLoadCrl or a period below 1). Nothing when the selection must end (the
// failure was shown; no context stays open).
std::optional<OpenedSelection> OpenSelectionContext(const void* owner, const ProfileConfig& profile,
                                                    size_t position, ChooserKind kind, SelectionEnv env);

// 1 = go on (ldapAllowed says whether the network store answered, or the
// user chose to go on without it), 0 = end the selection.
int CheckLdapConnection(const void* owner, CryptoContext context, uint32_t& ldapAllowed, SelectionEnv env);

// The reload of the CS profile's CRLs when its period has run out, with the
// "LastCrlUpdate" bookkeeping of the service key (the time of the attempt is
// recorded whatever the library answers). 1 = go on, 0 = end the selection.
int UpdateCrlIfDue(const void* owner, ProfileConfig profile, size_t position, CryptoContext context,
                   SelectionEnv env);

// The searches: 1 = success (possibly nothing found), 0 = failure (shown).
int FindAllLocalCerts(const void* owner, const CryptoSettings& settings, CryptoContext context, Messages& messages,
                      std::vector<std::wstring>& subjects);
int FindCertsBySubject(const void* owner, const CryptoSettings& settings, CryptoContext context, Messages& messages,
                       const std::wstring& subject, std::vector<std::wstring>& texts,
                       std::vector<std::wstring>& serials);
int FindLdapCerts(const void* owner, const CryptoSettings& settings, CryptoContext context, Messages& messages,
                  const std::wstring& filter, std::vector<std::wstring>& subjects);

// A serial number as "01:A2" (empty for no bytes).
std::wstring SerialNumberText(const uint8_t* bytes, uint32_t length);

}  // namespace tallowen
