// The operators' parameter requests, answered by the application itself:
// one stored parameter by name, an administrator's change of one of the
// five parameters operators may set, and the preamble texts of the
// settings by number.
#include <cstring>

#include "common/errors/exceptions.h"
#include "common/payload/data.h"
#include "common/text/cp1251.h"
#include "objects/system/param.h"
#include "requests/frame/replies.h"
#include "rest/rest_bridge.h"
#include "server/brasko_app.h"
#include "server/operator_request.h"
#include "transport/connection_pool.h"
#include "transport/message_types.h"
#include "transport/tav_connection_sink.h"

using namespace tav::literals;

namespace {

// Each of the three handlers hands AnswerOperator two lambdas, and these share the handler's
// locals by reference. The first logs the request and, for a change or a preamble text, also
// decodes the payload into those locals; the second builds the reply from them, so it relies on
// the first having run. A refusal in the second is thrown as a result code, and AnswerOperator
// turns it into the error reply. The two payload readers return an empty string or 0 for a missing
// payload instead of throwing.
constexpr const char* kSettableParams[] = {"tav_addr", "zul_id", "surad", "surla", "inn"};

}  // namespace

// Reads up to the first zero byte or the payload's end, whichever comes first, so a name sent
// without a terminator is not read past its buffer.
std::string PayloadText(IData* payload) {
  if (!payload || !payload->GetData()) return {};
  const char* bytes = static_cast<const char*>(payload->GetData());
  return std::string(bytes, strnlen(bytes, payload->GetSize()));
}

// Only the first four bytes count, in the machine's own byte order; a shorter payload gives 0.
// memcpy is used because the buffer need not be aligned for an int32_t.
int32_t PayloadId(IData* payload) {
  if (!payload || !payload->GetData() || payload->GetSize() < 4) return 0;
  int32_t id = 0;
  std::memcpy(&id, payload->GetData(), sizeof id);
  return id;
}

ResultCode CBraskoApp::OnGetParamQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  const std::string name = PayloadText(payload);
  return AnswerOperator(
      log_, source, cookie, trs::eGetParamReply, "Запрос параметра не удовлетворен"_cp,
      [&](TAVConnectionSink& sink) {
        log_.Info("Получен запрос параметра %1 от пользователя %2"_cp, name, sink.GetUserName());
      },
      [&](CReply& reply, TAVConnectionSink& sink) {
        // Either right is enough to read a parameter.
        if (!sink.CheckViewRight() && !sink.CheckAdminRight()) ThrowResult(E_ACCESSDENIED);
        tav::CParam param;
        const bool stored = param.Load(name);
        log_.Info("Запрос параметра удовлетворен"_cp);
        // An operator gets a record holding only the name of a parameter
        // without a row; a REST client an answer without a body.
        if (!stored && dynamic_cast<tav::rest::RESTConnectionSink*>(&sink) != nullptr)
          reply.Send(nullptr, false);
        else
          reply.Send(param.GetData(), false);
      });
}

ResultCode CBraskoApp::OnSetParamQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  tav::CParam sent;
  std::string name;
  return AnswerOperator(
      log_, source, cookie, trs::eUpdateReply, "Запрос на изменение параметра не удовлетворен"_cp,
      [&](TAVConnectionSink& sink) {
        // The size must match the record exactly before SetData, since GetName then reads the
        // bytes as that record.
        if (!payload || !payload->GetData() || payload->GetSize() != sizeof(tavdata::CParamStruct))
          throw eutil::CArgumentNullException("Not initialized IData");
        sent.SetData(payload);
        name = sent.GetName();
        log_.Info("Получен запрос на изменение параметра %1 от пользователя %2"_cp, name, sink.GetUserName());
      },
      [&](CReply& reply, TAVConnectionSink& sink) {
        if (!sink.CheckAdminRight()) ThrowResult(E_ACCESSDENIED);
        bool settable = false;
        // Compares the text, case included. Being an administrator does not widen the list:
        // "major" is refused with the same code as a missing right.
        for (const char* allowed : kSettableParams) settable = settable || name == allowed;
        if (!settable) ThrowResult(E_ACCESSDENIED);
        // Loaded only to learn whether the row exists, which decides between update and insert;
        // the values written are those of the sent record.
        tav::CParam stored;
        if (stored.Load(name))
          sent.Update();
        else
          sent.Insert();
        (void)CConnectionPool::Instance()->BroadcastUpdateParamsNotify(nullptr);
        log_.Info("Запрос на изменение параметра удовлетворен"_cp);
        // Reached only when the write threw nothing; the broadcast's result is dropped and does
        // not change this answer.
        reply.Send(nullptr, true);
      });
}

ResultCode CBraskoApp::OnParamStringQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  std::string name;
  std::string text;
  auto received = [&](TAVConnectionSink& sink) {
    struct Preamble {
      const char* name;
      const std::string* text;
    };
    // The order is part of the protocol: selector 3 takes preambles[2], "cancelagrtxt". A new
    // entry goes at the end, and the bound 9 below must grow with it.
    const Preamble preambles[] = {
        {"agrtxt", &settings_->AgrText},
        {"suragrtxt", &settings_->SurAgrText},
        {"cancelagrtxt", &settings_->CancelAgrText},
        {"bsurtxt", &settings_->BuyerSuretyText},
        {"ssurtxt", &settings_->SellerSuretyText},
        {"anonym_agrtxt", &settings_->AnonymAgrText},
        {"amdtxt", &settings_->AmdText},
        {"goodstxt", &settings_->GoodsText},
        {"amdgoodstxt", &settings_->AmdGoodsText},
    };
    const int32_t selector = PayloadId(payload);
    // Keeps the index inside the table; the 0 of a short payload falls out here too. An unknown
    // selector is still answered, with an empty text.
    const bool known = selector >= 1 && selector <= 9;
    name = known ? preambles[selector - 1].name : "invalid argument";
    text = known ? *preambles[selector - 1].text : std::string();
    log_.Info("Получен запрос параметра %1 от пользователя %2"_cp, name, sink.GetUserName());
  };
  return AnswerOperator(log_, source, cookie, trs::eParamStringReply, "Запрос параметра не удовлетворен"_cp, received,
                        [&](CReply& reply, TAVConnectionSink&) {
                          auto* data = new CData<tavdata::CStringStruct>();
                          // One byte more for the terminator: a text of 3 bytes takes 4, an empty
                          // one 1.
                          const ResultCode rc = data->Allocate(static_cast<uint32_t>(text.size() + 1));
                          if (Failed(rc)) {
                            // Released by hand because ThrowResult leaves the lambda before the
                            // Release at its end.
                            data->Release();
                            ThrowResult(rc);
                          }
                          std::memcpy(data->GetData(), text.c_str(), text.size() + 1);
                          reply.Send(data, false);
                          log_.Info("Запрос параметра удовлетворен"_cp);
                          data->Release();
                        });
}
