#include "server/net.h"

#include "common/text/cp1251.h"
#include "requests/frame/net_module.h"

using namespace tav::literals;

namespace {
CNet* g_net = nullptr;
CNet::ModuleFactory g_factory = nullptr;
}  // namespace

CNet* CNet::Instance() {
  if (!g_net) g_net = new CNet();
  return g_net;
}

void CNet::Release() {
  delete g_net;
  g_net = nullptr;
}

void CNet::SetModuleFactory(ModuleFactory factory) { g_factory = factory; }
CNet::ModuleFactory CNet::GetModuleFactory() { return g_factory; }

CNet::~CNet() { StopNet(); }

CNetConfig CNet::ModuleConfig() const {
  const tav::SNetConfig& c = Config();
  CNetConfig m;
  m.skipCount = c.m_skipCount;
  m.mailIni = c.m_mailIni;
  m.centreEmail = c.m_centreEmail;
  m.centreTicker = c.m_centreTicker;
  m.companyCode = c.m_companyCode;
  m.agrPreamble = c.m_agrPreamble;
  m.cancelPreamble = c.m_cancelPreamble;
  m.suretyPreamble = c.m_suretyPreamble;
  m.buyerSuretyText = c.m_buyerSuretyText;
  m.sellerSuretyText = c.m_sellerSuretyText;
  m.amdPreamble = c.m_amdPreamble;
  m.goodsPreamble = c.m_goodsPreamble;
  m.goodsAmdPreamble = c.m_amdGoodsPreamble;
  m.sendAttempts = c.m_sendAttempts;
  m.sendInterval = c.m_sendInterval;
  m.netOff = c.m_netOff ? 1 : 0;
  m.pollPeriod = c.m_notifyTimeout;
  m.recvAttempts = c.m_recvAttempts;
  m.recvInterval = c.m_recvInterval;
  return m;
}

bool CNet::Init(tav::db::IDatabase* database, ILogger* logger, CMainQueue*) {
  CLogHandle log{logger ? logger : CLogger::Instance(), kLogKernel};
  if (!g_factory) {
    log.Warning("EDI network module is not built: the server runs without it");
    return true;
  }
  module_ = g_factory();
  if (!module_) return false;
  // The module posts into the process-wide main queue itself. Its interface
  // names the connection type only by a declaration of its own.
  if (Failed(module_->Init(reinterpret_cast<::db::IDatabase*>(database), logger, nullptr, ModuleConfig()))) {
    (void)module_->Release();
    module_ = nullptr;
    return false;
  }
  stopped_ = false;
  SetRequestNet(module_);
  return true;
}

void CNet::StopNet() {
  if (!module_ || stopped_) return;
  stopped_ = true;
  SetRequestNet(nullptr);
  (void)module_->Stop();
  (void)module_->Release();
  module_ = nullptr;
}
