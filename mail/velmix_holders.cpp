#include "mail/velmix_holders.h"

#include <cstdlib>
#include <string_view>

namespace tav::velmix {

namespace {

void* Allocate(unsigned int size) { return std::malloc(size ? size : 1); }

// Copies a text the library allocated and releases its block.
std::string Take(char*& text) {
  std::string out = text ? text : "";
  std::free(text);
  text = nullptr;
  return out;
}

// One library call; an exception out of the library is a failed call.
template <class F>
auto Guarded(F call, decltype(call()) failed) noexcept -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    return failed;
  }
}

// One library call that answers a count: the count, and failure set to 3
// (when it is still 0) when the call did not reach the service or was not
// answered as it should. The library answers such a call with 0 and the
// last error "RPC call <method> failed"; an exception out of it counts as
// one as well. The last error stays until another is recorded, so the
// moment before the call is marked first by a call refused at once on
// this thread (a stream length without a stream, which sends nothing):
// the failure text is this call's only when it came after that mark.
template <class F>
unsigned int CountedCall(VelmixDLLContext* ctx, const char* method, int& failure, F call) noexcept {
  bool failed = false;
  unsigned int n = 0;
  try {
    (void)StreamLength(nullptr);
    n = call();
  } catch (...) {
    failed = true;
  }
  if (!failed && n == 0) {
    const char* text = GetLastVelmixError(ctx);
    failed = text && std::string_view(text) == std::string("RPC call ") + method + " failed";
  }
  if (failed) {
    if (failure == 0) failure = 3;
    return 0;
  }
  return n;
}

const char* Absent(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// Appends text between single quotes, a backslash before each quote and backslash.
void AppendQuoted(std::string& out, const std::string& text) {
  out += '\'';
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
}

constexpr size_t kParameterLimit = 511;
constexpr size_t kFileNameLimit = 1023;
constexpr size_t kShortLimit = 255;

const char kEmptyBuffer[1] = {0};

}  // namespace

MailError MapContextResult(int result) {
  return result == kTextRefused ? MailInvalidParameter : MapVelmixResult(result);
}

bool CallFailed(int result) { return result != kTextRefused && IsMailConnectionError(MapVelmixResult(result)); }

bool MessageParameterText(const std::string& subject, bool dsn, std::string& out) {
  out = std::string("new Object({'dsn':'") + (dsn ? "1" : "0") + "'";
  if (!subject.empty()) {
    out += ", 'subject': ";
    AppendQuoted(out, subject);
  }
  out += "})";
  return out.size() <= kParameterLimit;
}

bool FileNameStatement(int streamHandle, const std::string& fileName, std::string& out) {
  out = "VelmixStream[" + std::to_string(streamHandle) + "].fileName = ";
  AppendQuoted(out, fileName);
  out += ";";
  return out.size() <= kFileNameLimit;
}

// ------------------------------------------------------------------ Context

std::shared_ptr<Context> Context::Open(const std::string& settingsPath) {
  int err = -100;
  VelmixDLLContext* ctx = InitContext(settingsPath.c_str(), &Allocate, &err);
  if (!ctx) return nullptr;
  if (err != 0) {
    FreeContext(ctx);
    return nullptr;
  }
  return std::shared_ptr<Context>(new Context(ctx));
}

Context::~Context() {
  Guarded(
      [&] {
        FreeContext(ctx_);
        return 0;
      },
      0);
}

std::string Context::Execute(const std::string& statement) {
  char* out = nullptr;
  const int r = Guarded([&] { return ::Execute(ctx_, statement.c_str(), &out); }, 3);
  last_result_ = r;
  std::string text = Take(out);
  return r == 0 ? text : std::string();
}

std::unique_ptr<Server> Context::OpenNamedServer(const char* urlStatement, const char* parameters) {
  const std::string url = Execute(urlStatement);
  return OpenServer(url, parameters);
}

std::unique_ptr<Server> Context::OpenReceiveServer() {
  return OpenNamedServer("iniFile.recvParam.url", "iniFile.recvParam");
}

std::unique_ptr<Server> Context::OpenSendServer() {
  return OpenNamedServer("iniFile.sendParam.url", "iniFile.sendParam");
}

std::unique_ptr<Server> Context::OpenServer(const std::string& url, const std::string& parameters) {
  auto server = std::make_unique<Server>(shared_from_this());
  const int r = Guarded([&] { return InitVelmixURL(server->Url(), ctx_, url.c_str(), parameters.c_str()); }, 3);
  last_result_ = r;
  if (r != 0) {
    server.reset();
    last_result_ = r;
  }
  return server;
}

