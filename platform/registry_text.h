// Registry text: a plain UTF-8 form of key trees, for export and import.
//
// Format, version 1. Lines end with LF (CR LF is read too); an optional UTF-8
// byte-order mark is skipped.
//
//   hkreg-text 1                            first line: the format and its version
//   # a comment                             comment and blank lines are ignored
//   [HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT]    a key; created when missing; the value
//                                           lines that follow belong to it
//   [-HKEY_LOCAL_MACHINE\SOFTWARE\Old]      deletes that key and everything below it
//   "SigExt" = sz "p7s"                     REG_SZ: the text and a terminating NUL
//   "Path" = expand_sz "%TEMP%\x"           REG_EXPAND_SZ, likewise
//   "ExtExt" = multi_sz "enc" "sig"         REG_MULTI_SZ: each text and a NUL, then one
//                                           more NUL; no text at all is a single NUL
//   "Log filesize" = dword 4000             REG_DWORD, 4 bytes; decimal or 0x hexadecimal
//   "Big" = qword 0x100000000               REG_QWORD, 8 bytes
//   "Blob" = binary 01 02 ff                REG_BINARY: bytes as hexadecimal pairs
//   "Odd" = hex(1) 41 00 42                 any type (decimal number) with its raw bytes
//   "Gone" = -                              deletes the value
//   "" = sz "x"                             the key's default (unnamed) value
//
// Key lines name a root (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER; HKLM and
// HKCU are read too) and the key names joined by '\'. In a key line the
// characters below U+0020, U+007F and '%' are written as '%' and two
// hexadecimal digits; everything else stands for itself, up to the line's
// last ']'. Quoted texts (value names and string data) take the escapes \\,
// \", \n, \r, \t, \0 (a NUL unit), \xHH and \uHHHH (one UTF-16 unit, also an
// unpaired surrogate); other characters stand for themselves.
//
// Export writes each key of a tree (depth first, in enumeration order) as a
// key line followed by its value lines and a blank line. A value whose bytes
// are not in the clean form of its type (a string of odd size or without its
// NUL, a multi-string with an empty item, a number of another size) is
// written as hex(N) with its exact bytes, so an export imported and exported
// again gives the same text and the same bytes.
//
// Import reads the whole text before it changes anything: a malformed line
// gives 13 (ERROR_INVALID_DATA) with its line number and what is wrong. A file
// names keys of one hive only; its changes are applied as one transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace platform {

constexpr const char* kRegTextHeader = "hkreg-text 1";

// The root named (HKEY_LOCAL_MACHINE, HKLM, HKEY_CURRENT_USER, HKCU; case
// ignored); null when the name is none of them.
HKEY RegRootFromName(std::wstring_view name);
// "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER"; "" for another handle.
std::wstring RegRootName(HKEY root);
// Splits "ROOT\path\to\key" into its root and the path below it. False when
// the root is unknown.
bool SplitRegFullPath(const std::wstring& fullPath, HKEY& root, std::wstring& path);

// A value's type and data in the text form ("sz \"p7s\"", "dword 4000", ...).
std::string FormatRegValueData(uint32_t type, const std::string& data);
// A whole value line: "\"name\" = " and the data.
std::string FormatRegValueLine(const RegValueRecord& value);
// A key line for a full path.
std::string FormatRegKeyLine(const std::wstring& fullPath);

// A value from command-line words: a type word (sz, expand_sz, multi_sz,
// dword, qword, binary, hex(N)) and its data words: sz and expand_sz take one
// word as the text, multi_sz each word as one text, dword and qword one
// number, binary and hex(N) hexadecimal byte pairs (several words or pairs
// separated by blanks). False with a message when they do not form a value.
bool RegValueFromWords(const std::string& typeWord, const std::vector<std::string>& dataWords, uint32_t& type,
                       std::string& data, std::string& message);

// The tree of the key at `fullPath` as registry text.
uint32_t ExportRegistryText(const std::wstring& fullPath, std::string& text);

struct RegTextError {
  size_t line = 0;  // 1-based; 0 when the failure is not a line's
  std::string message;
};

struct RegTextImport {
  HKEY root = nullptr;
  std::vector<RegChange> changes;  // paths relative to root
  std::vector<size_t> lines;       // the line of each change
};

// Parses registry text; false with the line and what is wrong.
bool ParseRegistryText(std::string_view text, RegTextImport& result, RegTextError& error);

// Parses and applies registry text as one transaction. 13 for malformed text
// (nothing changed); a store failure with the line of the change that failed.
uint32_t ImportRegistryText(std::string_view text, RegTextError& error);

}  // namespace platform
