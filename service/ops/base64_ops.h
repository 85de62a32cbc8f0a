// The B64E and B64D operations: Base64 encoding and decoding of the files of
// a rule, through the Base64 file codec.
//
//   Base64EncodeFiles  In/N -> Out/N.<B64Ext> (also when N already ends so)
//   Base64DecodeFiles  In/N -> Out/M, M = N without its B64Ext, or else
//                      without the ExtExt extensions in list order
//   Base64DecodedName  M from N
//
// Both follow the road of one input file (file_road.h) step for step; they
// call no crypto library and their texts carry no CS profile. Conflict names
// are made from N (B64E, with ".<B64Ext>" added) or from M (B64D).
//
// A codec failure moves the input into the error folder, deletes what the
// codec wrote, and records the codec's result: -2 "Illegal Base64 symbol",
// -3..-7 "Illegal Base64 format", a system error with its own description.
// Result: 0, or the fatal result of a record or move that could not be written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Base64EncodeFiles and Base64DecodeFiles are declared with the other
// operations in service/engine/operations.h.
#include "service/engine/operations.h"

// The decoded name: N itself for a claimed name ("xtp"); else N without
// ".<B64Ext>" when that is its last extension; else N with the ExtExt walk.
// Comparisons are exact and case-sensitive.
std::wstring Base64DecodedName(const std::wstring& name, const std::wstring& b64Ext,
                               const std::vector<std::wstring>& extExt);
