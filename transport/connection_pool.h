// The connection pool: the server's one operator-protocol server and its
// broadcaster. It keeps the live sinks of the accepted operator
// connections in the order they were made and sends every notice that the
// other operators must see to each of them (replies to REST requests have
// sinks of their own that are never listed, so REST clients get no notices).
//
// A notice is a package with cookie 0, the notice's code, subtype 0 and
// rc 0, sent through each receiving sink's SendReply. The pool makes the
// payload of a text, number or object-number notice with one reference and
// releases it after the walk; a sink's failed send is the sink's to log and
// does not stop the walk.
//
// Threads: the broadcasts, FindSinkByUser and the list changes may come
// from any thread; the live list is guarded by its own mutex, which a walk
// holds only while it copies the list: the sends are made outside it, so a
// slow peer never holds up a connect or a disconnect. Listed sinks are
// deleted only on the main thread, which is also the one that broadcasts,
// so no sink disappears during a walk.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "common/errors/result_codes.h"
#include "common/payload/data.h"
#include "common/sync/connection_sink.h"
#include "platform/system_time.h"
#include "transport/message_types.h"
#include "transport/server.h"

class CConnectionPool;

// Makes a binary server connection and, for the pool, a TAVBinConnectionSink
// that is in the pool's live list from the start.
class BinaryTRSConnectionBuilder : public trs::BinaryConnectionBuilder {
 public:
  explicit BinaryTRSConnectionBuilder(CConnectionPool* pool) : pool_(pool) {}
  trs::ConnectionSink* CreateSink(trs::ConnectionOwner* owner) override;

 private:
  CConnectionPool* pool_;
};

// The same for JSON connections (a JSON server connection and a
// TAVJSONConnectionSink); no port of the pool's uses it unless asked.
class JSONTRSConnectionBuilder : public trs::ConnectionBuilder {
 public:
  explicit JSONTRSConnectionBuilder(CConnectionPool* pool) : pool_(pool) {}
  trs::Connection* CreateConnection(trs::ConnectionOwner* owner, platform::SocketHandle socket,
                                    trs::ConnectionSink* sink) override;
  trs::ConnectionSink* CreateSink(trs::ConnectionOwner* owner) override;

 private:
  CConnectionPool* pool_;
};

class CConnectionPool : public trs::Server {
 public:
  // Sinks to leave out: the requesting operator's; null leaves none out.
  using Sink = trs::ConnectionSink;

  CConnectionPool();
  // Stops serving, then deletes the sinks still listed.
  ~CConnectionPool() override;

  // The process-wide pool, created once on the first call.
  static CConnectionPool* Instance();
  // Deletes the process-wide pool (after Stop).
  static void Release();

  // Serves the operator protocol on the port (0: a free one, see
  // BoundPort) with binary connections: 0 or a failure code.
  ResultCode Listen(uint16_t port) { return trs::Server::Listen(port, binary_builder_.get()); }
  using trs::Server::Listen;
  BinaryTRSConnectionBuilder* GetBinaryBuilder() const { return binary_builder_.get(); }
  JSONTRSConnectionBuilder* GetJsonBuilder() const { return json_builder_.get(); }

  // The live-sink list.
  void AddSink(Sink* sink);
  // Unlinks the first entry of the sink; absent: nothing.
  void RemoveSink(Sink* sink);
  bool ContainsSink(Sink* sink) const;
  size_t SinkCount() const;
  // The first live sink whose user name equals name byte for byte, or null.
  Sink* FindSinkByUser(const std::string& name) const;

  // The five kinds of notice.
  ResultCode Broadcast(Sink* source, uint32_t code, const std::string& text);
  ResultCode BroadcastObjnumNotice(Sink* source, uint32_t code, const std::string& objnum, const SYSTEMTIME& time);
  ResultCode BroadcastEmptyNotice(Sink* source, uint32_t code);
  ResultCode BroadcastLongNotice(uint32_t code, int32_t value);
  // The caller's payload to every live sink but leave_out; not released.
  ResultCode SendSignatureAttributesReply(Sink* leave_out, uint32_t unused1, uint32_t unused2, IData* payload);

