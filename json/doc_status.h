// The names of document state codes and of free-document types, as JSON
// carries them: one fixed table of 161 state names (masks, single flags and
// the states of agreements, amendments and free documents) and four
// free-document types. Lookups are exact: no code is taken apart into its
// masks and no name is trimmed or folded. The tables are built once on
// first use (safe for concurrent first callers) and only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tav::json {

// The name written for a code that has none.
inline constexpr std::string_view kUnknownValueName = "<UNKNOWN VALUE>";

// The first name of the code ("amAgreementSign" for 0), or "<UNKNOWN VALUE>".
std::string DocStatusToName(int32_t code);
// The code of the name, or 0 for a name the table does not hold.
int32_t DocStatusFromName(std::string_view name);
// Whether the table holds the name.
bool IsDocStatusName(std::string_view name);

// "eUndefined" -1, "eFreedoc" 0, "eFKAgreement" 1, "eFKAccountStatement" 2;
// "<UNKNOWN VALUE>" for any other type.
std::string FreedocTypeToName(int32_t type);
// The type of the name; -1 for a name the table does not hold.
int32_t FreedocTypeFromName(std::string_view name);

}  // namespace tav::json
