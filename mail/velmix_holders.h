// Holders of the mail and crypto service's objects as the client library
// hands them out: the library context, mail-server URLs, addresses,
// messages and streams. Each holder owns its record and gives it back to
// the matching free function when it goes, on every path; every text or
// array the library returns is copied at once and its block released.
// Collected messages and sender addresses belong to the service and are
// never freed here. Every holder keeps the context holder alive (shared
// ownership), so a message or stream may outlive the mailer's connection.
//
// Statements sent to the service quote the subject and file names with a
// backslash before every quote and backslash; a statement that would not
// fit its limit is refused (no call, last result kTextRefused), never cut.
// Exceptions out of the library (replies of the wrong shape) count as a
// failed call (result 3, counts 0). A call that answers a count (a read,
// a length, an attachment saved into a stream) gives 0 both for nothing
// and for a call that did not reach the service; the library tells the
// second by its last error, "RPC call <method> failed", and the holder
// records it as a failed call of its stream or message.
//
// Threads: the library serialises calls per context; the last result is
// atomic; each other holder is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/time/mw_time.h"
#include "mail/mailer.h"
#include "velmix/velmix.h"

namespace tav::velmix {

// Last result of a statement refused before the call: its text would not fit.
constexpr int kTextRefused = 1000;
// Mail error code of a context's last result.
MailError MapContextResult(int result);
// Whether a library result says the call did not reach the service or
// was not answered as it should (a failure of the connection).
bool CallFailed(int result);

// Statement texts, escaped; false when longer than limit characters.
bool MessageParameterText(const std::string& subject, bool dsn, std::string& out);
bool FileNameStatement(int streamHandle, const std::string& fileName, std::string& out);

class Server;
class Address;
class Message;
class Stream;

class Context : public std::enable_shared_from_this<Context> {
 public:
  // Null when the library gives no context or reports an error.
  static std::shared_ptr<Context> Open(const std::string& settingsPath);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  VelmixDLLContext* GetHandle() const { return ctx_; }
  int GetLastResult() const { return last_result_; }
  void SetLastResult(int result) { last_result_ = result; }

  std::string Execute(const std::string& statement);
  std::unique_ptr<Server> OpenReceiveServer();
  std::unique_ptr<Server> OpenSendServer();
  std::unique_ptr<Server> OpenServer(const std::string& url, const std::string& parameters);
  std::unique_ptr<Address> CreateAddress(const std::string& ticker, const std::string& service,
                                         const std::string& email);
  std::unique_ptr<Address> CreateAddressEx(const std::string& s1, const std::string& s2, const std::string& s3,
                                           const std::string& s4);
  std::unique_ptr<Address> CreateBorrowedAddress();
  std::unique_ptr<Message> CreateEmptyMessage();
  std::unique_ptr<Message> WrapCollected(const VelmixMessage_s& record);
  std::unique_ptr<Message> CreateOutgoingMessage(const std::string& ticker, const std::string& service,
                                                 const std::string& email, const std::string& subject, bool dsn);
  std::unique_ptr<Message> CreateMessage(Address& address, const std::string& subject, bool dsn);
  // The file name is reduced to a safe name first.
  std::unique_ptr<Stream> CreateStream(const std::string& fileName, const void* data, uint32_t size);
  std::string GetCryptoProperty(int index, const std::string& name, int kind);
  int GetMessageStatus(const std::string& messageId);
  std::string GetLastErrorText() const;

 private:
  explicit Context(VelmixDLLContext* ctx) : ctx_(ctx) {}
  std::unique_ptr<Server> OpenNamedServer(const char* urlStatement, const char* parameters);

  VelmixDLLContext* ctx_;
  std::atomic<int> last_result_{0};
};

class Server {
 public:
  explicit Server(std::shared_ptr<Context> context);
  virtual ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  VelmixURL* Url() { return &record_; }
  int Collect(unsigned int* count, VelmixMessage_s** messages);
  int Post(Message& message);
  const std::string& GetPostedId() const { return posted_id_; }
  std::string GetProperty(const std::string& name);
  int Perform();

