// 10,000 calls of a small method (GetCryptoNum) through the library against
// the stand-in service, against libxmlrpc-c's client making the same calls
// to the same service; then encoding the same call and parsing its reply
// without the network, ours against libxmlrpc-c. Prints one ratio line per
// pair: ratio <name> <ours/reference speed> ours=<n>/s reference=<n>/s.
#include <chrono>
#include <cstdio>
#include <string>
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/client_simple.hpp>
#include <xmlrpc-c/xml.hpp>

#include "velmix/api/stand_in.h"
#include "velmix/rpc/xmlrpc_client.h"
#include "velmix/velmix.h"

namespace {

constexpr int kCalls = 10000;
constexpr int kOffline = 200000;

template <class F>
double PerSecond(int n, F&& f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f(i);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return n / took.count();
}

void Ratio(const char* name, double ours, double reference) {
  std::printf("ratio %s %.3f ours=%.0f/s reference=%.0f/s\n", name, ours / reference, ours, reference);
}

const char kReply[] =
    "<?xml version=\"1.0\"?>\n<methodResponse>\n<params>\n<param>\n"
    "<value><array><data>\n<value><int>2</int></value>\n<value><string></string></value>\n</data></array></value>\n"
    "</param>\n</params>\n</methodResponse>\n";

}  // namespace

int main() {
  velmixtest::StandIn service;
  if (!service.ok()) {
    std::fprintf(stderr, "the stand-in service did not start\n");
    return 1;
  }
  const std::string settings = service.WriteSettings("[profile0]\ndn=CN=A\n[profile1]\ndn=CN=B\n");
  setenv("XMLRPCPORT", std::to_string(service.port()).c_str(), 1);
  int err = 0;
  VelmixDLLContext* ctx = InitContext(settings.c_str(), nullptr, &err);
  if (!ctx) {
    std::fprintf(stderr, "no context: %s\n", GetLastVelmixError(nullptr));
    return 1;
  }
  int bad = 0;
  const double ours = PerSecond(kCalls, [&](int) { bad += GetCryptoNum(ctx, 0) != 2; });
  // libxmlrpc-c does not know windows-1251: its service answers in UTF-8.
  velmixtest::StandIn utf8({"--encoding", "utf-8"});
  const std::string url = "http://127.0.0.1:" + std::to_string(utf8.port()) + "/RPC2";
  xmlrpc_c::clientSimple reference;
  {
    xmlrpc_c::value opened;
    reference.call(url, "InitContext", "s", &opened, settings.c_str());
  }
  const double theirs = PerSecond(kCalls, [&](int) {
    xmlrpc_c::value result;
    reference.call(url, "GetCryptoNum", "ii", &result, 1, 0);
    bad += xmlrpc_c::value_int(xmlrpc_c::value_array(result).vectorValueValue()[0]) != 2;
  });
  FreeContext(ctx);
  Ratio("velmix_calls_against_the_stand_in", ours, theirs);

  // The same call without the network: encode the request, parse the reply.
  using namespace Quoryx;
  size_t sink = 0;
  const std::string reply = kReply;
  const double encodeOurs = PerSecond(kOffline, [&](int i) {
    XmlRpcVariant params;
    params.push(XmlRpcVariant(int32_t{1}));
    params.push(XmlRpcVariant(int32_t{i & 7}));
    std::string body = "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>GetCryptoNum</methodName>\r\n<params>";
    for (size_t k = 0; k < params.size(); ++k) {
      body += "<param>";
      params.at(k).writeXml(body);
      body += "</param>";
    }
    body += "</params></methodCall>\r\n";
    XmlRpcVariant result;
    bool fault;
    const char* reason;
    sink += body.size() + (XmlRpcClient::parseReply(reply, result, fault, reason) ? result[0].asInt() : 0);
  });
  const double encodeTheirs = PerSecond(kOffline, [&](int i) {
    xmlrpc_c::paramList params;
    params.add(xmlrpc_c::value_int(1));
    params.add(xmlrpc_c::value_int(i & 7));
    std::string body;
    xmlrpc_c::xml::generateCall("GetCryptoNum", params, &body);
    xmlrpc_c::rpcOutcome outcome;
    xmlrpc_c::xml::parseResponse(reply, &outcome);
    sink += body.size() +
            static_cast<size_t>(xmlrpc_c::value_int(xmlrpc_c::value_array(outcome.getResult()).vectorValueValue()[0]));
  });
  Ratio("velmix_encode_and_parse", encodeOurs, encodeTheirs);
  if (bad) std::fprintf(stderr, "%d calls gave a wrong answer\n", bad);
  return sink == 0 || bad != 0;
}