std::unique_ptr<Address> Context::CreateAddress(const std::string& ticker, const std::string& service,
                                                const std::string& email) {
  auto address = std::make_unique<Address>(shared_from_this(), false);
  const int r = Guarded(
      [&] {
        return InitVelmixAddress(address->Handle(), ctx_, Absent(ticker), Absent(service), Absent(email), nullptr,
                                 nullptr);
      },
      3);
  last_result_ = r;
  if (r != 0) {
    address.reset();
    last_result_ = r;
  }
  return address;
}

std::unique_ptr<Address> Context::CreateAddressEx(const std::string& s1, const std::string& s2, const std::string& s3,
                                                  const std::string& s4) {
  auto address = std::make_unique<Address>(shared_from_this(), false);
  const int r = Guarded(
      [&] {
        return InitVelmixAddressEx(address->Handle(), ctx_, s1.c_str(), s2.c_str(), s3.c_str(), s4.c_str(), nullptr);
      },
      3);
  last_result_ = r;
  if (r != 0) {
    address.reset();
    last_result_ = r;
  }
  return address;
}

std::unique_ptr<Address> Context::CreateBorrowedAddress() {
  return std::make_unique<Address>(shared_from_this(), true);
}

std::unique_ptr<Message> Context::CreateEmptyMessage() {
  return std::make_unique<Message>(shared_from_this(), VelmixMessage_s{0, ctx_});
}

std::unique_ptr<Message> Context::WrapCollected(const VelmixMessage_s& record) {
  return std::make_unique<Message>(shared_from_this(), record);
}

std::unique_ptr<Message> Context::CreateOutgoingMessage(const std::string& ticker, const std::string& service,
                                                        const std::string& email, const std::string& subject,
                                                        bool dsn) {
  std::unique_ptr<Address> address = CreateAddress(ticker, service, email);
  if (!address) return nullptr;
  std::unique_ptr<Message> message = CreateEmptyMessage();
  const int r = message->Init(*address, subject, dsn);
  last_result_ = r;
  if (r != 0) message.reset();
  address.reset();
  last_result_ = r;
  return message;
}

std::unique_ptr<Message> Context::CreateMessage(Address& address, const std::string& subject, bool dsn) {
  std::unique_ptr<Message> message = CreateEmptyMessage();
  const int r = message->Init(address, subject, dsn);
  last_result_ = r;
  if (r != 0) message.reset();
  return message;
}

std::unique_ptr<Stream> Context::CreateStream(const std::string& fileName, const void* data, uint32_t size) {
  const std::string name = SafeAttachmentName(fileName);
  // The name statement is checked before the stream exists: a name that
  // does not fit makes no stream at all.
  std::string statement;
  if (!FileNameStatement(INT32_MAX, name, statement)) {
    last_result_ = kTextRefused;
    return nullptr;
  }
  if (!data && size == 0) data = kEmptyBuffer;
  auto stream = std::make_unique<Stream>(shared_from_this());
  const int r = Guarded([&] { return InitVelmixStreamFromBuffer(stream->Handle(), ctx_, data, size, nullptr); }, 3);
  last_result_ = r;
  if (r != 0) {
    stream.reset();
    last_result_ = r;
    return nullptr;
  }
  const int handle = Guarded([&] { return GetVelmixStreamHandle(stream->Handle()); }, 0);
  FileNameStatement(handle, name, statement);
  Execute(statement);
  // A stream whose name did not reach the service would go out unnamed.
  if (CallFailed(last_result_)) return nullptr;
  return stream;
}

std::string Context::GetCryptoProperty(int index, const std::string& name, int kind) {
  char* value = nullptr;
  const int r = Guarded([&] { return ::GetCryptoProperty(ctx_, kind, index, name.c_str(), &value); }, 3);
  last_result_ = r;
  std::string text = Take(value);
  return r == 0 ? text : std::string();
}

int Context::GetMessageStatus(const std::string& messageId) {
  int state = -1;
  const int r = Guarded([&] { return ::GetMessageStatus(ctx_, messageId.c_str(), &state); }, 3);
  last_result_ = r;
  return state;
}

std::string Context::GetLastErrorText() const {
  const char* text = GetLastVelmixError(ctx_);
  return text ? text : "";
}

// ------------------------------------------------------------------ Server

Server::Server(std::shared_ptr<Context> context) : context_(std::move(context)), record_{0, context_->GetHandle()} {}

