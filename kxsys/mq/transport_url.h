// Transport URLs of multicast subscriptions (mcast://group:port;key=value...)
// parsed into typed parameters, and the error category through which the
// multicast transport reports its failures as std::system_error. A URL object
// belongs to the receive queue that was built from it; the category instance
// is immutable and shared by every thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <string>
#include <system_error>

#include "kxsys/kx_errors.h"
#include "kxsys/kxsys_export.h"

namespace kxsys {

class kxerr_category_type : public std::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int code) const override;
};

KX_INTERNAL const std::error_category& kxerr_category();

// Throws std::system_error with a library code, or with a system (errno) code.
[[noreturn]] KX_INTERNAL void ThrowKxError(KxERR code, const std::string& text);
[[noreturn]] KX_INTERNAL void ThrowSystemError(int error, const std::string& text);

namespace transport {

class KX_INTERNAL url {
 public:
  explicit url(const std::string& text);

  std::string Get(const std::string& key, const std::string& fallback) const;
  std::string GetRequired(const std::string& key) const;
  int GetRequiredInt(const std::string& key) const;
  int GetInt(const std::string& key, int fallback) const;
  std::string Type() const;
  std::string Ip() const;
  uint16_t Port() const;
  // The IPv4 group in network byte order; only mcast URLs with an address
  // of 224.0.0.0 - 239.255.255.255 pass.
  in_addr_t MulticastGroup() const;

  bool Empty() const { return values_.empty(); }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace transport
}  // namespace kxsys
