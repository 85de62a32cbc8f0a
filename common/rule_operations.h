// The operations a rule can name: the code its `operation` value stores, in
// the order the configuration program lists them, and what each needs. Both
// programs look a rule's code up here; no other place spells a code.
//
// A code matches exactly (case-sensitive): "encr" is no operation. A rule
// whose code matches none keeps its text: the configuration program shows the
// text as it is and the service calls nothing for it.
//
// The position in the list is the RuleOperation value: the index of the
// configuration program's operation list and of each edition's names of the
// operations.
#pragma once

#include <array>
#include <optional>
#include <string_view>

enum RuleOperation : int {
  kOpEncr, kOpDecr, kOpHash, kOpB64e, kOpB64d, kOpSign, kOpChck, kOpChkx, kOpMove, kOpDele, kOpLenc, kOpLdec,
  kOpCdsg, kOpDsig, kOpDchk, kOpDels, kOpResg, kOpSgen, kOpDccx, kOpArch, kOpUnar, kOpPack, kOpUnpk, kOpExec,
};
inline constexpr int kOperationCount = kOpExec + 1;

struct OperationEntry {
  RuleOperation operation;
  const wchar_t* code;
  bool usesCsProfile;    // works with the crypto-library context of the rule's CS profile
  bool takesRecipients;  // encrypts to the certificates of the rule's recipients
};

inline constexpr std::array<OperationEntry, kOperationCount> kOperations = {{
    {kOpEncr, L"ENCR", true, true},   {kOpDecr, L"DECR", true, false},  {kOpHash, L"HASH", true, false},
    {kOpB64e, L"B64E", false, false}, {kOpB64d, L"B64D", false, false}, {kOpSign, L"SIGN", true, false},
    {kOpChck, L"CHCK", true, false},  {kOpChkx, L"CHKX", true, false},  {kOpMove, L"MOVE", false, false},
    {kOpDele, L"DELE", false, false}, {kOpLenc, L"LENC", true, true},   {kOpLdec, L"LDEC", true, false},
    {kOpCdsg, L"CDSG", true, false},  {kOpDsig, L"DSIG", true, false},  {kOpDchk, L"DCHK", true, false},
    {kOpDels, L"DELS", true, false},  {kOpResg, L"RESG", true, false},  {kOpSgen, L"SGEN", true, true},
    {kOpDccx, L"DCCX", true, false},  {kOpArch, L"ARCH", false, false}, {kOpUnar, L"UNAR", false, false},
    {kOpPack, L"PACK", false, false}, {kOpUnpk, L"UNPK", false, false}, {kOpExec, L"EXEC", false, false},
}};

// Each entry stands at the position of its operation.
static_assert([] {
  for (int i = 0; i < kOperationCount; ++i)
    if (kOperations[i].operation != i) return false;
  return true;
}());

// The operation whose code is exactly `code`; nothing for any other text.
std::optional<RuleOperation> FindOperation(std::wstring_view code);
// True when `code` is exactly the code of `operation`.
bool IsOperation(std::wstring_view code, RuleOperation operation);
// The entry of a list position; null outside the list (as -1, no operation chosen).
const OperationEntry* OperationAt(int position);
