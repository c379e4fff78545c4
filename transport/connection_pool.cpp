/*
 * Builds notice payloads and fans them out to the sinks of the live list. A typed broadcast fills
 * a payload of its own and hands it to Notice, which walks the list and then drops that one
 * reference. The two builders list a new sink as they create it, and the pool's destructor deletes
 * whatever is still listed. The list is shared under sinks_mutex_, the process-wide instance under
 * a separate mutex.
 */
#include "transport/connection_pool.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/records/records.h"
#include "transport/json_connection.h"
#include "transport/package.h"
#include "transport/tav_connection_sink.h"

namespace {

std::mutex g_instance_mutex;
CConnectionPool* g_instance = nullptr;

}  // namespace

// The sink is listed before a connection can be built on it, since the connection takes the
// finished sink.
trs::ConnectionSink* BinaryTRSConnectionBuilder::CreateSink(trs::ConnectionOwner*) {
  auto* sink = new TAVBinConnectionSink(pool_);
  pool_->AddSink(sink);
  return sink;
}

trs::Connection* JSONTRSConnectionBuilder::CreateConnection(trs::ConnectionOwner* owner, platform::SocketHandle socket,
                                                            trs::ConnectionSink* sink) {
  return new trs::JSONServerConnection(owner, socket, sink);
}

trs::ConnectionSink* JSONTRSConnectionBuilder::CreateSink(trs::ConnectionOwner*) {
  auto* sink = new TAVJSONConnectionSink(pool_);
  pool_->AddSink(sink);
  return sink;
}

// The builders receive this before the pool is fully constructed, which works because their
// constructors only store the pointer.
CConnectionPool::CConnectionPool()
    : binary_builder_(std::make_unique<BinaryTRSConnectionBuilder>(this)),
      json_builder_(std::make_unique<JSONTRSConnectionBuilder>(this)) {}

CConnectionPool::~CConnectionPool() {
  // The connections first: they may still tell their sinks.
  StopServing();
  for (;;) {
    Sink* sink;
    {
      // The lock covers only the unlinking. The mutex is not recursive, so a sink whose
      // destruction led back to RemoveSink would deadlock if the delete ran under it.
      std::lock_guard lock(sinks_mutex_);
      if (sinks_.empty()) break;
      sink = sinks_.front();
      sinks_.pop_front();
    }
    delete sink;
  }
}

CConnectionPool* CConnectionPool::Instance() {
  // The lock spans both the test and the creation, so two first callers cannot build two pools. A
  // call after Release makes a new pool.
  std::lock_guard lock(g_instance_mutex);
  if (g_instance == nullptr) g_instance = new CConnectionPool();
  return g_instance;
}

void CConnectionPool::Release() {
  // The mutex stays held through the whole destruction, so nothing the destructor runs or waits
  // for may call Instance.
  std::lock_guard lock(g_instance_mutex);
  delete g_instance;
  g_instance = nullptr;
}

void CConnectionPool::AddSink(Sink* sink) {
  std::lock_guard lock(sinks_mutex_);
  // Duplicates are not checked: a sink listed twice would get each notice twice and be deleted
  // twice by the destructor.
  sinks_.push_back(sink);
}

void CConnectionPool::RemoveSink(Sink* sink) {
  std::lock_guard lock(sinks_mutex_);
  auto it = std::find(sinks_.begin(), sinks_.end(), sink);
  // Only the entry goes; the sink itself lives on, and the pool's destructor will no longer delete
  // it.
  if (it != sinks_.end()) sinks_.erase(it);
}

bool CConnectionPool::ContainsSink(Sink* sink) const {
  std::lock_guard lock(sinks_mutex_);
  return std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end();
}

size_t CConnectionPool::SinkCount() const {
  std::lock_guard lock(sinks_mutex_);
  return sinks_.size();
}

CConnectionPool::Sink* CConnectionPool::FindSinkByUser(const std::string& name) const {
  std::lock_guard lock(sinks_mutex_);
  for (Sink* sink : sinks_)
    if (sink->GetUserName() == name) return sink;
  return nullptr;
}

