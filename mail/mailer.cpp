#include "mail/mailer.h"

#include <Poco/UUIDGenerator.h>

#include <cstdio>

#include "common/text/cp1251.h"
#include "mail/null_mailer.h"
#include "mail/velmixer.h"

using namespace tav::literals;

namespace tav {

namespace {

const char* const kErrorNames[] = {"InvalidDbVer",
                                   "FakeMessage",
                                   "InvalidParameter",
                                   "DupeMessageInDatabase",
                                   "NoMoreMessages",
                                   "UserAlreadyExist",
                                   "UserDoesntExist",
                                   "Unknown",
                                   "IncorrectPassword",
                                   "Timeout",
                                   "InvalidMessage",
                                   "TooLargeMessage",
                                   "InvalidMessageID",
                                   "NotImplemented",
                                   "InvalidAddress",
                                   "NoID",
                                   "NoSpaceForBody",
                                   "InitFailed",
                                   "NotInited",
                                   "AccessViolation",
                                   "CryptoFatalError",
                                   "SignFailed",
                                   "CreateFailed",
                                   "CantPostMessage",
                                   "EncryptFailed",
                                   "AssureFailed",
                                   "InvalidCryptoPacket",
                                   "BrokenMessageInDatabase",
                                   "FatalDatabaseError",
                                   "DatabaseNotInited",
                                   "ArchiveFatalError",
                                   "EncryptionDelayed",
                                   "SignDelayed",
                                   "IncomingDupe",
                                   "BadReply",
                                   "InvalidPointer",
                                   "ServiceError",
                                   "RpcFail",
                                   "NoMemory"};
static_assert(sizeof kErrorNames / sizeof kErrorNames[0] == MailNoMemory - MailInvalidDbVer + 1);

struct StatusName {
  int state;
  const char* name;
};
const StatusName kStatusNames[] = {{0, "Undefined"},
                                   {1, "Unsent"},
                                   {2, "NotAck"},
                                   {3, "NotAckFromOtherSide"},
                                   {4, "Sent"},
                                   {5, "Recv"},
                                   {8, "Failed"},
                                   {9, "Reply"},
                                   {1000, "SmtpSent"},
                                   {2000, "SmtpDsnDelayed"},
                                   {3000, "SmtpDsnNdr"},
                                   {4000, "SmtpDsnUnknown"},
                                   {5000, "DeliveredToMailbox"},
                                   {10000, "ImapNew"},
                                   {10001, "ImapProcessed"},
                                   {11000, "ImapMdnDispSent"},
                                   {12000, "ImapForeign"},
                                   {13000, "ImapForeign"}};

}  // namespace

std::string GetVelmixErrorName(int code) {
  if (code == MailerOk) return "MailerOk";
  if (code >= MailInvalidDbVer && code <= MailNoMemory) return kErrorNames[code - MailInvalidDbVer];
  return "<Unknown>";
}

std::string GetVelmixStatusName(int state) {
  for (const StatusName& s : kStatusNames)
    if (s.state == state) return s.name;
  return "<UNKNOWN>";
}

MailError MapVelmixResult(int result) {
  switch (result) {
    case 0:
      return MailerOk;
    case 1:
      return MailInvalidPointer;
    case 2:
      return MailServiceError;
    case 3:
    case -1:
      return MailRpcFail;
    case 4:
      return MailNoMemory;
    default:
      return MailUnknown;
  }
}

bool IsMailConnectionError(MailError code) {
  switch (code) {
    case MailRpcFail:
    case MailNotInited:
    case MailInitFailed:
    case MailTimeout:
    case MailBadReply:
    case MailInvalidPointer:
    case MailNoMemory:
      return true;
    default:
      return false;
  }
}

const char* Velmix_error_category::name() const noexcept { return "Velmix_error_category"; }

std::string Velmix_error_category::message(int code) const { return std::to_string(code); }

const Velmix_error_category& Velmix_error_category::Instance() {
  static const Velmix_error_category instance;
  return instance;
}

VelmixException::VelmixException(int code)
    : std::system_error(code, Velmix_error_category::Instance()), description_(std::to_string(code)) {}

VelmixException::VelmixException(int code, const std::string& text)
    : std::system_error(code, Velmix_error_category::Instance()),
      description_(text.empty() ? std::to_string(code) : text + ": " + std::to_string(code)) {}

VelmixException::VelmixException(const std::string& operation, int code, const std::string& detail)
    : std::system_error(code, Velmix_error_category::Instance()) {
  text_ = std::string("Ошибка при "_cp) + operation;
  if (code != 0) {
    text_ += "[err: " + std::to_string(code) + "]: ";
    switch (code) {
      case MailInvalidPointer:
        text_ += " (невалидный указатель)"_cp;
        break;
      case MailServiceError:
        text_ += " (ошибка сервиса ЭДО)"_cp;
        break;
      case MailRpcFail:
        text_ += " (неудачный вызов RPC)"_cp;
        break;
      case MailNoMemory:
        text_ += " (нехватает памяти)"_cp;
        break;
      default:
        break;
    }
  }
  text_ += detail;
  description_ = text_ + ": " + std::to_string(code);
}

const char* VelmixException::what() const noexcept { return description_.c_str(); }

std::unique_ptr<Mailer> CreateMailer(const std::string& type) {
  if (type == "velmix") return std::make_unique<Velmixer>();
  return std::make_unique<NullMailer>();
}

std::string MakeVelmixAddress(const std::string& ticker, const std::string& service) {
  return "EMAIL@" + ticker + "." + service;
}

bool ParseVelmixAddress(const std::string& address, std::string& ticker, std::string& service) {
  if (address.compare(0, 6, "EMAIL@") != 0) return false;
  const size_t dot = address.find('.');
  if (dot == std::string::npos) {
    ticker = address.substr(6);
    service = address;
  } else {
    ticker = dot > 6 ? address.substr(6, dot - 6) : std::string();
    service = address.substr(dot + 1);
  }
  return true;
}

std::string GetDNAttribute(const std::string& dn, const std::string& key) {
  if (key.empty()) return {};
  const size_t at = dn.find(key);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  const size_t end = dn.find(',', start);
  return dn.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string GetSnilsFromDN(const std::string& dn) {
  std::string v = GetDNAttribute(dn, "SNILS=");
  return v.empty() ? GetDNAttribute(dn, "snils=") : v;
}

std::string FormatCertificateOwner(const std::string& dn) {
  std::string name = GetDNAttribute(dn, "CN=");
  if (name.empty()) name = GetDNAttribute(dn, "cn=");
  std::string org = GetDNAttribute(dn, "O=");
  if (org.empty()) org = GetDNAttribute(dn, "o=");
  std::string text = name + std::string(" [СНИЛС - "_cp) + GetSnilsFromDN(dn) + "] " + org;
  if (text.size() > 96) text.resize(96);
  return text;
}

std::string GetSignatureOwner(MailMessage& message, int attachment, int signature) {
  return FormatCertificateOwner(message.GetSignatureAttribute(attachment, signature, "dn"));
}

std::string MakeUuidId() {
  std::string text = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
  std::string out;
  out.reserve(32);
  for (char c : text)
    if (c != '-') out += c;
  return out;
}

std::string MakeTimestampId() {
  const CKxTime t = CKxTime::Now();
  char buf[17];
  snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%02d", t.year % 10000, t.month % 100, t.day % 100, t.hour % 100,
           t.minute % 100, t.second % 100, (t.millisecond / 10) % 100);
  return buf;
}

std::string SafeAttachmentName(const std::string& name) {
  if (name.empty()) return name;
  const size_t cut = name.find_last_of("/\\");
  std::string out;
  for (size_t i = cut == std::string::npos ? 0 : cut + 1; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == ':') continue;
    out += static_cast<char>(c);
  }
  if (out.find_first_not_of('.') == std::string::npos) return "attachment.dat";
  return out;
}

}  // namespace tav