Server::~Server() {
  Guarded([&] { return FreeVelmixURL(&record_); }, 3);
}

int Server::Collect(unsigned int* count, VelmixMessage_s** messages) {
  return Guarded([&] { return VelmixCollect(&record_, nullptr, count, messages); }, 3);
}

int Server::Post(Message& message) {
  char* id = nullptr;
  const int r = Guarded([&] { return PostMessageTo(message.Handle(), &record_, &id); }, 3);
  posted_id_ = Take(id);
  return r;
}

std::string Server::GetProperty(const std::string& name) {
  char* value = nullptr;
  Guarded([&] { return GetVelmixURLProperty(&record_, name.c_str(), &value); }, 3);
  return Take(value);
}

int Server::Perform() {
  return Guarded([&] { return VelmixURLPerform(&record_); }, 3);
}

// ------------------------------------------------------------------ Stream

Stream::Stream(std::shared_ptr<Context> context) : context_(std::move(context)), record_{0, context_->GetHandle()} {}

Stream::~Stream() {
  Guarded([&] { return FreeVelmixStream(&record_); }, 3);
}

std::string Stream::GetProperty(const std::string& name) {
  char* value = nullptr;
  Guarded([&] { return GetVelmixStreamProperty(&record_, name.c_str(), &value); }, 3);
  return Take(value);
}

uint32_t Stream::Read(void* buffer, uint32_t size) {
  if (size == 0) return Guarded([&] { return StreamRead(&record_, buffer, size); }, 0u);
  return CountedCall(context_->GetHandle(), "VelmixStreamRead", first_call_failure_,
                     [&] { return StreamRead(&record_, buffer, size); });
}

uint32_t Stream::Write(const void* data, uint32_t size) {
  return Guarded([&] { return StreamWrite(&record_, data, size); }, 0u);
}

uint32_t Stream::Seek(uint32_t offset, int origin) {
  return CountedCall(context_->GetHandle(), "VelmixStreamSeek", first_call_failure_,
                     [&] { return StreamSeek(&record_, offset, origin); });
}

uint32_t Stream::Tell() {
  return Guarded([&] { return StreamTell(&record_); }, 0u);
}

uint32_t Stream::Length() {
  return CountedCall(context_->GetHandle(), "VelmixStreamLength", first_call_failure_,
                     [&] { return StreamLength(&record_); });
}

uint32_t Stream::WriteFrom(Stream& other) {
  return Guarded([&] { return StreamWriteToStream(other.Handle(), &record_); }, 0u);
}

bool Stream::ReadAll(std::vector<char>& bytes) {
  bytes.clear();
  const int before = first_call_failure_;
  const uint32_t length = Length();
  if (first_call_failure_ != before) return false;
  if (length == 0) return true;
  if (length > kMailSizeLimit) return false;
  bytes.resize(length);
  Seek(0, 0);
  uint32_t total = 0;
  while (total < length && first_call_failure_ == before) {
    const uint32_t n = Read(bytes.data() + total, length - total);
    if (n == 0 || n > length - total) break;
    total += n;
  }
  bytes.resize(total);
  if (first_call_failure_ != before) {
    bytes.clear();
    return false;
  }
  return true;
}

// ------------------------------------------------------------------ Address

Address::Address(std::shared_ptr<Context> context, bool borrowed)
    : context_(std::move(context)), record_{0, context_->GetHandle()}, borrowed_(borrowed ? 1 : 0) {}

Address::~Address() {
  if (borrowed_ == 0) Guarded([&] { return FreeVelmixAddress(&record_); }, 3);
}

std::string Address::GetProperty(const std::string& name, int* result) {
  char* value = nullptr;
  const int r = Guarded([&] { return GetVelmixAddressProperty(&record_, name.c_str(), &value); }, 3);
  if (result) *result = r;
  std::string text = Take(value);
  return r == 0 ? text : std::string();
}

// ------------------------------------------------------------------ Message

Message::Message(std::shared_ptr<Context> context, const VelmixMessage_s& record)
    : context_(std::move(context)), record_(record) {}

Message::~Message() {
  if (owned_) Guarded([&] { return FreeVelmixMessage(&record_); }, 3);
}

int Message::Init(Address& address, const std::string& subject, bool dsn) {
  std::string parameters;
  if (!MessageParameterText(subject, dsn, parameters)) return kTextRefused;
  const int r = Guarded(
      [&] { return InitVelmixMessage(&record_, context_->GetHandle(), address.Handle(), parameters.c_str()); }, 3);
  if (r == 0) owned_ = 1;
  return r;
}

