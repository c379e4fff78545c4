/*
 * Copies the server's settings into the network module's configuration. Texts pass through the
 * holder's setters, while numbers and the switch are written straight into the held struct. Every
 * field is overwritten, so a holder that was filled before keeps none of its old content.
 */
#include "objects/system/net_config.h"

#include "common/settings/settings.h"

namespace tav {

void FillNetConfig(const CSettings& settings, CNetConfigHolder& net) {
  net.SetMailIni(settings.MailIni);
  net.SetCentreEmail(settings.TavEmail);
  net.SetCentreTicker(settings.TavTicker);
  net.SetCompanyCode(settings.CompanyCode);
  // A reference, not a copy: the writes to config below land in net itself.
  SNetConfig& config = net.Config();
  config.m_skipCount = settings.SkipCount;
  net.SetAgrPreamble(settings.AgrText);
  net.SetSuretyPreamble(settings.SurAgrText);
  net.SetCancelPreamble(settings.CancelAgrText);
  net.SetBuyerSuretyText(settings.BuyerSuretyText);
  net.SetSellerSuretyText(settings.SellerSuretyText);
  net.SetAmdPreamble(settings.AmdText);
  net.SetGoodsPreamble(settings.GoodsText);
  net.SetAmdGoodsPreamble(settings.AmdGoodsText);
  config.m_sendAttempts = settings.SendAttemptsNum;
  config.m_sendInterval = settings.SendAttemptsInterval;
  config.m_netOff = settings.TurnNetOff;
  config.m_notifyTimeout = settings.NotifyTimeout;
  config.m_recvAttempts = settings.RecvAttemptsNum;
  config.m_recvInterval = settings.RecvAttemptsInterval;
}

}  // namespace tav
