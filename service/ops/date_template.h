// Date templates of rule values: subfolder templates (`folders`,
// `copyFolders`), archive names (`archName`) and command lines (`execName`).
//
//   SplitFolderTemplate  the folder components of a template, each with its
//                        date groups expanded (day D/d, month M/m, year Y/y)
//   ExpandArchiveName    an archive name with its date and time groups
//                        expanded (D M Y h m s, case-sensitive); a default
//                        "Y.M.D h.m.s" name when nothing is left
//   ExpandExecCommand    a command line with its date and time groups and the
//                        macros $IN $N $F $E $OUT $O2C of its groups expanded,
//                        and the argument vector to start it from
//
// A group is ":|pattern|". Date letters of a pattern are filled with the
// digits of their field from the right: 'DD' on the 5th gives "05", 'D' on
// the 13th gives "3". A group without its closing '|' ends the expansion and
// stays as it is. The functions read the local clock (platform/sync.h) and
// touch no file; they cannot fail.
//
// Command lines: the values that macros insert (folders, file names) are
// data. They are never searched for groups or macros again, and in the
// argument vector they never split or quote anything: a file name with
// blanks, quotes or '|' stays inside the one argument in which its macro
// stands. Only the template's own text is split into words (blanks separate,
// "..." quotes blanks, \" is a mark), so no shell is ever involved.
#pragma once

#include <string>
#include <vector>

// Clears `components` and fills it with the template's folder components:
// separators ('/' and '\') trimmed from both ends, split at every separator
// (two in a row give an empty component), each expanded with fresh digits of
// a fresh reading of the clock. Always at least one component.
void SplitFolderTemplate(const std::wstring& templateText, std::vector<std::wstring>& components);

// The archive name of a template: separators trimmed from both ends, the
// clock read once and its digits shared by all groups (a later group goes on
// with the digits an earlier one left, then '0'). Never empty.
void ExpandArchiveName(const std::wstring& templateText, std::wstring& name);

// The expanded command line of `execName` and its argument vector.
struct ExecCommand {
  std::wstring commandLine;        // the text as the log shows it
  std::vector<std::wstring> argv;  // the words to start the program from
};

// Expands a command template for one input file (base name and extension
// empty: no file). Trailing separators are trimmed (a leading '/' is kept: it
// begins an absolute path here). Sets `usesFile` for each $N, $F or $E
// replaced and `oem` for each $O2C removed; never clears them. $F is the input
// folder, '/', the base name, and '.' and the extension when there is one.
void ExpandExecCommand(const std::wstring& templateText, const std::wstring& inputFolder,
                       const std::wstring& baseName, const std::wstring& extension,
                       const std::wstring& outputFolder, ExecCommand& command, bool& usesFile, bool& oem);
