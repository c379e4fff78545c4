// Fuzz target: any byte stream of an operator connection that speaks JSON
// packages, read by the connection itself from one end of a socket pair.
// Every text ended by a NUL must come out as exactly one package for the
// sink or one refusal answer queued to the peer; nothing else may happen
// (the stream stays below the size that closes the connection: before
// login, a login's text).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/tcp_socket.h"
#include "transport/json_connection.h"
#include "tests/support/fuzz_support.h"

namespace {

class CountingSink final : public trs::ConnectionSink {
 public:
  void OnPackage(const trs::DataHeader* header, IData* payload) override {
    (void)header;
    if (payload != nullptr) payload->Release();
    ++packages;
  }
  size_t packages = 0;
};

class FuzzConnection final : public trs::JSONTRSConnection {
 public:
  using JSONTRSConnection::JSONTRSConnection;
  void SelectEvents() override {}
  bool IsReady() const override { return true; }
  bool PeerClosed() const { return peer_closed_; }
  size_t Answers() const { return send_queue_.size(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int ends[2];
  TAV_FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0);
  platform::SetNonBlocking(ends[0]);
  platform::SetNonBlocking(ends[1]);
  CountingSink sink;
  bool closed = false;
  {
    FuzzConnection connection(ends[0], &sink);
    size_t sent = 0;
    while (!closed && !connection.PeerClosed()) {
      if (sent < size) {
        const ssize_t n = ::send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) sent += size_t(n);
        if (sent == size) ::shutdown(ends[1], SHUT_WR);
      } else if (size == 0) {
        ::shutdown(ends[1], SHUT_WR);
      }
      closed = connection.OnRead();
    }
    // The sink never logs in: a run of bytes without a NUL longer than a
    // login's text closes the connection.
    size_t run = 0, longest = 0;
    for (size_t i = 0; i < size; ++i) {
      run = data[i] == 0 ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    if (longest > trs::JSONTRSConnection::kMaxTextBeforeLogin) TAV_FUZZ_CHECK(closed);
    if (!closed) {
      const size_t texts = size_t(std::count(data, data + size, uint8_t(0)));
      TAV_FUZZ_CHECK(sink.packages + connection.Answers() == texts);
      ::close(ends[0]);
    }
  }
  ::close(ends[1]);
  return 0;
}
