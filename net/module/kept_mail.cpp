/*
 * Wraps a mail of the service and remembers what its read calls answered, so that a later try of
 * the same mail need not ask again. Kept looks in the map first and stores a fresh answer only
 * when the call reported no error; a signature packet is stored by KeptStream once it was read
 * whole. Methods that change the mail drop the answers first through Changed, and some reads, such
 * as GetFlags and GetDate, pass straight through. Rebind puts another message object underneath
 * and leaves the answers in place.
 */
#include "net/module/kept_mail.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

// The signature packet of a kept mail: read from the service's stream until
// its whole bytes came in one read (from its start), which are then kept
// for the mail's later tries; a packet kept already is read from them.
class KeptStream final : public tav::MailStream {
 public:
  // Sharing the answers keeps the map alive if the stream outlives its CKeptMail. After Forget, a
  // stream handed out earlier still writes to the old map, not to the new one.
  KeptStream(std::unique_ptr<tav::MailStream> stream, std::shared_ptr<CKeptMail::Answers> answers, std::string key)
      : stream_(std::move(stream)), answers_(std::move(answers)), key_(std::move(key)) {}
  // Leaves stream_ null, which is how each method knows to serve the kept bytes instead of calling
  // the service.
  explicit KeptStream(std::string bytes) : bytes_(std::move(bytes)) {}

  std::string GetProperty(std::string name) override { return stream_ ? stream_->GetProperty(std::move(name)) : ""; }
  uint32_t Write(const void* data, uint32_t size) override {
    // A packet read is never written; a stream of the service forwards it
    // (and its bytes are no longer those read).
    if (!stream_) return 0;
    // With no length noted, Read keeps nothing until Length has been asked again.
    length_.reset();
    return stream_->Write(data, size);
  }
  uint32_t Read(void* buffer, uint32_t size) override {
    if (!stream_) {
      // The inner min stops the subtraction from wrapping when the position is past the end. With
      // 10 bytes and position 8, a request for 5 gives 2, and the next one gives 0.
      const size_t n = std::min<size_t>(size, bytes_.size() - std::min(position_, bytes_.size()));
      if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
      position_ += n;
      return static_cast<uint32_t>(n);
    }
    // Noted before the read, because the position is overwritten below.
    const bool fromStart = position_ == 0;
    const uint32_t n = stream_->Read(buffer, size);
    // Length must have been asked before, as there is nothing to compare n with otherwise. For a
    // packet of 300 bytes one read of 300 is kept, while reads of 200 and 100 are not, since
    // neither has the whole.
    if (fromStart && length_ && n == *length_ && answers_ && stream_->GetCallError() == tav::MailerOk)
      answers_->Keep(key_, std::string(static_cast<const char*>(buffer), n));
    // Only a read from the start leaves a known position. After any other, SIZE_MAX keeps a later
    // read from passing for one from the start, until a Seek makes the position known again.
    position_ = fromStart ? n : SIZE_MAX;
    return n;
  }
  uint32_t Tell() override { return stream_ ? stream_->Tell() : static_cast<uint32_t>(position_); }
  uint32_t Length() override {
    if (!stream_) return static_cast<uint32_t>(bytes_.size());
    const uint32_t n = stream_->Length();
    // A length from a failed call is not noted, or a short read could match it and be kept as
    // whole.
    if (stream_->GetCallError() == tav::MailerOk) length_ = n;
    return n;
  }
  uint32_t Seek(uint32_t offset, int origin) override {
    if (stream_) {
      const uint32_t at = stream_->Seek(offset, origin);
      // Only an absolute seek that landed where it was asked to gives a known position; a seek
      // relative to the current position or the end does not.
      position_ = origin == 0 && at == offset ? offset : SIZE_MAX;
      return at;
    }
    const size_t base = origin == 1 ? position_ : origin == 2 ? bytes_.size() : 0;
    position_ = std::min(bytes_.size(), base + offset);
    return static_cast<uint32_t>(position_);
  }
  uint32_t WriteToStream(tav::MailStream* other) override { return stream_ ? stream_->WriteToStream(other) : 0; }
  tav::MailError GetCallError() override { return stream_ ? stream_->GetCallError() : tav::MailerOk; }

 private:
  std::unique_ptr<tav::MailStream> stream_;
  std::shared_ptr<CKeptMail::Answers> answers_;
  std::string key_;
  std::optional<uint32_t> length_;  // as the service gave it
  std::string bytes_;               // kept: the packet's bytes
  size_t position_ = 0;             // SIZE_MAX: not known
};

}  // namespace

