// Tests only: the fields of a valid agreement that the tests of documents,
// requests and the whole server start from: an agreement of type 1 between the buyer AB1 and the
// seller CD2 on 10 GAZP at 5 (50 in all), traded and paid in RUB, paid on
// 17 December 2026 (a Thursday), delivered 30 days on from the agreement.
// The number, the countries and the times are each test's own.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/records/records.h"

namespace tav::test {

inline void FillValidAgreement(tavdata::CAgreementStruct& r, int32_t status) {
  auto put = [](auto& field, const char* text) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
  };
  r.agrtype = 1;
  r.status = status;
  put(r.issuec, "GAZP");
  r.unitsn = 10;
  r.unitpr = 5;
  r.dealpr = 50;
  put(r.trdcur, "RUB");
  put(r.paycur, "RUB");
  put(r.bzulcd, "AB1");
  put(r.szulcd, "CD2");
  r.paydat_d = SYSTEMTIME{2026, 12, 4, 17, 0, 0, 0, 0};
  r.deldat_t = 30;
  r.delfro = 'A';
}

}  // namespace tav::test
