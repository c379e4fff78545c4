// Signals: every unit of work the main thread runs from the main queue.
// A dispatch handler builds one (as a rule on its stack), runs Execute once
// and destroys it. Three kinds: a connection request (CConnSignal), which
// answers its operator through the connection's sink; a net signal
// (CNetSignal), something the EDI network module received from the centre,
// which answers nobody; and a reply (CReplySignal), which a request makes
// and hands to the sink, which writes it and deletes it.
//
// A signal is an IData so that a reply is written exactly like a payload,
// but signals are not reference counted: AddRef and Release answer 1 and
// never delete. A request never keeps a pointer to a reply it handed over.
//
// Request families derive from CConnSignal or CNetSignal and fill the
// hooks they need. Their frame calls LogReceived, CheckRights and the
// family's checks, does the work and ends with exactly one of ReplyOk,
// ReplyFailed or ReplyError, which log the outcome themselves. A failure
// thrown by a hook (CTavException) is answered with ReplyException and
// never leaves the request.
//
// Threads: signals are built, run and destroyed on the main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/errors/exceptions.h"
#include "common/log/logger.h"
#include "common/payload/data.h"
#include "common/queue/main_queue.h"
#include "net/tav_net.h"
#include "transport/tav_connection_sink.h"

// The origin of a queued message: connection and sink (null for what the
// server or the network module posts) and the source id (0 an operator
// connection, 1 the server itself, -1 the EDI network module).
using CSignalSource = CMainQueueSource;

inline constexpr int32_t kSourceOperator = 0;
inline constexpr int32_t kSourceServer = 1;
inline constexpr int32_t kSourceNet = -1;

// Kinds answered by CSignal::GetKind.
inline constexpr int32_t kNetSignalKind = 1;
inline constexpr int32_t kConnSignalKind = 2;
inline constexpr int32_t kReplySignalKind = 3;

class CSignal : public IData {
 public:
  CSignal();
  ~CSignal() override = default;
  CSignal(const CSignal&) = delete;
  CSignal& operator=(const CSignal&) = delete;

  uint32_t GetSize() const override { return 0; }
  void* GetData() const override { return nullptr; }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  [[nodiscard]] ResultCode Allocate(uint32_t) override { return S_OK; }
  [[nodiscard]] ResultCode Resize(uint32_t) override { return S_OK; }
  [[nodiscard]] ResultCode Free() override { return S_OK; }
  void WriteAt(uint32_t, const void*, uint32_t) override {}
  [[nodiscard]] ResultCode Write(const void*, uint32_t) override { return S_OK; }
  [[nodiscard]] ResultCode WriteAll(const void*) override { return S_OK; }

  // A request's own code (the key of its revision entry), a reply's code
  // (the type of its package).
  virtual uint32_t GetCode() const = 0;
  virtual int32_t GetKind() const = 0;
  // Whether the signal carries a document the centre delivered; 0 for
  // everything else (operator requests and replies among them).
  virtual int32_t HasPayload() const { return 0; }
  // The object type of the document a delivery carries (1 agreement, 3
  // amendment, 4 freedoc); 0 for everything else.
  virtual int32_t GetObjectType() const { return 0; }
  // "Получен запрос %1." and the two outcome lines, %1 the class name.
  virtual void LogReceived();
  virtual void LogSatisfied();
  virtual void LogNotSatisfied();
  virtual void Execute() {}

  // The signal's class as the logs name it: "class " and the class name.
  std::string GetClassName() const;

 protected:
  const CLogHandle& Log() const { return log_; }

 private:
  CLogHandle log_;
};

// Something the network module received from the centre. It may carry the
// received message's context, which it owns from then on.
class CNetSignal : public CSignal {
 public:
  // The source must come from the network module (source id -1), otherwise
  // eutil::CArgumentException naming "src"; a null source likewise.
  explicit CNetSignal(const CSignalSource* source);
  CNetSignal(const CSignalSource* source, std::unique_ptr<SInMsg> context);

  int32_t GetKind() const override { return kNetSignalKind; }
  // The received message's context, null when none was given.
  SInMsg* GetContext() const { return context_.get(); }

 private:
  std::unique_ptr<SInMsg> context_;
};

class CReplySignal;

