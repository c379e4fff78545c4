// The mail layer's interfaces: a mailer (tav::Mailer), the messages it
// hands out (tav::MailMessage) and byte streams (tav::MailStream), the mail
// error codes, their category and exception, the names of delivery states,
// and the text helpers the mailer and the net module share (address texts,
// certificate owners, message ids). The net module reaches the mail and
// crypto service only through these classes; tav::CreateMailer picks the
// implementation.
//
// Ownership: an operation that returns a message or a stream gives the
// caller an owning pointer (null for failure or absence); message and
// stream arguments are borrowed. Texts are cp1251 bytes.
// Threads: the free functions and the error category keep no state and may
// be called from any thread; a message or stream is used by one thread at
// a time; what a mailer allows is said by its implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/time/mw_time.h"

namespace tav {

// Mail error codes: 0 success, failures from 16384 to 16422.
using MailError = int32_t;
constexpr MailError MailerOk = 0;
constexpr MailError MailInvalidDbVer = 16384;
constexpr MailError MailFakeMessage = 16385;
constexpr MailError MailInvalidParameter = 16386;
constexpr MailError MailDupeMessageInDatabase = 16387;
constexpr MailError MailNoMoreMessages = 16388;
constexpr MailError MailUserAlreadyExist = 16389;
constexpr MailError MailUserDoesntExist = 16390;
constexpr MailError MailUnknown = 16391;
constexpr MailError MailIncorrectPassword = 16392;
constexpr MailError MailTimeout = 16393;
constexpr MailError MailInvalidMessage = 16394;
constexpr MailError MailTooLargeMessage = 16395;
constexpr MailError MailInvalidMessageID = 16396;
constexpr MailError MailNotImplemented = 16397;
constexpr MailError MailInvalidAddress = 16398;
constexpr MailError MailNoID = 16399;
constexpr MailError MailNoSpaceForBody = 16400;
constexpr MailError MailInitFailed = 16401;
constexpr MailError MailNotInited = 16402;
constexpr MailError MailAccessViolation = 16403;
constexpr MailError MailCryptoFatalError = 16404;
constexpr MailError MailSignFailed = 16405;
constexpr MailError MailCreateFailed = 16406;
constexpr MailError MailCantPostMessage = 16407;
constexpr MailError MailEncryptFailed = 16408;
constexpr MailError MailAssureFailed = 16409;
constexpr MailError MailInvalidCryptoPacket = 16410;
constexpr MailError MailBrokenMessageInDatabase = 16411;
constexpr MailError MailFatalDatabaseError = 16412;
constexpr MailError MailDatabaseNotInited = 16413;
constexpr MailError MailArchiveFatalError = 16414;
constexpr MailError MailEncryptionDelayed = 16415;
constexpr MailError MailSignDelayed = 16416;
constexpr MailError MailIncomingDupe = 16417;
constexpr MailError MailBadReply = 16418;
constexpr MailError MailInvalidPointer = 16419;
constexpr MailError MailServiceError = 16420;
constexpr MailError MailRpcFail = 16421;
constexpr MailError MailNoMemory = 16422;

// Body formats of a message and their "TavMsgFormat" header values.
constexpr int MailFormatMt = 0x1100;   // "swift"
constexpr int MailFormatXml = 0x1103;  // "xml"

// The largest attachment or message the mail layer reads into memory; a
// larger size reported by the service is refused before anything is
// allocated.
constexpr uint32_t kMailSizeLimit = 64u * 1024 * 1024;

// Names of mail error codes ("<Unknown>" for others) and of delivery states
// ("<UNKNOWN>" for others).
std::string GetVelmixErrorName(int code);
std::string GetVelmixStatusName(int state);
// Mail error code of a library result: 0→0, 1→16419, 2→16420, 3 and -1→16421,
// 4→16422, anything else 16391.
MailError MapVelmixResult(int result);
// Whether a failure code says the mail service was not reached or did not
// answer as it should (a call that failed, a connection not set up, a
// timeout): a failure of the connection, to be tried again, as opposed to
// the service refusing the message or its parts.
bool IsMailConnectionError(MailError code);

class Velmix_error_category : public std::error_category {
 public:
  ~Velmix_error_category() override = default;
  const char* name() const noexcept override;
  // The code in decimal, not its name.
  std::string message(int code) const override;
  static const Velmix_error_category& Instance();
};

// A mail failure: a system error of the mail category with an own text.
class VelmixException : public std::system_error {
 public:
  explicit VelmixException(int code);
  VelmixException(int code, const std::string& text);
  // "Ошибка при " + operation, the code and its remark, then the detail.
  VelmixException(const std::string& operation, int code, const std::string& detail);
  ~VelmixException() override = default;
  const char* what() const noexcept override;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  std::string description_;
};

class MailStream {
 public:
  virtual ~MailStream() = default;
  virtual std::string GetProperty(std::string name) = 0;
  virtual uint32_t Write(const void* data, uint32_t size) = 0;
  virtual uint32_t Read(void* buffer, uint32_t size) = 0;
  virtual uint32_t Tell() = 0;
  virtual uint32_t Length() = 0;
  virtual uint32_t Seek(uint32_t offset, int origin) = 0;
  // Copies the other stream (from its position) into this one.
  virtual uint32_t WriteToStream(MailStream* other) = 0;
  // The first failure of the service's connection met by a call on this
  // stream (its length, a seek, a read), MailerOk when none: bytes read
  // after one are not the stream's.
  virtual MailError GetCallError() { return MailerOk; }
};

class MailMessage {
 public:
  virtual ~MailMessage() = default;
  virtual void Reserved1() = 0;
  virtual void Reserved2() = 0;
  virtual int GetBodySignatureCount() = 0;
  virtual bool IsValid(void* ignored) = 0;
  virtual std::string GetSenderAddress() = 0;
  // size: capacity in, bytes written out.
  virtual bool SaveToBuffer(void* buffer, uint32_t* size) = 0;
  virtual std::unique_ptr<MailStream> SaveToStream() = 0;
  virtual bool LoadFromStream(MailStream* stream) = 0;
  virtual std::unique_ptr<MailStream> GetAttachment(int index) = 0;
  virtual std::unique_ptr<MailStream> GetAttachmentSignature(int index) = 0;
  virtual int GetSignatureCount(int attachment) = 0;
  virtual bool AttachSignedStream(MailStream* stream, MailStream* signature) = 0;
  virtual std::string GetSignatureAttribute(int attachment, int signature, const std::string& name) = 0;
  virtual std::string GetTavMsgId() = 0;
  virtual std::string GetMessageId() = 0;
  virtual void* Reserved16() = 0;
  virtual CKxTime GetDate() = 0;
  virtual std::string Reserved18() = 0;
  virtual bool Reserved19() = 0;
  virtual int GetFlags() = 0;
  virtual void SetFlags(int flags) = 0;
  virtual int GetMsgFormat() = 0;
  virtual void SetMsgFormat(int format) = 0;
  virtual std::string GetSenderTicker() = 0;
  virtual std::string GetSenderService() = 0;
  virtual std::string GetSenderEmail() = 0;
  virtual std::string MakeAddress() = 0;
  virtual bool Create(const std::string& ticker, const std::string& service, const std::string& email,
                      const std::string& subject, bool dsn) = 0;
  virtual bool SetRecipient(const std::string& address, const std::string& subject, bool dsn) = 0;
  virtual bool AttachText(const std::string& fileName, const std::string& text) = 0;
  virtual int AttachBuffer(const std::string& fileName, const std::vector<char>& bytes) = 0;
  virtual std::vector<char> ReadBody() = 0;
  virtual bool AttachStream(MailStream* stream) = 0;
  virtual int GetAttachmentCount() = 0;
  virtual std::string GetSignerTicker(int signature) = 0;
  virtual bool CopySignedAttachment(MailMessage* source) = 0;
  // The first failure of the service's connection met by a call on this
  // message since it was made (its headers set, its attachments made, its
  // signatures read), MailerOk when none: a message whose making met one is
  // not complete and must not be sent.
  virtual MailError GetCallError() { return MailerOk; }
};

class Mailer {
 public:
  virtual ~Mailer() = default;
  // The calling thread's calls from HoldTurn to ReleaseTurn (pairs may
  // nest) as one turn: no other thread's call comes between them. Nothing
  // where calls take no turns.
  virtual void HoldTurn() {}
  virtual void ReleaseTurn() {}
  // Opens the receiving (and sending) session anew on the same context:
  // the service hands out again every mail not answered yet, the mails in
  // hand stay valid. MailNotInited where there is no context.
  virtual MailError ReopenServers() { return MailNotInited; }
  virtual int GetCryptoNum(int kind) = 0;
  virtual bool SetCryptoDefault(int index, int kind) = 0;
  virtual bool PrepareCrypto(int index, int kind) = 0;
  virtual std::string GetCryptoProperty(int index, const std::string& name, int kind) = 0;
  virtual std::unique_ptr<MailMessage> CreateMessageTo(const std::string& address, const std::string& subject,
                                                       bool dsn) = 0;
  virtual std::unique_ptr<MailMessage> CreateMessage(const std::string& ticker, const std::string& service,
                                                     const std::string& email, const std::string& subject,
                                                     bool dsn) = 0;
  virtual std::unique_ptr<MailStream> CreateStream(const std::string& fileName, const void* data, uint32_t size) = 0;
  virtual MailError Init(const std::string& settingsPath) = 0;
  virtual MailError Release() = 0;
  virtual int Reserved10() = 0;
  // Fetches incoming messages when none are queued; the number queued.
  // Throws VelmixException when the collection fails.
  virtual int CollectInput() = 0;
  virtual int GetMessageStatus(const std::string& messageId) = 0;
  virtual std::string GetMessageStatusName(const std::string& messageId) = 0;
  // Null and last error 16388 when there is none; throws as CollectInput.
  virtual std::unique_ptr<MailMessage> NextIncoming() = 0;
  virtual MailError Send(MailMessage* message, bool dsn) = 0;
  virtual MailError Confirm(const std::string& messageId) = 0;
  virtual MailError ConfirmMessage(MailMessage* message) = 0;
  virtual MailError ConfirmWithText(const std::string& messageId, const std::string& text) = 0;
  virtual MailError ConfirmMessageWithText(MailMessage* message, const std::string& text) = 0;
  virtual int GetLastServiceError() = 0;
  virtual MailError GetLastErrorCode() = 0;
  virtual std::string GetLastErrorText() = 0;
  virtual std::string GetLastPostedId() = 0;
  virtual std::string NewMessageId() = 0;
};

// A Velmixer for exactly "velmix", otherwise a NullMailer.
std::unique_ptr<Mailer> CreateMailer(const std::string& type);

// "EMAIL@" + ticker + "." + service.
std::string MakeVelmixAddress(const std::string& ticker, const std::string& service);
// False (ticker and service untouched) unless the text begins with "EMAIL@";
// the ticker runs to the first dot, the service is the rest (without a dot:
// the whole text).
bool ParseVelmixAddress(const std::string& address, std::string& ticker, std::string& service);
// The value after the first occurrence of key, up to the next "," or the
// end of the text; empty when the key is absent.
std::string GetDNAttribute(const std::string& dn, const std::string& key);
std::string GetSnilsFromDN(const std::string& dn);
// name + " [СНИЛС - " + snils + "] " + organisation, at most 96 bytes.
std::string FormatCertificateOwner(const std::string& dn);
std::string GetSignatureOwner(MailMessage& message, int attachment, int signature);
// 32 lower-case hexadecimal digits of a fresh random UUID.
std::string MakeUuidId();
// The local time as 16 digits: year to second, then hundredths.
std::string MakeTimestampId();

// A file name from outside reduced to a plain name inside its directory:
// no directory part, no control characters or drive colon, never "." or
// ".." (such a name becomes "attachment.dat"); an empty name stays empty.
std::string SafeAttachmentName(const std::string& name);

}  // namespace tav
