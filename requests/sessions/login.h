// The operator sessions: the login with a password (CLoginQuery), its
// second step for users who sign with a certificate (CLoginCertQuery,
// queued by the login at priority 4 with the same sink and cookie) and the
// logout (CLogoutQuery). The session is the user name kept in the
// connection's sink; the users, their password state and their
// certificates are the user cache's (tav::Profile).
//
// The password's derivation goes to the password checks' workers when the
// server has started them (CPasswordChecks): Execute then ends after the
// row is read, and Resume, on the main thread, writes the outcome to the
// row and answers. Without workers Execute does it all.
//
// A refused login is answered with eLoginReply carrying the refusal's code
// and a default record, logged with the refusal's text, and closes the
// connection. The login reply never carries the password or the password
// history. The offered password is wiped from the request and from the
// login payload when the request ends.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/records/records.h"
#include "objects/users/profile.h"
#include "requests/frame/replies.h"
#include "requests/frame/signal.h"

// The program's version the client must match.
struct SProductVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
};

class CLoginQuery : public CConnSignal {
 public:
  // payload: the login record of the queue entry (not owned; may be null
  // or short, which Execute refuses as a version mismatch).
  CLoginQuery(const CSignalSource* source, uint32_t cookie, IData* payload, const SProductVersion& expected);
  ~CLoginQuery() override;

  uint32_t GetCode() const override { return trs::eLoginQuery; }
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void Execute() override;
  CReplySignal* MakeReply() override { return new CLoginReply(GetCookie(), reply_); }
  CReplySignal* MakeErrorReply(const std::string&) override { return new CLoginReply(GetCookie()); }

  const std::string& GetLoginName() const { return login_; }
  const tavdata::CLoginReplyStruct& GetReplyRecord() const { return reply_; }

  // Goes on with the login or certificate step whose password check of
  // this id was derived (the main-queue entry's word); nothing when its
  // session closed meanwhile. Main thread.
  static void Resume(uint32_t id, const SProductVersion& expected);

 protected:
  // The row read: the derivation handed to the workers, or (without them,
  // or when the row decided) the check finished here.
  void Check(const tav::Profile::LoginCheck& begun, bool certificate_step);
  // The rest of the login once the row has the outcome: rc is
  // Profile::CheckLogin's. Throws CTavException for a refusal.
  virtual void Conclude(ResultCode rc, bool known);
  // The payload's size and the client's version; throws 0x8001000F.
  void CheckVersion() const;
  // The multiple-login rule; throws E_K_ALREADY_LOGGEDIN.
  void CheckSingleSession(const tavdata::CUserStruct& user) const;
  // m_user (without passwords) and m_policy of the reply record.
  void FillReply(const tavdata::CUserStruct& user);
  // The refusal: its text logged and answered, the connection closed.
  void Refuse(ResultCode code);
  // The handle of a failed login's lines: kept for a user that exists, a
  // stranger's (the strangers' budget, never kept) for any other name.
  CLogHandle FailureLog() const { return known_ ? Log().Kept() : Log().ByStranger(); }
  std::string TakePassword() const { return password_; }

  IData* payload_;
  SProductVersion expected_;
  std::string login_;
  std::string password_;
  SProductVersion client_;
  tavdata::CLoginReplyStruct reply_;
  bool known_ = false;  // the login names a user that exists (as far as the login has read)

 private:
  // The certificate list a certificate user's step needs, read once the
  // password proved right (a login of any other user, or a wrong password,
  // asks the mail service nothing); false when the login was answered
  // (the service cannot be reached). A refusal of the crypto engine throws
  // E_NET_ERROR.
  bool LoadCertificates();
  // Queues the certificate step: a copy of the payload at priority 4.
  void QueueCertificateStep();
};

class CLoginCertQuery : public CLoginQuery {
 public:
  using CLoginQuery::CLoginQuery;
  // The code the operator sent: the revision is keyed by the login's.
  uint32_t GetCode() const override { return trs::eLoginQuery; }
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void Execute() override;

 protected:
  void Conclude(ResultCode rc, bool known) override;
};

class CLogoutQuery : public CConnSignal {
 public:
  using CConnSignal::CConnSignal;
  uint32_t GetCode() const override { return trs::eLogoutQuery; }
  void Execute() override;
  CReplySignal* MakeReply() override { return new CLogoutReply(GetCookie()); }
  CReplySignal* MakeErrorReply(const std::string&) override { return new CLogoutReply(GetCookie()); }
};
