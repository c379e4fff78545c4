/*
 * Cuts an operator's byte stream into NUL-ended JSON texts and hands those that read as packages
 * to the sink. OnRead appends received chunks to pending_, SplitFrames walks the complete texts
 * there, and ProcessFrame parses one, with ReadHeaders filling the header state first because the
 * payload parser needs the message type. A false from ProcessFrame travels up through SplitFrames
 * and makes OnRead close the connection, while a malformed text only gets an answer. Outgoing
 * packages have their text made at once or, for rows, by a later Prepare.
 */
#include "transport/json_connection.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Parser.h>

#include <exception>
#include <cstdio>
#include <limits>

#include "common/text/cp1251.h"
#include "json/package_reader.h"
#include "transport/json_package.h"
#include "transport/message_type_dictionary.h"

using namespace tav::literals;

namespace trs {
namespace {

// The value as T when it is there and fits: range-checked, a negative
// number never unsigned, a text only when it is a number.
template <class T>
bool ConvertTo(const Poco::Dynamic::Var& value, T& out) {
  // A missing key and a JSON null both arrive as an empty value. On failure out is left as it was,
  // since convert throws before the assignment.
  if (value.isEmpty()) return false;
  try {
    out = value.convert<T>();
    return true;
  } catch (...) {
    return false;
  }
}

Poco::JSON::Object::Ptr ObjectOf(const Poco::JSON::Object::Ptr& parent, const std::string& key) {
  if (parent.isNull() || !parent->has(key)) return nullptr;
  const Poco::Dynamic::Var value = parent->get(key);
  if (value.type() != typeid(Poco::JSON::Object::Ptr)) return nullptr;
  return value.extract<Poco::JSON::Object::Ptr>();
}

Poco::Dynamic::Var ValueOf(const Poco::JSON::Object::Ptr& object, const std::string& key) {
  if (object.isNull() || !object->has(key)) return {};
  return object->get(key);
}

}  // namespace

std::unique_ptr<Package> JSONTRSConnection::MakePackage(const DataHeader& header, const IData* payload) {
  // Data goes in after the headers so that it ends the text. The Data call then freezes that text:
  // a field written later would not show.
  auto package = std::make_unique<JSONPackage>(NextPackageId(), true);
  package->SetDataHeader(header);
  if (payload != nullptr) package->WriteData(payload);
  package->Data();
  return package;
}

std::unique_ptr<Package> JSONTRSConnection::MakeSharedPackage(const DataHeader& header, IData* payload) {
  try {
    return std::make_unique<JSONRowsPackage>(NextPackageId(), header, payload);
  } catch (...) {
    // When construction throws, no package destructor runs, so the reference is dropped here; the
    // caller gives it up either way.
    if (payload) payload->Release();
    throw;
  }
}

// True means the connection has closed itself; false covers no bytes waiting, the peer's end of
// stream and a used-up pass. The cap on chunks keeps one busy peer from holding the thread.
bool JSONTRSConnection::OnRead() {
  for (int pass = 0; pass < kChunksPerPass; ++pass) {
    const ssize_t n = platform::Receive(socket_, receive_buffer_, kChunkSize);
    if (n == 0) {
      peer_closed_ = true;
      return false;
    }
    if (n < 0) {
      const ResultCode code = MapSocketError(platform::LastSocketError());
      if (code == E_Q_ERROR_WOULDBLOCK || code == 0) return false;
      Close(code, false);
      return true;
    }
    pending_.append(reinterpret_cast<const char*>(receive_buffer_), size_t(n));
    if (!SplitFrames()) {
      if (refused_) {
        char type[16];
        std::snprintf(type, sizeof type, "%08X", header_.type);
        tally_.Write(ClientLog(), kLogError,
                     "От пользователя %1 получен пакет [%2] длиной %3 байт, больше допустимого для него; соединение закрыто"_cp,
                     UserName(), type, std::to_string(data_size_));
      } else {
        tally_.Write(ClientLog(), kLogError,
                     "От пользователя %1 получен пакет длиной %2 байт, больше допустимого; соединение закрыто"_cp,
                     UserName(), std::to_string(pending_.size()));
      }
      pending_.clear();
      Close(E_Q_ERROR_MSGSIZE, false);
      return true;
    }
  }
  return false;
}

bool JSONTRSConnection::SplitFrames() {
  size_t start = 0;
  // Before login nothing longer than a login's text is taken.
  const bool stranger = sink_ != nullptr && !sink_->LoggedIn();
  const size_t limit = stranger ? kMaxTextBeforeLogin : tav::json::kMaxJsonPackageText;
  // With "ab", NUL, "cd", NUL, "e" pending, the loop hands on "ab" and "cd", start ends at 6, and
  // "e" stays for the next read. The limit excludes the NUL: before login 65536 bytes pass and
  // 65537 do not.
  for (size_t nul = pending_.find('\0'); nul != std::string::npos; nul = pending_.find('\0', start)) {
    if (nul - start > limit) return false;
    if (!ProcessFrame(std::string_view(pending_).substr(start, nul - start))) return false;
    start = nul + 1;
  }
  // Cut once after the loop: the views given to ProcessFrame point into pending_, and the tail is
  // moved only one time.
  pending_.erase(0, start);
  return pending_.size() <= limit;
}

// Fields go straight into the members, so after a false some may still belong to an earlier text.
// Only pkg_id and type are required; subtype, rc and cookie fall back to 0.
bool JSONTRSConnection::ReadHeaders(const Poco::JSON::Object::Ptr& root) {
  const Poco::JSON::Object::Ptr package_header = ObjectOf(root, "packageHeader");
  if (package_header.isNull()) return false;
  if (!ConvertTo(ValueOf(package_header, "pkg_id"), pkg_id_)) return false;
  data_size_ = 0;
  const Poco::JSON::Object::Ptr data_header = ObjectOf(root, "dataHeader");
  if (data_header.isNull()) return false;
  const Poco::Dynamic::Var type = ValueOf(data_header, "type");
  if (type.isEmpty()) return false;
  // A text is only ever looked up as a name, and an unknown one gives code 0 without failing. The
  // number 134217729 gives 0x08000001, but the same digits in quotes give 0.
  if (type.isString()) {
    header_.type = GetMessageTypeCode(type.extract<std::string>());
  } else {
    int32_t code = 0;
    if (!ConvertTo(type, code)) return false;
    header_.type = static_cast<uint32_t>(code);
  }
  uint16_t subtype = 0;
  header_.subtype = ConvertTo(ValueOf(data_header, "subtype"), subtype) ? subtype : 0;
  // Read with the writer's signedness (unsigned), the signed form of the
  // same 32 bits accepted as well.
  const Poco::Dynamic::Var rc = ValueOf(data_header, "rc");
  // For example, 2147811380 converts as unsigned, while -2147155916, the same 32 bits, fails there
  // and is taken by the signed attempt.
  uint32_t rc_unsigned = 0;
  int32_t rc_signed = 0;
  if (ConvertTo(rc, rc_unsigned)) {
    header_.rc = rc_unsigned;
  } else {
    header_.rc = ConvertTo(rc, rc_signed) ? static_cast<ResultCode>(rc_signed) : 0;
  }
  uint32_t cookie = 0;
  header_.cookie = ConvertTo(ValueOf(data_header, "cookie"), cookie) ? cookie : 0;
  return true;
}

bool JSONTRSConnection::ProcessFrame(std::string_view text) {
  Poco::JSON::Object::Ptr root;
  tav::json::IDataPtr payload;
  // Set only after the payload has parsed, so an exception at any step leads to the error answer.
  // A null payload still counts as read.
  bool read = false;
  try {
    Poco::JSON::Parser parser;
    const Poco::Dynamic::Var parsed = parser.parse(std::string(text));
    if (parsed.type() == typeid(Poco::JSON::Object::Ptr)) root = parsed.extract<Poco::JSON::Object::Ptr>();
    if (!root.isNull() && ReadHeaders(root)) {
      payload = tav::json::ParseJsonPackageData(header_.type, text);
      if (payload) data_size_ = payload->GetSize();
      read = true;
    }
  } catch (const std::exception& e) {
    // One line, without the peer's text.
    tally_.Write(ClientLog(), kLogError, "Can't parse incoming JSON request: %1", e.what());
  } catch (...) {
    tally_.Write(ClientLog(), kLogError, "Can't parse incoming JSON request: %1", "?");
  }
  if (read) {
    // The size rule of the package's code, as for binary packages: a
    // package longer than its code allows is never queued.
    if (sink_ != nullptr && !sink_->AdmitPackage(header_, data_size_)) {
      refused_ = true;
      return false;
    }
    // From here the sink owns the payload; on the refusal above, the smart pointer still holds it
    // and frees it.
    DeliverPackage(header_, payload.release());
    return true;
  }
  // The answer carries the cookie of the text it answers (0 when that text
  // has none that reads), never one of an earlier request.
  DataHeader answer = header_;
  uint32_t cookie = 0;
  answer.cookie = ConvertTo(ValueOf(ObjectOf(root, "dataHeader"), "cookie"), cookie) ? cookie : 0;
  answer.rc = E_Q_ERROR_JSONFORMAT;
  header_.rc = E_Q_ERROR_JSONFORMAT;
  SendData(answer, nullptr, true);
  return true;
}

}  // namespace trs
