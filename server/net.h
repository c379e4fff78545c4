// CNet: the application's holder of the EDI network module. It keeps the
// module's configuration (filled from the settings before the module is
// initialised), makes the module through the factory the build installs,
// initialises it and stops and releases it at shutdown. Without a factory
// (a build without the module) Init says so in the log and the server runs
// without a module: requests that need one answer their own failure.
//
// One process-wide object, used on the main thread only (start-up, the
// handlers, clean-up).
#pragma once

#include <cstdint>
#include <string>

#include "common/log/logger.h"
#include "common/queue/main_queue.h"
#include "net/tav_net.h"
#include "objects/system/net_config.h"

namespace tav::db {
class IDatabase;
}

class CNet : public tav::CNetConfigHolder {
 public:
  // Makes one module object; null when none can be made.
  using ModuleFactory = ITAVNet* (*)();

  static CNet* Instance();
  // Deletes the process-wide object (after StopNet).
  static void Release();
  // The factory Init uses (null: no module in this build).
  static void SetModuleFactory(ModuleFactory factory);
  static ModuleFactory GetModuleFactory();

  // Makes the module and initialises it with the configuration; true when
  // the module is up, or when the build has no module (then logged).
  bool Init(tav::db::IDatabase* database, ILogger* logger, CMainQueue* queue);
  // The module, or null.
  ITAVNet* GetModule() const { return module_; }
  bool HasModule() const { return module_ != nullptr; }
  // Stops and releases the module; a second call does nothing.
  void StopNet();

  // The configuration as the module's interface takes it.
  CNetConfig ModuleConfig() const;

 private:
  CNet() = default;
  ~CNet();

  ITAVNet* module_ = nullptr;
  bool stopped_ = false;
};
