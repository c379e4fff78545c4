// The frame of an operator's request that the application answers itself
// (the handlers of CBraskoApp, on the main thread): the requesting sink
// (none: E_FAIL), the reply of the request's reply code, the received line
// that `received` logs (with whatever it reads from the payload first),
// then `work`, which checks the right, does the work and sends the success
// reply. A result code thrown by the work is answered with the
// not-satisfied line and an error reply carrying the code; anything else
// thrown passes on to the dispatcher.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/errors/result_codes.h"
#include "common/log/logger.h"
#include "requests/frame/replies.h"
#include "transport/tav_connection_sink.h"

ResultCode AnswerOperator(const CLogHandle& log, const CSignalSource* source, uint32_t cookie, uint32_t reply_code,
                          std::string_view not_satisfied, const std::function<void(TAVConnectionSink&)>& received,
                          const std::function<void(CReply&, TAVConnectionSink&)>& work);
