// The amendment status machine: the 18 statuses of an amendment (document
// kind 1 in the top nibble) and the 30 allowed changes. A status without a
// row allows no change but to itself. OFFER_DENIAL_DELIVERED is 0x11009081,
// the one amendment code ending in 0x81. Constant tables; their ordered
// views are built before main and read-only afterwards: safe on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "objects/documents/status_table.h"

namespace tav {

// clang-format off
namespace amd_status {
inline constexpr int32_t OFFER_PRESIGN = 0x11080022;
inline constexpr int32_t OFFER_SENT = 0x11020042;
inline constexpr int32_t OFFER_OK = 0x11010042;
inline constexpr int32_t OFFER_DELIVERED = 0x11008042;
inline constexpr int32_t OFFER_REJECTED = 0x11004022;
inline constexpr int32_t OFFER_RECEIVED = 0x11002021;
inline constexpr int32_t OFFER_DENIAL_SENT = 0x11021041;
inline constexpr int32_t OFFER_DENIAL_OK = 0x11011041;
inline constexpr int32_t OFFER_DENIAL_DELIVERED = 0x11009081;
inline constexpr int32_t OFFER_DENIAL_REJECTED = 0x11005021;
inline constexpr int32_t OFFER_DENIAL_RECEIVED = 0x11003022;
inline constexpr int32_t ACCEPT_PRESIGN = 0x10880021;
inline constexpr int32_t ACCEPT_SENT = 0x10820041;
inline constexpr int32_t ACCEPT_OK = 0x10810041;
inline constexpr int32_t ACCEPT_REJECTED = 0x10804021;
inline constexpr int32_t ACCEPT_RECEIVED = 0x10802042;
inline constexpr int32_t AMENDMENT_REGISTERED = 0x17E00083;
inline constexpr int32_t AMENDMENT_FAILED = 0x17E00080;
}  // namespace amd_status

inline constexpr StatusNameRow kAmendmentStatusRows[] = {
    {amd_status::OFFER_PRESIGN, "OFFER_PRESIGN"},
    {amd_status::OFFER_SENT, "OFFER_SENT"},
    {amd_status::OFFER_OK, "OFFER_OK"},
    {amd_status::OFFER_DELIVERED, "OFFER_DELIVERED"},
    {amd_status::OFFER_REJECTED, "OFFER_REJECTED"},
    {amd_status::OFFER_RECEIVED, "OFFER_RECEIVED"},
    {amd_status::OFFER_DENIAL_SENT, "OFFER_DENIAL_SENT"},
    {amd_status::OFFER_DENIAL_OK, "OFFER_DENIAL_OK"},
    {amd_status::OFFER_DENIAL_DELIVERED, "OFFER_DENIAL_DELIVERED"},
    {amd_status::OFFER_DENIAL_REJECTED, "OFFER_DENIAL_REJECTED"},
    {amd_status::OFFER_DENIAL_RECEIVED, "OFFER_DENIAL_RECEIVED"},
    {amd_status::ACCEPT_PRESIGN, "ACCEPT_PRESIGN"},
    {amd_status::ACCEPT_SENT, "ACCEPT_SENT"},
    {amd_status::ACCEPT_OK, "ACCEPT_OK"},
    {amd_status::ACCEPT_REJECTED, "ACCEPT_REJECTED"},
    {amd_status::ACCEPT_RECEIVED, "ACCEPT_RECEIVED"},
    {amd_status::AMENDMENT_REGISTERED, "AMENDMENT_REGISTERED"},
    {amd_status::AMENDMENT_FAILED, "AMENDMENT_FAILED"},
};

inline constexpr StatusPairRow kAmendmentTransitionRows[] = {
    {amd_status::OFFER_DENIAL_REJECTED, amd_status::OFFER_RECEIVED},
    {amd_status::ACCEPT_REJECTED, amd_status::OFFER_RECEIVED},
    {amd_status::OFFER_RECEIVED, amd_status::OFFER_DENIAL_SENT},
    {amd_status::OFFER_RECEIVED, amd_status::ACCEPT_PRESIGN},
    {amd_status::ACCEPT_PRESIGN, amd_status::ACCEPT_SENT},
    {amd_status::ACCEPT_PRESIGN, amd_status::OFFER_RECEIVED},
    {amd_status::ACCEPT_SENT, amd_status::ACCEPT_REJECTED},
    {amd_status::ACCEPT_SENT, amd_status::ACCEPT_OK},
    {amd_status::ACCEPT_SENT, amd_status::AMENDMENT_REGISTERED},
    {amd_status::ACCEPT_OK, amd_status::AMENDMENT_REGISTERED},
    {amd_status::OFFER_DENIAL_SENT, amd_status::OFFER_DENIAL_REJECTED},
    {amd_status::OFFER_DENIAL_SENT, amd_status::OFFER_DENIAL_OK},
    {amd_status::OFFER_DENIAL_SENT, amd_status::OFFER_DENIAL_DELIVERED},
    {amd_status::OFFER_DENIAL_SENT, amd_status::OFFER_DENIAL_RECEIVED},
    {amd_status::OFFER_DENIAL_OK, amd_status::OFFER_DENIAL_DELIVERED},
    {amd_status::OFFER_PRESIGN, amd_status::OFFER_SENT},
    {amd_status::OFFER_SENT, amd_status::OFFER_REJECTED},
    {amd_status::OFFER_SENT, amd_status::OFFER_OK},
    {amd_status::OFFER_SENT, amd_status::OFFER_DELIVERED},
    {amd_status::OFFER_SENT, amd_status::OFFER_RECEIVED},
    {amd_status::OFFER_SENT, amd_status::ACCEPT_RECEIVED},
    {amd_status::OFFER_SENT, amd_status::AMENDMENT_REGISTERED},
    {amd_status::OFFER_OK, amd_status::OFFER_DELIVERED},
    {amd_status::OFFER_OK, amd_status::ACCEPT_RECEIVED},
    {amd_status::OFFER_OK, amd_status::OFFER_DENIAL_RECEIVED},
    {amd_status::OFFER_OK, amd_status::AMENDMENT_REGISTERED},
    {amd_status::OFFER_DELIVERED, amd_status::OFFER_DENIAL_RECEIVED},
    {amd_status::OFFER_DELIVERED, amd_status::ACCEPT_RECEIVED},
    {amd_status::OFFER_DELIVERED, amd_status::AMENDMENT_REGISTERED},
    {amd_status::ACCEPT_RECEIVED, amd_status::AMENDMENT_REGISTERED},
};
// clang-format on

// The ordered views of the two tables, built before main.
const StatusNameMap& AmendmentStatusNames();
const StatusTransitionMap& AmendmentStatusTransitions();

// Builds both views (once; later calls do nothing).
void InitAmendmentStatusTables();
// Each empties its container and inserts the rows of its table in order.
void BuildAmendmentTransitions(StatusTransitionMap& pairs);
void BuildAmendmentStatusNames(StatusNameMap& names);

// The name of any code; the empty text for a code without one.
std::string AmendmentStatusNameOf(int32_t code);
// Whether an amendment in status current may take status next.
bool IsAmendmentTransitionAllowed(int32_t current, int32_t next);

// The status after a delivery notice: OFFER_SENT and OFFER_OK give
// OFFER_DELIVERED, OFFER_DENIAL_SENT and OFFER_DENIAL_OK give
// OFFER_DENIAL_DELIVERED; any other status stays.
int32_t AmendmentDeliveredStatusOf(int32_t current);

}  // namespace tav
