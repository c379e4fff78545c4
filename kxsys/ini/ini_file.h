// The INI file layer: reads one value, the entries of a section or a
// section name by position, and rewrites a file to change one key or a
// whole section. Every call opens the file by its full path, locks it
// (shared to read, exclusive to rewrite; the locks exclude other processes
// and other open descriptions in this process), works and closes it. No
// state is kept, so several processes can share one file. A rewrite builds
// the new text in a unique temporary file beside the original, flushes it
// and renames it over the original, so the file is never left half written.
// Callers serialise calls on one INI object; different objects and
// processes are serialised by the file locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kxsys/kxsys_export.h"

namespace kxsys::ini {

inline constexpr size_t kLineBuffer = 0x40000;
inline constexpr uint64_t kLockRange = 0x200000;

// Length stored: the value, or the default when the key or the file is
// missing; 0 with nothing stored for a null buffer, capacity < 1, null key.
KX_INTERNAL int IniFileGetString(const char* section, const char* key, const char* default_text, char* buffer,
                                 int capacity, const char* path);
KX_INTERNAL int32_t IniFileGetInt(const char* section, const char* key, int32_t default_value, const char* path);
// Entry list: each entry NUL-terminated, a second NUL closes the list.
// Returns the bytes of the entries with their NULs; capacity - 2 when cut.
KX_INTERNAL int IniFileGetSection(const char* section, char* buffer, int capacity, const char* path);
KX_INTERNAL int IniFileGetSectionName(int position, char* buffer, int capacity, const char* path);
// value == nullptr deletes the key.
KX_INTERNAL bool IniFileWriteString(const char* section, const char* key, const char* value, const char* path);
KX_INTERNAL bool IniFileWriteInt(const char* section, const char* key, int32_t value, const char* path);
// text: the entries, each followed by a line end.
KX_INTERNAL bool IniFileWriteSection(const char* section, const char* text, const char* path);

}  // namespace kxsys::ini
