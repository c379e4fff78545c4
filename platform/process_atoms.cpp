#include "platform/process_atoms.h"

#include <cstring>
#include <mutex>

namespace platform {
namespace atoms_v1 {

constexpr uint16_t kFirstAtom = 0xC000;
constexpr size_t kSlots = 128;
constexpr size_t kMaxName = 255;

struct Slot {
  char name[kMaxName + 1];
  uint32_t uses;  // 0: the slot is free
};

struct Table {
  std::mutex lock;
  Slot slots[kSlots];
};

// An inline variable of default visibility is a unique symbol: every copy of
// a library that holds this code, and the program itself, refer to the
// first definition the dynamic linker met. Constant-initialised and
// trivially destroyed, so no copy's load or unload constructs or destroys it.
__attribute__((visibility("default"))) inline constinit Table g_table{};

bool SameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

bool Usable(const char* name) { return name != nullptr && name[0] != '\0' && std::strlen(name) <= kMaxName; }

int Find(const char* name) {
  for (size_t i = 0; i < kSlots; ++i)
    if (g_table.slots[i].uses != 0 && SameName(g_table.slots[i].name, name)) return static_cast<int>(i);
  return -1;
}

}  // namespace atoms_v1

using namespace atoms_v1;

uint16_t FindAtom(const char* name) {
  if (!Usable(name)) return 0;
  std::lock_guard<std::mutex> g(g_table.lock);
  const int i = Find(name);
  return i < 0 ? 0 : static_cast<uint16_t>(kFirstAtom + i);
}

uint16_t AddAtom(const char* name) {
  if (!Usable(name)) return 0;
  std::lock_guard<std::mutex> g(g_table.lock);
  int i = Find(name);
  if (i < 0) {
    for (size_t s = 0; s < kSlots && i < 0; ++s)
      if (g_table.slots[s].uses == 0) i = static_cast<int>(s);
    if (i < 0) return 0;
    std::strcpy(g_table.slots[i].name, name);
  }
  ++g_table.slots[i].uses;
  return static_cast<uint16_t>(kFirstAtom + i);
}

uint16_t DeleteAtom(uint16_t atom) {
  if (atom < kFirstAtom || atom >= kFirstAtom + kSlots) return atom;
  std::lock_guard<std::mutex> g(g_table.lock);
  Slot& s = g_table.slots[atom - kFirstAtom];
  if (s.uses == 0) return atom;
  --s.uses;
  return 0;
}

}  // namespace platform
