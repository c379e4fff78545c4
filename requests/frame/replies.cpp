#include "requests/frame/replies.h"

#include <Poco/JSON/Object.h>

#include "common/text/cp1251.h"

Poco::Dynamic::Var CStringReply::ToJson() const {
  Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
  object->set("m_str", tav::text::Cp1251ToUtf8(text_));
  return object;
}

void CReply::Init(TAVConnectionSink* sink, uint32_t type, uint32_t cookie) {
  sink_ = sink;
  header_ = trs::DataHeader(cookie, type, 0, S_OK);
}

void CReply::Send(IData* payload, bool release) {
  header_.rc = S_OK;
  if (sink_) {
    sink_->SendReply(&header_, payload, release);
  } else if (release && payload) {
    payload->Release();
  }
}

void CReply::SendError(ResultCode code) {
  header_.rc = code;
  if (sink_) sink_->SendReply(&header_, nullptr, true);
}
