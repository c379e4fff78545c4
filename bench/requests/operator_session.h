// What the benchmarks of operator requests share: an operator session as
// the server's connection hands requests over (a sink that counts the
// successful replies), the users found as the server finds them (the User
// row through the profile, kept by the session while nothing changes), and
// reads of agreements by number through CReadAgrQuery on the calling
// thread, as the server's main thread runs them.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/payload/data.h"
#include "common/records/records.h"
#include "objects/users/profile.h"
#include "requests/reads/read_query.h"
#include "transport/tav_connection_sink.h"

namespace tavbench {

// The operator's session: replies counted, none sent.
class CountingSink : public TAVConnectionSink {
 public:
  void SendReply(const trs::DataHeader* header, IData* payload, bool release) override {
    if (header->rc == S_OK) ++ok;
    if (release && payload) payload->Release();
  }
  int ok = 0;
};

// The session the requests come from, logged in as user.
struct Operator {
  explicit Operator(const std::string& user = "bench") {
    sink.SetUserName(user);
    source.sink = &sink;
  }
  CountingSink sink;
  CSignalSource source;
};

// The users as the server finds them.
class ProfileUsers : public trs::UserDirectory {
 public:
  bool FindUser(const std::string& name, tavdata::CUserStruct& user) const override {
    const std::optional<tavdata::CUserStruct> found = tav::Profile::Instance()->FindUser(name);
    if (!found) return false;
    user = *found;
    return true;
  }
  bool ChangeStamp(uint64_t& stamp) const override {
    stamp = tav::Profile::Instance()->ChangeStamp();
    return true;
  }
};

// `reads` reads of the numbers in turn through the request objects; true
// when every one was answered with success.
inline bool ReadThroughRequests(Operator& op, const std::vector<std::string>& numbers, int reads) {
  op.sink.ok = 0;
  for (int i = 0; i < reads; ++i) {
    const std::string& number = numbers[static_cast<size_t>(i) % numbers.size()];
    // The payload as the connection hands it over.
    auto* payload = new CData<tavdata::CObjnumStruct>();
    if (payload->Allocate(static_cast<uint32_t>(number.size() + 1)) != S_OK) {
      payload->Release();
      return false;
    }
    std::memcpy(payload->GetData(), number.c_str(), number.size() + 1);
    {
      CReadAgrQuery query(&op.source, static_cast<uint32_t>(i), payload);
      query.Execute();
    }
    payload->Release();
  }
  return op.sink.ok == reads;
}

}  // namespace tavbench
