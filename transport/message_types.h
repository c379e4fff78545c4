// The message codes of the operator protocol and of the server's own
// events: 32 bits, source class << 24 | object type << 16 | number.
// TAV_MESSAGE_TYPES(M) expands M(name, class, object type, number) once for
// each of the 301 named codes, in the order the dictionary enters them
// (two codes carry two names; the later name is the code's name). Each name
// is also a constant here. Constant data only: safe on any thread.
#pragma once

#include <cstdint>

namespace trs {

// Source classes.
inline constexpr uint32_t scEmpty = 0, scUser = 1, scServer = 2, scAdmin = 3, scNet = 4, scSys = 5, scReply = 6,
                          scNotify = 7, scTest = 8;

// Object types (2, 5, 9 and 24 to 28 have no name).
inline constexpr uint32_t dtCommon = 0, dtAgreement = 1, dtTemplate = 3, dtTrade = 4, dtParticipant = 6, dtIssue = 7,
                          dtCountry = 8, dtCurrency = 10, dtBank = 11, dtDepo = 12, dtClient = 13, dtClientAgr = 14,
                          dtBankAccount = 15, dtDepoAccount = 16, dtSchema = 17, dtMessage = 18, dtTrash = 19,
                          dtEvent = 20, dtUser = 21, dtSecurityIssue = 22, dtStation = 23, dtAmendment = 29,
                          dtFreedoc = 30;

// Packs the three parts without masking them, so each must fit its field: number up to 0xFFFF,
// type up to 0xFF, and cls up to 0x7F if MessageClassBits is to return it whole. A larger number
// would change the type bits: number 0x10001 with type 0 reads as type 1, number 1. Example: scNet
// 4, dtFreedoc 30 and number 2 give 0x04000000 | 0x001E0000 | 2 = 0x041E0002. MessageClassBits
// turns that into 0x04000000, which must be compared with scNet << 24, not with scNet.
constexpr uint32_t MessageCode(uint32_t cls, uint32_t type, uint32_t number) { return cls << 24 | type << 16 | number; }
// The class of a code, still in its place (bits 24 to 30).
constexpr uint32_t MessageClassBits(uint32_t code) { return code & 0x7F000000u; }

// clang-format off
#define TAV_MESSAGE_TYPES(M) \
  M(eEmptyData, scEmpty, dtCommon, 0) \
  M(eUserConnect, scEmpty, dtCommon, 1) \
  M(eUserDisconnect, scEmpty, dtCommon, 2) \
  M(eLoginQuery, scUser, dtCommon, 1) \
  M(eLogoutQuery, scUser, dtCommon, 2) \
  M(eGetParamQuery, scUser, dtCommon, 3) \
  M(eSetParamQuery, scUser, dtCommon, 4) \
  M(eParamStringQuery, scUser, dtCommon, 5) \
  M(eLoginCertQuery, scUser, dtCommon, 6) \
  M(eGetSignatureAttributesQuery, scUser, dtCommon, 7) \
  M(eGetArchSignatureAttributesQuery, scUser, dtCommon, 8) \
  M(eAgrsQuery, scUser, dtAgreement, 1) \
  M(eReadAgrQuery, scUser, dtAgreement, 2) \
  M(eChangeAgrStatusQuery, scUser, dtAgreement, 3) \
  M(eLockAgrQuery, scUser, dtAgreement, 4) \
  M(eReleaseAgrQuery, scUser, dtAgreement, 5) \
  M(eInsertAgrQuery, scUser, dtAgreement, 6) \
  M(eUpdateAgrQuery, scUser, dtAgreement, 7) \
  M(eDeleteAgrQuery, scUser, dtAgreement, 8) \
  M(eSendAgrCancelQuery, scUser, dtAgreement, 9) \
  M(eAgrHistoryQuery, scUser, dtAgreement, 10) \
  M(eArchiveAgrPutQuery, scUser, dtAgreement, 11) \
  M(eArchiveAgrGetQuery, scUser, dtAgreement, 12) \
  M(eArchiveAgrDeleteQuery, scUser, dtAgreement, 13) \
  M(eArchiveAgrsQuery, scUser, dtAgreement, 14) \
  M(eArchiveReadAgrQuery, scUser, dtAgreement, 15) \
  M(eArchiveAgrHistoryQuery, scUser, dtAgreement, 16) \
  M(eChangeAgrExecQuery, scUser, dtAgreement, 17) \
  M(eReadOriginAgrQuery, scUser, dtAgreement, 18) \
  M(eArchiveReadOriginAgrQuery, scUser, dtAgreement, 19) \
  M(eTradesQuery, scUser, dtTrade, 1) \
  M(eDeleteTradesQuery, scUser, dtTrade, 2) \
  M(eLockPartsQuery, scUser, dtParticipant, 1) \
  M(eUnlockPartsQuery, scUser, dtParticipant, 2) \
  M(eReadPartsQuery, scUser, dtParticipant, 3) \
  M(eUpdatePartQuery, scUser, dtParticipant, 4) \
  M(eLockIssuesQuery, scUser, dtIssue, 1) \
  M(eUnlockIssuesQuery, scUser, dtIssue, 2) \
  M(eReadIssuesQuery, scUser, dtIssue, 3) \
  M(eUpdateIssueQuery, scUser, dtIssue, 4) \
  M(eLockCountriesQuery, scUser, dtCountry, 1) \
  M(eUnlockCountriesQuery, scUser, dtCountry, 2) \
  M(eReadCountriesQuery, scUser, dtCountry, 3) \
  M(eUpdateCountryQuery, scUser, dtCountry, 4) \
  M(eLockCurrenciesQuery, scUser, dtCurrency, 1) \
  M(eUnlockCurrenciesQuery, scUser, dtCurrency, 2) \
  M(eReadCurrenciesQuery, scUser, dtCurrency, 3) \
  M(eInsertCurrencyQuery, scUser, dtCurrency, 4) \
  M(eUpdateCurrencyQuery, scUser, dtCurrency, 5) \
  M(eDeleteCurrencyQuery, scUser, dtCurrency, 6) \
  M(eLockBanksQuery, scUser, dtBank, 1) \
  M(eUnlockBanksQuery, scUser, dtBank, 2) \
  M(eReadBanksQuery, scUser, dtBank, 3) \
  M(eInsertBankQuery, scUser, dtBank, 4) \
  M(eUpdateBankQuery, scUser, dtBank, 5) \
  M(eDeleteBankQuery, scUser, dtBank, 6) \
  M(eLockDeposQuery, scUser, dtDepo, 1) \
  M(eUnlockDeposQuery, scUser, dtDepo, 2) \
  M(eReadDeposQuery, scUser, dtDepo, 3) \
  M(eInsertDepoQuery, scUser, dtDepo, 4) \
  M(eUpdateDepoQuery, scUser, dtDepo, 5) \
  M(eDeleteDepoQuery, scUser, dtDepo, 6) \
  M(eLockClientsQuery, scUser, dtClient, 1) \
  M(eUnlockClientsQuery, scUser, dtClient, 2) \
  M(eReadClientsQuery, scUser, dtClient, 3) \
  M(eInsertClientQuery, scUser, dtClient, 4) \
  M(eUpdateClientQuery, scUser, dtClient, 5) \
  M(eDeleteClientQuery, scUser, dtClient, 6) \
  M(eReadClientAgrQuery, scUser, dtClientAgr, 1) \
  M(eInsertClientAgrQuery, scUser, dtClientAgr, 2) \
  M(eUpdateClientAgrQuery, scUser, dtClientAgr, 3) \
  M(eDeleteClientAgrQuery, scUser, dtClientAgr, 4) \
  M(eReadBankAccQuery, scUser, dtBankAccount, 1) \
  M(eInsertBankAccQuery, scUser, dtBankAccount, 2) \
  M(eUpdateBankAccQuery, scUser, dtBankAccount, 3) \
  M(eDeleteBankAccQuery, scUser, dtBankAccount, 4) \
  M(eReadDepoAccQuery, scUser, dtDepoAccount, 1) \
  M(eInsertDepoAccQuery, scUser, dtDepoAccount, 2) \
  M(eUpdateDepoAccQuery, scUser, dtDepoAccount, 3) \
  M(eDeleteDepoAccQuery, scUser, dtDepoAccount, 4) \
  M(eReadSchemaQuery, scUser, dtSchema, 1) \
  M(eInsertSchemaQuery, scUser, dtSchema, 4) \
  M(eUpdateSchemaQuery, scUser, dtSchema, 5) \
  M(eDeleteSchemaQuery, scUser, dtSchema, 6) \
  M(eMessagesQuery, scUser, dtMessage, 1) \
  M(eMessageTxtQuery, scUser, dtMessage, 2) \
  M(eMessageQuery, scUser, dtMessage, 3) \
  M(eArchiveMessageTxtQuery, scUser, dtMessage, 4) \
  M(eArchiveMessageQuery, scUser, dtMessage, 5) \
  M(eTrashQuery, scUser, dtTrash, 1) \
  M(eDeleteTrashQuery, scUser, dtTrash, 2) \
  M(eTrashMessageQuery, scUser, dtTrash, 3) \
  M(eEventQuery, scUser, dtEvent, 1) \
  M(eArchiveEventQuery, scUser, dtEvent, 2) \
  M(eReadSecurityIssuesQuery, scUser, dtSecurityIssue, 1) \
  M(eLockStationsQuery, scUser, dtStation, 1) \
  M(eUnlockStationsQuery, scUser, dtStation, 2) \
  M(eReadStationsQuery, scUser, dtStation, 3) \
  M(eInsertStationQuery, scUser, dtStation, 4) \
  M(eUpdateStationQuery, scUser, dtStation, 5) \
  M(eDeleteStationQuery, scUser, dtStation, 6) \
  M(eAmendmentsQuery, scUser, dtAmendment, 1) \
  M(eChangeAmdStatusQuery, scUser, dtAmendment, 2) \
  M(eInsertAmdQuery, scUser, dtAmendment, 3) \
  M(eUpdateAmdQuery, scUser, dtAmendment, 4) \
  M(eDeleteAmdQuery, scUser, dtAmendment, 5) \
  M(eReadAmdQuery, scUser, dtAmendment, 6) \
  M(eArchiveAmendmentsQuery, scUser, dtAmendment, 10) \
  M(eArchiveReadAmdQuery, scUser, dtAmendment, 11) \
  M(eFreedocsQuery, scUser, dtFreedoc, 1) \
  M(eReadFreedocQuery, scUser, dtFreedoc, 2) \
  M(eChangeFreedocStatusQuery, scUser, dtFreedoc, 3) \
  M(eLockFreedocQuery, scUser, dtFreedoc, 4) \
  M(eReleaseFreedocQuery, scUser, dtFreedoc, 5) \
  M(eInsertFreedocQuery, scUser, dtFreedoc, 6) \
  M(eUpdateFreedocQuery, scUser, dtFreedoc, 7) \
  M(eDeleteFreedocQuery, scUser, dtFreedoc, 8) \
  M(eSendFreedocCancelQuery, scUser, dtFreedoc, 9) \
  M(eFreedocHistoryQuery, scUser, dtFreedoc, 10) \
  M(eArchiveFreedocPutQuery, scUser, dtFreedoc, 11) \
  M(eArchiveFreedocGetQuery, scUser, dtFreedoc, 12) \
  M(eArchiveFreedocDeleteQuery, scUser, dtFreedoc, 13) \
  M(eArchiveFreedocsQuery, scUser, dtFreedoc, 14) \
  M(eArchiveReadFreedocQuery, scUser, dtFreedoc, 15) \
  M(eArchiveFreedocHistoryQuery, scUser, dtFreedoc, 16) \
  M(eTavAgreementQuery, scServer, dtAgreement, 1) \
  M(eTavTradesQuery, scServer, dtTrade, 1) \
  M(eTavParticipantsQuery, scServer, dtParticipant, 1) \
  M(eTavIssuesQuery, scServer, dtIssue, 1) \
  M(eTavCountriesQuery, scServer, dtCountry, 1) \
  M(eTavCurrenciesQuery, scServer, dtCurrency, 1) \
  M(eTavBanksQuery, scServer, dtBank, 1) \
  M(eTavDeposQuery, scServer, dtDepo, 1) \
  M(eTavSecurityIssuesQuery, scServer, dtSecurityIssue, 1) \
  M(eTavStationsQuery, scServer, dtStation, 1) \
  M(eTavAmendmentQuery, scServer, dtAmendment, 1) \
  M(eTavFreedocQuery, scServer, dtFreedoc, 1) \
  M(eSysShutdownQuery, scAdmin, dtCommon, 1) \
  M(eMbConnectQuery, scAdmin, dtCommon, 2) \
  M(eLockedHandbooksQuery, scAdmin, dtCommon, 3) \
  M(eUnlockHandbookQuery, scAdmin, dtCommon, 4) \
  M(eRefreshRequestsQuery, scAdmin, dtCommon, 5) \
  M(eLockedAgrsQuery, scAdmin, dtAgreement, 1) \
  M(eUnlockAgrQuery, scAdmin, dtAgreement, 2) \
  M(eUsersQuery, scAdmin, dtUser, 1) \
  M(eLockUsersQuery, scAdmin, dtUser, 2) \
  M(eUnlockUsersQuery, scAdmin, dtUser, 3) \
  M(eInsertUserQuery, scAdmin, dtUser, 4) \
  M(eUpdateUserQuery, scAdmin, dtUser, 5) \
  M(eDeleteUserQuery, scAdmin, dtUser, 6) \
  M(eLockedFreedocsQuery, scAdmin, dtFreedoc, 1) \
  M(eUnlockFreedocQuery, scAdmin, dtFreedoc, 2) \
  M(eNetStateChange, scNet, dtCommon, 1) \
  M(eNetConnectChange, scNet, dtCommon, 2) \
  M(eNetFatalError, scNet, dtCommon, 3) \
  M(eNetNotifyQuery, scNet, dtCommon, 4) \
  M(eNetCCNotifyQuery, scNet, dtCommon, 5) \
  M(eNetArbitraryQuery, scNet, dtCommon, 6) \
  M(eNetFatalStopIgnore, scNet, dtCommon, 8) \
  M(eNetSaveSentSignAttrs, scNet, dtCommon, 9) \
  M(eNetAddSentSignAttrs, scNet, dtCommon, 10) \
  M(eNetConfQuery, scNet, dtAgreement, 1) \
  M(eNetOfferQuery, scNet, dtAgreement, 2) \
  M(eNetAcceptQuery, scNet, dtAgreement, 3) \
  M(eNetCancelQuery, scNet, dtAgreement, 4) \
  M(eNetUniCancelQuery, scNet, dtAgreement, 5) \
  M(eNetOldCancelQuery, scNet, dtAgreement, 6) \
  M(eNetCancelConfQuery, scNet, dtAgreement, 7) \
  M(eNetChangeAgrExecQuery, scNet, dtAgreement, 8) \
  M(eNetAgreementQuery, scNet, dtAgreement, 9) \
  M(eNetTradeListQuery, scNet, dtTrade, 1) \
  M(eNetParticipantsQuery, scNet, dtParticipant, 1) \
  M(eNetIssuesQuery, scNet, dtIssue, 1) \
  M(eNetCountriesQuery, scNet, dtCountry, 1) \
  M(eNetCurrenciesQuery, scNet, dtCurrency, 1) \
  M(eNetBanksQuery, scNet, dtBank, 1) \
  M(eNetDeposQuery, scNet, dtDepo, 1) \
  M(eNetTrashQuery, scNet, dtTrash, 1) \
  M(eNetSecurityIssuesQuery, scNet, dtSecurityIssue, 1) \
  M(eNetStationsQuery, scNet, dtStation, 1) \
  M(eNetAmdOfferQuery, scNet, dtAmendment, 1) \
  M(eNetAmdAcceptQuery, scNet, dtAmendment, 2) \
  M(eNetAmendmentQuery, scNet, dtAmendment, 3) \
  M(eNetFreedocQuery, scNet, dtFreedoc, 1) \
  M(eNetFreedocOfferQuery, scNet, dtFreedoc, 2) \
  M(eNetFreedocAcceptQuery, scNet, dtFreedoc, 3) \
  M(eNetFreedocCancelQuery, scNet, dtFreedoc, 4) \
  M(eNetFreedocCancelConfQuery, scNet, dtFreedoc, 5) \
  M(eSysDisconnectQuery, scSys, dtCommon, 1) \
  M(eSysLoadedCertsQuery, scSys, dtCommon, 2) \
  M(eSysRevisionCheck, scSys, dtCommon, 3) \
  M(eLoginReply, scReply, dtCommon, 1) \
  M(eGetParamReply, scReply, dtCommon, 2) \
  M(eArchiveReply, scReply, dtCommon, 3) \
  M(eLockReply, scReply, dtCommon, 4) \
  M(eUnlockReply, scReply, dtCommon, 5) \
  M(eUpdateReply, scReply, dtCommon, 6) \
  M(eDeleteReply, scReply, dtCommon, 7) \
  M(eALockedReply, scReply, dtCommon, 8) \
  M(eTLockedReply, scReply, dtCommon, 10) \
  M(eHLockedReply, scReply, dtCommon, 11) \
  M(eSentReply, scReply, dtCommon, 13) \
  M(eMbConnectReply, scReply, dtCommon, 14) \
  M(eParamStringReply, scReply, dtCommon, 15) \
  M(eFLockedReply, scReply, dtCommon, 16) \
  M(eLogoutReply, scReply, dtCommon, 17) \
  M(eSignatureAttributesReply, scReply, dtCommon, 18) \
  M(eAgrsReply, scReply, dtAgreement, 1) \
  M(eAgrReply, scReply, dtAgreement, 2) \
  M(eAddReply, scReply, dtAgreement, 3) \
  M(eAgrHistoryReply, scReply, dtAgreement, 4) \
  M(eTemplsReply, scReply, dtTemplate, 1) \
  M(eTemplReply, scReply, dtTemplate, 2) \
  M(eAddTemplReply, scReply, dtTemplate, 3) \
  M(eTradesReply, scReply, dtTrade, 1) \
  M(eTradeReply, scReply, dtTrade, 2) \
  M(ePartsReply, scReply, dtParticipant, 1) \
  M(eIssuesReply, scReply, dtIssue, 1) \
  M(eCountriesReply, scReply, dtCountry, 1) \
  M(eCurrenciesReply, scReply, dtCurrency, 1) \
  M(eBanksReply, scReply, dtBank, 1) \
  M(eDeposReply, scReply, dtDepo, 1) \
  M(eClientsReply, scReply, dtClient, 1) \
  M(eClientAgrReply, scReply, dtClientAgr, 1) \
  M(eBankAccReply, scReply, dtBankAccount, 1) \
  M(eDepoAccReply, scReply, dtDepoAccount, 1) \
  M(eSchemasReply, scReply, dtSchema, 1) \
  M(eMessagesReply, scReply, dtMessage, 1) \
  M(eMessageReply, scReply, dtMessage, 2) \
  M(eTrashReply, scReply, dtTrash, 1) \
  M(eTrashMessageReply, scReply, dtTrash, 2) \
  M(eEventReply, scReply, dtEvent, 1) \
  M(eUsersReply, scReply, dtUser, 1) \
  M(eSecurityIssuesReply, scReply, dtSecurityIssue, 1) \
  M(eStationsReply, scReply, dtStation, 1) \
  M(eAmendmentsReply, scReply, dtAmendment, 1) \
  M(eAddAmendmentReply, scReply, dtAmendment, 2) \
  M(eAmendmentReply, scReply, dtAmendment, 3) \
  M(eFreedocsReply, scReply, dtFreedoc, 1) \
  M(eFreedocReply, scReply, dtFreedoc, 2) \
  M(eAddFreedocReply, scReply, dtFreedoc, 3) \
  M(eFreedocHistoryReply, scReply, dtFreedoc, 4) \
  M(eNetConnectNotify, scNotify, dtCommon, 1) \
  M(eUpdateParamsNotify, scNotify, dtCommon, 2) \
  M(eCommonNotify, scNotify, dtCommon, 3) \
  M(eAddAgreementNotify, scNotify, dtAgreement, 1) \
  M(eUpdateAgreementNotify, scNotify, dtAgreement, 2) \
  M(eDeleteAgreementNotify, scNotify, dtAgreement, 3) \
  M(eAgrCancelRejectNotify, scNotify, dtAgreement, 4) \
  M(eArchiveAgreementNotify, scNotify, dtAgreement, 5) \
  M(eExtractAgreementNotify, scNotify, dtAgreement, 6) \
  M(eDeleteArchiveNotify, scNotify, dtAgreement, 7) \
  M(eUpdateArchAgreementNotify, scNotify, dtAgreement, 8) \
  M(eAddTemplateNotify, scNotify, dtTemplate, 1) \
  M(eUpdateTemplateNotify, scNotify, dtTemplate, 2) \
  M(eDeleteTemplateNotify, scNotify, dtTemplate, 3) \
  M(eUpdateTradesNotify, scNotify, dtTrade, 1) \
  M(eUpdatePartNotify, scNotify, dtParticipant, 1) \
  M(eUpdateIssueNotify, scNotify, dtIssue, 1) \
  M(eUpdateCountryNotify, scNotify, dtCountry, 1) \
  M(eUpdateCurrencyNotify, scNotify, dtCurrency, 1) \
  M(eUpdateBankNotify, scNotify, dtBank, 1) \
  M(eUpdateDepoNotify, scNotify, dtDepo, 1) \
  M(eUpdateClientNotify, scNotify, dtClient, 1) \
  M(eUpdateClientAgrNotify, scNotify, dtClientAgr, 1) \
  M(eUpdateBankAccNotify, scNotify, dtBankAccount, 1) \
  M(eUpdateDepoAccNotify, scNotify, dtDepoAccount, 1) \
  M(eUpdateSchemaNotify, scNotify, dtSchema, 3) \
  M(eAddTrashNotify, scNotify, dtTrash, 1) \
  M(eDeleteTrashNotify, scNotify, dtTrash, 2) \
  M(eUpdateSecurityIssueNotify, scNotify, dtSecurityIssue, 1) \
  M(eUpdateStationNotify, scNotify, dtStation, 1) \
  M(eAddAmendmentNotify, scNotify, dtAmendment, 1) \
  M(eUpdateAmendmentNotify, scNotify, dtAmendment, 2) \
  M(eDeleteAmendmentNotify, scNotify, dtAmendment, 3) \
  M(eUpdateArchAmendmentNotify, scNotify, dtAmendment, 4) \
  M(eAddFreedocNotify, scNotify, dtFreedoc, 1) \
  M(eUpdateFreedocNotify, scNotify, dtFreedoc, 2) \
  M(eDeleteFreedocNotify, scNotify, dtFreedoc, 3) \
  M(eFreedocCancelRejectNotify, scNotify, dtFreedoc, 4) \
  M(eArchiveFreedocNotify, scNotify, dtFreedoc, 5) \
  M(eExtractFreedocNotify, scNotify, dtFreedoc, 6) \
  M(eDeleteArchiveFreedocNotify, scNotify, dtFreedoc, 7) \
  M(eUpdateArchFreedocNotify, scNotify, dtFreedoc, 8) \
  M(eTestVersionInfo, scTest, dtCommon, 1) \
  M(eTestQuerySignal, scTest, dtCommon, 1) \
  M(eTestConfDenial, scTest, dtAgreement, 1) \
  M(eTestRequestAgreement, scTest, dtAgreement, 1) \
  M(eTestOfferDenial, scTest, dtAgreement, 2) \
  M(eTestCancelDenial, scTest, dtAgreement, 3) \
  M(eTestCancel2, scTest, dtAgreement, 4) \
  M(eTestChangeAgrExec, scTest, dtAgreement, 5) \
  M(eTestRequestTrades, scTest, dtTrade, 1) \
  M(eTestRequestParts, scTest, dtParticipant, 1) \
  M(eTestRequestIssues, scTest, dtIssue, 1) \
  M(eTestRequestCountries, scTest, dtCountry, 1) \
  M(eTestRequestCurrencies, scTest, dtCurrency, 1) \
  M(eTestRequestBanks, scTest, dtBank, 1) \
  M(eTestRequestDepos, scTest, dtDepo, 1) \
  M(eTestRequestSecurityIssues, scTest, dtSecurityIssue, 1) \
  M(eTestAmdOfferDenial, scTest, dtAmendment, 1)
// clang-format on

#define TAV_MESSAGE_TYPE_CONSTANT(name, cls, type, number) \
  inline constexpr uint32_t name = MessageCode(cls, type, number);
// Defines one constant in trs for each list entry, so the class and type constants and MessageCode
// must be declared above. A repeated name stops the build as a redefinition, but a repeated code
// compiles without notice: eTestVersionInfo and eTestQuerySignal are both 0x08000001,
// eTestConfDenial and eTestRequestAgreement both 0x08010001. The two names of such a pair
// therefore can't both be case labels in one switch. Numbers that the list skips, such as 7 for
// scNet with dtCommon, get no constant. An entry added at the end of the list needs a backslash on
// the line before it.
TAV_MESSAGE_TYPES(TAV_MESSAGE_TYPE_CONSTANT)
#undef TAV_MESSAGE_TYPE_CONSTANT

}  // namespace trs
