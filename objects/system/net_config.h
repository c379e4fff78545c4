// SNetConfig: the configuration that the application hands the EDI network
// module at start-up (addresses, the participant's code, the preamble
// texts, the attempt counts and intervals, the switch and the poll time).
// CNetConfigHolder: the part of the network-module sink object that holds
// one SNetConfig with the setters of its texts; FillNetConfig writes every
// field from the server's settings, in the order start-up writes them.
//
// The holder lives as long as the sink object; a fresh one holds empty
// texts and zero numbers. Everything is written once, on the main thread,
// before the module is initialised; the module takes a copy of its own
// then, so later writes do not reach a running module. The configuration
// holds no password: only the path of the mail settings file, whose
// secrets the mail and crypto service reads itself.
#pragma once

#include <cstdint>
#include <string>

class CSettings;

namespace tav {

struct SNetConfig {
  int32_t m_skipCount = 0;  // received messages set aside (-s: 1)
  std::string m_mailIni;    // mail settings file of the mail and crypto service
  std::string m_centreEmail;
  std::string m_centreTicker;
  std::string m_companyCode;
  std::string m_agrPreamble;
  std::string m_cancelPreamble;
  std::string m_suretyPreamble;
  std::string m_buyerSuretyText;
  std::string m_sellerSuretyText;
  std::string m_amdPreamble;
  std::string m_goodsPreamble;
  std::string m_amdGoodsPreamble;
  int32_t m_sendAttempts = 0;
  int32_t m_sendInterval = 0;  // seconds
  bool m_netOff = false;
  int32_t m_notifyTimeout = 0;  // seconds between two receive polls
  int32_t m_recvAttempts = 0;
  int32_t m_recvInterval = 0;  // seconds
};

class CNetConfigHolder {
 public:
  CNetConfigHolder() = default;
  virtual ~CNetConfigHolder() = default;

  // Each copies the text into its field; a field given itself stays.
  void SetMailIni(const std::string& text) { m_config.m_mailIni = text; }
  void SetCentreEmail(const std::string& text) { m_config.m_centreEmail = text; }
  void SetCentreTicker(const std::string& text) { m_config.m_centreTicker = text; }
  void SetCompanyCode(const std::string& text) { m_config.m_companyCode = text; }
  void SetAgrPreamble(const std::string& text) { m_config.m_agrPreamble = text; }
  void SetSuretyPreamble(const std::string& text) { m_config.m_suretyPreamble = text; }
  void SetCancelPreamble(const std::string& text) { m_config.m_cancelPreamble = text; }
  void SetBuyerSuretyText(const std::string& text) { m_config.m_buyerSuretyText = text; }
  void SetSellerSuretyText(const std::string& text) { m_config.m_sellerSuretyText = text; }
  void SetAmdPreamble(const std::string& text) { m_config.m_amdPreamble = text; }
  void SetGoodsPreamble(const std::string& text) { m_config.m_goodsPreamble = text; }
  void SetAmdGoodsPreamble(const std::string& text) { m_config.m_amdGoodsPreamble = text; }

  // The numbers and the switch have no setters: start-up writes them here.
  SNetConfig& Config() { return m_config; }
  const SNetConfig& Config() const { return m_config; }

 protected:
  SNetConfig m_config;
};

// Writes net's configuration from the settings as start-up does before
// the module is initialised: the mail settings path, the centre's address
// and ticker and the company code; the skip count of option -s; the
// preambles (not the anonymous-agreement one, which the module does not
// receive); the attempt counts and intervals, the switch and the poll time.
void FillNetConfig(const CSettings& settings, CNetConfigHolder& net);

}  // namespace tav
