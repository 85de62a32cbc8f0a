// When a CS profile's revocation lists are due for a reload.
//
// The registry value "LastCrlUpdate" (REG_MULTI_SZ of the service key) keeps
// one entry "<CS profile>;;<seconds since 1970>" per CS profile: the time of
// its last reload attempt. A reload is due unless an entry of the CS profile
// (names compared exactly) is younger than the period (hours, compared in
// whole minutes). The service and the configuration program keep the value by
// this one rule; each does its own reload and reporting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* kLastCrlUpdateValue = "LastCrlUpdate";

// What the entries say of one CS profile: whether a reload is due, and the
// position of its entry (the last one of its name) when there is one.
struct CrlEntryState {
  bool due = true;
  bool found = false;
  size_t position = 0;
};

// `entries` as read from "LastCrlUpdate", `now` in seconds since 1970.
// Entries without ";;" are ignored; the time reads like ReadInt64.
CrlEntryState FindCrlEntry(const std::vector<std::wstring>& entries, const std::wstring& name, int32_t periodHours,
                           int64_t now);

// A signed decimal number as the C runtime's 64-bit conversion reads it
// (leading blanks, a sign, digits up to the first other character),
// saturating instead of overflowing.
int64_t ReadInt64(const std::wstring& text);
