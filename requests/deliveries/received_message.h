// The end of every message received from the centre: when its processing
// committed it is confirmed to the network module (message id and mail
// message id joined by ':'), so the centre's mail is taken off the queue;
// otherwise it is written to the trash with the reason, in a transaction
// of its own, and stays unconfirmed, so the mail service hands it again.
// Without an installed network module nothing is confirmed.
//
// Threads: the main thread.
#pragma once

#include <functional>
#include <string>

#include "common/log/logger.h"
#include "net/tav_net.h"
#include "objects/documents/arch_mover.h"

namespace tav {
class CTAVDb;
}
namespace tavdata {
struct CAgreementStruct;
}

// The text PostConfirm takes for the message.
std::string ConfirmText(const SInMsg& context);

// Confirms (committed) or trashes (not committed) the message; a failure
// of either is logged, never thrown. A null context does nothing. True
// when the confirmation was posted, or the trash row written. While the
// main database is away nothing is trashed (false): the main loop gives
// the message back to be processed again. Nor is a message whose
// processing (or trash row) met a failure that a retry mends
// (tav::retry::Met on this thread since the dispatch): it is given back in
// its place (GiveBackReceivedMessageInOrder), false.
bool FinishReceivedMessage(const SInMsg* context, bool committed, const std::string& reason, const CLogHandle& log);

// Gives the message back to the network module unconfirmed and untrashed,
// to be processed again later; a failure is logged. A null context, or no
// installed network module, does nothing.
void GiveBackReceivedMessage(const SInMsg* context, const CLogHandle& log);

// Gives the message back in its place: the deliveries handed over behind
// it are given back behind it, so the order of the centre's mails holds.
void GiveBackReceivedMessageInOrder(const SInMsg* context, const CLogHandle& log);

// Journals the received message as incoming under the document number in
// the message journal of the main (or the archive) database, inside the
// caller's transaction, and logs it ("Получено сообщение ..."). Nothing
// is journalled without a number or a message id. A failure is logged
// ("Не удалось сохранить входящее сообщение ...") and thrown on.
void JournalReceivedMessage(const SInMsg& context, const std::string& number, bool to_archive, const CLogHandle& log);

// Whether the document named came back from the archive (the caller tells
// the operators); a move that failed is thrown (E_FAIL): the processing
// fails and the message comes again, and the document is never taken for
// one that is not there.
bool RestoredFromArchive(tav::CArchMover::Result result, const std::string& number);

// Refuses a received offer whose number a stored document holds, by the
// refusal's status (the composers'), from sender to holder (the two
// participant codes: holder is the participant whose document holds the
// number, this participant or another): one Error line naming both, and the
// refusal of the received message to the centre, journalled in a
// transaction of its own on the main database and handed to the network
// module after the commit. The stored document is not touched. Failures
// are thrown.
void RefuseOfferUnderOwnNumber(const SInMsg& context, int32_t refusal, const std::string& number,
                               const std::string& sender, const std::string& holder, const CLogHandle& log);

// The participant's own handbook references (the seller's and the buyer's
// client, schema, bank and depo account) copied from the stored agreement
// onto the one received: the centre's record never carries them.
void KeepHandbookReferences(const tavdata::CAgreementStruct& stored, tavdata::CAgreementStruct& received);

// The writes of a delivery in one transaction on db; once it committed,
// committed is set and `after` runs (the notices, the satisfied line). A
// failure of the writes rolls the transaction back and is thrown on, with
// committed left as it was.
void CommitDelivery(tav::CTAVDb* db, bool& committed, const std::function<void()>& writes,
                    const std::function<void()>& after);
