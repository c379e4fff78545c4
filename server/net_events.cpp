// The events of the EDI network module that the application handles
// itself: the module's connection state, its fatal error, the end of an
// issues handbook delivery, an unrecognised message, the certificate list
// of the crypto system, and the code nothing posts.
#include <cstring>

#include "common/errors/exceptions.h"
#include "common/errors/retry.h"
#include "common/text/cp1251.h"
#include "common/time/date_time.h"
#include "net/message_context.h"
#include "objects/messages/trash.h"
#include "objects/system/param.h"
#include "objects/users/certificate_list.h"
#include "server/brasko_app.h"
#include "transport/connection_pool.h"

using namespace tav::literals;

namespace {

bool IsEmptyTime(const SYSTEMTIME& t) {
  static constexpr SYSTEMTIME kZero{};
  return std::memcmp(&t, &kZero, sizeof t) == 0;
}

bool FromNet(const CSignalSource* source) { return source && source->dwSource == kSourceNet; }

}  // namespace

ResultCode CBraskoApp::OnNetConnectChange(const CSignalSource* source, uint32_t, IData* payload) {
  if (!FromNet(source)) return 0;
  (void)CConnectionPool::Instance()->BroadcastNetConnectNotify(PayloadId(payload));
  return 0;
}

ResultCode CBraskoApp::OnNetFatalError(const CSignalSource* source, uint32_t, IData* payload) {
  if (!FromNet(source)) return 0;
  if (payload && payload->GetData() && payload->GetSize() > sizeof(uint32_t)) {
    const char* reason = static_cast<const char*>(payload->GetData()) + sizeof(uint32_t);
    log_.Kept().Error("Фатальная ошибка в модуле Net '%1'"_cp,
               std::string(reason, strnlen(reason, payload->GetSize() - sizeof(uint32_t))));
  } else {
    log_.Kept().Error("Фатальная ошибка в модуле Net."_cp);
  }
  Shutdown(true);
  return 0;
}

ResultCode CBraskoApp::OnNetArbitraryQuery(const CSignalSource*, uint32_t, IData*) { return E_NOTIMPL; }

ResultCode CBraskoApp::OnNetIssuesUpdated(const CSignalSource*, uint32_t cookie, IData* payload) {
  const std::unique_ptr<SInMsg> context = CNetContextRegistry::Take(cookie);
  if (!context) return 0;
  const SInMsg& c = *context;
  const bool closing_part = c.type == 598 && c.subtype == 630 && c.infoType == 16 && c.partNumber == c.partCount &&
                            c.recordCount == 0 && (!payload || payload->GetSize() == 0);
  if (!closing_part || IsEmptyTime(c.time2)) return 0;
  const eutil::CSystemTime till(c.time2);
  tav::CParam param;
  if (param.Load("issues_updated_till")) {
    param.SetValue(till.Format("%Y%m%d%H%M%S"));
    param.Update();
  } else {
    param.Set("issues_updated_till", till.Format("%Y%m%d%H%M%S"));
    param.Insert();
  }
  std::string line;
  if (!IsEmptyTime(c.time1))
    line = std::string("Cправочник ценных бумаг обновлён с сервера ТАВ c "_cp) +
           eutil::CSystemTime(c.time1).ToString() + std::string(" по "_cp) + till.ToString() + ".";
  else
    line = std::string("Cправочник ценных бумаг обновлён с сервера ТАВ по "_cp) + till.ToString() + ".";
  log_.Info(line);
  return 0;
}

ResultCode CBraskoApp::OnNetTrashQuery(const CSignalSource* source, uint32_t, IData* payload) {
  if (!FromNet(source)) return 0;
  try {
    // A record shorter than its fixed part is refused before it is read.
    if (!payload || !payload->GetData() || payload->GetSize() < sizeof(tavdata::CTrashStruct))
      ThrowResult(E_INVALIDARG);
    tav::CTrash trash;
    trash.SetData(payload);
    log_.Info("Получено нераспознанное сообщение: '%1'"_cp, trash.GetReason());
    // Kept also without a message id (a body whose header could not be
    // read): its row is what lets the mail be confirmed.
    trash.StampDate();
    trash.AssignNewKey();
    trash.Insert();
    log_.Info("Нераспознанное сообщение сохранено в базе данных"_cp);
    (void)CConnectionPool::Instance()->BroadcastAddTrashNotify(nullptr);
  } catch (const CTavException&) {
    log_.Error("Нераспознанное сообщение не удалось сохранить в базе данных"_cp);
    // Not kept anywhere: the message must come again (in its place, while
    // the server runs, when the cause passes).
    if (tav::retry::Met())
      GiveBackInOrder();
    else
      LeaveUnconfirmed();
  }
  return 0;
}

ResultCode CBraskoApp::OnSysLoadedCertsQuery(const CSignalSource*, uint32_t, IData* payload) {
  if (!payload || !payload->GetData() || payload->GetSize() == 0)
    throw eutil::CArgumentException("Wrong data structure");
  const std::string list = PayloadText(payload);
  tav::ApplyCertificateList(false, list);
  log_.Info("Обновлены сертификаты пользователей из криптосистемы [%1]"_cp, list);
  return 0;
}
