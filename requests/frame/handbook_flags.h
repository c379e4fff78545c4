// HandbookModifiedFlags: one process-wide flag per handbook that operators
// edit under a lock, false at start. Every insert, update or delete of a
// row of the handbook sets its flag; taking the handbook's edit lock clears
// it; releasing the lock announces the handbook to the other operators
// while the flag is set (the flag stays set until the next lock).
//
// The flags are the handbook objects' own changed flags (CChangedFlag of
// objects/handbooks), named here by handbook so that a request can reach
// them without knowing the object class.
//
// The clients' lock stands for the clients and the four handbooks edited
// under it (client agreements, bank accounts, depository accounts,
// settlement schemas).
//
// Threads: the main thread only; no lock is taken.
#pragma once

#include <array>

enum class Handbook {
  kParticipants,
  kIssues,
  kBanks,
  kStations,
  kDepos,
  kClients,
  kCurrencies,
  kCountries,
  kClientAgrs,
  kBankAccounts,
  kDepoAccounts,
  kSchemas,
};

class HandbookModifiedFlags {
 public:
  static void Set(Handbook handbook);
  static void Clear(Handbook handbook);
  static bool IsSet(Handbook handbook);
  // Every flag false, as at start.
  static void ClearAll();

  // The handbooks whose flags the clients' lock clears, and the order in
  // which its release announces them: clients, bank accounts, depository
  // accounts, client agreements, settlement schemas.
  static constexpr std::array<Handbook, 5> kClientGroup = {
      Handbook::kClients, Handbook::kBankAccounts, Handbook::kDepoAccounts, Handbook::kClientAgrs, Handbook::kSchemas};
};
