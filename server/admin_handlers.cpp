// The administrative requests the application answers itself: reloading
// the certificate list of the network module, the list of the handbooks
// whose edit lock is held, an administrator's forced unlock of one, and the
// network module's state change, which needs nothing.
#include <cstring>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/payload/data.h"
#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "net/net.h"
#include "objects/users/profile.h"
#include "requests/frame/replies.h"
#include "server/brasko_app.h"
#include "server/operator_request.h"
#include "transport/message_types.h"
#include "transport/tav_connection_sink.h"

using namespace tav::literals;

namespace {

// The lock manager's slot of each handbook lock index operators name.
constexpr int kSlotOfIndex[] = {kParticipantHandbook, kIssueHandbook, kClientHandbook, kCurrencyHandbook,
                                kCountryHandbook,     kBankHandbook,  kDepoHandbook,   kUserHandbook};
// Eight slots give 8, so valid indexes run from 0 to 7. An index is a position in the table above,
// and both handlers below use it: the list reports it and the unlock request names it, so
// reordering the table changes what operators' numbers mean.
constexpr int32_t kIndexCount = static_cast<int32_t>(std::size(kSlotOfIndex));

// Takes the field by reference so that N comes from its type. At most N - 1 bytes are copied over
// a zeroed field, which keeps it NUL-ended: "abcdef" into char[4] leaves "abc" and a NUL.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::memcpy(field, text, ::strnlen(text, N - 1));
}

}  // namespace

// Does nothing when no net object exists or it has no module. The load's result is dropped, so a
// failed reload still returns 0.
ResultCode CBraskoApp::OnMbConnectQuery(const CSignalSource*, uint32_t, IData*) {
  if (CNet* net = CNet::Existing(); net && net->Module()) (void)net->LoadCertificates(-1);
  return 0;
}

ResultCode CBraskoApp::OnNetStateChange(const CSignalSource*, uint32_t, IData*) { return 0; }

// Works in two passes: the first gathers the indexes of held handbooks, which fixes the size of
// the reply, and the second fills one record for each.
ResultCode CBraskoApp::OnLockedHandbooksQuery(const CSignalSource* source, uint32_t cookie, IData*) {
  return AnswerOperator(
      log_, source, cookie, trs::eHLockedReply, "Запрос на список заблокированных справочников не удовлетворен"_cp,
      [&](TAVConnectionSink& sink) {
        log_.Info("Получен запрос на список заблокированных справочников от пользователя %1"_cp, sink.GetUserName());
      },
      [&](CReply& reply, TAVConnectionSink& sink) {
        // Checked before the lock manager is asked, so a refused caller learns nothing about the
        // locks.
        if (!sink.CheckAdminRight()) ThrowResult(E_ACCESSDENIED);
        CLockManager& locks = CLockManager::Instance();
        std::vector<int32_t> held;
        for (int32_t index = 0; index < kIndexCount; ++index)
          if (locks.GetHandbookLockHolder(kSlotOfIndex[index])) held.push_back(index);
        auto* data = new CData<tavdata::CHLockedStruct>();
        const ResultCode allocated =
            data->Allocate(static_cast<uint32_t>(held.size() * sizeof(tavdata::CHLockedStruct)));
        if (Failed(allocated)) {
          // The raw pointer has not reached the reply yet, so it must be released here before the
          // throw.
          data->Release();
          ThrowResult(allocated);
        }
        auto* records = static_cast<tavdata::CHLockedStruct*>(data->GetData());
        for (size_t i = 0; i < held.size(); ++i) {
          tavdata::CHLockedStruct& r = records[i];
          // Clears the padding too, and leaves both names empty when the user is not found; the
          // record still carries its index.
          std::memset(static_cast<void*>(&r), 0, sizeof r);
          r.handbook = held[i];
          const trs::ConnectionSink* holder = locks.GetHandbookLockHolder(kSlotOfIndex[held[i]]);
          try {
            if (auto user = tav::Profile::Instance()->FindUser(holder->GetUserName())) {
              CopyText(r.name, user->name);
              CopyText(r.fio, user->fio);
            }
          } catch (const CTavException&) {
            // A holder whose row cannot be read is listed without its names.
          }
        }
        log_.Info("Запрос на список заблокированных справочников удовлетворен"_cp);
        reply.Send(data, true);
      });
}

// The current holder is not consulted: the unlock is given only the slot.
ResultCode CBraskoApp::OnUnlockHandbookQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  const int32_t index = PayloadId(payload);
  return AnswerOperator(
      log_, source, cookie, trs::eUnlockReply, "Справочник не удалось разблокировать"_cp,
      [&](TAVConnectionSink& sink) {
        log_.Info("Получен запрос на принудительный сброс блокировки справочника от администратора %1"_cp,
                  sink.GetUserName());
      },
      [&](CReply& reply, TAVConnectionSink& sink) {
        if (!sink.CheckAdminRight()) ThrowResult(E_ACCESSDENIED);
        // The index comes from the request, so both bounds are tested before it selects a slot: 7
        // picks kUserHandbook, while -1 or 8 would read outside the table.
        if (index >= 0 && index < kIndexCount) CLockManager::Instance().UnlockHandbook(kSlotOfIndex[index]);
        log_.Info("Справочник успешно разблокирован"_cp);
        reply.Send(nullptr, true);
      });
}
