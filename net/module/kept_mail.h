// A received mail as the network module holds it while its answer to the
// mail service is owed: the service's message, and what the service
// answered about it (its body, its headers, its sender, its signatures and
// their attributes, the signature packet), kept once a read came whole, so
// a later try of the mail (after it waited for a cause that passes) asks
// the service nothing it asked before and only meets the database again.
// An answer of a read that failed on the service's connection is never
// kept: the failure stays the message's (GetCallError), as it was. What is
// kept can be forgotten (the module's bound of kept bytes): the mail is
// then read from the service again, as at its first try. A change of the
// message (its making, for a mail to be sent) forgets what was kept.
//
// Owned by the module's record of the mail; used by one thread at a time
// (the command thread). The streams it hands out may outlive it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mail/mailer.h"

class CKeptMail final : public tav::MailMessage {
 public:
  explicit CKeptMail(std::unique_ptr<tav::MailMessage> mail);
  ~CKeptMail() override;
  CKeptMail(const CKeptMail&) = delete;
  CKeptMail& operator=(const CKeptMail&) = delete;

  // The message in one, or null for none.
  static std::unique_ptr<CKeptMail> Of(std::unique_ptr<tav::MailMessage> mail);
  // The same mail handed out again (by a new receiving session): its new
  // message answers what was not kept, the kept answers stay.
  void Rebind(std::unique_ptr<CKeptMail> again);
  // The bytes the kept answers take.
  size_t KeptBytes() const;
  // The kept answers dropped: every read goes to the service again.
  void Forget();

  void Reserved1() override;
  void Reserved2() override;
  int GetBodySignatureCount() override;
  bool IsValid(void* ignored) override;
  std::string GetSenderAddress() override;
  bool SaveToBuffer(void* buffer, uint32_t* size) override;
  std::unique_ptr<tav::MailStream> SaveToStream() override;
  bool LoadFromStream(tav::MailStream* stream) override;
  std::unique_ptr<tav::MailStream> GetAttachment(int index) override;
  std::unique_ptr<tav::MailStream> GetAttachmentSignature(int index) override;
  int GetSignatureCount(int attachment) override;
  bool AttachSignedStream(tav::MailStream* stream, tav::MailStream* signature) override;
  std::string GetSignatureAttribute(int attachment, int signature, const std::string& name) override;
  std::string GetTavMsgId() override;
  std::string GetMessageId() override;
  void* Reserved16() override;
  CKxTime GetDate() override;
  std::string Reserved18() override;
  bool Reserved19() override;
  int GetFlags() override;
  void SetFlags(int flags) override;
  int GetMsgFormat() override;
  void SetMsgFormat(int format) override;
  std::string GetSenderTicker() override;
  std::string GetSenderService() override;
  std::string GetSenderEmail() override;
  std::string MakeAddress() override;
  bool Create(const std::string& ticker, const std::string& service, const std::string& email,
              const std::string& subject, bool dsn) override;
  bool SetRecipient(const std::string& address, const std::string& subject, bool dsn) override;
  bool AttachText(const std::string& fileName, const std::string& text) override;
  int AttachBuffer(const std::string& fileName, const std::vector<char>& bytes) override;
  std::vector<char> ReadBody() override;
  bool AttachStream(tav::MailStream* stream) override;
  int GetAttachmentCount() override;
  std::string GetSignerTicker(int signature) override;
  bool CopySignedAttachment(tav::MailMessage* source) override;
  tav::MailError GetCallError() override;

  // The kept answers, by the read and its arguments, with the bytes they
  // take; a stream's whole bytes are kept by the stream handed out, which
  // shares them.
  class Answers {
   public:
    const std::string* Find(const std::string& key) const;
    void Keep(const std::string& key, std::string value);
    size_t Bytes() const { return bytes_; }

   private:
    std::map<std::string, std::string> answers_;
    size_t bytes_ = 0;
  };

 private:
  // The answer of the read named by key: the kept one, or the service's
  // (read), kept when the read came whole; givenOnly: a read whose failure
  // the message does not note (a header, its id, a signer's ticker found
  // through its name) is kept only when it gave a text.
  std::string Kept(const std::string& key, const std::function<std::string()>& read, bool givenOnly = false);
  int KeptNumber(const std::string& key, const std::function<int()>& read);
  // A change of the message: nothing kept holds any more.
  void Changed();

  std::unique_ptr<tav::MailMessage> mail_;
  std::shared_ptr<Answers> answers_;
};