CKeptMail::CKeptMail(std::unique_ptr<tav::MailMessage> mail)
    : mail_(std::move(mail)), answers_(std::make_shared<Answers>()) {}

CKeptMail::~CKeptMail() = default;

std::unique_ptr<CKeptMail> CKeptMail::Of(std::unique_ptr<tav::MailMessage> mail) {
  return mail ? std::make_unique<CKeptMail>(std::move(mail)) : nullptr;
}

// Only the message object is taken over; the answers held by the other wrapper go with it. It must
// stand for the same mail, since the answers kept here are given for it from now on.
void CKeptMail::Rebind(std::unique_ptr<CKeptMail> again) {
  if (again) mail_ = std::move(again->mail_);
}

const std::string* CKeptMail::Answers::Find(const std::string& key) const {
  const auto it = answers_.find(key);
  return it == answers_.end() ? nullptr : &it->second;
}

void CKeptMail::Answers::Keep(const std::string& key, std::string value) {
  // Each answer with what its entry costs besides its texts.
  constexpr size_t kEntry = 96;
  auto [it, added] = answers_.try_emplace(key);
  // Must run before the value is replaced, as it subtracts the size of the old one. A new key of 4
  // bytes with a value of 100 adds 4 + 100 + 96 = 200; replacing that value by one of 50 brings
  // the sum to 150.
  bytes_ = bytes_ - (added ? 0 : key.size() + it->second.size() + kEntry) + key.size() + value.size() + kEntry;
  it->second = std::move(value);
}

size_t CKeptMail::KeptBytes() const { return answers_->Bytes(); }

// A new map is made instead of clearing the old one, because streams handed out before still share
// the old one and could put outdated packets into it.
void CKeptMail::Forget() { answers_ = std::make_shared<Answers>(); }

void CKeptMail::Changed() { Forget(); }

std::string CKeptMail::Kept(const std::string& key, const std::function<std::string()>& read, bool givenOnly) {
  if (const std::string* kept = answers_->Find(key)) return *kept;
  // The service is read before GetCallError is asked, so the error tested below is that of this
  // read.
  std::string value = read();
  // A read that missed the service is not the mail's answer; nor is an
  // empty text of a read whose failure the message does not note.
  if (mail_->GetCallError() == tav::MailerOk && (!givenOnly || !value.empty())) answers_->Keep(key, value);
  return value;
}

// Numbers share the text map as decimal digits, so 3 is kept as "3". A kept value came from
// to_string and can therefore be parsed by stoi.
int CKeptMail::KeptNumber(const std::string& key, const std::function<int()>& read) {
  return std::stoi(Kept(key, [&] { return std::to_string(read()); }));
}

void CKeptMail::Reserved1() { mail_->Reserved1(); }
void CKeptMail::Reserved2() { mail_->Reserved2(); }

int CKeptMail::GetBodySignatureCount() {
  return KeptNumber("body signatures", [&] { return mail_->GetBodySignatureCount(); });
}

bool CKeptMail::IsValid(void* ignored) { return mail_->IsValid(ignored); }

std::string CKeptMail::GetSenderAddress() {
  // The final true means that an empty address is not kept, so the service is asked again next
  // time.
  return Kept("sender address", [&] { return mail_->GetSenderAddress(); }, true);
}

bool CKeptMail::SaveToBuffer(void* buffer, uint32_t* size) { return mail_->SaveToBuffer(buffer, size); }
std::unique_ptr<tav::MailStream> CKeptMail::SaveToStream() { return mail_->SaveToStream(); }

bool CKeptMail::LoadFromStream(tav::MailStream* stream) {
  // The answers are dropped before the change is tried, so they are gone even if it fails halfway.
  Changed();
  return mail_->LoadFromStream(stream);
}

std::unique_ptr<tav::MailStream> CKeptMail::GetAttachment(int index) { return mail_->GetAttachment(index); }

std::unique_ptr<tav::MailStream> CKeptMail::GetAttachmentSignature(int index) {
  const std::string key = "signature packet " + std::to_string(index);
  if (const std::string* kept = answers_->Find(key)) return std::make_unique<KeptStream>(*kept);
  // No packet is asked for again at each try: a mail without one is not
  // tried twice, and none given is not known to be none.
  std::unique_ptr<tav::MailStream> stream = mail_->GetAttachmentSignature(index);
  // A missing or failed stream is returned unwrapped, so nothing is kept for it and the next call
  // asks the service again.
  if (!stream || mail_->GetCallError() != tav::MailerOk) return stream;
  return std::make_unique<KeptStream>(std::move(stream), answers_, key);
}

