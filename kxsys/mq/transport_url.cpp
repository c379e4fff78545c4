/*
 * Splits a transport URL into a map of strings and raises the transport's errors as
 * std::system_error. The constructor does not reject bad text; it leaves the map empty or
 * incomplete, and the accessors report that when a value is asked for. They all go through Get,
 * which settles key case and empty values in one place.
 */
#include "kxsys/mq/transport_url.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>

namespace kxsys {

const char* kxerr_category_type::name() const noexcept { return "kxerr_category"; }

std::string kxerr_category_type::message(int code) const { return KxErrGetDescrStr(static_cast<KxERR>(code)); }

const std::error_category& kxerr_category() {
  // Error categories compare by address, so there must be a single instance; the static is
  // initialised once, even with several threads.
  static const kxerr_category_type instance;
  return instance;
}

void ThrowKxError(KxERR code, const std::string& text) {
  throw std::system_error(static_cast<int>(code), kxerr_category(), text);
}

void ThrowSystemError(int error, const std::string& text) {
  throw std::system_error(error, std::system_category(), text);
}

namespace transport {

namespace {

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

url::url(const std::string& source) {
  std::string text;
  for (char c : source)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') text += c;
  const size_t sep = text.find("://");
  if (sep == std::string::npos) return;
  values_["__type__"] = text.substr(0, sep);
  size_t start = sep + 3;
  size_t params = start;
  // Without a ':' there is no address, and the text after "://" is read as parameters from its
  // start.
  const size_t colon = text.find(':', start);
  if (colon != std::string::npos) {
    values_["__ip__"] = text.substr(start, colon - start);
    const size_t semi = text.find(';', start);
    if (semi == std::string::npos || semi < colon) {
      // The port runs to the first ';' after the start; one before the ':'
      // leaves no port text.
      values_["__port__"] = semi == std::string::npos ? text.substr(colon + 1) : std::string();
    } else {
      values_["__port__"] = text.substr(colon + 1, semi - colon - 1);
    }
    params = semi == std::string::npos ? text.size() : semi + 1;
  }
  while (params < text.size()) {
    size_t end = text.find(';', params);
    if (end == std::string::npos) end = text.size();
    const std::string segment = text.substr(params, end - params);
    const size_t eq = segment.find('=');
    // Splits at the first '=', so "k=a=b" stores "a=b"; a repeated key overwrites the earlier
    // value.
    if (eq != std::string::npos) values_[Lower(segment.substr(0, eq))] = segment.substr(eq + 1);
    params = end + 1;
  }
}

std::string url::Get(const std::string& key, const std::string& fallback) const {
  // An empty map means "://" was not found, and then even a fallback does not help.
  if (values_.empty()) ThrowKxError(KxERR_COMMON_WRONG_ARGUMENTS, "incorrect url");
  auto it = values_.find(Lower(key));
  if (it == values_.end() || it->second.empty()) return fallback;
  return it->second;
}

std::string url::GetRequired(const std::string& key) const {
  std::string value = Get(key, "");
  if (value.empty()) {
    auto type = values_.find("__type__");
    ThrowKxError(KxERR_COMMON_WRONG_ARGUMENTS,
                 (type == values_.end() ? std::string() : type->second) + " url: no required parameter " + key);
  }
  return value;
}

int url::GetRequiredInt(const std::string& key) const { return std::atoi(GetRequired(key).c_str()); }

int url::GetInt(const std::string& key, int fallback) const {
  std::string value = Get(key, "");
  return value.empty() ? fallback : std::atoi(value.c_str());
}

std::string url::Type() const { return GetRequired("__type__"); }

std::string url::Ip() const { return GetRequired("__ip__"); }

uint16_t url::Port() const { return static_cast<uint16_t>(std::atoi(GetRequired("__port__").c_str())); }

in_addr_t url::MulticastGroup() const {
  const std::string type = Type();
  if (type != "mcast") ThrowKxError(KxERR_COMMON_WRONG_ARGUMENTS, "wrong url type " + type);
  const std::string ip = Ip();
  const in_addr_t group = inet_addr(ip.c_str());
  // The top four bits are 1110 for 224 to 239. A first byte of 10 gives 0, and inet_addr's failure
  // value, all ones, gives 0xF, so unparsable text is refused here too.
  if ((ntohl(group) >> 28) != 0xE)
    ThrowKxError(KxERR_COMMON_WRONG_ARGUMENTS,
                 "address " + ip +
                     " is not multicast address. Use OrganizationLocal-scoped address 239.0.0.0 - 239.255.255.255");
  return group;
}

}  // namespace transport
}  // namespace kxsys
