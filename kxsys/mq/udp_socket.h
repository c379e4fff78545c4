// The UDP socket of a multicast subscription: joins the group, receives one
// datagram at a time into a scatter list without waiting, and sends requests
// back to the publishing server. The socket descriptor is the waitable handle
// (readable while datagrams wait). Failures throw std::system_error. Owned by
// one receive queue and used by one thread at a time.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "kxsys/kxsys_export.h"

namespace kxsys::transport {

struct scatter_list {
  struct item {
    uint32_t length;
    void* data;
  };
  uint32_t count = 0;
  uint32_t total = 0;  // expected total length
  item items[3] = {};
};

class KX_INTERNAL udp_socket {
 public:
  udp_socket() = default;
  ~udp_socket() { Close(); }
  udp_socket(const udp_socket&) = delete;
  udp_socket& operator=(const udp_socket&) = delete;

  // Sizes of -1 keep the system's defaults.
  void Open(int send_size, int receive_size);
  // group and port in network byte order.
  void OpenReceiver(int receive_size, in_addr_t group, uint16_t port);
  // Bytes of one waiting datagram (header and payload together), 0 when none.
  uint32_t ReceiveFrom(const scatter_list& list, sockaddr_in* sender);
  void SendTo(const scatter_list& list, const sockaddr_in& destination);
  void Close();

  int Handle() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace kxsys::transport