  ResultCode BroadcastCommonNotify(Sink* source, const std::string& text) {
    return Broadcast(source, trs::eCommonNotify, text);
  }
  ResultCode BroadcastAddAgreementNotify(Sink* s, const std::string& n, const SYSTEMTIME& t) {
    return BroadcastObjnumNotice(s, trs::eAddAgreementNotify, n, t);
  }
  ResultCode BroadcastUpdateAgreementNotify(Sink* s, const std::string& n, const SYSTEMTIME& t) {
    return BroadcastObjnumNotice(s, trs::eUpdateAgreementNotify, n, t);
  }
  ResultCode BroadcastUpdateArchAgreementNotify(Sink* s, const std::string& n, const SYSTEMTIME& t) {
    return BroadcastObjnumNotice(s, trs::eUpdateArchAgreementNotify, n, t);
  }
  ResultCode BroadcastAddAmendmentNotify(Sink* s, const std::string& n, const SYSTEMTIME& t) {
    return BroadcastObjnumNotice(s, trs::eAddAmendmentNotify, n, t);
  }
  ResultCode BroadcastUpdateAmendmentNotify(Sink* s, const std::string& n, const SYSTEMTIME& t) {
    return BroadcastObjnumNotice(s, trs::eUpdateAmendmentNotify, n, t);
  }
  ResultCode BroadcastUpdateArchAmendmentNotify(Sink* s, const std::string& n, const SYSTEMTIME& t) {
    return BroadcastObjnumNotice(s, trs::eUpdateArchAmendmentNotify, n, t);
  }
  ResultCode BroadcastAddFreedocNotify(Sink* s, const std::string& n, const SYSTEMTIME& t) {
    return BroadcastObjnumNotice(s, trs::eAddFreedocNotify, n, t);
  }
  ResultCode BroadcastUpdateFreedocNotify(Sink* s, const std::string& n, const SYSTEMTIME& t) {
    return BroadcastObjnumNotice(s, trs::eUpdateFreedocNotify, n, t);
  }
  ResultCode BroadcastUpdateArchFreedocNotify(Sink* s, const std::string& n, const SYSTEMTIME& t) {
    return BroadcastObjnumNotice(s, trs::eUpdateArchFreedocNotify, n, t);
  }
  ResultCode BroadcastUpdateSchemaNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eUpdateSchemaNotify); }
  ResultCode BroadcastArchiveAgreementNotify(Sink* s, const std::string& text) {
    return Broadcast(s, trs::eArchiveAgreementNotify, text);
  }
  ResultCode BroadcastExtractAgreementNotify(Sink* s, const std::string& text) {
    return Broadcast(s, trs::eExtractAgreementNotify, text);
  }
  ResultCode BroadcastArchiveFreedocNotify(Sink* s, const std::string& text) {
    return Broadcast(s, trs::eArchiveFreedocNotify, text);
  }
  ResultCode BroadcastExtractFreedocNotify(Sink* s, const std::string& text) {
    return Broadcast(s, trs::eExtractFreedocNotify, text);
  }
  ResultCode BroadcastUpdatePartNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eUpdatePartNotify); }
  ResultCode BroadcastUpdateIssueNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eUpdateIssueNotify); }
  ResultCode BroadcastUpdateSecurityIssueNotify(Sink* s) {
    return BroadcastEmptyNotice(s, trs::eUpdateSecurityIssueNotify);
  }
  ResultCode BroadcastUpdateBankNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eUpdateBankNotify); }
  ResultCode BroadcastUpdateStationNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eUpdateStationNotify); }
  ResultCode BroadcastUpdateClientNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eUpdateClientNotify); }
  ResultCode BroadcastUpdateCurrencyNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eUpdateCurrencyNotify); }
  ResultCode BroadcastUpdateCountryNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eUpdateCountryNotify); }
  ResultCode BroadcastUpdateDepoNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eUpdateDepoNotify); }
  ResultCode BroadcastUpdateClientAgrNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eUpdateClientAgrNotify); }
  ResultCode BroadcastUpdateBankAccNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eUpdateBankAccNotify); }
  ResultCode BroadcastUpdateDepoAccNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eUpdateDepoAccNotify); }
  ResultCode BroadcastUpdateTradesNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eUpdateTradesNotify); }
  ResultCode BroadcastDeleteAgreementNotify(Sink* s, const std::string& text) {
    return Broadcast(s, trs::eDeleteAgreementNotify, text);
  }
  ResultCode BroadcastDeleteArchiveNotify(Sink* s, const std::string& text) {
    return Broadcast(s, trs::eDeleteArchiveNotify, text);
  }
  ResultCode BroadcastDeleteAmendmentNotify(Sink* s, const std::string& text) {
    return Broadcast(s, trs::eDeleteAmendmentNotify, text);
  }
  ResultCode BroadcastDeleteFreedocNotify(Sink* s, const std::string& text) {
    return Broadcast(s, trs::eDeleteFreedocNotify, text);
  }
  ResultCode BroadcastDeleteArchiveFreedocNotify(Sink* s, const std::string& text) {
    return Broadcast(s, trs::eDeleteArchiveFreedocNotify, text);
  }
  ResultCode BroadcastDeleteTrashNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eDeleteTrashNotify); }
  ResultCode BroadcastNetConnectNotify(int32_t state) { return BroadcastLongNotice(trs::eNetConnectNotify, state); }
  ResultCode BroadcastUpdateParamsNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eUpdateParamsNotify); }
  ResultCode BroadcastAddTrashNotify(Sink* s) { return BroadcastEmptyNotice(s, trs::eAddTrashNotify); }

  // The notices no caller uses yet.
  ResultCode BroadcastIdNotice(Sink* source, uint32_t code, int32_t id, const SYSTEMTIME& time);
  ResultCode BroadcastLongNoticeExcept(Sink* source, uint32_t code, int32_t value);
  // header and payload to every live sink, then one release of the payload.
  ResultCode SendToAll(const trs::DataHeader& header, IData* payload);

 private:
  // Sends the payload under the list lock to every sink but leave_out.
  void Walk(Sink* leave_out, const trs::DataHeader& header, IData* payload) const;
  ResultCode Notice(Sink* leave_out, uint32_t code, IData* payload);

  std::unique_ptr<BinaryTRSConnectionBuilder> binary_builder_;
  std::unique_ptr<JSONTRSConnectionBuilder> json_builder_;
  std::list<Sink*> sinks_;
  mutable std::mutex sinks_mutex_;
};
