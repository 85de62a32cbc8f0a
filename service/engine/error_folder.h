// Moves of failed input files into a rule's error folder, and conflict names.
//
//   MoveToErrorFolder      moves one claimed input file to its error-folder
//                          path, first deleting a stale output when the
//                          caller names one; a taken name is resolved by up
//                          to 100 conflict names
//   MovePairToErrorFolder  the same for a data file and its companion
//                          signature file, the companion following the data
//                          file's conflict stem
//   MakeConflictName       "head~<random hex>rest" of a name ("a.b.txt" ->
//                          "a~9f3a01c2.b.txt"), the number the first output of
//                          an MT19937 seeded from the platform's random source
//   FirstFreeConflictName  the loop over up to 100 conflict names that the
//                          movers and every operation's output check share
//   GetFileSizeText        a file's size in decimal, read from the file
//                          opened for reading with only readers shared; "0"
//                          when it cannot be opened (missing, held by a
//                          writer, a symlink, anything but a regular file)
//   GetClaimSizeText       the size of another service's claim, from its
//                          status: that file is never opened (an open would
//                          show as "in use" to its holder's exclusive test)
//
// A move is a rename that never replaces a file in the error folder (nor
// copies across file systems). A move that succeeds under the given name
// writes nothing; a conflict name, a failed move or a stale output that
// cannot be deleted is written as one errors-log record "Moving file '%s'
// (size: %s) into error folder '%s' (size: %s)" with the code and an action
// text, written through the caller's log sink. The moves never fail by themselves: the result is 0, or the code of
// a record that could not be written (the caller stops the service on it).
// On return the target holds the path under which the file lies in the
// error folder (the last name tried when it could not be moved).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "service/engine/config_reader.h"
#include "service/engine/log_writer.h"

// Conflict names tried before a move gives up.
constexpr uint32_t kConflictNameTries = 100;

uint32_t MoveToErrorFolder(LogSink& log, const std::wstring& source, std::wstring& target,
                           const std::wstring& staleOutput);

// A pair: the companion (when `companionSource` is not empty and exists)
// moves only after its data file was moved; under the data file's conflict
// stem when the data file got a conflict name with a '.' ("a~1f.txt" takes
// "a.txt.p7d" to "a~1f.p7d"). The stale outputs of both are deleted first.
uint32_t MovePairToErrorFolder(LogSink& log, const std::wstring& source, std::wstring& target,
                               const std::wstring& staleOutput, const std::wstring& companionSource,
                               std::wstring& companionTarget, const std::wstring& companionStaleOutput);

std::wstring MakeConflictName(const std::wstring& name);

// Hands fresh conflict names of `base` (MakeConflictName) to `take`, one
// after the other, until `take` returns true or kConflictNameTries names were
// made. `take` sets whatever the name stands for (an output path, a target
// that it tries to move to) and tells whether it is done with it: the names
// are free, the move succeeded, or a failure ends the tries. True when `take`
// ended the tries; `tries` (when given) counts the names made. The name of
// the last try stays wherever `take` put it.
bool FirstFreeConflictName(const std::wstring& base, const std::function<bool(const std::wstring& name)>& take,
                           uint32_t* tries = nullptr);

std::wstring GetFileSizeText(const std::wstring& path);
std::wstring GetClaimSizeText(const std::wstring& path);
