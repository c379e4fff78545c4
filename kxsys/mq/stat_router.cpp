/*
 * Answers statistics queries inside the process by acting as one more connection of the local
 * router. The send and post methods all end in Dispatch, which turns a block into a query; Process
 * checks the sender, runs the query on the registry and passes the answer to PostReply. The reply
 * goes out later, when the host's dedicated thread runs the queued object's Call. The two
 * functions at the end publish and withdraw the single endpoint under one mutex, and
 * OnRouterStarted supplies the router that Process needs to check senders.
 */
#include "kxsys/mq/stat_router.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "kxsys/kx_log.h"

namespace NS_Stat {

namespace {

constexpr const char* kRouterCategory = "MQ_stat_router";
constexpr uint32_t kLlMessage = 0x4004;
constexpr uint32_t kLlSystemMessage = 0x4008;
constexpr KxERR kAccessDeny = 0x601C;

std::mutex g_endpoint_lock;
CMQStatRouter* g_endpoint = nullptr;

// Cuts text to fit and terminates it: with size 5, "@MQ_STAT@" becomes "@MQ_". The test for size 0
// also keeps size - 1 from wrapping.
void CopyCut(char* buffer, uint32_t size, const char* text) {
  if (buffer == nullptr || size == 0) return;
  const size_t n = std::min<size_t>(std::strlen(text), size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

std::string Hex(const void* data, uint32_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  const auto* p = static_cast<const uint8_t*>(data);
  // At most 34 bytes are shown, so a log line gets no more than 68 digits however long the body
  // is.
  for (uint32_t i = 0; i < size && i < 34 && p != nullptr; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace

CMQStatRouter::CMQStatRouter(IStatRouterHost* host, CMQStat* registry)
    : host_(host), id_(host->GetConnectionId()), registry_(registry) {}

int32_t CMQStatRouter::Release() {
  const int32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

void CMQStatRouter::GetPeerName(char* buffer, uint32_t size) { CopyCut(buffer, size, "(127.0.0.1)"); }

void CMQStatRouter::GetAddress(char* buffer, uint32_t size) { CopyCut(buffer, size, "@MQ_STAT@"); }

uint32_t CMQStatRouter::Reserved13(kxsys::IRc* object) {
  if (object != nullptr) object->AddRef();
  return 0;
}

void CMQStatRouter::Reserved14(uint64_t, uint64_t, kxsys::IRc* object) {
  if (object != nullptr) object->AddRef();
}

KxERR CMQStatRouter::OnRouterStarted(IMsgRouter* router) {
  // Stored before registering, since a query may arrive as soon as the router knows the
  // connection, and Process reads router_.
  router_ = router;
  return router->RegisterConnection(this, "@MQ_STAT@");
}

KxERR CMQStatRouter::SendData(uint32_t system_type, const void* data, uint32_t size, uint32_t param) {
  if (size >= 0x7FFFFFFF) return 8;
  return Dispatch(system_type, data, size, param);
}

KxERR CMQStatRouter::PostData(uint32_t system_type, const void* data, uint32_t size, kxsys::IRc* completion,
                              uint32_t param) {
  if (size > 0x7FFFFFFE) return 8;
  if (completion != nullptr) completion->AddRef();
  return Dispatch(system_type, data, size, param);
}

// Saves the message to a block and sends that, so Dispatch parses a query of its own and the
// caller's handle is not freed here.
KxERR CMQStatRouter::SendMessage(KxMsgHandle message) {
  if (message == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  uint32_t size = 0;
  KxERR e = KxMsgGetMessageBlockSize(message, &size);
  if (e != 0) return e;
  std::string block(size, '\0');
  e = KxMsgSaveMessageToBlock(message, block.data(), size);
  if (e != 0) return e;
  return SendData(kLlSystemMessage, block.data(), size, 0);
}

KxERR CMQStatRouter::PostMessage(KxMsgHandle message, kxsys::IRc* completion) {
  if (message == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  uint32_t size = 0;
  KxERR e = KxMsgGetMessageBlockSize(message, &size);
  if (e != 0) return e;
  std::string block(size, '\0');
  e = KxMsgSaveMessageToBlock(message, block.data(), size);
  if (e != 0) return e;
  return PostData(kLlSystemMessage, block.data(), size, completion, 0);
}

// Only kLlSystemMessage carries queries. Other types are dropped with 0, kLlMessage after a log
// line, so a return of 0 does not mean that a reply will follow.
KxERR CMQStatRouter::Dispatch(uint32_t system_type, const void* data, uint32_t size, uint32_t param) {
  if (system_type == kLlMessage) {
    KxLogInfoEx(kRouterCategory, "MQStat supports send-operations only; system_type 0x%X; body %s; flags 0x%X",
                system_type, Hex(data, size).c_str(), param);
    return 0;
  }
  if (system_type != kLlSystemMessage) return 0;
  if (data == nullptr || size == 0) {
    KxLogErrorWithCodeEx(KxERR_COMMON_INTERNAL_ERROR, kRouterCategory,
                         "Couldn't create message from block; system_type 0x%X; flags 0x%X", system_type, param);
    return KxERR_COMMON_INTERNAL_ERROR;
  }
  KxMsgHandle query = nullptr;
  uint32_t consumed = 0;
  KxERR e = KxMsgCreateMessageFromBlock(data, size, &query, &consumed);
  if (e != 0) {
    KxLogErrorWithCodeEx(e, kRouterCategory,
                         "Couldn't create message from block; system_type 0x%X; body %s; len %u; flags 0x%X",
                         system_type, Hex(data, size).c_str(), size, param);
    return e;
  }
  e = Process(query);
  KxMsgFreeMessage(query);
  return e;
}

KxERR CMQStatRouter::Process(KxMsgHandle query) {
  const char* from = nullptr;
  KxERR e = KxMsgGetStrField(query, "Kx_From", &from);
  if (e != 0) return e;
  char node[1024] = {};
  if (router_ != nullptr) router_->GetNodeName(node);
  node[sizeof node - 1] = '\0';
  // The node is the part before the first dot: "nodeA.app" gives "nodeA". It must equal the
  // router's own node name unless IsAdmin accepts it.
  const std::string sender(from, std::strcspn(from, "."));
  // Access is decided by the sender's address as the router set it.
  if ((router_ == nullptr || !router_->IsAdmin(sender.c_str())) && sender != node) {
    KxLogErrorWithCodeEx(kAccessDeny, kRouterCategory, "Invalid query from '%s'", sender.c_str());
    return kAccessDeny;
  }
  uint32_t type = 0;
  e = KxMsgGetType(query, &type);
  if (e != 0) return e;
  std::string answer;
  int64_t id = 0;
  KxERR result;
  if (type == 2) {
    result = registry_->RunV2Query(query, &answer);
    if (result != 0) answer.clear();
  } else {
    result = registry_->RunTextQueryFromMessage(query, &answer, &id);
    answer += '\0';
  }
  // This result goes back to the caller without a reply. Other failures of the query are posted as
  // replies that carry the code.
  if (result == kNotAStatQuery) return result;
  return PostReply(query, result, answer.data(), static_cast<uint32_t>(answer.size()), id);
}

KxERR CMQStatRouter::PostReply(KxMsgHandle query, uint32_t result, const void* body, uint32_t size, int64_t id) {
  KxMsgHandle reply = nullptr;
  KxERR e = BuildReply(query, result, body, size, id, &reply);
  if (e != 0) return e;
  const char* to = nullptr;
  KxMsgGetAddrTo(reply, &to);
  // The new object owns reply and frees it in its destructor; if the allocation fails, reply still
  // belongs to this method.
  auto* post = new (std::nothrow) ReplyPostStruct(host_, reply, id, to != nullptr ? to : "");
  if (post == nullptr) {
    KxMsgFreeMessage(reply);
    return KxERR_COMMON_NO_MEMORY;
  }
  host_->CallInDedicatedThread(post);
  // Drops the creator's reference. The host must hold its own until Call has run, or the object
  // would be deleted here.
  post->Release();
  return 0;
}

ReplyPostStruct::~ReplyPostStruct() { KxMsgFreeMessage(reply_); }

int32_t ReplyPostStruct::Release() {
  const int32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

void ReplyPostStruct::Call() {
  const KxERR e = host_->GetReplyPoster()->PostReply(reply_);
  if (e != 0) {
    KxLogErrorWithCodeEx(e, kRouterCategory, "Reply posting error; id %I64d", id_);
    return;
  }
  // Shared by all reply objects. Once a first call has returned a pointer, later replies read the
  // flag behind it and log only while it is nonzero.
  static std::atomic<int32_t*> point{nullptr};
  const char* format = "Reply successfully posted; to '%s'; id %I64d";
  if (point.load() == nullptr)
    point = trcheckEx_KxLogInfoEx_0(kRouterCategory, format, destination_.c_str(), id_);
  else if (*point.load())
    KxLogInfoEx(kRouterCategory, format, destination_.c_str(), id_);
}

}  // namespace NS_Stat

int KxMQStatGetService(IStatRouterHost* host, IStat** service) {
  if (host == nullptr || service == nullptr) return 0;
  NS_Stat::CMQStat* registry = NS_Stat::Registry();
  if (registry == nullptr) return 0;
  std::lock_guard<std::mutex> guard(NS_Stat::g_endpoint_lock);
  // A second call while an endpoint exists returns 0 and leaves *service as it was.
  if (NS_Stat::g_endpoint != nullptr) return 0;
  NS_Stat::g_endpoint = new (std::nothrow) NS_Stat::CMQStatRouter(host, registry);
  if (NS_Stat::g_endpoint != nullptr) registry->SetRouterStartedHandler(NS_Stat::g_endpoint);
  *service = registry;
  return 1;
}

void KxMQStatFreeService(IStat* service) {
  if (service == nullptr) return;
  NS_Stat::CMQStatRouter* endpoint = nullptr;
  {
    // Taking and clearing the pointer in one locked step lets only one of two concurrent calls go
    // on to Release.
    std::lock_guard<std::mutex> guard(NS_Stat::g_endpoint_lock);
    endpoint = NS_Stat::g_endpoint;
    NS_Stat::g_endpoint = nullptr;
  }
  if (endpoint == nullptr) return;
  // The registry must forget the handler first, because Release may delete the endpoint it points
  // to.
  if (NS_Stat::Registry() != nullptr) NS_Stat::Registry()->SetRouterStartedHandler(nullptr);
  endpoint->Release();
}
