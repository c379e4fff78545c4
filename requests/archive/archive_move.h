// The archive moves of operators: an agreement or a freedoc from the main
// database into the archive database (put) or back (get). One frame for
// the four requests (CArchiveMoveQuery::Execute): receipt, the archive
// right of the operator, the leaf's check before the move, the move by the
// archive movers (one transaction on each database), then the reply. After
// a successful move every other connected operator gets the leaf's notice;
// a document that is absent, or a move that failed and was rolled back, is
// answered with E_ABSENT.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "requests/frame/replies.h"
#include "requests/frame/signal.h"

class CArchiveMoveQuery : public CConnSignal {
 public:
  // payload: the document number as a zero-terminated text (null: empty).
  CArchiveMoveQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

  void Execute() override;
  // Without the sink's archive right: E_ACCESSDENIED with its table text.
  void CheckRights() override;
  CReplySignal* MakeReply() override { return new CArchiveReply(GetCookie()); }
  CReplySignal* MakeErrorReply(const std::string& text) override {
    return new CStrReplyT<trs::eUpdateReply>(GetCookie(), text);
  }

  virtual bool Move() = 0;
  virtual void LogAbsent() = 0;
  virtual void BeforeMove() {}

  const std::string& GetNumber() const { return number_; }

 protected:
  std::string number_;
};

class CPutAgreementToArchiveQuery : public CArchiveMoveQuery {
 public:
  using CArchiveMoveQuery::CArchiveMoveQuery;
  uint32_t GetCode() const override { return trs::eArchiveAgrPutQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  bool Move() override;
  void LogAbsent() override;
  // Refuses an agreement another connection has locked (E_LOCK).
  void BeforeMove() override;
};

class CGetAgreementFromArchiveQuery : public CArchiveMoveQuery {
 public:
  using CArchiveMoveQuery::CArchiveMoveQuery;
  uint32_t GetCode() const override { return trs::eArchiveAgrGetQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  bool Move() override;
  void LogAbsent() override;
};

class CPutFreedocToArchiveQuery : public CArchiveMoveQuery {
 public:
  using CArchiveMoveQuery::CArchiveMoveQuery;
  uint32_t GetCode() const override { return trs::eArchiveFreedocPutQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  bool Move() override;
  void LogAbsent() override;
  // Refuses a freedoc another connection has locked (E_LOCK).
  void BeforeMove() override;
};

class CGetFreedocFromArchiveQuery : public CArchiveMoveQuery {
 public:
  using CArchiveMoveQuery::CArchiveMoveQuery;
  uint32_t GetCode() const override { return trs::eArchiveFreedocGetQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  bool Move() override;
  void LogAbsent() override;
};
