// Choice of the connection kind from the connection string and creation of
// the connection object over its Device.
#include <strings.h>

#include <memory>
#include <new>

#include "kxsys/mq/conn_string.h"
#include "kxsys/mq/connection.h"
#include "kxsys/mq/connection_table.h"
#include "kxsys/mq/mq_codes.h"
#include "kxsys/mq/mq_conn.h"
#include "kxsys/mq/mq_log.h"
#include "kxsys/mq/plugin_device.h"
#include "kxsys/mq/tcp_device.h"

namespace kxsys::mq {

// Gives text for null arguments and unlisted codes too, so a caller can print the result
// unchecked.
const char* IoctlName(const KxMQIoctlArgs* args) {
  if (args == nullptr) return "null";
  switch (args->code) {
    case 0:
      return "NOIOCTL";
    case 1:
      return "JOIN_MULTICAST_GROUP";
    case 2:
      return "LEAVE_MULTICAST_GROUP";
    case 3:
      return "SET_INCOMPLETE_SEND_HANDLER";
    default:
      return "unknown";
  }
}

// A plugin name other than "DEFAULT" (in any case) selects the plugin and skips the checks on
// PORT, LRPCQ_PORT and APPNAME. Otherwise exactly one of the two ports must be given:
// "APPNAME=a;PORT=80" makes a TCP device, and adding LRPCQ_PORT=5 is refused. On an error return
// *out is left as it was.
KxERR CreateConnectionObject(const char* s, uint32_t handle, IMQConnection** out) {
  const std::string port = ConnOption(s, "PORT");
  const std::string local_port = ConnOption(s, "LRPCQ_PORT");
  const std::string plugin = ConnOption(s, "PLUGIN_NAME");
  const std::string app = ConnOption(s, "APPNAME");
  std::unique_ptr<Device> device;
  try {
    if (!plugin.empty() && strcasecmp(plugin.c_str(), "DEFAULT") != 0) {
      // KxMQConnectEx already holds the table lock here and FindPlugin takes it again, so that
      // lock must allow re-entry by its owner. The factory call below also runs under it.
      KxMQPluginFactory factory = FindPlugin(plugin);
      if (factory == nullptr) {
        KXMQ_LOG(KxLogErrorEx, kCategory, "No plugin with name '%s'", plugin.c_str());
        return kWrongArguments;
      }
      IMQTransport* transport = factory();
      if (transport == nullptr) return kInternalError;
      device = std::make_unique<TransportPlugin>(handle, transport);
      // Gives up the reference that came from the factory. This must follow the construction of
      // the device, since releasing first could destroy the transport before the device receives
      // it.
      transport->Release();
    } else {
      if (!port.empty() && !local_port.empty()) {
        KXMQ_LOG(KxLogErrorEx, kCategory, "Incorrect connection str; both PORT and LRPCQ_PORT are not empty");
        return kWrongArguments;
      }
      if (port.empty() && local_port.empty()) {
        KXMQ_LOG(KxLogErrorEx, kCategory, "Incorrect connection str; both PORT and LRPCQ_PORT are empty");
        return kWrongArguments;
      }
      if (app.empty()) {
        KXMQ_LOG(KxLogErrorEx, kCategory, "Incorrect connection  str; APPNAME is empty");
        return kWrongArguments;
      }
      if (!local_port.empty()) {
        device = MakeLocalDevice(handle);
        // A null local device is reported as unsupported, not as a failure of memory.
        if (!device) return kNotSupported;
      } else {
        device = std::make_unique<TCPIoDevice>(handle);
      }
    }
    *out = new MqConn(handle, std::move(device));
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  // The string is masked before it reaches the trace, so the password value isn't written there.
  const std::string masked = MaskPassword(s);
  KXMQ_TRACE(KxLogInfoEx, kCategory, "Connection connID %d created; conn str %s", static_cast<int>(handle),
             masked.c_str());
  return kOk;
}

}  // namespace kxsys::mq