 private:
  std::shared_ptr<Context> context_;
  VelmixURL record_;
  std::string posted_id_;
};

class Stream {
 public:
  explicit Stream(std::shared_ptr<Context> context);
  virtual ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  VelmixStream_s* Handle() { return &record_; }
  std::string GetProperty(const std::string& name);
  uint32_t Read(void* buffer, uint32_t size);
  uint32_t Write(const void* data, uint32_t size);
  uint32_t Seek(uint32_t offset, int origin);
  uint32_t Tell();
  uint32_t Length();
  uint32_t WriteFrom(Stream& other);
  // The whole stream from its start; only the bytes that arrived are kept.
  // A length above kMailSizeLimit is refused before any allocation: false,
  // bytes empty. A length, seek or read that failed on the connection is
  // recorded (FirstCallFailure) and also gives false: the bytes are not
  // the stream's.
  bool ReadAll(std::vector<char>& bytes);
  // The result of the first call on this stream that failed on the
  // connection (its length, a seek, a read), 0 when none did.
  int FirstCallFailure() const { return first_call_failure_; }

 private:
  std::shared_ptr<Context> context_;
  VelmixStream_s record_;
  int first_call_failure_ = 0;
};

class Address {
 public:
  Address(std::shared_ptr<Context> context, bool borrowed);
  virtual ~Address();
  Address(const Address&) = delete;
  Address& operator=(const Address&) = delete;

  VelmixAddress_s* Handle() { return &record_; }
  // Empty when the property could not be read; result, when given, gets
  // the library's answer (0 when it was read).
  std::string GetProperty(const std::string& name, int* result = nullptr);

 private:
  std::shared_ptr<Context> context_;
  VelmixAddress_s record_;
  int32_t borrowed_;
};

class Message {
 public:
  // A record not yet filled (handle 0) or a collected one; not owned.
  Message(std::shared_ptr<Context> context, const VelmixMessage_s& record);
  virtual ~Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  VelmixMessage_s* Handle() { return &record_; }
  Context& GetContext() { return *context_; }
  bool Owned() const { return owned_ != 0; }

  int Init(Address& address, const std::string& subject, bool dsn);
  int Create(const std::string& ticker, const std::string& service, const std::string& email,
             const std::string& subject, bool dsn);
  bool LoadFromStream(Stream& stream);
  bool LoadEncrypted(const std::string& fileName, const void* data, uint32_t size);
  int Attach(Stream& stream, ProtectionLevel_t level);
  bool AttachSigned(Stream& stream, Stream& signature);
  int AttachBytes(const std::string& fileName, const void* data, uint32_t size);
  int AttachText(const std::string& fileName, const std::string& text);
  std::unique_ptr<Stream> SaveToStream();
  std::unique_ptr<Stream> GetAttachment(int index);
  std::unique_ptr<Stream> GetAttachmentSignature(int index);
  // The bytes of attachment 1; empty when absent. *error (when given) is
  // MailTooLargeMessage for an attachment above the size limit, else 0.
  std::vector<char> ReadBody(MailError* error = nullptr);
  std::unique_ptr<Stream> SaveBody();
  uint32_t SaveAttachment(int index, Stream& stream);
  std::string GetCustomHeader(const std::string& name);
  int SetCustomHeader(const std::string& name, const std::string& value);
  int RemoveCustomHeader(const std::string& name);
  std::string GetProperty(const std::string& name);
  CKxTime GetDate();
  CKxTime GetDateOrNull();
  int GetSender(Address& address);
  std::string GetSenderEmail();
  std::string GetSenderService();
  std::string GetSenderTicker();
  std::string GetSignatureAttribute(int attachment, int signature, const std::string& name);
  std::string GetSignerTicker(int attachment, int signature);
  // The result of the first call on this message that failed on the
  // connection (headers set, attachments made, signatures read), 0 when
  // none did; a result of the caller's own call on it may be noted too.
  int FirstCallFailure() const { return first_call_failure_; }
  int Note(int result) {
    if (first_call_failure_ == 0 && CallFailed(result)) first_call_failure_ = result;
    return result;
  }

 private:
  std::string SenderProperty(const char* name);
  std::unique_ptr<Stream> SaveInto(const char* fileName, bool signatures, int index);

  std::shared_ptr<Context> context_;
  VelmixMessage_s record_;
  uint8_t owned_ = 0;
  int first_call_failure_ = 0;
};

}  // namespace tav::velmix
