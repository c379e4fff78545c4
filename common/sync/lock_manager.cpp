/*
 * Records who is editing what and compares holders by sink address, not by user name. Taking a
 * lock does not test for a conflict, so a caller runs the matching check first. The stored
 * pointers are not owned: a sink's locks have to be released before the sink is destroyed, because
 * a later conflict reads the user name through the pointer.
 */
#include "common/sync/lock_manager.h"

#include "common/text/cp1251.h"

using namespace tav::literals;

std::string_view HandbookTitle(int slot) {
  // The order must follow HandbookSlot, since the slot number is the index.
  static const std::string_view kTitles[kHandbookSlotCount] = {
      "Пользователей"_cp, "Участников"_cp, "Ценных Бумаг"_cp, "Банков"_cp,         "Депозитариев"_cp,
      "Клиентов"_cp,      "Валют"_cp,      "Стран"_cp,        "Расчетных схем"_cp, "Станций"_cp};
  if (slot < 0 || slot >= kHandbookSlotCount) throw eutil::CArgumentOutOfRangeException("slot");
  return kTitles[slot];
}

CLockManager& CLockManager::Instance() {
  static CLockManager manager;
  return manager;
}

CLockManager::Holder CLockManager::Find(const std::map<std::string, Holder>& locks, const std::string& number) {
  const auto it = locks.find(number);
  return it == locks.end() ? nullptr : it->second;
}

void CLockManager::Add(LockMap& locks, std::string number, Holder holder) {
  if (!holder) throw eutil::CArgumentNullException();
  // try_emplace leaves an existing entry alone, so the first holder stays; LockHandbook overwrites
  // instead.
  locks.try_emplace(std::move(number), holder);
}

void CLockManager::CheckSlot(int slot) {
  if (slot < 0 || slot >= kHandbookSlotCount) throw eutil::CArgumentOutOfRangeException("slot");
}

void CLockManager::LockHandbook(int slot, Holder holder) {
  CheckSlot(slot);
  if (!holder) throw eutil::CArgumentNullException();
  handbooks_[slot] = holder;
}

void CLockManager::UnlockHandbook(int slot) {
  CheckSlot(slot);
  handbooks_[slot] = nullptr;
}

CLockManager::Holder CLockManager::GetHandbookLockHolder(int slot) const {
  CheckSlot(slot);
  return handbooks_[slot];
}

void CLockManager::CheckHandbookLock(int slot, const std::string& title, Holder holder) const {
  CheckSlot(slot);
  const Holder owner = handbooks_[slot];
  if (!owner || owner == holder) return;
  // A caller without a sink gets the text with an empty name, even though the owner is known.
  throw CHandbookLockException(title, holder ? owner : nullptr);
}

void CLockManager::ReleaseAll(Holder holder) {
  // A null slot means a free handbook.
  for (auto& slot : handbooks_)
    if (slot == holder) slot = nullptr;
  std::erase_if(agreements_, [holder](const auto& entry) { return entry.second == holder; });
  std::erase_if(freedocs_, [holder](const auto& entry) { return entry.second == holder; });
}

void CLockManager::Clear() {
  agreements_.clear();
  freedocs_.clear();
  handbooks_.fill(nullptr);
}