int Message::Create(const std::string& ticker, const std::string& service, const std::string& email,
                    const std::string& subject, bool dsn) {
  std::unique_ptr<Address> address = context_->CreateAddress(ticker, service, email);
  if (!address) return context_->GetLastResult();
  return Init(*address, subject, dsn);
}

bool Message::LoadFromStream(Stream& stream) {
  const int r = Guarded(
      [&] { return InitVelmixMessageFromStream(&record_, context_->GetHandle(), stream.Handle(), nullptr); }, 3);
  if (r == 0) owned_ = 1;
  return r == 0;
}

bool Message::LoadEncrypted(const std::string& fileName, const void* data, uint32_t size) {
  if (!data) return false;
  std::unique_ptr<Stream> stream = context_->CreateStream(fileName, data, size);
  if (!stream) return false;
  stream->Seek(0, 0);
  const int r = Guarded(
      [&] { return InitVelmixMessageFromStream(&record_, context_->GetHandle(), stream->Handle(), nullptr); }, 3);
  if (r != 0) return false;
  owned_ = 1;
  const int handle = Guarded([&] { return GetVelmixMessageHandle(&record_); }, 0);
  const std::string statement = "VelmixMessage[" + std::to_string(handle) + "].needDecrypt=true;";
  if (statement.size() > kShortLimit) return false;
  context_->Execute(statement);
  return context_->GetLastResult() == 0;
}

int Message::Attach(Stream& stream, ProtectionLevel_t level) {
  return Note(Guarded([&] { return VelmixAttachStreamToMessage(&record_, stream.Handle(), level); }, 3));
}

bool Message::AttachSigned(Stream& stream, Stream& signature) {
  return Note(Guarded(
             [&] { return VelmixAttachSignedStreamToMessage(&record_, stream.Handle(), signature.Handle(), 2); },
             3)) == 0;
}

int Message::AttachBytes(const std::string& fileName, const void* data, uint32_t size) {
  std::vector<char> zeros(size);
  std::unique_ptr<Stream> stream = context_->CreateStream(fileName, zeros.data(), size);
  if (!stream) return Note(context_->GetLastResult());
  // Bytes that did not reach the service would go out as zeros.
  if (stream->Write(data, size) != size) return Note(3);
  return Attach(*stream, 2);
}

int Message::AttachText(const std::string& fileName, const std::string& text) {
  if (text.size() > kMailSizeLimit) return kTextRefused;
  return AttachBytes(fileName, text.data(), static_cast<uint32_t>(text.size()));
}

std::unique_ptr<Stream> Message::SaveInto(const char* fileName, bool signatures, int index) {
  std::unique_ptr<Stream> stream = context_->CreateStream(fileName, kEmptyBuffer, 0);
  if (!stream) {
    Note(context_->GetLastResult());
    return nullptr;
  }
  const unsigned int n =
      signatures ? CountedCall(context_->GetHandle(), "SaveVelmixMessageAttachmentSignature", first_call_failure_,
                               [&] { return SaveVelmixMessageAttachmentSignature(&record_, index, stream->Handle()); })
                 : CountedCall(context_->GetHandle(), "SaveVelmixMessageAttachment", first_call_failure_,
                               [&] { return SaveVelmixMessageAttachment(&record_, index, stream->Handle()); });
  if (n == 0) return nullptr;
  return stream;
}

std::unique_ptr<Stream> Message::SaveToStream() {
  std::unique_ptr<Stream> stream = context_->CreateStream("tmp.dat", kEmptyBuffer, 0);
  if (!stream) return nullptr;
  const unsigned int n = Guarded([&] { return VelmixMessageToStream(&record_, stream->Handle()); }, 0u);
  if (n == 0) return nullptr;
  return stream;
}

std::unique_ptr<Stream> Message::GetAttachment(int index) {
  if (index < 0) return nullptr;
  return SaveInto("attachment.dat", false, index + 1);
}

std::unique_ptr<Stream> Message::GetAttachmentSignature(int index) {
  if (index < 0) return nullptr;
  return SaveInto("signs.dat", true, index + 1);
}

