// The placeholder mailer, message and stream: every operation answers at
// once, touches no service and never fails. tav::CreateMailer hands out a
// NullMailer for any type but "velmix". Owned by their creator; the fields
// are plain values, so one thread at a time per object.
#pragma once

#include "mail/mailer.h"

namespace tav {

class NullStream : public MailStream {
 public:
  std::string GetProperty(std::string) override { return {}; }
  uint32_t Write(const void*, uint32_t) override { return 0; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Tell() override { return 0; }
  uint32_t Length() override { return 0; }
  uint32_t Seek(uint32_t, int) override { return 0; }
  uint32_t WriteToStream(MailStream*) override { return 0; }
};

class NullMessage : public MailMessage {
 public:
  void Reserved1() override {}
  void Reserved2() override {}
  int GetBodySignatureCount() override { return 0; }
  bool IsValid(void*) override { return true; }
  std::string GetSenderAddress() override { return "null@address"; }
  bool SaveToBuffer(void*, uint32_t*) override { return true; }
  std::unique_ptr<MailStream> SaveToStream() override { return std::make_unique<NullStream>(); }
  bool LoadFromStream(MailStream*) override { return true; }
  std::unique_ptr<MailStream> GetAttachment(int) override { return std::make_unique<NullStream>(); }
  std::unique_ptr<MailStream> GetAttachmentSignature(int) override { return std::make_unique<NullStream>(); }
  int GetSignatureCount(int) override { return 0; }
  bool AttachSignedStream(MailStream*, MailStream*) override { return true; }
  std::string GetSignatureAttribute(int, int, const std::string&) override { return {}; }
  std::string GetTavMsgId() override { return "null_id"; }
  std::string GetMessageId() override { return "null_id"; }
  void* Reserved16() override { return nullptr; }
  CKxTime GetDate() override { return CKxTime::Now(); }
  std::string Reserved18() override { return {}; }
  bool Reserved19() override { return false; }
  int GetFlags() override { return flags_; }
  void SetFlags(int flags) override { flags_ = flags; }
  int GetMsgFormat() override { return format_; }
  void SetMsgFormat(int format) override { format_ = format; }
  std::string GetSenderTicker() override { return ticker_; }
  std::string GetSenderService() override { return service_; }
  std::string GetSenderEmail() override { return email_; }
  std::string MakeAddress() override { return GetSenderEmail(); }
  bool Create(const std::string& ticker, const std::string& service, const std::string& email, const std::string&,
              bool) override {
    ticker_ = ticker;
    service_ = service;
    email_ = email;
    return true;
  }
  bool SetRecipient(const std::string& address, const std::string&, bool) override {
    email_ = address;
    return true;
  }
  bool AttachText(const std::string&, const std::string&) override { return true; }
  int AttachBuffer(const std::string&, const std::vector<char>&) override { return 0; }
  std::vector<char> ReadBody() override { return {}; }
  bool AttachStream(MailStream*) override { return true; }
  int GetAttachmentCount() override { return 1; }
  std::string GetSignerTicker(int) override { return {}; }
  bool CopySignedAttachment(MailMessage*) override { return true; }

 private:
  int32_t flags_ = 0x8001;
  int32_t format_ = MailFormatMt;
  std::string ticker_;
  std::string service_;
  std::string email_;
};

class NullMailer : public Mailer {
 public:
  int GetCryptoNum(int) override { return 0; }
  bool SetCryptoDefault(int, int) override { return false; }
  bool PrepareCrypto(int, int) override { return false; }
  std::string GetCryptoProperty(int, const std::string&, int) override { return {}; }
  std::unique_ptr<MailMessage> CreateMessageTo(const std::string&, const std::string&, bool) override {
    return std::make_unique<NullMessage>();
  }
  std::unique_ptr<MailMessage> CreateMessage(const std::string&, const std::string&, const std::string&,
                                             const std::string&, bool) override {
    return std::make_unique<NullMessage>();
  }
  std::unique_ptr<MailStream> CreateStream(const std::string&, const void*, uint32_t) override { return nullptr; }
  MailError Init(const std::string&) override { return 0; }
  MailError Release() override { return 0; }
  int Reserved10() override { return 0; }
  int CollectInput() override { return 0; }
  int GetMessageStatus(const std::string&) override { return 0; }
  std::string GetMessageStatusName(const std::string&) override { return {}; }
  std::unique_ptr<MailMessage> NextIncoming() override { return nullptr; }
  MailError Send(MailMessage*, bool) override { return 0; }
  MailError Confirm(const std::string&) override { return 0; }
  MailError ConfirmMessage(MailMessage*) override { return 0; }
  MailError ConfirmWithText(const std::string&, const std::string&) override { return 0; }
  MailError ConfirmMessageWithText(MailMessage*, const std::string&) override { return 0; }
  int GetLastServiceError() override { return 0; }
  MailError GetLastErrorCode() override { return last_error_; }
  std::string GetLastErrorText() override { return {}; }
  std::string GetLastPostedId() override { return {}; }
  std::string NewMessageId() override { return MakeUuidId(); }

 private:
  const int32_t last_error_ = 0;
};

}  // namespace tav
