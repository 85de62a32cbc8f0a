// The edition a program is built as, and the one way to pick its texts.
//
// English and Russian editions differ only in their texts. Every program
// keeps one table per edition, of one shape, and reads the table of the
// edition it was built as (HALVARN_EDITION_RUSSIAN selects the Russian one)
// through EditionTable; what else differs per edition asks kBuiltEdition.
#pragma once

enum class Edition { English, Russian };

#ifdef HALVARN_EDITION_RUSSIAN
inline constexpr Edition kBuiltEdition = Edition::Russian;
#else
inline constexpr Edition kBuiltEdition = Edition::English;
#endif

// The table of the built edition out of a program's pair of tables.
template <typename Table>
constexpr const Table& EditionTable(const Table& english, const Table& russian) {
  return kBuiltEdition == Edition::Russian ? russian : english;
}
