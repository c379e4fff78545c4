// The working mailer over the client library of the local mail and crypto
// service: one library context, the receive server (incoming mailbox) and
// the send server (outgoing mail), and a queue of collected messages.
// tav::VelmixMessage and tav::VelmixStream are thin objects over the
// holders of velmix_holders.h; they keep the context they were made from
// alive, so they may outlive a Release of their mailer.
//
// Threads: the net module's command thread and the thread that starts and
// stops it (and loads certificates) may call one mailer at the same time:
// its state (context, servers, queue) is guarded by a mutex and its error
// fields are atomic. Statements are formatted per call. A message or stream
// is used by one thread at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "mail/mailer.h"
#include "mail/velmix_holders.h"

namespace tav {

class VelmixStream : public MailStream {
 public:
  explicit VelmixStream(std::unique_ptr<velmix::Stream> holder) : holder_(std::move(holder)) {}
  ~VelmixStream() override = default;
  std::string GetProperty(std::string name) override;
  uint32_t Write(const void* data, uint32_t size) override;
  uint32_t Read(void* buffer, uint32_t size) override;
  uint32_t Tell() override;
  uint32_t Length() override;
  uint32_t Seek(uint32_t offset, int origin) override;
  uint32_t WriteToStream(MailStream* other) override;
  MailError GetCallError() override;

  velmix::Stream& Holder() { return *holder_; }

 private:
  std::unique_ptr<velmix::Stream> holder_;
};

class VelmixMessage : public MailMessage {
 public:
  explicit VelmixMessage(std::unique_ptr<velmix::Message> holder) : holder_(std::move(holder)) {}
  ~VelmixMessage() override = default;
  void Reserved1() override {}
  void Reserved2() override {}
  int GetBodySignatureCount() override;
  bool IsValid(void*) override { return true; }
  std::string GetSenderAddress() override;
  bool SaveToBuffer(void* buffer, uint32_t* size) override;
  std::unique_ptr<MailStream> SaveToStream() override;
  bool LoadFromStream(MailStream* stream) override;
  std::unique_ptr<MailStream> GetAttachment(int index) override;
  std::unique_ptr<MailStream> GetAttachmentSignature(int index) override;
  int GetSignatureCount(int attachment) override;
  bool AttachSignedStream(MailStream* stream, MailStream* signature) override;
  std::string GetSignatureAttribute(int attachment, int signature, const std::string& name) override;
  std::string GetTavMsgId() override;
  std::string GetMessageId() override;
  void* Reserved16() override { return nullptr; }
  CKxTime GetDate() override;
  std::string Reserved18() override { return {}; }
  bool Reserved19() override { return false; }
  int GetFlags() override { return 0x8001; }
  void SetFlags(int) override {}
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
  // Empty for an absent body, and for one above the size limit (then
  // GetReadError gives MailTooLargeMessage).
  std::vector<char> ReadBody() override;
  bool AttachStream(MailStream* stream) override;
  int GetAttachmentCount() override;
  std::string GetSignerTicker(int signature) override;
  bool CopySignedAttachment(MailMessage* source) override;
  MailError GetCallError() override;

  int SetTavMsgId(const std::string& id) { return holder_->SetCustomHeader("TavMsgID", id); }
  std::string GetCustomHeader(const std::string& name) { return holder_->GetCustomHeader(name); }
  int SetCustomHeader(const std::string& name, const std::string& value) {
    return holder_->SetCustomHeader(name, value);
  }
  // Mail error of the last ReadBody: 0 or MailTooLargeMessage.
  MailError GetReadError() const { return read_error_; }
  velmix::Message& Holder() { return *holder_; }

 private:
  std::unique_ptr<velmix::Message> holder_;
  MailError read_error_ = MailerOk;
};

std::unique_ptr<VelmixMessage> MakeVelmixMessage(std::unique_ptr<velmix::Message> holder);
std::unique_ptr<VelmixStream> MakeVelmixStream(std::unique_ptr<velmix::Stream> holder);

class Velmixer : public Mailer {
 public:
  Velmixer() = default;
  ~Velmixer() override;
  Velmixer(const Velmixer&) = delete;
  Velmixer& operator=(const Velmixer&) = delete;

  int GetCryptoNum(int kind) override;
  void HoldTurn() override { mutex_.lock(); }
  void ReleaseTurn() override { mutex_.unlock(); }
  bool SetCryptoDefault(int index, int kind) override;
  bool PrepareCrypto(int index, int kind) override;
  std::string GetCryptoProperty(int index, const std::string& name, int kind) override;
  std::unique_ptr<MailMessage> CreateMessageTo(const std::string& address, const std::string& subject,
                                               bool dsn) override;
  std::unique_ptr<MailMessage> CreateMessage(const std::string& ticker, const std::string& service,
                                             const std::string& email, const std::string& subject, bool dsn) override;
  std::unique_ptr<MailStream> CreateStream(const std::string& fileName, const void* data, uint32_t size) override;
  MailError Init(const std::string& settingsPath) override;
  MailError Release() override;
  int Reserved10() override { return 0; }
  int CollectInput() override;
  int GetMessageStatus(const std::string& messageId) override;
  std::string GetMessageStatusName(const std::string& messageId) override;
  std::unique_ptr<MailMessage> NextIncoming() override;
  MailError Send(MailMessage* message, bool dsn) override;
  MailError Confirm(const std::string& messageId) override;
  MailError ConfirmMessage(MailMessage* message) override;
  MailError ConfirmWithText(const std::string& messageId, const std::string& text) override;
  MailError ConfirmMessageWithText(MailMessage* message, const std::string& text) override;
  int GetLastServiceError() override { return last_service_error_; }
  MailError GetLastErrorCode() override { return last_error_; }
  std::string GetLastErrorText() override;
  std::string GetLastPostedId() override;
  std::string NewMessageId() override { return MakeUuidId(); }

  // Opens the receive and send servers again on the current context.
  MailError ReopenServers() override;
  // Collects at most n messages into the queue; a mail error code.
  MailError Collect(unsigned int n);

 private:
  void ReleaseLocked();
  MailError OpenServersLocked();
  MailError ConfirmWith(const std::string& messageId, int code, const std::string& text);

  // A recursive lock granted in the order it was asked for, so that the
  // calls of one thread in a row (the polls) never keep another thread's
  // call (a login's certificate load) waiting behind more than the call
  // in progress.
  class TurnLock {
   public:
    void lock() {
      std::unique_lock<std::mutex> guard(mutex_);
      if (depth_ > 0 && owner_ == std::this_thread::get_id()) {
        ++depth_;
        return;
      }
      const uint64_t mine = next_++;
      turn_.wait(guard, [&] { return serving_ == mine && depth_ == 0; });
      owner_ = std::this_thread::get_id();
      depth_ = 1;
    }
    void unlock() {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        if (--depth_ > 0) return;
        owner_ = std::thread::id();
        ++serving_;
      }
      turn_.notify_all();
    }

   private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::thread::id owner_;
    int depth_ = 0;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
  };
  TurnLock mutex_;
  std::shared_ptr<velmix::Context> context_;
  std::unique_ptr<velmix::Server> receive_;
  std::unique_ptr<velmix::Server> send_;
  std::atomic<int32_t> last_error_{0};
  std::atomic<int32_t> last_service_error_{0};
  std::deque<std::unique_ptr<MailMessage>> incoming_;
};

}  // namespace tav
