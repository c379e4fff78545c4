/*
 * Gives text replies their JSON form and answers requests that have no request object of their
 * own. Init must come first, since Send and SendError reuse its header and change only the result
 * code. With a sink, a failure goes out as a text reply, or as the bare header when no text is
 * found.
 */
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
  // Resets the code an earlier SendError may have left in the header.
  header_.rc = S_OK;
  if (sink_) {
    sink_->SendReply(&header_, payload, release);
  } else if (release && payload) {
    // Without a sink nobody else would drop the reference the caller gave up.
    payload->Release();
  }
}

namespace {

// A text reply of the type of a direct reply.
class CCodedTextReply final : public CStringReply {
 public:
  // The code is a run-time value here, so CStrReplyT, which takes it as a template argument,
  // cannot serve.
  CCodedTextReply(uint32_t code, uint32_t cookie, std::string text)
      : CStringReply(cookie, std::move(text)), code_(code) {}
  uint32_t GetCode() const override { return code_; }

 private:
  uint32_t code_;
};

}  // namespace

void CReply::SendError(ResultCode code, const std::string& given) {
  if (IsDatabaseLockFailure(code) && sink_) {
    header_.rc = E_LOCK;
    sink_->ReplyError(new CCodedTextReply(header_.type, header_.cookie, std::string(DatabaseLockText())), E_LOCK);
    return;
  }
  const std::string text = IsDatabaseLockFailure(code) ? std::string() : DatabaseRefusalText(code, given);
  header_.rc = code;
  if (!sink_) return;
  if (text.empty())
    sink_->SendReply(&header_, nullptr, true);
  else
    sink_->ReplyError(new CCodedTextReply(header_.type, header_.cookie, text), code);
}

void CReply::SendError(ResultCode code) { SendError(code, std::string()); }
