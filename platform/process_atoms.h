// The process's local atom table: names with a use count, each standing for
// a 16-bit atom (0xC000 and up), as the library's load guards use them to
// see whether a copy of a module is already in the process. There is one
// table per process, whatever number of copies of a library carrying this
// code the process has loaded and from whatever paths: the dynamic linker
// binds the table's symbol once per process. Names compare without regard
// to ASCII case. Safe on any thread.
#pragma once

#include <cstdint>

namespace platform {

// The name's atom, or 0 when the table has no such name.
uint16_t FindAtom(const char* name);
// Adds the name (or counts one more use of it) and gives its atom; 0 for an
// empty or overlong name or when the table is full.
uint16_t AddAtom(const char* name);
// Counts one use less and removes the name at none left. 0 on success, else
// the atom given (not in the table).
uint16_t DeleteAtom(uint16_t atom);

}  // namespace platform
