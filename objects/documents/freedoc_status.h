// The freedoc status machine: the 19 named statuses of a freedoc (document
// kind 3 in the top nibble), the 16 statuses of the cancellation of a
// registered freedoc (the agreement's cancel codes plus 0x30000000; stored
// and checked like the others, but without a name), and the 78 allowed
// changes. CANCEL_REGISTERED holds the single pair to 0, which is no status.
// Constant tables; their ordered views are built before main and read-only
// afterwards: safe on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "objects/documents/status_table.h"

namespace tav {

// clang-format off
namespace doc_status {
// Below the kind nibble, 0x01000000 marks an offer, 0x00800000 an acceptance and 0x00400000 a
// cancellation. The step has its own bit: 0x00080000 presign, 0x00020000 sent, 0x00010000 ok,
// 0x00008000 delivered, 0x00004000 rejected and 0x00002000 received. So OFFER_SENT 0x31020041
// becomes OFFER_OK 0x31010041 when the sent bit gives way to the ok bit. Keep the pattern in a new
// code, because next statuses are also derived from these bits.
inline constexpr int32_t DRAFT = 0x31100021;
inline constexpr int32_t OFFER_PRESIGN = 0x31080021;
inline constexpr int32_t OFFER_SENT = 0x31020041;
inline constexpr int32_t OFFER_OK = 0x31010041;
inline constexpr int32_t OFFER_DELIVERED = 0x31008041;
inline constexpr int32_t OFFER_REJECTED = 0x31004021;
inline constexpr int32_t OFFER_RECEIVED = 0x31002022;
// A refusal adds 0x00001000 to the offer and step bits: 0x31021042 holds 0x01000000 for the offer,
// 0x00020000 for sent and 0x00001000 for the denial.
inline constexpr int32_t OFFER_DENIAL_SENT = 0x31021042;
inline constexpr int32_t OFFER_DENIAL_OK = 0x31011042;
inline constexpr int32_t OFFER_DENIAL_DELIVERED = 0x31009042;
inline constexpr int32_t OFFER_DENIAL_REJECTED = 0x31005022;
inline constexpr int32_t OFFER_DENIAL_RECEIVED = 0x31003021;
inline constexpr int32_t ACCEPT_PRESIGN = 0x30880021;
inline constexpr int32_t ACCEPT_SENT = 0x30820041;
inline constexpr int32_t ACCEPT_OK = 0x30810041;
inline constexpr int32_t ACCEPT_REJECTED = 0x30804021;
inline constexpr int32_t ACCEPT_RECEIVED = 0x30802042;
// Reached from both sides of the exchange and also from a cancellation that was refused, rejected
// or given up before sending. The table lets it go on only to CANCEL_PRESIGN or CANCEL_RECEIVED,
// so a registered freedoc never returns to a draft directly.
inline constexpr int32_t FREEDOC_REGISTERED = 0x37E00083;
inline constexpr int32_t FREEDOC_FAILED = 0x37E00080;
// From here on the codes have no row in kFreedocStatusRows, so their name is the empty text and a
// caller that shows a name must be ready for that. The value is the agreement's code with the kind
// added: 0x00480024 + 0x30000000 = 0x30480024.
inline constexpr int32_t CANCEL_PRESIGN = 0x30480024;
inline constexpr int32_t CANCEL_SENT = 0x30420044;
inline constexpr int32_t CANCEL_OK = 0x30410044;
inline constexpr int32_t CANCEL_DELIVERED = 0x30408044;
inline constexpr int32_t CANCEL_REJECTED = 0x30404024;
inline constexpr int32_t CANCEL_RECEIVED = 0x30402028;
inline constexpr int32_t CANCEL_DENIAL_RECEIVED = 0x30403024;
// The bit 0x00000800 tells a confirmation of the cancellation from the cancellation request
// itself, CANCEL_RECEIVED, which lacks it. Both carry the received bit 0x00002000, so testing that
// bit alone does not separate them.
inline constexpr int32_t CANCEL_CONF_RECEIVED = 0x30402844;
inline constexpr int32_t CANCEL_DENIAL_SENT = 0x30421048;
inline constexpr int32_t CANCEL_DENIAL_OK = 0x30411048;
inline constexpr int32_t CANCEL_DENIAL_DELIVERED = 0x30409048;
inline constexpr int32_t CANCEL_DENIAL_REJECTED = 0x30405028;
inline constexpr int32_t CANCEL_CONF_SENT = 0x30420848;
inline constexpr int32_t CANCEL_CONF_OK = 0x30410848;
inline constexpr int32_t CANCEL_CONF_REJECTED = 0x30404828;
inline constexpr int32_t CANCEL_REGISTERED = 0x3440008C;
}  // namespace doc_status

// Each code may stand here once, since the view is looked up by code and a repeated one would
// leave it shorter than the table. The order of the rows counts too: the tests compare them one by
// one with a list of their own.
inline constexpr StatusNameRow kFreedocStatusRows[] = {
    {doc_status::DRAFT, "DRAFT"},
    {doc_status::OFFER_PRESIGN, "OFFER_PRESIGN"},
    {doc_status::OFFER_SENT, "OFFER_SENT"},
    {doc_status::OFFER_OK, "OFFER_OK"},
    {doc_status::OFFER_DELIVERED, "OFFER_DELIVERED"},
    {doc_status::OFFER_REJECTED, "OFFER_REJECTED"},
    {doc_status::OFFER_RECEIVED, "OFFER_RECEIVED"},
    {doc_status::OFFER_DENIAL_SENT, "OFFER_DENIAL_SENT"},
    {doc_status::OFFER_DENIAL_OK, "OFFER_DENIAL_OK"},
    {doc_status::OFFER_DENIAL_DELIVERED, "OFFER_DENIAL_DELIVERED"},
    {doc_status::OFFER_DENIAL_REJECTED, "OFFER_DENIAL_REJECTED"},
    {doc_status::OFFER_DENIAL_RECEIVED, "OFFER_DENIAL_RECEIVED"},
    {doc_status::ACCEPT_PRESIGN, "ACCEPT_PRESIGN"},
    {doc_status::ACCEPT_SENT, "ACCEPT_SENT"},
    {doc_status::ACCEPT_OK, "ACCEPT_OK"},
    {doc_status::ACCEPT_REJECTED, "ACCEPT_REJECTED"},
    {doc_status::ACCEPT_RECEIVED, "ACCEPT_RECEIVED"},
    {doc_status::FREEDOC_REGISTERED, "FREEDOC_REGISTERED"},
    {doc_status::FREEDOC_FAILED, "FREEDOC_FAILED"},
};

// Each row is one direction, from the current status to the next; the way back needs its own row.
// A sent freedoc may run DRAFT, OFFER_PRESIGN, OFFER_SENT, OFFER_OK, OFFER_DELIVERED,
// ACCEPT_RECEIVED, FREEDOC_REGISTERED, and one received runs OFFER_RECEIVED, ACCEPT_PRESIGN,
// ACCEPT_SENT, ACCEPT_OK, FREEDOC_REGISTERED. Rows with the same current status keep their order
// in the view, and no pair may appear twice.
inline constexpr StatusPairRow kFreedocTransitionRows[] = {
    {doc_status::DRAFT, doc_status::DRAFT},
    {doc_status::DRAFT, doc_status::OFFER_PRESIGN},
    {doc_status::OFFER_REJECTED, doc_status::DRAFT},
    {doc_status::OFFER_DENIAL_RECEIVED, doc_status::DRAFT},
    {doc_status::OFFER_DENIAL_DELIVERED, doc_status::OFFER_RECEIVED},
    {doc_status::OFFER_DENIAL_REJECTED, doc_status::OFFER_RECEIVED},
    {doc_status::ACCEPT_REJECTED, doc_status::OFFER_RECEIVED},
    {doc_status::OFFER_RECEIVED, doc_status::OFFER_DENIAL_SENT},
    {doc_status::OFFER_RECEIVED, doc_status::ACCEPT_PRESIGN},
    {doc_status::OFFER_RECEIVED, doc_status::FREEDOC_REGISTERED},
    {doc_status::ACCEPT_PRESIGN, doc_status::ACCEPT_SENT},
    {doc_status::ACCEPT_PRESIGN, doc_status::OFFER_RECEIVED},
    {doc_status::ACCEPT_SENT, doc_status::ACCEPT_REJECTED},
    {doc_status::ACCEPT_SENT, doc_status::ACCEPT_OK},
    {doc_status::ACCEPT_SENT, doc_status::FREEDOC_REGISTERED},
    {doc_status::ACCEPT_OK, doc_status::FREEDOC_REGISTERED},
    {doc_status::OFFER_DENIAL_SENT, doc_status::OFFER_DENIAL_REJECTED},
    {doc_status::OFFER_DENIAL_SENT, doc_status::OFFER_DENIAL_OK},
    {doc_status::OFFER_DENIAL_SENT, doc_status::OFFER_DENIAL_DELIVERED},
    {doc_status::OFFER_DENIAL_OK, doc_status::OFFER_DENIAL_DELIVERED},
    {doc_status::OFFER_PRESIGN, doc_status::DRAFT},
    {doc_status::OFFER_PRESIGN, doc_status::OFFER_SENT},
    {doc_status::OFFER_SENT, doc_status::OFFER_REJECTED},
    {doc_status::OFFER_SENT, doc_status::OFFER_OK},
    {doc_status::OFFER_SENT, doc_status::OFFER_DELIVERED},
    {doc_status::OFFER_SENT, doc_status::ACCEPT_RECEIVED},
    {doc_status::OFFER_SENT, doc_status::FREEDOC_REGISTERED},
    {doc_status::OFFER_OK, doc_status::OFFER_DELIVERED},
    {doc_status::OFFER_OK, doc_status::OFFER_DENIAL_RECEIVED},
    {doc_status::OFFER_OK, doc_status::ACCEPT_RECEIVED},
    {doc_status::OFFER_OK, doc_status::FREEDOC_REGISTERED},
    {doc_status::OFFER_DELIVERED, doc_status::OFFER_DENIAL_RECEIVED},
    {doc_status::OFFER_DELIVERED, doc_status::ACCEPT_RECEIVED},
    {doc_status::OFFER_DELIVERED, doc_status::FREEDOC_REGISTERED},
    {doc_status::ACCEPT_RECEIVED, doc_status::FREEDOC_REGISTERED},
    {doc_status::FREEDOC_REGISTERED, doc_status::CANCEL_PRESIGN},
    {doc_status::FREEDOC_REGISTERED, doc_status::CANCEL_RECEIVED},
    {doc_status::CANCEL_SENT, doc_status::CANCEL_REJECTED},
    {doc_status::CANCEL_SENT, doc_status::CANCEL_OK},
    {doc_status::CANCEL_SENT, doc_status::CANCEL_RECEIVED},
    {doc_status::CANCEL_SENT, doc_status::CANCEL_DELIVERED},
    {doc_status::CANCEL_SENT, doc_status::CANCEL_CONF_RECEIVED},
    {doc_status::CANCEL_SENT, doc_status::CANCEL_DENIAL_RECEIVED},
    {doc_status::CANCEL_SENT, doc_status::CANCEL_REGISTERED},
    {doc_status::CANCEL_OK, doc_status::CANCEL_DELIVERED},
    {doc_status::CANCEL_OK, doc_status::CANCEL_DENIAL_RECEIVED},
    {doc_status::CANCEL_OK, doc_status::CANCEL_CONF_RECEIVED},
    {doc_status::CANCEL_OK, doc_status::CANCEL_REGISTERED},
    {doc_status::CANCEL_DELIVERED, doc_status::CANCEL_DENIAL_RECEIVED},
    {doc_status::CANCEL_DELIVERED, doc_status::CANCEL_CONF_RECEIVED},
    {doc_status::CANCEL_DELIVERED, doc_status::CANCEL_REGISTERED},
    {doc_status::CANCEL_DENIAL_RECEIVED, doc_status::FREEDOC_REGISTERED},
    {doc_status::CANCEL_DENIAL_RECEIVED, doc_status::CANCEL_RECEIVED},
    {doc_status::CANCEL_REJECTED, doc_status::FREEDOC_REGISTERED},
    {doc_status::CANCEL_REJECTED, doc_status::CANCEL_RECEIVED},
    {doc_status::CANCEL_CONF_RECEIVED, doc_status::CANCEL_REGISTERED},
    {doc_status::CANCEL_RECEIVED, doc_status::CANCEL_CONF_SENT},
    {doc_status::CANCEL_RECEIVED, doc_status::CANCEL_DENIAL_SENT},
    {doc_status::CANCEL_PRESIGN, doc_status::CANCEL_SENT},
    {doc_status::CANCEL_PRESIGN, doc_status::CANCEL_RECEIVED},
    {doc_status::CANCEL_PRESIGN, doc_status::FREEDOC_REGISTERED},
    {doc_status::CANCEL_DENIAL_SENT, doc_status::CANCEL_DENIAL_REJECTED},
    {doc_status::CANCEL_DENIAL_SENT, doc_status::CANCEL_DENIAL_OK},
    {doc_status::CANCEL_DENIAL_SENT, doc_status::CANCEL_DENIAL_DELIVERED},
    {doc_status::CANCEL_DENIAL_OK, doc_status::CANCEL_DENIAL_DELIVERED},
    {doc_status::CANCEL_DENIAL_OK, doc_status::CANCEL_RECEIVED},
    {doc_status::CANCEL_DENIAL_OK, doc_status::FREEDOC_REGISTERED},
    {doc_status::CANCEL_DENIAL_DELIVERED, doc_status::CANCEL_RECEIVED},
    {doc_status::CANCEL_DENIAL_DELIVERED, doc_status::FREEDOC_REGISTERED},
    {doc_status::CANCEL_CONF_SENT, doc_status::CANCEL_CONF_REJECTED},
    {doc_status::CANCEL_CONF_SENT, doc_status::CANCEL_CONF_OK},
    {doc_status::CANCEL_CONF_SENT, doc_status::CANCEL_REGISTERED},
    {doc_status::CANCEL_CONF_OK, doc_status::CANCEL_REGISTERED},
    {doc_status::CANCEL_DENIAL_REJECTED, doc_status::FREEDOC_REGISTERED},
    {doc_status::CANCEL_DENIAL_REJECTED, doc_status::CANCEL_RECEIVED},
    {doc_status::CANCEL_CONF_REJECTED, doc_status::FREEDOC_REGISTERED},
    {doc_status::CANCEL_CONF_REJECTED, doc_status::CANCEL_RECEIVED},
    {doc_status::CANCEL_REGISTERED, 0},
};
// clang-format on

// The ordered views of the two tables, built before main.
const StatusNameMap& FreedocStatusNames();
// One current status can have several entries here, so read them with equal_range: OFFER_RECEIVED
// has three. The reference stays valid until the statics are destroyed at program exit.
const StatusTransitionMap& FreedocStatusTransitions();

// Builds both views (once; later calls do nothing).
void InitFreedocStatusTables();
// Each empties its container and inserts the rows of its table in order.
void BuildFreedocTransitions(StatusTransitionMap& pairs);
// Works on a map the caller owns; the shared view is filled through it once and is not touched by
// later calls.
void BuildFreedocStatusNames(StatusNameMap& names);

// The name of any code; the empty text for a code without one.
std::string FreedocStatusNameOf(int32_t code);
// Whether a freedoc in status current may take status next.
bool IsFreedocTransitionAllowed(int32_t current, int32_t next);

// The status after a delivery notice: OFFER_SENT and OFFER_OK give
// OFFER_DELIVERED, OFFER_DENIAL_SENT and OFFER_DENIAL_OK give
// OFFER_DENIAL_DELIVERED; any other status stays.
int32_t FreedocDeliveredStatusOf(int32_t current);

}  // namespace tav
