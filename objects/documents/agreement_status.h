// The agreement status machine: the 63 statuses of an agreement with their
// codes and names, and the 203 allowed changes (current status, new status).
// Statuses CANCEL_REGISTERED, UNICANCEL_DELIVERED and UNICANCEL_RECEIVED
// hold the single pair to 0, which is no status: from them only the same
// status or 0 may follow. The tables are constants; their ordered views are
// built before main and read-only afterwards: safe on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "objects/documents/status_table.h"

namespace tav {

// clang-format off
namespace agr_status {
// Has a row to itself. CONF_PRESIGN, CONF_REJECTED and CONF_DENIAL_RECEIVED all lead back here, so
// a draft can be reworked after a step back, a rejection or a denial.
inline constexpr int32_t DRAFT = 0x02100021;
// Lies between DRAFT and CONF_SIGNED and can step back to DRAFT. An arriving offer may also take
// it straight to OFFER_RECEIVED.
inline constexpr int32_t CONF_PRESIGN = 0x02080021;
// Entered only from CONF_SIGNED. CONF_OK may be skipped, since a row leads directly to
// CONF_DELIVERED.
inline constexpr int32_t CONF_SENT = 0x02020041;
// Entered only from CONF_SENT. The answer, an offer or a denial, may come without CONF_DELIVERED
// in between.
inline constexpr int32_t CONF_OK = 0x02010041;
// Also the return point of OFFER_DENIAL_REJECTED, besides the normal way through CONF_SENT or
// CONF_OK.
inline constexpr int32_t CONF_DELIVERED = 0x02008041;
// Entered only from CONF_SENT. It leads back to DRAFT, or on to OFFER_RECEIVED.
inline constexpr int32_t CONF_REJECTED = 0x02004021;
// Its single row leads to CONF_DELIVERED, not to OFFER_RECEIVED, from which the denial was signed.
inline constexpr int32_t OFFER_DENIAL_REJECTED = 0x01005021;
// Its single row leads to OFFER_RECEIVED, from where the offer can be accepted or denied again.
inline constexpr int32_t ACCEPT_REJECTED = 0x00804021;
// Its single row leads to DRAFT. It can follow CONF_OK and CONF_DELIVERED, and also
// OFFER_DENIAL_OK and OFFER_DENIAL_DELIVERED.
inline constexpr int32_t CONF_DENIAL_RECEIVED = 0x02003021;
// The branching point for an arrived offer: ACCEPT_PRESIGN starts the acceptance and
// OFFER_DENIAL_SIGNED the denial. The denial has no presign status of its own.
inline constexpr int32_t OFFER_RECEIVED = 0x01002021;
// Stepping back gives OFFER_RECEIVED, which reopens the choice between accepting and denying.
inline constexpr int32_t ACCEPT_PRESIGN = 0x00880021;
// May go directly to AGREEMENT_REGISTERED, so code that waits for ACCEPT_OK first would miss an
// allowed path.
inline constexpr int32_t ACCEPT_SENT = 0x00820041;
// Besides registration, CANCEL_RECEIVED and UNICANCEL_RECEIVED may follow, so a cancellation can
// arrive before AGREEMENT_REGISTERED was ever stored.
inline constexpr int32_t ACCEPT_OK = 0x00810041;
// Entered only from OFFER_DENIAL_SIGNED, and may reach OFFER_DENIAL_DELIVERED with or without
// OFFER_DENIAL_OK.
inline constexpr int32_t OFFER_DENIAL_SENT = 0x01021041;
// Entered only from OFFER_DENIAL_SENT. A new offer or a denial of the confirmation may follow
// before delivery is noted.
inline constexpr int32_t OFFER_DENIAL_OK = 0x01011041;
// Not an end: it leads to OFFER_RECEIVED for another offer, or to CONF_DENIAL_RECEIVED.
inline constexpr int32_t OFFER_DENIAL_DELIVERED = 0x01009041;
// Has a row to itself, like OFFER_DRAFT, but no row joins the two directly. From here
// CONF_RECEIVED can follow, which OFFER_DRAFT does not allow.
inline constexpr int32_t OFFER_NEW = 0x01100422;
// The counterpart of OFFER_RECEIVED: it is answered by an offer, through OFFER_DRAFT or
// OFFER_PRESIGN, or denied through CONF_DENIAL_SIGNED.
inline constexpr int32_t CONF_RECEIVED = 0x02002022;
// Has a row to itself. The confirmation can still be denied from here through CONF_DENIAL_SIGNED,
// without going back to CONF_RECEIVED.
inline constexpr int32_t OFFER_DRAFT = 0x01100022;
// Can step back to OFFER_DRAFT, OFFER_NEW or CONF_RECEIVED, the three statuses it is entered from
// besides OFFER_SIGNED. The table does not record which one it came from; the caller must choose.
inline constexpr int32_t OFFER_PRESIGN = 0x01080022;
// Entered only from OFFER_SIGNED. ACCEPT_RECEIVED and AGREEMENT_REGISTERED may follow at once, so
// OFFER_OK and OFFER_DELIVERED are optional stops.
inline constexpr int32_t OFFER_SENT = 0x01020042;
// Entered only from OFFER_SENT. From here on OFFER_REJECTED is no longer reachable directly.
inline constexpr int32_t OFFER_OK = 0x01010042;
// Waits for the other side: OFFER_DENIAL_RECEIVED, ACCEPT_RECEIVED or AGREEMENT_REGISTERED.
inline constexpr int32_t OFFER_DELIVERED = 0x01008042;
// Entered only from CONF_DENIAL_SIGNED. Its three rows are rejection, CONF_DENIAL_OK and
// CONF_DENIAL_DELIVERED.
inline constexpr int32_t CONF_DENIAL_SENT = 0x02021042;
// Leads to CONF_DENIAL_DELIVERED, or straight to CONF_RECEIVED when a confirmation comes again.
inline constexpr int32_t CONF_DENIAL_OK = 0x02011042;
// Its single row leads to CONF_RECEIVED.
inline constexpr int32_t CONF_DENIAL_DELIVERED = 0x02009042;
// Its single row leads to CONF_RECEIVED, where the confirmation can be denied again or answered
// with an offer.
inline constexpr int32_t CONF_DENIAL_REJECTED = 0x02005022;
// Entered only from OFFER_SENT. It returns to any of the three places an offer can start from:
// OFFER_DRAFT, OFFER_NEW or CONF_RECEIVED.
inline constexpr int32_t OFFER_REJECTED = 0x01004022;
// Leads to OFFER_DRAFT or OFFER_NEW. Unlike OFFER_REJECTED it has no row to CONF_RECEIVED.
inline constexpr int32_t OFFER_DENIAL_RECEIVED = 0x01003022;
// Reached from OFFER_SENT, OFFER_OK or OFFER_DELIVERED. As with ACCEPT_OK, a cancellation may
// arrive before registration.
inline constexpr int32_t ACCEPT_RECEIVED = 0x00802042;
// The hub of the table: both sides' acceptance paths end here and both kinds of cancellation start
// here. Failed or denied cancellations lead back to it, some directly and some through
// CANCEL_RECEIVED. It also has a row to itself.
inline constexpr int32_t AGREEMENT_REGISTERED = 0x07E00083;
// Its only row is to itself, so nothing leads out of it.
inline constexpr int32_t AGREEMENT_TERMINATED = 0x07E00183;
// Unlike AGREEMENT_TERMINATED it is not final, as a row leads back to AGREEMENT_REGISTERED. It
// also has a row to itself.
inline constexpr int32_t AGREEMENT_EXECUTED = 0x07E00283;
// Has the most rows of any status, ten. They cover a cancellation from the other side that crosses
// this one, and CANCEL_REGISTERED with no status in between.
inline constexpr int32_t CANCEL_SENT = 0x00420044;
// Entered only from CANCEL_SENT. Unlike there, CANCEL_RECEIVED and UNICANCEL_RECEIVED no longer
// follow directly.
inline constexpr int32_t CANCEL_OK = 0x00410044;
// Keeps the rows of CANCEL_OK except the one to itself, so the answer or the registration is
// awaited.
inline constexpr int32_t CANCEL_DELIVERED = 0x00408044;
// The cancellation failed, so AGREEMENT_REGISTERED may follow, and so may a new cancellation from
// the other side.
inline constexpr int32_t CANCEL_DENIAL_RECEIVED = 0x00403024;
// Entered only from CANCEL_SENT, and has the same five successors as CANCEL_DENIAL_RECEIVED.
inline constexpr int32_t CANCEL_REJECTED = 0x00404024;
// Neither AGREEMENT_REGISTERED nor CANCEL_RECEIVED follows: after the confirmation only
// CANCEL_REGISTERED, AGREEMENT_TERMINATED or AGREEMENT_EXECUTED remain.
inline constexpr int32_t CANCEL_CONF_RECEIVED = 0x00402844;
// The answer starts here, CANCEL_CONF_SIGNED to agree or CANCEL_DENIAL_SIGNED to refuse. There is
// no direct row back to AGREEMENT_REGISTERED; that takes a denial first.
inline constexpr int32_t CANCEL_RECEIVED = 0x00402028;
// Entered from AGREEMENT_REGISTERED or by stepping back from CANCEL_SIGNED. UNICANCEL_SIGNED has
// no such presign status.
inline constexpr int32_t CANCEL_PRESIGN = 0x00480024;
// Entered only from CANCEL_DENIAL_SIGNED. AGREEMENT_REGISTERED cannot follow until
// CANCEL_DENIAL_OK or CANCEL_DENIAL_DELIVERED, or another status with that row, is stored.
inline constexpr int32_t CANCEL_DENIAL_SENT = 0x00421048;
// The first status on the denial path with a row back to AGREEMENT_REGISTERED; delivery need not
// be noted first.
inline constexpr int32_t CANCEL_DENIAL_OK = 0x00411048;
// Has the rows of CANCEL_DENIAL_OK less the one to itself, so the agreement can return to
// AGREEMENT_REGISTERED.
inline constexpr int32_t CANCEL_DENIAL_DELIVERED = 0x00409048;
// CANCEL_REGISTERED may follow at once, so CANCEL_CONF_OK is an optional stop.
inline constexpr int32_t CANCEL_CONF_SENT = 0x00420848;
// Entered only from CANCEL_CONF_SENT. The confirmation has no delivered status, so
// CANCEL_REGISTERED is the next regular step.
inline constexpr int32_t CANCEL_CONF_OK = 0x00410848;
// Returns to CANCEL_RECEIVED, so the cancellation is still open and must be answered again.
inline constexpr int32_t CANCEL_DENIAL_REJECTED = 0x00405028;
// Returns to CANCEL_RECEIVED, where the other answer, a denial, may be chosen as well.
inline constexpr int32_t CANCEL_CONF_REJECTED = 0x00404828;
// Reached from the sender's side and from the confirming side alike. No row leads back to
// AGREEMENT_REGISTERED.
inline constexpr int32_t CANCEL_REGISTERED = 0x0440008C;
// Entered only from UNICANCEL_SIGNED. Either kind of cancellation from the other side may still
// cross it, as its rows to UNICANCEL_RECEIVED and CANCEL_RECEIVED show.
inline constexpr int32_t UNICANCEL_SENT = 0x00220044;
// Crossing cancellations no longer follow here: what remains is delivery, termination or
// execution.
inline constexpr int32_t UNICANCEL_OK = 0x00210044;
// Ends the path without any answer from the other side, which is why there is no confirmation or
// denial status for it.
inline constexpr int32_t UNICANCEL_DELIVERED = 0x04208084;
// The agreement stays in force, so AGREEMENT_REGISTERED may follow, or a cancellation from the
// other side.
inline constexpr int32_t UNICANCEL_REJECTED = 0x00204024;
// Can interrupt many stages, among them CANCEL_PRESIGN, CANCEL_SIGNED and CANCEL_SENT, but not
// CANCEL_RECEIVED or the statuses that answer it, except CANCEL_DENIAL_RECEIVED.
inline constexpr int32_t UNICANCEL_RECEIVED = 0x04202088;
// Between signing and sending: forward to CONF_SENT, or back to CONF_PRESIGN.
inline constexpr int32_t CONF_SIGNED = 0x02040041;
// Forward to ACCEPT_SENT, or back to ACCEPT_PRESIGN rather than to OFFER_RECEIVED.
inline constexpr int32_t ACCEPT_SIGNED = 0x00840041;
// Steps back to OFFER_RECEIVED, as there is no presign status to return to.
inline constexpr int32_t OFFER_DENIAL_SIGNED = 0x01041041;
// Forward to OFFER_SENT, or back to OFFER_PRESIGN; the drafts are reached only through that step.
inline constexpr int32_t OFFER_SIGNED = 0x01040042;
// Steps back to CONF_RECEIVED even when it was entered from OFFER_DRAFT.
inline constexpr int32_t CONF_DENIAL_SIGNED = 0x02041042;
// Besides sending and stepping back to CANCEL_PRESIGN, it gives way to a cancellation received
// meanwhile.
inline constexpr int32_t CANCEL_SIGNED = 0x00440044;
// Steps back to CANCEL_RECEIVED, which leaves the choice of answer open.
inline constexpr int32_t CANCEL_DENIAL_SIGNED = 0x00441048;
// Steps back to CANCEL_RECEIVED too. Like the other signed statuses it has no row to
// AGREEMENT_TERMINATED or AGREEMENT_EXECUTED.
inline constexpr int32_t CANCEL_CONF_SIGNED = 0x00440848;
// Steps back to AGREEMENT_REGISTERED itself, since it is entered from there directly.
inline constexpr int32_t UNICANCEL_SIGNED = 0x00240044;
}  // namespace agr_status

// One row for each code above, with the constant's own identifier as its text. A new status needs
// its constant and a row here, or AgreementStatusNameOf answers the empty text for it. Codes must
// stay distinct, because a name is looked up by code alone.
inline constexpr StatusNameRow kAgreementStatusRows[] = {
    {agr_status::DRAFT, "DRAFT"},
    {agr_status::CONF_PRESIGN, "CONF_PRESIGN"},
    {agr_status::CONF_SENT, "CONF_SENT"},
    {agr_status::CONF_OK, "CONF_OK"},
    {agr_status::CONF_DELIVERED, "CONF_DELIVERED"},
    {agr_status::CONF_REJECTED, "CONF_REJECTED"},
    {agr_status::OFFER_DENIAL_REJECTED, "OFFER_DENIAL_REJECTED"},
    {agr_status::ACCEPT_REJECTED, "ACCEPT_REJECTED"},
    {agr_status::CONF_DENIAL_RECEIVED, "CONF_DENIAL_RECEIVED"},
    {agr_status::OFFER_RECEIVED, "OFFER_RECEIVED"},
    {agr_status::ACCEPT_PRESIGN, "ACCEPT_PRESIGN"},
    {agr_status::ACCEPT_SENT, "ACCEPT_SENT"},
    {agr_status::ACCEPT_OK, "ACCEPT_OK"},
    {agr_status::OFFER_DENIAL_SENT, "OFFER_DENIAL_SENT"},
    {agr_status::OFFER_DENIAL_OK, "OFFER_DENIAL_OK"},
    {agr_status::OFFER_DENIAL_DELIVERED, "OFFER_DENIAL_DELIVERED"},
    {agr_status::OFFER_NEW, "OFFER_NEW"},
    {agr_status::CONF_RECEIVED, "CONF_RECEIVED"},
    {agr_status::OFFER_DRAFT, "OFFER_DRAFT"},
    {agr_status::OFFER_PRESIGN, "OFFER_PRESIGN"},
    {agr_status::OFFER_SENT, "OFFER_SENT"},
    {agr_status::OFFER_OK, "OFFER_OK"},
    {agr_status::OFFER_DELIVERED, "OFFER_DELIVERED"},
    {agr_status::CONF_DENIAL_SENT, "CONF_DENIAL_SENT"},
    {agr_status::CONF_DENIAL_OK, "CONF_DENIAL_OK"},
    {agr_status::CONF_DENIAL_DELIVERED, "CONF_DENIAL_DELIVERED"},
    {agr_status::CONF_DENIAL_REJECTED, "CONF_DENIAL_REJECTED"},
    {agr_status::OFFER_REJECTED, "OFFER_REJECTED"},
    {agr_status::OFFER_DENIAL_RECEIVED, "OFFER_DENIAL_RECEIVED"},
    {agr_status::ACCEPT_RECEIVED, "ACCEPT_RECEIVED"},
    {agr_status::AGREEMENT_REGISTERED, "AGREEMENT_REGISTERED"},
    {agr_status::AGREEMENT_TERMINATED, "AGREEMENT_TERMINATED"},
    {agr_status::AGREEMENT_EXECUTED, "AGREEMENT_EXECUTED"},
    {agr_status::CANCEL_SENT, "CANCEL_SENT"},
    {agr_status::CANCEL_OK, "CANCEL_OK"},
    {agr_status::CANCEL_DELIVERED, "CANCEL_DELIVERED"},
    {agr_status::CANCEL_DENIAL_RECEIVED, "CANCEL_DENIAL_RECEIVED"},
    {agr_status::CANCEL_REJECTED, "CANCEL_REJECTED"},
    {agr_status::CANCEL_CONF_RECEIVED, "CANCEL_CONF_RECEIVED"},
    {agr_status::CANCEL_RECEIVED, "CANCEL_RECEIVED"},
    {agr_status::CANCEL_PRESIGN, "CANCEL_PRESIGN"},
    {agr_status::CANCEL_DENIAL_SENT, "CANCEL_DENIAL_SENT"},
    {agr_status::CANCEL_DENIAL_OK, "CANCEL_DENIAL_OK"},
    {agr_status::CANCEL_DENIAL_DELIVERED, "CANCEL_DENIAL_DELIVERED"},
    {agr_status::CANCEL_CONF_SENT, "CANCEL_CONF_SENT"},
    {agr_status::CANCEL_CONF_OK, "CANCEL_CONF_OK"},
    {agr_status::CANCEL_DENIAL_REJECTED, "CANCEL_DENIAL_REJECTED"},
    {agr_status::CANCEL_CONF_REJECTED, "CANCEL_CONF_REJECTED"},
    {agr_status::CANCEL_REGISTERED, "CANCEL_REGISTERED"},
    {agr_status::UNICANCEL_SENT, "UNICANCEL_SENT"},
    {agr_status::UNICANCEL_OK, "UNICANCEL_OK"},
    {agr_status::UNICANCEL_DELIVERED, "UNICANCEL_DELIVERED"},
    {agr_status::UNICANCEL_REJECTED, "UNICANCEL_REJECTED"},
    {agr_status::UNICANCEL_RECEIVED, "UNICANCEL_RECEIVED"},
    {agr_status::CONF_SIGNED, "CONF_SIGNED"},
    {agr_status::ACCEPT_SIGNED, "ACCEPT_SIGNED"},
    {agr_status::OFFER_DENIAL_SIGNED, "OFFER_DENIAL_SIGNED"},
    {agr_status::OFFER_SIGNED, "OFFER_SIGNED"},
    {agr_status::CONF_DENIAL_SIGNED, "CONF_DENIAL_SIGNED"},
    {agr_status::CANCEL_SIGNED, "CANCEL_SIGNED"},
    {agr_status::CANCEL_DENIAL_SIGNED, "CANCEL_DENIAL_SIGNED"},
    {agr_status::CANCEL_CONF_SIGNED, "CANCEL_CONF_SIGNED"},
    {agr_status::UNICANCEL_SIGNED, "UNICANCEL_SIGNED"},
};

// Each row is one direction only: OFFER_SENT to OFFER_OK is listed, the reverse is not. A check
// looks at one step and does not follow chains, so CONF_SIGNED to CONF_OK is absent although
// CONF_SENT links them. A new status needs rows both into it and out of it, or it cannot be
// entered or left.
inline constexpr StatusPairRow kAgreementTransitionRows[] = {
    {agr_status::DRAFT, agr_status::DRAFT},
    {agr_status::DRAFT, agr_status::CONF_PRESIGN},
    {agr_status::DRAFT, agr_status::OFFER_RECEIVED},
    {agr_status::CONF_PRESIGN, agr_status::CONF_SIGNED},
    {agr_status::CONF_PRESIGN, agr_status::DRAFT},
    {agr_status::CONF_PRESIGN, agr_status::OFFER_RECEIVED},
    {agr_status::CONF_SENT, agr_status::CONF_REJECTED},
    {agr_status::CONF_SENT, agr_status::CONF_OK},
    {agr_status::CONF_SENT, agr_status::CONF_DELIVERED},
    {agr_status::CONF_OK, agr_status::CONF_DELIVERED},
    {agr_status::CONF_OK, agr_status::CONF_DENIAL_RECEIVED},
    {agr_status::CONF_OK, agr_status::OFFER_RECEIVED},
    {agr_status::CONF_DELIVERED, agr_status::CONF_DENIAL_RECEIVED},
    {agr_status::CONF_DELIVERED, agr_status::OFFER_RECEIVED},
    {agr_status::CONF_REJECTED, agr_status::DRAFT},
    {agr_status::CONF_REJECTED, agr_status::OFFER_RECEIVED},
    {agr_status::OFFER_DENIAL_REJECTED, agr_status::CONF_DELIVERED},
    {agr_status::ACCEPT_REJECTED, agr_status::OFFER_RECEIVED},
    {agr_status::CONF_DENIAL_RECEIVED, agr_status::DRAFT},
    {agr_status::OFFER_RECEIVED, agr_status::OFFER_DENIAL_SIGNED},
    {agr_status::OFFER_RECEIVED, agr_status::ACCEPT_PRESIGN},
    {agr_status::ACCEPT_PRESIGN, agr_status::ACCEPT_SIGNED},
    {agr_status::ACCEPT_PRESIGN, agr_status::OFFER_RECEIVED},
    {agr_status::ACCEPT_SENT, agr_status::ACCEPT_REJECTED},
    {agr_status::ACCEPT_SENT, agr_status::ACCEPT_OK},
    {agr_status::ACCEPT_SENT, agr_status::AGREEMENT_REGISTERED},
    {agr_status::ACCEPT_OK, agr_status::AGREEMENT_REGISTERED},
    {agr_status::ACCEPT_OK, agr_status::CANCEL_RECEIVED},
    {agr_status::ACCEPT_OK, agr_status::UNICANCEL_RECEIVED},
    {agr_status::OFFER_DENIAL_SENT, agr_status::OFFER_DENIAL_REJECTED},
    {agr_status::OFFER_DENIAL_SENT, agr_status::OFFER_DENIAL_OK},
    {agr_status::OFFER_DENIAL_SENT, agr_status::OFFER_DENIAL_DELIVERED},
    {agr_status::OFFER_DENIAL_SENT, agr_status::OFFER_DENIAL_RECEIVED},
    {agr_status::OFFER_DENIAL_OK, agr_status::OFFER_DENIAL_DELIVERED},
    {agr_status::OFFER_DENIAL_OK, agr_status::OFFER_RECEIVED},
    {agr_status::OFFER_DENIAL_OK, agr_status::CONF_DENIAL_RECEIVED},
    {agr_status::OFFER_DENIAL_DELIVERED, agr_status::OFFER_RECEIVED},
    {agr_status::OFFER_DENIAL_DELIVERED, agr_status::CONF_DENIAL_RECEIVED},
    {agr_status::OFFER_NEW, agr_status::OFFER_NEW},
    {agr_status::OFFER_NEW, agr_status::OFFER_PRESIGN},
    {agr_status::OFFER_NEW, agr_status::CONF_RECEIVED},
    {agr_status::CONF_RECEIVED, agr_status::CONF_DENIAL_SIGNED},
    {agr_status::CONF_RECEIVED, agr_status::OFFER_DRAFT},
    {agr_status::CONF_RECEIVED, agr_status::OFFER_PRESIGN},
    {agr_status::OFFER_DRAFT, agr_status::OFFER_DRAFT},
    {agr_status::OFFER_DRAFT, agr_status::OFFER_PRESIGN},
    {agr_status::OFFER_DRAFT, agr_status::CONF_DENIAL_SIGNED},
    {agr_status::OFFER_PRESIGN, agr_status::OFFER_SIGNED},
    {agr_status::OFFER_PRESIGN, agr_status::OFFER_DRAFT},
    {agr_status::OFFER_PRESIGN, agr_status::OFFER_NEW},
    {agr_status::OFFER_PRESIGN, agr_status::CONF_RECEIVED},
    {agr_status::OFFER_SENT, agr_status::OFFER_REJECTED},
    {agr_status::OFFER_SENT, agr_status::OFFER_OK},
    {agr_status::OFFER_SENT, agr_status::OFFER_DELIVERED},
    {agr_status::OFFER_SENT, agr_status::OFFER_RECEIVED},
    {agr_status::OFFER_SENT, agr_status::ACCEPT_RECEIVED},
    {agr_status::OFFER_SENT, agr_status::AGREEMENT_REGISTERED},
    {agr_status::OFFER_OK, agr_status::OFFER_DELIVERED},
    {agr_status::OFFER_OK, agr_status::OFFER_DENIAL_RECEIVED},
    {agr_status::OFFER_OK, agr_status::ACCEPT_RECEIVED},
    {agr_status::OFFER_OK, agr_status::AGREEMENT_REGISTERED},
    {agr_status::OFFER_DELIVERED, agr_status::OFFER_DENIAL_RECEIVED},
    {agr_status::OFFER_DELIVERED, agr_status::ACCEPT_RECEIVED},
    {agr_status::OFFER_DELIVERED, agr_status::AGREEMENT_REGISTERED},
    {agr_status::CONF_DENIAL_SENT, agr_status::CONF_DENIAL_REJECTED},
    {agr_status::CONF_DENIAL_SENT, agr_status::CONF_DENIAL_OK},
    {agr_status::CONF_DENIAL_SENT, agr_status::CONF_DENIAL_DELIVERED},
    {agr_status::CONF_DENIAL_OK, agr_status::CONF_DENIAL_DELIVERED},
    {agr_status::CONF_DENIAL_OK, agr_status::CONF_RECEIVED},
    {agr_status::CONF_DENIAL_DELIVERED, agr_status::CONF_RECEIVED},
    {agr_status::CONF_DENIAL_REJECTED, agr_status::CONF_RECEIVED},
    {agr_status::OFFER_REJECTED, agr_status::OFFER_DRAFT},
    {agr_status::OFFER_REJECTED, agr_status::OFFER_NEW},
    {agr_status::OFFER_REJECTED, agr_status::CONF_RECEIVED},
    {agr_status::OFFER_DENIAL_RECEIVED, agr_status::OFFER_DRAFT},
    {agr_status::OFFER_DENIAL_RECEIVED, agr_status::OFFER_NEW},
    {agr_status::ACCEPT_RECEIVED, agr_status::AGREEMENT_REGISTERED},
    {agr_status::ACCEPT_RECEIVED, agr_status::CANCEL_RECEIVED},
    {agr_status::ACCEPT_RECEIVED, agr_status::UNICANCEL_RECEIVED},
    {agr_status::AGREEMENT_REGISTERED, agr_status::UNICANCEL_RECEIVED},
    {agr_status::AGREEMENT_REGISTERED, agr_status::CANCEL_PRESIGN},
    {agr_status::AGREEMENT_REGISTERED, agr_status::CANCEL_RECEIVED},
    {agr_status::AGREEMENT_REGISTERED, agr_status::UNICANCEL_SIGNED},
    {agr_status::AGREEMENT_REGISTERED, agr_status::AGREEMENT_TERMINATED},
    {agr_status::AGREEMENT_REGISTERED, agr_status::AGREEMENT_EXECUTED},
    {agr_status::AGREEMENT_REGISTERED, agr_status::AGREEMENT_REGISTERED},
    {agr_status::CANCEL_SENT, agr_status::CANCEL_REJECTED},
    {agr_status::CANCEL_SENT, agr_status::CANCEL_OK},
    {agr_status::CANCEL_SENT, agr_status::CANCEL_RECEIVED},
    {agr_status::CANCEL_SENT, agr_status::UNICANCEL_RECEIVED},
    {agr_status::CANCEL_SENT, agr_status::CANCEL_DELIVERED},
    {agr_status::CANCEL_SENT, agr_status::CANCEL_CONF_RECEIVED},
    {agr_status::CANCEL_SENT, agr_status::CANCEL_DENIAL_RECEIVED},
    {agr_status::CANCEL_SENT, agr_status::CANCEL_REGISTERED},
    {agr_status::CANCEL_SENT, agr_status::AGREEMENT_TERMINATED},
    {agr_status::CANCEL_SENT, agr_status::AGREEMENT_EXECUTED},
    {agr_status::CANCEL_OK, agr_status::CANCEL_DELIVERED},
    {agr_status::CANCEL_OK, agr_status::CANCEL_CONF_RECEIVED},
    {agr_status::CANCEL_OK, agr_status::CANCEL_DENIAL_RECEIVED},
    {agr_status::CANCEL_OK, agr_status::CANCEL_REGISTERED},
    {agr_status::CANCEL_OK, agr_status::AGREEMENT_TERMINATED},
    {agr_status::CANCEL_OK, agr_status::AGREEMENT_EXECUTED},
    {agr_status::CANCEL_DELIVERED, agr_status::CANCEL_DENIAL_RECEIVED},
    {agr_status::CANCEL_DELIVERED, agr_status::CANCEL_CONF_RECEIVED},
    {agr_status::CANCEL_DELIVERED, agr_status::CANCEL_REGISTERED},
    {agr_status::CANCEL_DELIVERED, agr_status::AGREEMENT_TERMINATED},
    {agr_status::CANCEL_DELIVERED, agr_status::AGREEMENT_EXECUTED},
    {agr_status::CANCEL_DENIAL_RECEIVED, agr_status::AGREEMENT_REGISTERED},
    {agr_status::CANCEL_DENIAL_RECEIVED, agr_status::CANCEL_RECEIVED},
    {agr_status::CANCEL_DENIAL_RECEIVED, agr_status::UNICANCEL_RECEIVED},
    {agr_status::CANCEL_DENIAL_RECEIVED, agr_status::AGREEMENT_TERMINATED},
    {agr_status::CANCEL_DENIAL_RECEIVED, agr_status::AGREEMENT_EXECUTED},
    {agr_status::CANCEL_REJECTED, agr_status::AGREEMENT_REGISTERED},
    {agr_status::CANCEL_REJECTED, agr_status::CANCEL_RECEIVED},
    {agr_status::CANCEL_REJECTED, agr_status::UNICANCEL_RECEIVED},
    {agr_status::CANCEL_REJECTED, agr_status::AGREEMENT_TERMINATED},
    {agr_status::CANCEL_REJECTED, agr_status::AGREEMENT_EXECUTED},
    {agr_status::CANCEL_CONF_RECEIVED, agr_status::CANCEL_REGISTERED},
    {agr_status::CANCEL_CONF_RECEIVED, agr_status::AGREEMENT_TERMINATED},
    {agr_status::CANCEL_CONF_RECEIVED, agr_status::AGREEMENT_EXECUTED},
    {agr_status::CANCEL_RECEIVED, agr_status::CANCEL_CONF_SIGNED},
    {agr_status::CANCEL_RECEIVED, agr_status::CANCEL_DENIAL_SIGNED},
    {agr_status::CANCEL_RECEIVED, agr_status::AGREEMENT_TERMINATED},
    {agr_status::CANCEL_RECEIVED, agr_status::AGREEMENT_EXECUTED},
    {agr_status::CANCEL_PRESIGN, agr_status::CANCEL_SIGNED},
    {agr_status::CANCEL_PRESIGN, agr_status::CANCEL_RECEIVED},
    {agr_status::CANCEL_PRESIGN, agr_status::UNICANCEL_RECEIVED},
    {agr_status::CANCEL_PRESIGN, agr_status::AGREEMENT_REGISTERED},
    {agr_status::CANCEL_PRESIGN, agr_status::AGREEMENT_TERMINATED},
    {agr_status::CANCEL_PRESIGN, agr_status::AGREEMENT_EXECUTED},
    {agr_status::CANCEL_DENIAL_SENT, agr_status::CANCEL_DENIAL_REJECTED},
    {agr_status::CANCEL_DENIAL_SENT, agr_status::CANCEL_DENIAL_OK},
    {agr_status::CANCEL_DENIAL_SENT, agr_status::CANCEL_DENIAL_DELIVERED},
    {agr_status::CANCEL_DENIAL_SENT, agr_status::CANCEL_DENIAL_RECEIVED},
    {agr_status::CANCEL_DENIAL_SENT, agr_status::AGREEMENT_TERMINATED},
    {agr_status::CANCEL_DENIAL_SENT, agr_status::AGREEMENT_EXECUTED},
    {agr_status::CANCEL_DENIAL_OK, agr_status::CANCEL_DENIAL_DELIVERED},
    {agr_status::CANCEL_DENIAL_OK, agr_status::CANCEL_RECEIVED},
    {agr_status::CANCEL_DENIAL_OK, agr_status::AGREEMENT_REGISTERED},
    {agr_status::CANCEL_DENIAL_OK, agr_status::AGREEMENT_TERMINATED},
    {agr_status::CANCEL_DENIAL_OK, agr_status::AGREEMENT_EXECUTED},
    {agr_status::CANCEL_DENIAL_DELIVERED, agr_status::CANCEL_RECEIVED},
    {agr_status::CANCEL_DENIAL_DELIVERED, agr_status::AGREEMENT_REGISTERED},
    {agr_status::CANCEL_DENIAL_DELIVERED, agr_status::AGREEMENT_TERMINATED},
    {agr_status::CANCEL_DENIAL_DELIVERED, agr_status::AGREEMENT_EXECUTED},
    {agr_status::CANCEL_CONF_SENT, agr_status::CANCEL_CONF_REJECTED},
    {agr_status::CANCEL_CONF_SENT, agr_status::CANCEL_CONF_OK},
    {agr_status::CANCEL_CONF_SENT, agr_status::CANCEL_CONF_RECEIVED},
    {agr_status::CANCEL_CONF_SENT, agr_status::CANCEL_REGISTERED},
    {agr_status::CANCEL_CONF_SENT, agr_status::AGREEMENT_TERMINATED},
    {agr_status::CANCEL_CONF_SENT, agr_status::AGREEMENT_EXECUTED},
    {agr_status::CANCEL_CONF_OK, agr_status::CANCEL_REGISTERED},
    {agr_status::CANCEL_CONF_OK, agr_status::AGREEMENT_TERMINATED},
    {agr_status::CANCEL_CONF_OK, agr_status::AGREEMENT_EXECUTED},
    {agr_status::CANCEL_DENIAL_REJECTED, agr_status::CANCEL_RECEIVED},
    {agr_status::CANCEL_DENIAL_REJECTED, agr_status::AGREEMENT_TERMINATED},
    {agr_status::CANCEL_DENIAL_REJECTED, agr_status::AGREEMENT_EXECUTED},
    {agr_status::CANCEL_CONF_REJECTED, agr_status::CANCEL_RECEIVED},
    {agr_status::CANCEL_CONF_REJECTED, agr_status::AGREEMENT_TERMINATED},
    {agr_status::CANCEL_CONF_REJECTED, agr_status::AGREEMENT_EXECUTED},
    {agr_status::CANCEL_REGISTERED, 0},
    {agr_status::UNICANCEL_SENT, agr_status::UNICANCEL_OK},
    {agr_status::UNICANCEL_SENT, agr_status::UNICANCEL_REJECTED},
    {agr_status::UNICANCEL_SENT, agr_status::UNICANCEL_RECEIVED},
    {agr_status::UNICANCEL_SENT, agr_status::CANCEL_RECEIVED},
    {agr_status::UNICANCEL_SENT, agr_status::UNICANCEL_DELIVERED},
    {agr_status::UNICANCEL_SENT, agr_status::AGREEMENT_TERMINATED},
    {agr_status::UNICANCEL_SENT, agr_status::AGREEMENT_EXECUTED},
    {agr_status::UNICANCEL_OK, agr_status::UNICANCEL_DELIVERED},
    {agr_status::UNICANCEL_OK, agr_status::AGREEMENT_TERMINATED},
    {agr_status::UNICANCEL_OK, agr_status::AGREEMENT_EXECUTED},
    {agr_status::UNICANCEL_DELIVERED, 0},
    {agr_status::UNICANCEL_REJECTED, agr_status::AGREEMENT_REGISTERED},
    {agr_status::UNICANCEL_REJECTED, agr_status::UNICANCEL_RECEIVED},
    {agr_status::UNICANCEL_REJECTED, agr_status::CANCEL_RECEIVED},
    {agr_status::UNICANCEL_REJECTED, agr_status::AGREEMENT_TERMINATED},
    {agr_status::UNICANCEL_REJECTED, agr_status::AGREEMENT_EXECUTED},
    {agr_status::UNICANCEL_RECEIVED, 0},
    {agr_status::CONF_SIGNED, agr_status::CONF_SENT},
    {agr_status::CONF_SIGNED, agr_status::CONF_PRESIGN},
    {agr_status::ACCEPT_SIGNED, agr_status::ACCEPT_SENT},
    {agr_status::ACCEPT_SIGNED, agr_status::ACCEPT_PRESIGN},
    {agr_status::OFFER_DENIAL_SIGNED, agr_status::OFFER_DENIAL_SENT},
    {agr_status::OFFER_DENIAL_SIGNED, agr_status::OFFER_RECEIVED},
    {agr_status::OFFER_SIGNED, agr_status::OFFER_SENT},
    {agr_status::OFFER_SIGNED, agr_status::OFFER_PRESIGN},
    {agr_status::CONF_DENIAL_SIGNED, agr_status::CONF_DENIAL_SENT},
    {agr_status::CONF_DENIAL_SIGNED, agr_status::CONF_RECEIVED},
    {agr_status::CANCEL_SIGNED, agr_status::CANCEL_SENT},
    {agr_status::CANCEL_SIGNED, agr_status::CANCEL_RECEIVED},
    {agr_status::CANCEL_SIGNED, agr_status::UNICANCEL_RECEIVED},
    {agr_status::CANCEL_SIGNED, agr_status::CANCEL_PRESIGN},
    {agr_status::CANCEL_DENIAL_SIGNED, agr_status::CANCEL_DENIAL_SENT},
    {agr_status::CANCEL_DENIAL_SIGNED, agr_status::CANCEL_RECEIVED},
    {agr_status::CANCEL_CONF_SIGNED, agr_status::CANCEL_CONF_SENT},
    {agr_status::CANCEL_CONF_SIGNED, agr_status::CANCEL_RECEIVED},
    {agr_status::UNICANCEL_SIGNED, agr_status::UNICANCEL_SENT},
    {agr_status::UNICANCEL_SIGNED, agr_status::CANCEL_RECEIVED},
    {agr_status::UNICANCEL_SIGNED, agr_status::UNICANCEL_RECEIVED},
    {agr_status::UNICANCEL_SIGNED, agr_status::AGREEMENT_REGISTERED},
    {agr_status::AGREEMENT_TERMINATED, agr_status::AGREEMENT_TERMINATED},
    {agr_status::AGREEMENT_EXECUTED, agr_status::AGREEMENT_EXECUTED},
    {agr_status::AGREEMENT_EXECUTED, agr_status::AGREEMENT_REGISTERED},
};
// clang-format on

// The ordered views of the two tables, built before main.
const StatusNameMap& AgreementStatusNames();
// Every call answers a reference to the same object, so callers need not copy it.
const StatusTransitionMap& AgreementStatusTransitions();

// Builds both views (once; later calls do nothing).
void InitAgreementStatusTables();
// Each empties its container and inserts the rows of its table in order.
void BuildAgreementTransitions(StatusTransitionMap& pairs);
// Fills a map the caller owns; the shared view from AgreementStatusNames is not touched.
void BuildAgreementStatusNames(StatusNameMap& names);

// The name of any code; the empty text for a code without one.
std::string AgreementStatusNameOf(int32_t code);
// Whether an agreement in status current may take status next.
bool IsAgreementTransitionAllowed(int32_t current, int32_t next);

}  // namespace tav