void CConnectionPool::Walk(Sink* leave_out, const trs::DataHeader& header, IData* payload) const {
  // The list is copied under its lock and the sends made outside it: a
  // send may wait for a slow or closing peer, and connections must come
  // and go meanwhile. No listed sink is deleted during a walk (both happen
  // on the main thread only).
  std::vector<Sink*> targets;
  {
    std::lock_guard lock(sinks_mutex_);
    targets.reserve(sinks_.size());
    for (Sink* sink : sinks_)
      if (sink != leave_out) targets.push_back(sink);
  }
  // Every target is given the same payload, so its reference must outlast the loop; callers
  // release only after Walk returns.
  for (Sink* sink : targets) sink->SendNotice(&header, payload, false);
}

// Consumes the caller's reference even when no sink is listed. S_OK says nothing about delivery.
ResultCode CConnectionPool::Notice(Sink* leave_out, uint32_t code, IData* payload) {
  Walk(leave_out, trs::DataHeader(0, code, 0, 0), payload);
  if (payload != nullptr) payload->Release();
  return S_OK;
}

ResultCode CConnectionPool::Broadcast(Sink* source, uint32_t code, const std::string& text) {
  auto* payload = new RData<tavdata::CStringStruct>();
  // The terminating null is sent too: "abc" takes 4 bytes, an empty text 1.
  const uint32_t size = uint32_t(text.size() + 1);
  ResultCode rc = payload->Allocate(size);
  if (Succeeded(rc)) rc = payload->Write(text.c_str(), size);
  if (Failed(rc)) {
    // Notice is not reached on this path, so the reference must be dropped here.
    payload->Release();
    return rc;
  }
  return Notice(source, code, payload);
}

ResultCode CConnectionPool::BroadcastObjnumNotice(Sink* source, uint32_t code, const std::string& objnum,
                                                  const SYSTEMTIME& time) {
  auto* payload = new CData<tavdata::CObjnumNotifyStruct>();
  const ResultCode rc = payload->Allocate(kDefaultRecordSize);
  if (Failed(rc)) {
    payload->Release();
    return rc;
  }
  auto* record = static_cast<tavdata::CObjnumNotifyStruct*>(payload->GetData());
  // A long number is cut to leave room for the null: a 16-byte field would keep 15 characters of a
  // 20-character number.
  const size_t n = std::min(objnum.size(), sizeof record->agrnum - 1);
  std::memcpy(record->agrnum, objnum.data(), n);
  record->agrnum[n] = '\0';
  std::memcpy(&record->time, &time, sizeof time);
  return Notice(source, code, payload);
}

ResultCode CConnectionPool::BroadcastEmptyNotice(Sink* source, uint32_t code) { return Notice(source, code, nullptr); }

ResultCode CConnectionPool::BroadcastLongNoticeExcept(Sink* source, uint32_t code, int32_t value) {
  auto* payload = new CData<tavdata::CLongStruct>();
  const ResultCode rc = payload->Allocate(kDefaultRecordSize);
  if (Failed(rc)) {
    payload->Release();
    return rc;
  }
  std::memcpy(payload->GetData(), &value, sizeof value);
  return Notice(source, code, payload);
}

ResultCode CConnectionPool::BroadcastLongNotice(uint32_t code, int32_t value) {
  return BroadcastLongNoticeExcept(nullptr, code, value);
}

ResultCode CConnectionPool::BroadcastIdNotice(Sink* source, uint32_t code, int32_t id, const SYSTEMTIME& time) {
  auto* payload = new CData<tavdata::CIdNotifyStruct>();
  const ResultCode rc = payload->Allocate(kDefaultRecordSize);
  if (Failed(rc)) {
    payload->Release();
    return rc;
  }
  auto* record = static_cast<tavdata::CIdNotifyStruct*>(payload->GetData());
  // Copying bytes asks no alignment of the record's fields.
  std::memcpy(&record->id, &id, sizeof id);
  std::memcpy(&record->time, &time, sizeof time);
  return Notice(source, code, payload);
}

ResultCode CConnectionPool::SendSignatureAttributesReply(Sink* leave_out, uint32_t, uint32_t, IData* payload) {
  Walk(leave_out, trs::DataHeader(0, trs::eSignatureAttributesReply, 0, 0), payload);
  return S_OK;
}

// Unlike Notice, this passes the caller's header through whole, so cookie, subtype and rc need not
// be 0.
ResultCode CConnectionPool::SendToAll(const trs::DataHeader& header, IData* payload) {
  Walk(nullptr, header, payload);
  if (payload != nullptr) payload->Release();
  return S_OK;
}
