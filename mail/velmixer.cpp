#include "mail/velmixer.h"

#include <cstdlib>
#include <cstring>

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace tav {

namespace {

template <class F>
auto Guarded(F call, decltype(call()) failed) noexcept -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    return failed;
  }
}

velmix::Stream* StreamHolder(MailStream* stream) {
  auto* s = dynamic_cast<VelmixStream*>(stream);
  return s ? &s->Holder() : nullptr;
}

VelmixMessage* AsVelmix(MailMessage* message) { return dynamic_cast<VelmixMessage*>(message); }

int MapDeliveryState(int state) {
  switch (state) {
    case 0:
      return 1;
    case 1000:
    case 2000:
    case 3000:
    case 4000:
    case 5000:
      return state;
    case 6000:
    case 6050:
    case 6100:
    case 7000:
    case 7050:
    case 8000:
    case 8050:
      return 4;
    case 10000:
    case 10001:
      return state;
    case 10002:
      return 1;
    case 11000:
    case 12000:
    case 13000:
      return state;
    case 14000:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

std::unique_ptr<VelmixMessage> MakeVelmixMessage(std::unique_ptr<velmix::Message> holder) {
  return holder ? std::make_unique<VelmixMessage>(std::move(holder)) : nullptr;
}

std::unique_ptr<VelmixStream> MakeVelmixStream(std::unique_ptr<velmix::Stream> holder) {
  return holder ? std::make_unique<VelmixStream>(std::move(holder)) : nullptr;
}

// ------------------------------------------------------------------ VelmixStream

std::string VelmixStream::GetProperty(std::string name) { return holder_->GetProperty(name); }
uint32_t VelmixStream::Write(const void* data, uint32_t size) { return holder_->Write(data, size); }
uint32_t VelmixStream::Read(void* buffer, uint32_t size) { return holder_->Read(buffer, size); }
uint32_t VelmixStream::Tell() { return holder_->Tell(); }
uint32_t VelmixStream::Length() { return holder_->Length(); }
uint32_t VelmixStream::Seek(uint32_t offset, int origin) { return holder_->Seek(offset, origin); }

MailError VelmixStream::GetCallError() {
  const int r = holder_->FirstCallFailure();
  return r == 0 ? MailerOk : MapVelmixResult(r);
}

uint32_t VelmixStream::WriteToStream(MailStream* other) {
  velmix::Stream* from = StreamHolder(other);
  return from ? holder_->WriteFrom(*from) : 0;
}

// ------------------------------------------------------------------ VelmixMessage

int VelmixMessage::GetBodySignatureCount() { return GetSignatureCount(0); }

std::string VelmixMessage::GetSenderAddress() {
  std::unique_ptr<velmix::Address> address = holder_->GetContext().CreateBorrowedAddress();
  holder_->GetSender(*address);
  return MakeVelmixAddress(address->GetProperty("ticker"), address->GetProperty("service"));
}

bool VelmixMessage::SaveToBuffer(void* buffer, uint32_t* size) {
  if (!buffer || !size) return false;
  std::unique_ptr<velmix::Stream> stream = holder_->GetContext().CreateStream("tmp.dat", "", 0);
  if (!stream) return false;
  uint32_t n = Guarded([&] { return VelmixMessageToStream(holder_->Handle(), stream->Handle()); }, 0u);
  if (n == 0) return false;
  if (n > *size) n = *size;
  stream->Seek(0, 0);
  // Only what arrived counts as written.
  uint32_t total = 0;
  while (total < n) {
    const uint32_t got = stream->Read(static_cast<char*>(buffer) + total, n - total);
    if (got == 0 || got > n - total) break;
    total += got;
  }
  *size = total;
  return true;
}

std::unique_ptr<MailStream> VelmixMessage::SaveToStream() { return MakeVelmixStream(holder_->SaveToStream()); }

bool VelmixMessage::LoadFromStream(MailStream* stream) {
  velmix::Stream* s = StreamHolder(stream);
  if (!s || holder_->Owned()) return false;
  return holder_->LoadFromStream(*s);
}

std::unique_ptr<MailStream> VelmixMessage::GetAttachment(int index) {
  return MakeVelmixStream(holder_->GetAttachment(index));
}

std::unique_ptr<MailStream> VelmixMessage::GetAttachmentSignature(int index) {
  return MakeVelmixStream(holder_->GetAttachmentSignature(index));
}

int VelmixMessage::GetSignatureCount(int attachment) {
  int count = 0;
  const int r = holder_->Note(
      Guarded([&] { return GetNumOfVelmixMessageAttachmentSignatures(holder_->Handle(), attachment + 1, &count); }, 3));
  return r != 0 ? -1 : count;
}

bool VelmixMessage::AttachSignedStream(MailStream* stream, MailStream* signature) {
  velmix::Stream* s = StreamHolder(stream);
  velmix::Stream* sig = StreamHolder(signature);
  return s && sig && holder_->AttachSigned(*s, *sig);
}

std::string VelmixMessage::GetSignatureAttribute(int attachment, int signature, const std::string& name) {
  return holder_->GetSignatureAttribute(attachment, signature, name);
}

std::string VelmixMessage::GetTavMsgId() { return holder_->GetCustomHeader("TavMsgID"); }
std::string VelmixMessage::GetMessageId() { return holder_->GetProperty("messageId"); }
CKxTime VelmixMessage::GetDate() { return holder_->GetDate(); }

int VelmixMessage::GetMsgFormat() {
  return holder_->GetCustomHeader("TavMsgFormat") == "xml" ? MailFormatXml : MailFormatMt;
}

void VelmixMessage::SetMsgFormat(int format) {
  holder_->SetCustomHeader("TavMsgFormat", format == MailFormatXml ? "xml" : "swift");
}

std::string VelmixMessage::GetSenderTicker() { return holder_->GetSenderTicker(); }
std::string VelmixMessage::GetSenderService() { return holder_->GetSenderService(); }
std::string VelmixMessage::GetSenderEmail() { return holder_->GetSenderEmail(); }
std::string VelmixMessage::MakeAddress() { return MakeVelmixAddress(GetSenderTicker(), GetSenderService()); }

bool VelmixMessage::Create(const std::string& ticker, const std::string& service, const std::string& email,
                           const std::string& subject, bool dsn) {
  if (holder_->Owned()) return false;
  return holder_->Create(ticker, service, email, subject, dsn) == 0;
}

bool VelmixMessage::SetRecipient(const std::string& address, const std::string& subject, bool dsn) {
  std::string ticker, service;
  if (ParseVelmixAddress(address, ticker, service)) return Create(ticker, service, "", subject, dsn);
  return Create("", "TAV", address, subject, dsn);
}

bool VelmixMessage::AttachText(const std::string& fileName, const std::string& text) {
  return holder_->AttachText(fileName, text) == 0;
}

int VelmixMessage::AttachBuffer(const std::string& fileName, const std::vector<char>& bytes) {
  if (bytes.size() > kMailSizeLimit) return velmix::kTextRefused;
  return holder_->AttachBytes(fileName, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::vector<char> VelmixMessage::ReadBody() { return holder_->ReadBody(&read_error_); }

bool VelmixMessage::AttachStream(MailStream* stream) {
  velmix::Stream* s = StreamHolder(stream);
  return s && holder_->Attach(*s, 2) == 0;
}

int VelmixMessage::GetAttachmentCount() {
  int count = 0;
  const int r =
      holder_->Note(Guarded([&] { return GetNumOfVelmixMessageAttachments(holder_->Handle(), &count); }, 3));
  return r == 0 ? count : 0;
}

MailError VelmixMessage::GetCallError() {
  const int r = holder_->FirstCallFailure();
  return r == 0 ? MailerOk : MapVelmixResult(r);
}

std::string VelmixMessage::GetSignerTicker(int signature) { return holder_->GetSignerTicker(0, signature); }

bool VelmixMessage::CopySignedAttachment(MailMessage* source) {
  if (!source) return false;
  std::unique_ptr<MailStream> body = source->GetAttachment(0);
  std::unique_ptr<MailStream> signs = source->GetAttachmentSignature(0);
  if (!body || !signs) return false;
  return AttachSignedStream(body.get(), signs.get());
}

// ------------------------------------------------------------------ Velmixer

Velmixer::~Velmixer() {
  std::lock_guard<TurnLock> lock(mutex_);
  incoming_.clear();
  send_.reset();
  receive_.reset();
  context_.reset();
}

int Velmixer::GetCryptoNum(int kind) {
  std::lock_guard<TurnLock> lock(mutex_);
  if (!context_) {
    last_error_ = MailNotInited;
    return 0;
  }
  return Guarded([&] { return ::GetCryptoNum(context_->GetHandle(), kind); }, 3);
}

bool Velmixer::SetCryptoDefault(int index, int kind) {
  std::lock_guard<TurnLock> lock(mutex_);
  if (!context_) {
    last_error_ = MailNotInited;
    return false;
  }
  const int r = Guarded([&] { return ::SetCryptoDefault(context_->GetHandle(), kind, index); }, 3);
  context_->SetLastResult(r);
  return r == 0;
}

bool Velmixer::PrepareCrypto(int index, int kind) {
  std::lock_guard<TurnLock> lock(mutex_);
  if (!context_) {
    last_error_ = MailNotInited;
    return false;
  }
  const int r = Guarded([&] { return ::PrepareCrypto(context_->GetHandle(), kind, index); }, 3);
  context_->SetLastResult(r);
  return r == 0;
}

std::string Velmixer::GetCryptoProperty(int index, const std::string& name, int kind) {
  std::lock_guard<TurnLock> lock(mutex_);
  if (!context_) {
    last_error_ = MailNotInited;
    return {};
  }
  return context_->GetCryptoProperty(index, name, kind);
}

std::unique_ptr<MailMessage> Velmixer::CreateMessageTo(const std::string& address, const std::string& subject,
                                                       bool dsn) {
  std::string ticker, service;
  if (ParseVelmixAddress(address, ticker, service)) return CreateMessage(ticker, service, "", subject, dsn);
  return CreateMessage("", "TAV", address, subject, dsn);
}

std::unique_ptr<MailMessage> Velmixer::CreateMessage(const std::string& ticker, const std::string& service,
                                                     const std::string& email, const std::string& subject, bool dsn) {
  std::shared_ptr<velmix::Context> context;
  {
    std::lock_guard<TurnLock> lock(mutex_);
    context = context_;
  }
  if (!context) {
    last_error_ = MailNotInited;
    return nullptr;
  }
  std::unique_ptr<VelmixMessage> message =
      MakeVelmixMessage(context->CreateOutgoingMessage(ticker, service, email, subject, dsn));
  if (!message) {
    // Every null says why: a subject that would not fit its statement is
    // refused as a parameter, a service that did not answer is a failed
    // call, one that refused the address or the message its own error.
    const MailError code = velmix::MapContextResult(context->GetLastResult());
    last_error_ = code != MailerOk ? code : MailCreateFailed;
    return nullptr;
  }
  // A message whose id header did not reach the service is none.
  if (const int r = message->SetTavMsgId(NewMessageId()); velmix::CallFailed(r)) {
    last_error_ = MapVelmixResult(r);
    return nullptr;
  }
  last_error_ = MailerOk;
  return message;
}

std::unique_ptr<MailStream> Velmixer::CreateStream(const std::string& fileName, const void* data, uint32_t size) {
  std::shared_ptr<velmix::Context> context;
  {
    std::lock_guard<TurnLock> lock(mutex_);
    context = context_;
  }
  if (!context) {
    last_error_ = MailNotInited;
    return nullptr;
  }
  std::unique_ptr<velmix::Stream> holder = context->CreateStream(fileName, data, size);
  if (!holder) {
    last_error_ = velmix::MapContextResult(context->GetLastResult());
    return nullptr;
  }
  return MakeVelmixStream(std::move(holder));
}

void Velmixer::ReleaseLocked() {
  std::unique_ptr<velmix::Server> receive = std::move(receive_);
  receive.reset();
  std::unique_ptr<velmix::Server> send = std::move(send_);
  send.reset();
  std::shared_ptr<velmix::Context> context = std::move(context_);
  context.reset();
}

MailError Velmixer::OpenServersLocked() {
  MailError code = MailerOk;
  receive_ = context_->OpenReceiveServer();
  if (!receive_) code = velmix::MapContextResult(context_->GetLastResult());
  send_ = context_->OpenSendServer();
  if (!send_) code = velmix::MapContextResult(context_->GetLastResult());
  if (code != MailerOk) last_error_ = code;
  return last_error_;
}

MailError Velmixer::Init(const std::string& settingsPath) {
  std::lock_guard<TurnLock> lock(mutex_);
  ReleaseLocked();
  context_ = velmix::Context::Open(settingsPath);
  if (!context_) return MailInitFailed;
  last_error_ = MailerOk;
  return OpenServersLocked();
}

MailError Velmixer::ReopenServers() {
  std::lock_guard<TurnLock> lock(mutex_);
  if (!context_) return MailNotInited;
  receive_.reset();
  send_.reset();
  last_error_ = MailerOk;
  return OpenServersLocked();
}

MailError Velmixer::Release() {
  std::lock_guard<TurnLock> lock(mutex_);
  ReleaseLocked();
  last_error_ = MailerOk;
  return MailerOk;
}

MailError Velmixer::Collect(unsigned int n) {
  std::lock_guard<TurnLock> lock(mutex_);
  if (!receive_) return MailNotInited;
  unsigned int count = n;
  VelmixMessage_s* array = nullptr;
  const int r = receive_->Collect(&count, &array);
  if (r != 0) {
    std::free(array);
    return MapVelmixResult(r);
  }
  // More messages than asked for is a broken reply: none of them is taken
  // (they stay unconfirmed and come again).
  if (count > n || (count > 0 && !array)) {
    std::free(array);
    return MailBadReply;
  }
  for (unsigned int i = 0; i < count; ++i) incoming_.push_back(MakeVelmixMessage(context_->WrapCollected(array[i])));
  std::free(array);
  return MailerOk;
}

int Velmixer::CollectInput() {
  std::lock_guard<TurnLock> lock(mutex_);
  if (incoming_.empty()) {
    const MailError r = Collect(1);
    last_error_ = r;
    if (r != MailerOk) throw VelmixException("вызове CollectInput"_cp.data(), r, GetLastErrorText());
  }
  return static_cast<int>(incoming_.size());
}

int Velmixer::GetMessageStatus(const std::string& messageId) {
  std::shared_ptr<velmix::Context> context;
  {
    std::lock_guard<TurnLock> lock(mutex_);
    context = context_;
  }
  if (!context) {
    last_error_ = MailNotInited;
    return 0;
  }
  const int state = context->GetMessageStatus(messageId);
  const int r = context->GetLastResult();
  if (r != 0 || state == -1) {
    last_service_error_ = r;
    return 0;
  }
  return MapDeliveryState(state);
}

std::string Velmixer::GetMessageStatusName(const std::string& messageId) {
  return GetVelmixStatusName(GetMessageStatus(messageId));
}

std::unique_ptr<MailMessage> Velmixer::NextIncoming() {
  std::lock_guard<TurnLock> lock(mutex_);
  const int n = CollectInput();
  if (n == 0) {
    if (last_error_ == MailerOk) last_error_ = MailNoMoreMessages;
    return nullptr;
  }
  std::unique_ptr<MailMessage> message = std::move(incoming_.front());
  incoming_.pop_front();
  return message;
}

MailError Velmixer::Send(MailMessage* message, bool dsn) {
  std::lock_guard<TurnLock> lock(mutex_);
  if (!send_) return MailNotInited;
  VelmixMessage* m = AsVelmix(message);
  if (!m) {
    last_error_ = MailInvalidPointer;
    return MailInvalidPointer;
  }
  const int handle = Guarded([&] { return GetVelmixURLHandle(send_->Url()); }, 0);
  context_->Execute("VelmixURL[" + std::to_string(handle) + "].dsn = '" + (dsn ? "yes" : "no") + "'");
  int r = context_->GetLastResult();
  if (r != 0) {
    last_error_ = MapVelmixResult(r);
    return last_error_;
  }
  r = send_->Post(m->Holder());
  if (r != 0) {
    last_error_ = MapVelmixResult(r);
    return last_error_;
  }
  m->SetTavMsgId(send_->GetPostedId());
  return MailerOk;
}

MailError Velmixer::ConfirmWith(const std::string& messageId, int code, const std::string& text) {
  std::lock_guard<TurnLock> lock(mutex_);
  if (!receive_ || !send_) return MailNotInited;
  const int r = Guarded(
      [&] { return ::ConfirmMessage(receive_->Url(), messageId.c_str(), code, text.c_str(), send_->Url()); }, 3);
  return MapVelmixResult(r);
}

MailError Velmixer::Confirm(const std::string& messageId) { return ConfirmWith(messageId, 0, ""); }

MailError Velmixer::ConfirmMessage(MailMessage* message) {
  if (!message) return MailInvalidPointer;
  return Confirm(message->GetMessageId());
}

MailError Velmixer::ConfirmWithText(const std::string& messageId, const std::string& text) {
  return ConfirmWith(messageId, -1, text);
}

MailError Velmixer::ConfirmMessageWithText(MailMessage* message, const std::string& text) {
  if (!message) return MailInvalidPointer;
  return ConfirmWithText(message->GetMessageId(), text);
}

std::string Velmixer::GetLastErrorText() {
  std::lock_guard<TurnLock> lock(mutex_);
  const char* text = GetLastVelmixError(context_ ? context_->GetHandle() : nullptr);
  return text ? text : "";
}

std::string Velmixer::GetLastPostedId() {
  std::lock_guard<TurnLock> lock(mutex_);
  return send_ ? send_->GetPostedId() : std::string();
}

}  // namespace tav