std::vector<char> Message::ReadBody(MailError* error) {
  if (error) *error = MailerOk;
  std::vector<char> bytes;
  int count = 0;
  const int r = Note(Guarded([&] { return GetNumOfVelmixMessageAttachments(&record_, &count); }, 3));
  if (r != 0 || count < 1) return bytes;
  std::unique_ptr<Stream> stream = context_->CreateStream("tmp.dat", kEmptyBuffer, 0);
  if (!stream) {
    Note(context_->GetLastResult());
    return bytes;
  }
  (void)CountedCall(context_->GetHandle(), "SaveVelmixMessageAttachment", first_call_failure_,
                    [&] { return SaveVelmixMessageAttachment(&record_, 1, stream->Handle()); });
  if (first_call_failure_ != 0) return bytes;
  const bool read = stream->ReadAll(bytes);
  // A body the service did not hand over whole is no body: the mail was
  // not read, which is no fault of the mail.
  if (Note(stream->FirstCallFailure()) != 0) {
    bytes.clear();
    return bytes;
  }
  if (!read && error) *error = MailTooLargeMessage;
  return bytes;
}

std::unique_ptr<Stream> Message::SaveBody() {
  std::unique_ptr<Stream> stream = context_->CreateStream("tmp.dat", kEmptyBuffer, 0);
  if (!stream) return nullptr;
  Guarded([&] { return SaveVelmixMessageAttachment(&record_, 1, stream->Handle()); }, 0u);
  return stream;
}

uint32_t Message::SaveAttachment(int index, Stream& stream) {
  return Guarded([&] { return SaveVelmixMessageAttachment(&record_, index, stream.Handle()); }, 0u);
}

std::string Message::GetCustomHeader(const std::string& name) {
  char* value = nullptr;
  Guarded([&] { return GetVelmixMessageCustomHeader(&record_, name.c_str(), &value); }, 3);
  return Take(value);
}

int Message::SetCustomHeader(const std::string& name, const std::string& value) {
  return Note(Guarded([&] { return SetVelmixMessageCustomHeader(&record_, name.c_str(), value.c_str()); }, 3));
}

int Message::RemoveCustomHeader(const std::string& name) {
  return Guarded([&] { return RemoveVelmixMessageCustomHeader(&record_, name.c_str()); }, 3);
}

std::string Message::GetProperty(const std::string& name) {
  char* value = nullptr;
  Guarded([&] { return GetVelmixMessageProperty(&record_, name.c_str(), &value); }, 3);
  return Take(value);
}

CKxTime Message::GetDate() {
  int64_t seconds = 0;
  Guarded([&] { return GetVelmixMessageDate(&record_, &seconds); }, 3);
  CKxTime t;
  t.FromTimeT(seconds);
  return t;
}

CKxTime Message::GetDateOrNull() {
  int64_t seconds = 0;
  const int r = Guarded([&] { return GetVelmixMessageDate(&record_, &seconds); }, 3);
  CKxTime t;
  if (r == 0) t.FromTimeT(seconds);
  return t;
}

int Message::GetSender(Address& address) {
  return Guarded([&] { return GetVelmixMessageSender(&record_, address.Handle()); }, 3);
}

std::string Message::SenderProperty(const char* name) {
  std::unique_ptr<Address> address = context_->CreateBorrowedAddress();
  // A sender that did not come from the service is no empty one: noted, as
  // every other read of the message is.
  if (Note(GetSender(*address)) != 0) return {};
  int r = 0;
  std::string value = address->GetProperty(name, &r);
  Note(r);
  return value;
}

std::string Message::GetSenderEmail() { return SenderProperty("email"); }
std::string Message::GetSenderService() { return SenderProperty("service"); }
std::string Message::GetSenderTicker() { return SenderProperty("ticker"); }

std::string Message::GetSignatureAttribute(int attachment, int signature, const std::string& name) {
  char* value = nullptr;
  const int r = Guarded(
      [&] {
        return GetVelmixMessageAttachmentSignatureAttr(&record_, attachment + 1, signature, name.c_str(), &value);
      },
      3);
  Note(r);
  std::string text = Take(value);
  return r == 0 ? text : std::string();
}

std::string Message::GetSignerTicker(int attachment, int signature) {
  const std::string ticker = GetSignatureAttribute(attachment, signature, "ticker");
  if (!ticker.empty() && ticker.find(',') == std::string::npos) return ticker;
  const std::string dn = GetSignatureAttribute(attachment, signature, "dn");
  if (dn.empty()) return {};
  std::unique_ptr<Address> address = context_->CreateAddressEx("", "TAV", "", dn);
  if (!address) {
    Note(context_->GetLastResult());
    return {};
  }
  return address->GetProperty("ticker");
}

}  // namespace tav::velmix
