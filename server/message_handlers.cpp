// The operators' reads of the message journal and of the unrecognised
// messages of the centre, answered by the application itself: one journal
// message by its message id (main or archive), the list of unrecognised
// messages by a condition, their deletion by a condition (every operator is
// told), and one of them by its row id.
#include <functional>
#include <string>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "objects/lists/handbook_lists.h"
#include "objects/messages/tav_message.h"
#include "objects/messages/trash.h"
#include "requests/frame/replies.h"
#include "server/brasko_app.h"
#include "server/operator_request.h"
#include "transport/connection_pool.h"
#include "transport/message_types.h"
#include "transport/tav_connection_sink.h"

using namespace tav::literals;

namespace {

enum class Right { kView, kEdit };

struct SMessageTexts {
  std::string_view received;
  std::string_view satisfied;
  std::string_view not_satisfied;
};

// The frame the five share: the sink, the received line, the right, the
// work (which sends the success reply), the not-satisfied line and the
// error reply for a thrown result code.
ResultCode RunMessageRequest(const CLogHandle& log, const CSignalSource* source, uint32_t cookie, uint32_t reply_code,
                             Right right, const SMessageTexts& texts,
                             const std::function<void(CReply&, TAVConnectionSink&)>& work) {
  return AnswerOperator(
      log, source, cookie, reply_code, texts.not_satisfied,
      [&](TAVConnectionSink& sink) { log.Info(std::string(texts.received), sink.GetUserName()); },
      [&](CReply& reply, TAVConnectionSink& sink) {
        const bool allowed = right == Right::kView ? sink.CheckViewRight() : sink.CheckEditRight();
        if (!allowed) ThrowResult(E_ACCESSDENIED);
        work(reply, sink);
      });
}

ResultCode ReadJournalMessage(const CLogHandle& log, const CSignalSource* source, uint32_t cookie, IData* payload,
                              bool archive, const SMessageTexts& texts) {
  const std::string msg_id = PayloadText(payload);
  return RunMessageRequest(log, source, cookie, trs::eMessageReply, Right::kView, texts,
                           [&](CReply& reply, TAVConnectionSink&) {
                             tav::CTavMessage message;
                             if (archive) message.UseArchiveDb();
                             // A message that is not journalled answers the
                             // empty record the object holds.
                             (void)message.LoadByMsgId(msg_id);
                             log.Info(std::string(texts.satisfied));
                             reply.Send(message.GetData(), false);
                           });
}

}  // namespace

ResultCode CBraskoApp::OnMessageTxtQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  return ReadJournalMessage(log_, source, cookie, payload, false,
                            {"Получен запрос на сообщение от пользователя %1"_cp, "Запрос сообщения удовлетворен"_cp,
                             "Запрос сообщения не удовлетворен"_cp});
}

ResultCode CBraskoApp::OnArchiveMessageTxtQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  return ReadJournalMessage(
      log_, source, cookie, payload, true,
      {"Получен запрос архивного сообщения от пользователя %1"_cp, "Запрос архивного сообщения удовлетворен"_cp,
       "Запрос архивного сообщения не удовлетворен"_cp});
}

ResultCode CBraskoApp::OnTrashQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  const std::string condition = PayloadText(payload);
  const SMessageTexts texts{"Получен запрос на список не распознанных сообщений от пользователя %1"_cp,
                            "Запрос на список не распознанных сообщений удовлетворен"_cp,
                            "Запрос на список не распознанных сообщений не удовлетворен"_cp};
  return RunMessageRequest(log_, source, cookie, trs::eTrashReply, Right::kView, texts,
                           [&](CReply& reply, TAVConnectionSink&) {
                             tav::CTrashList list;
                             (void)list.Load(condition.c_str());
                             log_.Info(std::string(texts.satisfied));
                             reply.Send(list.GetData(), false);
                           });
}

ResultCode CBraskoApp::OnDeleteTrashQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  const std::string condition = PayloadText(payload);
  const SMessageTexts texts{"Получен запрос на удаление не распознанного сообщения от пользователя %1"_cp,
                            "Не распознанное сообщение удалено"_cp, "Не удалось удалить не распознанное сообщение "_cp};
  return RunMessageRequest(log_, source, cookie, trs::eDeleteReply, Right::kEdit, texts,
                           [&](CReply& reply, TAVConnectionSink&) {
                             tav::CTrashList list;
                             // The condition passes the filter check; an
                             // empty one deletes nothing.
                             list.DeleteRows(condition.c_str());
                             log_.Info(std::string(texts.satisfied));
                             reply.Send(nullptr, true);
                             // Every operator, the requester included.
                             CConnectionPool::Instance()->BroadcastDeleteTrashNotify(nullptr);
                           });
}

ResultCode CBraskoApp::OnTrashMessageQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  const int32_t id = PayloadId(payload);
  const SMessageTexts texts{"Получен запрос не распознанного сообщения от пользователя %1"_cp,
                            "Запрос не распознанного сообщения удовлетворен"_cp,
                            "Запрос не распознанного сообщения не удовлетворен"_cp};
  return RunMessageRequest(log_, source, cookie, trs::eTrashMessageReply, Right::kView, texts,
                           [&](CReply& reply, TAVConnectionSink&) {
                             tav::CTrash trash;
                             (void)trash.LoadById(id);
                             log_.Info(std::string(texts.satisfied));
                             reply.Send(trash.GetData(), false);
                           });
}