// Whether a failed request met a database lock not granted in time: the
// database's own lock wait (LockTimeout) ran out because another session
// (another program on the same database, a maintenance job) holds the
// record. Such a request is answered E_LOCK with DatabaseLockText instead
// of its failure's own code, so the operator knows to try again.
bool IsDatabaseLockFailure(ResultCode code);
std::string_view DatabaseLockText();
// The text a failed request is answered with: the text its work gave, or,
// for a failure that carries none of its own (an empty text, or only its
// code's name or table text), the words of the database when it refused
// the work for itself (a read-only database, no space or resources left).
std::string DatabaseRefusalText(ResultCode code, const std::string& text);

// A request of an operator connection, or one the server makes itself.
class CConnSignal : public CSignal {
 public:
  // A request without sink and with cookie 0.
  CConnSignal();
  // Takes the source's sink, which must be a TAVConnectionSink (a null or
  // foreign sink throws std::bad_cast), and the request's cookie.
  CConnSignal(const CSignalSource* source, uint32_t cookie);

  int32_t GetKind() const override { return kConnSignalKind; }
  // The long form "Запрос %1 не удовлетворён. RC: %2, Ошибка: %3" unless
  // the failure was E_FAIL without a text.
  void LogNotSatisfied() override;

  // Always LogSatisfied first; then, with a sink, the revision entry of
  // GetCode and MakeReply through the sink's ReplyOk.
  virtual void ReplyOk();
  virtual void ReplyFailed(const std::string& text);
  // With a sink: MakeErrorReply(text) through the sink's ReplyError with
  // the code. Then the code and text are kept and LogNotSatisfied runs.
  // A failure that met a database lock not granted in time (another
  // session holds the record) is answered E_LOCK with a text saying so.
  virtual void ReplyError(ResultCode code, const std::string& text);
  // Families throw CTavException (E_ACCESSDENIED) when the sink's check
  // refuses; nothing by default.
  virtual void CheckRights() {}
  virtual CReplySignal* MakeReply() = 0;
  virtual CReplySignal* MakeErrorReply(const std::string& text) = 0;
  // A failure whose commit lost its answer with the connection, and what
  // became of it could not be learned, is answered with the database's
  // words on that, then this: how the operator sees whether the request
  // was done before sending it again (the record, where to look).
  virtual std::string LostCommitCheck() { return "Look in the list whether it was done before sending it again."; }

  // The requesting connection's user name, "[system]" without a sink.
  std::string GetUserName() const;
  TAVConnectionSink* GetSink() const { return sink_; }
  uint32_t GetCookie() const { return cookie_; }
  ResultCode GetResultCode() const { return result_code_; }
  const std::string& GetErrorText() const { return error_text_; }

 protected:
  // The error reply for a failure a hook threw: its code and its text, or
  // an empty text when the exception carries only its code.
  void ReplyException(const CTavException& failure);
  // LogNotSatisfied for a failure of the database's refusal that waits
  // for an administrator (no host accepted): at most once a minute per
  // cause for the process, the others counted.
  void LogRefusedUntilAnAdministratorActs();

 private:
  TAVConnectionSink* sink_ = nullptr;
  uint32_t cookie_ = 0;
  ResultCode result_code_ = 0;
  std::string error_text_;
};

// The answer to a connection request: its cookie, a code of the reply
// class and a payload (by default none). Built with new and handed to the
// sink, which owns it from then on.
class CReplySignal : public CSignal, public trs::Reply {
 public:
  explicit CReplySignal(uint32_t cookie) : cookie_(cookie) {}

  int32_t GetKind() const override { return kReplySignalKind; }
  uint32_t GetSize() const override { return GetPayloadSize(); }
  void* GetData() const override { return const_cast<void*>(GetPayload()); }
  Poco::Dynamic::Var ToJson() const override { return {}; }

  // The payload's bytes: by default the object itself, with size 0.
  virtual const void* GetPayload() const { return this; }
  virtual uint32_t GetPayloadSize() const { return 0; }

  uint32_t GetCookie() const { return cookie_; }
  ResultCode GetResultCode() const { return result_code_; }

  uint32_t GetReplyCookie() const override { return cookie_; }
  uint32_t GetReplyCode() const override { return GetCode(); }
  void SetReplyResult(ResultCode code) override { result_code_ = code; }
  ResultCode GetReplyResult() const override { return result_code_; }
  IData* GetReplyPayload() override { return this; }

 private:
  uint32_t cookie_;
  ResultCode result_code_ = 0;
};