int CKeptMail::GetSignatureCount(int attachment) {
  return KeptNumber("signatures " + std::to_string(attachment),
                    [&] { return mail_->GetSignatureCount(attachment); });
}

bool CKeptMail::AttachSignedStream(tav::MailStream* stream, tav::MailStream* signature) {
  Changed();
  return mail_->AttachSignedStream(stream, signature);
}

std::string CKeptMail::GetSignatureAttribute(int attachment, int signature, const std::string& name) {
  // The spaces keep the two numbers apart: attachment 1 with signature 12 and attachment 11 with
  // signature 2 would otherwise share a key.
  return Kept("attribute " + std::to_string(attachment) + " " + std::to_string(signature) + " " + name,
              [&] { return mail_->GetSignatureAttribute(attachment, signature, name); });
}

std::string CKeptMail::GetTavMsgId() {
  return Kept("TavMsgID", [&] { return mail_->GetTavMsgId(); }, true);
}

std::string CKeptMail::GetMessageId() {
  return Kept("messageId", [&] { return mail_->GetMessageId(); }, true);
}

void* CKeptMail::Reserved16() { return mail_->Reserved16(); }
CKxTime CKeptMail::GetDate() { return mail_->GetDate(); }
std::string CKeptMail::Reserved18() { return mail_->Reserved18(); }
bool CKeptMail::Reserved19() { return mail_->Reserved19(); }
int CKeptMail::GetFlags() { return mail_->GetFlags(); }

void CKeptMail::SetFlags(int flags) {
  Changed();
  mail_->SetFlags(flags);
}

int CKeptMail::GetMsgFormat() { return mail_->GetMsgFormat(); }

void CKeptMail::SetMsgFormat(int format) {
  Changed();
  mail_->SetMsgFormat(format);
}

std::string CKeptMail::GetSenderTicker() {
  // Without the final flag an empty ticker is kept as well, provided the call reported no error.
  return Kept("sender ticker", [&] { return mail_->GetSenderTicker(); });
}

std::string CKeptMail::GetSenderService() {
  return Kept("sender service", [&] { return mail_->GetSenderService(); });
}

std::string CKeptMail::GetSenderEmail() {
  return Kept("sender email", [&] { return mail_->GetSenderEmail(); });
}

std::string CKeptMail::MakeAddress() { return mail_->MakeAddress(); }

bool CKeptMail::Create(const std::string& ticker, const std::string& service, const std::string& email,
                       const std::string& subject, bool dsn) {
  Changed();
  return mail_->Create(ticker, service, email, subject, dsn);
}

bool CKeptMail::SetRecipient(const std::string& address, const std::string& subject, bool dsn) {
  Changed();
  return mail_->SetRecipient(address, subject, dsn);
}

bool CKeptMail::AttachText(const std::string& fileName, const std::string& text) {
  Changed();
  return mail_->AttachText(fileName, text);
}

int CKeptMail::AttachBuffer(const std::string& fileName, const std::vector<char>& bytes) {
  Changed();
  return mail_->AttachBuffer(fileName, bytes);
}

std::vector<char> CKeptMail::ReadBody() {
  // The map holds strings, so the body is converted on the way in and out. Both copies go by
  // length, so zero bytes in the body survive.
  const std::string body = Kept("body", [&] {
    const std::vector<char> bytes = mail_->ReadBody();
    return std::string(bytes.begin(), bytes.end());
  });
  return std::vector<char>(body.begin(), body.end());
}

bool CKeptMail::AttachStream(tav::MailStream* stream) {
  Changed();
  return mail_->AttachStream(stream);
}

int CKeptMail::GetAttachmentCount() {
  return KeptNumber("attachments", [&] { return mail_->GetAttachmentCount(); });
}

std::string CKeptMail::GetSignerTicker(int signature) {
  return Kept("signer " + std::to_string(signature), [&] { return mail_->GetSignerTicker(signature); }, true);
}

bool CKeptMail::CopySignedAttachment(tav::MailMessage* source) {
  Changed();
  return mail_->CopySignedAttachment(source);
}

// Reports on the message object underneath. An answer given from the map makes no call there, so
// the error remains that of an earlier call.
tav::MailError CKeptMail::GetCallError() { return mail_->GetCallError(); }
