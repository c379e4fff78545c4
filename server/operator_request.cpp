#include "server/operator_request.h"

#include <string>

#include "common/errors/exceptions.h"
#include "requests/frame/refusal.h"

ResultCode AnswerOperator(const CLogHandle& log, const CSignalSource* source, uint32_t cookie, uint32_t reply_code,
                          std::string_view not_satisfied, const std::function<void(TAVConnectionSink&)>& received,
                          const std::function<void(CReply&, TAVConnectionSink&)>& work) {
  auto* sink = source ? dynamic_cast<TAVConnectionSink*>(source->sink) : nullptr;
  if (!sink) return E_FAIL;
  CReply reply;
  reply.Init(sink, reply_code, cookie);
  received(*sink);
  const tav::db::FilterRefusalNote filter;
  try {
    work(reply, *sink);
  } catch (const CTavException& e) {
    log.Error(std::string(not_satisfied));
    // A refused filter: the reply says what was wrong with it.
    reply.SendError(e.GetCode(), filter.Refused() ? FailureText(e, filter, log) : std::string());
  }
  return 0;
}
