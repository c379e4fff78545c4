// The dispatch table and the handlers that turn one message into one
// request: every code with its handler form and the payload size its
// handler demands before anything is built.
#include <cstring>
#include <memory>
#include <type_traits>

#include "common/errors/exceptions.h"
#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "net/message_context.h"
#include "requests/archive/archive_move.h"
#include "requests/centre/server_query.h"
#include "requests/delete/delete_query.h"
#include "requests/deliveries/net_edit_query.h"
#include "requests/deliveries/net_handbook_query.h"
#include "requests/deliveries/net_notify_query.h"
#include "requests/deliveries/received_message.h"
#include "requests/frame/net_queries.h"
#include "requests/insert/insert_query.h"
#include "requests/lists/list_query.h"
#include "requests/locks/lock_query.h"
#include "requests/reads/read_query.h"
#include "requests/sessions/login.h"
#include "requests/sessions/password_checks.h"
#include "requests/update/document_update.h"
#include "requests/update/handbook_update.h"
#include "requests/update/user_update.h"
#include "server/brasko_app.h"
#include "transport/connection_pool.h"
#include "transport/message_types.h"
#include "transport/tav_connection_sink.h"

using namespace tav::literals;

namespace {

constexpr const char* kNotInitialized = "Not initialized IData";
constexpr uint32_t kLoginSize = sizeof(tavdata::CLoginStruct);
constexpr uint32_t kPeriodSize = 32;
constexpr uint32_t kCancelSize = sizeof(tavdata::CCancelStruct);
constexpr uint32_t kChangeSize = sizeof(tavdata::CChangeStatusStruct);

using F = HandlerForm;
using R = SizeRule;
using A = CBraskoApp;

// clang-format off
constexpr DispatchEntry kTable[] = {
  {0x00000000u,                  F::kOwn,      R::kAny,     0, &A::OnUnknownRequest},
  {trs::eLoginQuery,             F::kOwn,      R::kExact,   kLoginSize, &A::OnLoginQuery},
  {trs::eLogoutQuery,            F::kOwn,      R::kAny,     0, &A::OnLogoutQuery},
  {trs::eLoginCertQuery,         F::kOwn,      R::kExact,   kLoginSize, &A::OnLoginCertQuery},
  {trs::eGetParamQuery,          F::kOwn,      R::kAny,     0, &A::OnGetParamQuery},
  {trs::eSetParamQuery,          F::kOwn,      R::kExact,   sizeof(tavdata::CParamStruct), &A::OnSetParamQuery},
  {trs::eParamStringQuery,       F::kOwn,      R::kAny,     0, &A::OnParamStringQuery},
  {trs::eSysRevisionCheck,       F::kOwn,      R::kAny,     0, &A::OnSysRevisionCheck},
  {trs::eSysShutdownQuery,       F::kOwn,      R::kAny,     0, &A::OnSysShutdownQuery},
  {trs::eRefreshRequestsQuery,   F::kNone,     R::kAny,     0, &A::OnNotImplemented},
  {trs::eSysDisconnectQuery,     F::kOwn,      R::kAny,     0, &A::OnSysDisconnectQuery},
  {trs::eNetFreedocCancelQuery,  F::kDelivery, R::kExact,   kCancelSize, &A::OnNetFreedocCancelQuery},
  {trs::eNetFreedocCancelConfQuery, F::kDelivery, R::kAny,  0, &A::OnNetFreedocCancelConfQuery},
  {trs::eNetAgreementQuery,      F::kDelivery, R::kExact,   sizeof(tavdata::CAgreementStruct), &A::OnNetAgreementQuery},
  {trs::eNetFreedocQuery,        F::kDelivery, R::kAtLeast, sizeof(tavdata::CFreedocShortStruct), &A::OnNetFreedocQuery},
  {trs::eArchiveAgrPutQuery,     F::kByNumber, R::kAny,     0, &A::OnRequest<CPutAgreementToArchiveQuery>},
  {trs::eArchiveAgrGetQuery,     F::kByNumber, R::kAny,     0, &A::OnRequest<CGetAgreementFromArchiveQuery>},
  {trs::eArchiveFreedocPutQuery, F::kByNumber, R::kAny,     0, &A::OnRequest<CPutFreedocToArchiveQuery>},
  {trs::eArchiveFreedocGetQuery, F::kByNumber, R::kAny,     0, &A::OnRequest<CGetFreedocFromArchiveQuery>},
  {trs::eInsertAgrQuery,         F::kRecordWrite, R::kExact,   sizeof(tavdata::CAgreementStruct), &A::OnRequest<CInsertAgrQuery>},
  {trs::eInsertAmdQuery,         F::kRecordWrite, R::kExact,   sizeof(tavdata::CAmendmentStruct), &A::OnRequest<CInsertAmdQuery>},
  {trs::eInsertFreedocQuery,     F::kRecordWrite, R::kAtLeast, sizeof(tavdata::CFreedocShortStruct), &A::OnRequest<CInsertFreedocQuery>},
  {trs::eInsertBankQuery,        F::kRecordWrite, R::kExact,   sizeof(tavdata::CBankStruct), &A::OnRequest<CInsertBankQuery>},
  {trs::eInsertDepoQuery,        F::kRecordWrite, R::kExact,   sizeof(tavdata::CDepoStruct), &A::OnRequest<CInsertDepoQuery>},
  {trs::eInsertClientQuery,      F::kRecordWrite, R::kExact,   sizeof(tavdata::CClientStruct), &A::OnRequest<CInsertClientQuery>},
  {trs::eInsertClientAgrQuery,   F::kRecordWrite, R::kExact,   sizeof(tavdata::CClientAgrStruct), &A::OnRequest<CInsertClientAgrQuery>},
  {trs::eInsertBankAccQuery,     F::kRecordWrite, R::kExact,   sizeof(tavdata::CBankAccountStruct), &A::OnRequest<CInsertBankAccQuery>},
  {trs::eInsertDepoAccQuery,     F::kRecordWrite, R::kExact,   sizeof(tavdata::CDepoAccountStruct), &A::OnRequest<CInsertDepoAccQuery>},
  {trs::eInsertSchemaQuery,      F::kRecordWrite, R::kExact,   sizeof(tavdata::CSchemaStruct), &A::OnRequest<CInsertSchemaQuery>},
  {trs::eUpdateAgrQuery,         F::kRecordWrite, R::kAtLeast, sizeof(tavdata::CAgreementStruct), &A::OnRequest<CUpdateAgrQuery>},
  {trs::eUpdateFreedocQuery,     F::kRecordWrite, R::kAtLeast, sizeof(tavdata::CFreedocShortStruct), &A::OnRequest<CUpdateFreedocQuery>},
  {trs::eUpdatePartQuery,        F::kRecordWrite, R::kExact,   sizeof(tavdata::CParticipantStruct), &A::OnRequest<CUpdatePartQuery>},
  {trs::eUpdateIssueQuery,       F::kRecordWrite, R::kExact,   sizeof(tavdata::CIssueStruct), &A::OnRequest<CUpdateIssueQuery>},
  {trs::eUpdateCountryQuery,     F::kRecordWrite, R::kExact,   sizeof(tavdata::CCountryStruct), &A::OnRequest<CUpdateCountryQuery>},
  {trs::eUpdateCurrencyQuery,    F::kRecordWrite, R::kExact,   sizeof(tavdata::CCurrencyStruct), &A::OnRequest<CUpdateCurrencyQuery>},
  {trs::eUpdateBankQuery,        F::kRecordWrite, R::kExact,   sizeof(tavdata::CBankStruct), &A::OnRequest<CUpdateBankQuery>},
  {trs::eUpdateDepoQuery,        F::kRecordWrite, R::kExact,   sizeof(tavdata::CDepoStruct), &A::OnRequest<CUpdateDepoQuery>},
  {trs::eUpdateClientQuery,      F::kRecordWrite, R::kExact,   sizeof(tavdata::CClientStruct), &A::OnRequest<CUpdateClientQuery>},
  {trs::eUpdateClientAgrQuery,   F::kRecordWrite, R::kExact,   sizeof(tavdata::CClientAgrStruct), &A::OnRequest<CUpdateClientAgrQuery>},
  {trs::eUpdateBankAccQuery,     F::kRecordWrite, R::kExact,   sizeof(tavdata::CBankAccountStruct), &A::OnRequest<CUpdateBankAccQuery>},
  {trs::eUpdateDepoAccQuery,     F::kRecordWrite, R::kExact,   sizeof(tavdata::CDepoAccountStruct), &A::OnRequest<CUpdateDepoAccQuery>},
  {trs::eUpdateSchemaQuery,      F::kRecordWrite, R::kExact,   sizeof(tavdata::CSchemaStruct), &A::OnRequest<CUpdateSchemaQuery>},
  {trs::eUpdateStationQuery,     F::kRecordWrite, R::kExact,   sizeof(tavdata::CStationStruct), &A::OnRequest<CUpdateStationQuery>},
  {trs::eChangeAgrStatusQuery,   F::kStatusChange, R::kAtLeast, kChangeSize, &A::OnRequest<CChangeAgrStatusQuery>},
  {trs::eChangeFreedocStatusQuery, F::kStatusChange, R::kAtLeast, kChangeSize, &A::OnRequest<CChangeFreedocStatusQuery>},
  {trs::eUpdateAmdQuery,         F::kByRequest, R::kAtLeast, sizeof(tavdata::CAmendmentStruct), &A::OnRequest<CUpdateAmdQuery>},
  {trs::eChangeAmdStatusQuery,   F::kByRequest, R::kAtLeast, kChangeSize, &A::OnRequest<CChangeAmdStatusQuery>},
  {trs::eUpdateUserQuery,        F::kOwn,      R::kExact,   sizeof(tavdata::CUserStruct), &A::OnRequest<CUpdateUserQuery>},
  {trs::eDeleteTradesQuery,      F::kOwn,      R::kAny,     0, &A::OnRequest<CDeleteTradesQuery>},
  {trs::eAgrsQuery,              F::kOwn,      R::kAny,     0, &A::OnAgrsQuery},
  {trs::eChangeAgrExecQuery,     F::kOwn,      R::kAny,     0, &A::OnChangeAgrExecQuery},
  {trs::eMessageTxtQuery,        F::kOwn,      R::kAny,     0, &A::OnMessageTxtQuery},
  {trs::eArchiveMessageTxtQuery, F::kOwn,      R::kAny,     0, &A::OnArchiveMessageTxtQuery},
  {trs::eTrashQuery,             F::kOwn,      R::kAny,     0, &A::OnTrashQuery},
  {trs::eDeleteTrashQuery,       F::kOwn,      R::kAny,     0, &A::OnDeleteTrashQuery},
  {trs::eTrashMessageQuery,      F::kOwn,      R::kAny,     0, &A::OnTrashMessageQuery},
  {trs::eNetConfQuery,           F::kDelivery, R::kExact,   sizeof(tavdata::CAgreementStruct), &A::OnNetConfQuery},
  {trs::eNetOfferQuery,          F::kDelivery, R::kExact,   sizeof(tavdata::CAgreementStruct), &A::OnNetOfferQuery},
  {trs::eNetAcceptQuery,         F::kDelivery, R::kAny,     0, &A::OnNetAcceptQuery},
  {trs::eNetCancelQuery,         F::kDelivery, R::kAny,     0, &A::OnNetCancelQuery},
  {trs::eNetUniCancelQuery,      F::kDelivery, R::kAny,     0, &A::OnNetUniCancelQuery},
  {trs::eNetOldCancelQuery,      F::kDelivery, R::kAny,     0, &A::OnNetOldCancelQuery},
  {trs::eNetCancelConfQuery,     F::kDelivery, R::kAny,     0, &A::OnNetCancelConfQuery},
  {trs::eNetChangeAgrExecQuery,  F::kDelivery, R::kAny,     0, &A::OnNetChangeAgrExecQuery},
  {trs::eNetCCNotifyQuery,       F::kOwn,      R::kAny,     0, &A::OnNetCCNotifyQuery},
  {trs::eNetSaveSentSignAttrs,   F::kOwn,      R::kAny,     0, &A::OnNetSaveSentSignAttrs},
  {trs::eNetAddSentSignAttrs,    F::kOwn,      R::kAny,     0, &A::OnNetAddSentSignAttrs},
  {trs::eNetNotifyQuery,         F::kDelivery, R::kExact,   sizeof(tavdata::CNotifyStruct), &A::OnNetNotifyQuery},
  {trs::eNetAmdOfferQuery,       F::kDelivery, R::kExact,   sizeof(tavdata::CAmendmentStruct), &A::OnDelivery<CNetAmdOfferQuery, trs::eNetAmdOfferQuery>},
  {trs::eNetAmdAcceptQuery,      F::kDelivery, R::kExact,   sizeof(tavdata::CAmendmentStruct), &A::OnDelivery<CNetAmdAcceptQuery, trs::eNetAmdAcceptQuery>},
  {trs::eNetFreedocOfferQuery,   F::kDelivery, R::kAtLeast, sizeof(tavdata::CFreedocShortStruct), &A::OnDelivery<CNetFreedocOfferQuery, trs::eNetFreedocOfferQuery>},
  {trs::eNetFreedocAcceptQuery,  F::kDelivery, R::kAny,     0, &A::OnDelivery<CNetFreedocAcceptQuery, trs::eNetFreedocAcceptQuery>},
  {trs::eNetTradeListQuery,      F::kDelivery, R::kAny,     0, &A::OnDelivery<CNetTradeListQuery, trs::eNetTradeListQuery>},
  {trs::eNetParticipantsQuery,   F::kDelivery, R::kAny,     0, &A::OnDelivery<CNetParticipantsQuery, trs::eNetParticipantsQuery>},
  {trs::eNetIssuesQuery,         F::kDelivery, R::kAny,     0, &A::OnDelivery<CNetIssuesQuery, trs::eNetIssuesQuery>},
  {trs::eNetSecurityIssuesQuery, F::kDelivery, R::kAny,     0, &A::OnDelivery<CNetSecurityIssuesQuery, trs::eNetSecurityIssuesQuery>},
  {trs::eNetCountriesQuery,      F::kDelivery, R::kAny,     0, &A::OnDelivery<CNetCountriesQuery, trs::eNetCountriesQuery>},
  {trs::eNetCurrenciesQuery,     F::kDelivery, R::kAny,     0, &A::OnDelivery<CNetCurrenciesQuery, trs::eNetCurrenciesQuery>},
  {trs::eNetDeposQuery,          F::kDelivery, R::kAny,     0, &A::OnDelivery<CNetDeposQuery, trs::eNetDeposQuery>},
  {trs::eNetBanksQuery,          F::kDelivery, R::kAny,     0, &A::OnDelivery<CNetBanksQuery, trs::eNetBanksQuery>},
  {trs::eNetStationsQuery,       F::kDelivery, R::kAny,     0, &A::OnNetStationsQuery},
  {trs::eLockAgrQuery,           F::kByNumber,  R::kAny,     0, &A::OnRequest<CLockAgrQuery>},
  {trs::eReleaseAgrQuery,        F::kByNumber,  R::kAny,     0, &A::OnRequest<CUnlockAgrQuery>},
  {trs::eUnlockAgrQuery,         F::kByNumber,  R::kAny,     0, &A::OnRequest<CSysUnlockAgrQuery>},
  {trs::eLockFreedocQuery,       F::kByNumber,  R::kAny,     0, &A::OnRequest<CLockFreedocQuery>},
  {trs::eReleaseFreedocQuery,    F::kByNumber,  R::kAny,     0, &A::OnRequest<CUnlockFreedocQuery>},
  {trs::eUnlockFreedocQuery,     F::kByNumber,  R::kAny,     0, &A::OnRequest<CSysUnlockFreedocQuery>},
  {trs::eLockPartsQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CLockPartsQuery>},
  {trs::eUnlockPartsQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CUnlockPartsQuery>},
  {trs::eLockIssuesQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CLockIssuesQuery>},
  {trs::eUnlockIssuesQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CUnlockIssuesQuery>},
  {trs::eLockCountriesQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CLockCountriesQuery>},
  {trs::eUnlockCountriesQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CUnlockCountriesQuery>},
  {trs::eLockCurrenciesQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CLockCurrenciesQuery>},
  {trs::eUnlockCurrenciesQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CUnlockCurrenciesQuery>},
  {trs::eLockBanksQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CLockBanksQuery>},
  {trs::eUnlockBanksQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CUnlockBanksQuery>},
  {trs::eLockDeposQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CLockDeposQuery>},
  {trs::eUnlockDeposQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CUnlockDeposQuery>},
  {trs::eLockClientsQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CLockClientsQuery>},
  {trs::eUnlockClientsQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CUnlockClientsQuery>},
  {trs::eLockStationsQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CLockStationsQuery>},
  {trs::eUnlockStationsQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CUnlockStationsQuery>},
  {trs::eLockUsersQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CLockUsersQuery>},
  {trs::eUnlockUsersQuery, F::kHandbookLock, R::kAny, 0, &A::OnRequest<CUnlockUsersQuery>},
  {trs::eNetConnectChange,       F::kOwn,      R::kAny,     0, &A::OnNetConnectChange},
  {trs::eNetFatalError,          F::kOwn,      R::kAny,     0, &A::OnNetFatalError},
  {trs::eNetArbitraryQuery,      F::kOwn,      R::kAny,     0, &A::OnNetArbitraryQuery},
  {kNetIssuesUpdated,            F::kOwn,      R::kAny,     0, &A::OnNetIssuesUpdated},
  {trs::eNetTrashQuery,          F::kOwn,      R::kAny,     0, &A::OnNetTrashQuery},
  {trs::eSysLoadedCertsQuery,    F::kOwn,      R::kAny,     0, &A::OnSysLoadedCertsQuery},
  {trs::eMbConnectQuery,         F::kOwn,      R::kAny,     0, &A::OnMbConnectQuery},
  {trs::eLockedHandbooksQuery,   F::kOwn,      R::kAny,     0, &A::OnLockedHandbooksQuery},
  {trs::eUnlockHandbookQuery,    F::kOwn,      R::kAny,     0, &A::OnUnlockHandbookQuery},
  {trs::eNetStateChange,         F::kOwn,      R::kAny,     0, &A::OnNetStateChange},
  {trs::eInsertUserQuery,        F::kOwn,      R::kExact,   sizeof(tavdata::CUserStruct), &A::OnRequest<CInsertUserQuery>},
  {trs::eReadAgrQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CReadAgrQuery>},
  {trs::eReadOriginAgrQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CReadOriginAgrQuery>},
  {trs::eArchiveReadAgrQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CArchiveReadAgrQuery>},
  {trs::eArchiveReadOriginAgrQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CArchiveReadOriginAgrQuery>},
  {trs::eReadAmdQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CReadAmdQuery>},
  {trs::eArchiveReadAmdQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CArchiveReadAmdQuery>},
  {trs::eReadFreedocQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CReadFreedocQuery>},
  {trs::eArchiveReadFreedocQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CArchiveReadFreedocQuery>},
  {trs::eGetSignatureAttributesQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CGetSignatureAttributesQuery>},
  {trs::eGetArchSignatureAttributesQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CGetArchSignatureAttributesQuery>},
  {trs::eDeleteAgrQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CDeleteAgrQuery>},
  {trs::eArchiveAgrDeleteQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CArchiveDeleteQuery>},
  {trs::eDeleteFreedocQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CDeleteFreedocQuery>},
  {trs::eArchiveFreedocDeleteQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CArchiveFreedocDeleteQuery>},
  {trs::eAgrHistoryQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CAgrHistoryQuery>},
  {trs::eArchiveAgrHistoryQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CArchiveAgrHistoryQuery>},
  {trs::eFreedocHistoryQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CFreedocHistoryQuery>},
  {trs::eArchiveFreedocHistoryQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CArchiveFreedocHistoryQuery>},
  {trs::eAmendmentsQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CAmendmentsQuery>},
  {trs::eArchiveAmendmentsQuery, F::kByRequest, R::kAny, 0, &A::OnRequest<CArchiveAmendmentsQuery>},
  {trs::eMessageQuery, F::kById, R::kAny, 0, &A::OnRequest<CMessageQuery>},
  {trs::eArchiveMessageQuery, F::kById, R::kAny, 0, &A::OnRequest<CArchiveMessageQuery>},
  {trs::eEventQuery, F::kById, R::kAny, 0, &A::OnRequest<CEventQuery>},
  {trs::eArchiveEventQuery, F::kById, R::kAny, 0, &A::OnRequest<CArchiveEventQuery>},
  {trs::eDeleteBankQuery, F::kById, R::kAny, 0, &A::OnRequest<CDeleteBankQuery>},
  {trs::eDeleteDepoQuery, F::kById, R::kAny, 0, &A::OnRequest<CDeleteDepoQuery>},
  {trs::eDeleteClientQuery, F::kById, R::kAny, 0, &A::OnRequest<CDeleteClientQuery>},
  {trs::eDeleteClientAgrQuery, F::kById, R::kAny, 0, &A::OnRequest<CDeleteClientAgrQuery>},
  {trs::eDeleteBankAccQuery, F::kById, R::kAny, 0, &A::OnRequest<CDeleteBankAccQuery>},
  {trs::eDeleteDepoAccQuery, F::kById, R::kAny, 0, &A::OnRequest<CDeleteDepoAccQuery>},
  {trs::eDeleteSchemaQuery, F::kById, R::kAny, 0, &A::OnRequest<CDeleteSchemaQuery>},
  {trs::eDeleteAmdQuery, F::kByNumber, R::kAny, 0, &A::OnRequest<CDeleteAmdQuery>},
  {trs::eArchiveAgrsQuery, F::kList, R::kAny, 0, &A::OnRequest<CArchiveAgrsQuery>},
  {trs::eFreedocsQuery, F::kList, R::kAny, 0, &A::OnRequest<CFreedocsQuery>},
  {trs::eArchiveFreedocsQuery, F::kList, R::kAny, 0, &A::OnRequest<CArchiveFreedocsQuery>},
  {trs::eTradesQuery, F::kList, R::kAny, 0, &A::OnRequest<CTradesQuery>},
  {trs::eReadPartsQuery, F::kList, R::kAny, 0, &A::OnRequest<CReadPartsQuery>},
  {trs::eReadIssuesQuery, F::kList, R::kAny, 0, &A::OnRequest<CReadIssuesQuery>},
  {trs::eReadSecurityIssuesQuery, F::kList, R::kAny, 0, &A::OnRequest<CReadSecurityIssuesQuery>},
  {trs::eReadCountriesQuery, F::kList, R::kAny, 0, &A::OnRequest<CReadCountriesQuery>},
  {trs::eReadCurrenciesQuery, F::kList, R::kAny, 0, &A::OnRequest<CReadCurrenciesQuery>},
  {trs::eReadBanksQuery, F::kList, R::kAny, 0, &A::OnRequest<CReadBanksQuery>},
  {trs::eReadDeposQuery, F::kList, R::kAny, 0, &A::OnRequest<CReadDeposQuery>},
  {trs::eReadClientsQuery, F::kList, R::kAny, 0, &A::OnRequest<CReadClientsQuery>},
  {trs::eReadClientAgrQuery, F::kList, R::kAny, 0, &A::OnRequest<CReadClientAgrQuery>},
  {trs::eReadBankAccQuery, F::kList, R::kAny, 0, &A::OnRequest<CReadBankAccQuery>},
  {trs::eReadDepoAccQuery, F::kList, R::kAny, 0, &A::OnRequest<CReadDepoAccQuery>},
  {trs::eReadSchemaQuery, F::kList, R::kAny, 0, &A::OnRequest<CReadSchemaQuery>},
  {trs::eMessagesQuery, F::kList, R::kAny, 0, &A::OnRequest<CMessagesQuery>},
  {trs::eUsersQuery, F::kList, R::kAny, 0, &A::OnRequest<CUsersQuery>},
  {trs::eReadStationsQuery, F::kList, R::kAny, 0, &A::OnRequest<CReadStationsQuery>},
  {trs::eLockedAgrsQuery, F::kLockedList, R::kAny, 0, &A::OnPlainRequest<CLockedAgrsQuery>},
  {trs::eLockedFreedocsQuery, F::kLockedList, R::kAny, 0, &A::OnPlainRequest<CLockedFreedocsQuery>},
  {trs::eDeleteUserQuery, F::kOwn, R::kExact, sizeof(int32_t), &A::OnRequest<CDeleteUserQuery>},
  {trs::eTavTradesQuery,         F::kCentre,   R::kAtLeast, kPeriodSize, &A::OnTavTradesQuery},
  {trs::eTavAgreementQuery,      F::kCentre,   R::kAny,     0, &A::OnRequest<CTavAgreementQuery>},
  {trs::eTavFreedocQuery,        F::kCentre,   R::kAny,     0, &A::OnRequest<CTavFreedocQuery>},
  {trs::eTavParticipantsQuery,   F::kCentre,   R::kAny,     0, &A::OnCentreQuery<CTavParticipantsQuery>},
  {trs::eTavIssuesQuery,         F::kCentre,   R::kAny,     0, &A::OnCentreQuery<CTavIssuesQuery>},
  {trs::eTavCountriesQuery,      F::kCentre,   R::kAny,     0, &A::OnCentreQuery<CTavCountriesQuery>},
  {trs::eTavCurrenciesQuery,     F::kCentre,   R::kAny,     0, &A::OnCentreQuery<CTavCurrenciesQuery>},
  {trs::eTavBanksQuery,          F::kCentre,   R::kAny,     0, &A::OnCentreQuery<CTavBanksQuery>},
  {trs::eTavDeposQuery,          F::kCentre,   R::kAny,     0, &A::OnCentreQuery<CTavDeposQuery>},
  {trs::eTavSecurityIssuesQuery, F::kCentre,   R::kAny,     0, &A::OnCentreQuery<CTavSecurityIssuesQuery>},
  {trs::eTavStationsQuery,       F::kCentre,   R::kAny,     0, &A::OnCentreQuery<CTavStationsQuery>},
  {trs::eInsertStationQuery,     F::kNone,     R::kAny,     0, &A::OnInsertStationQuery},
  {trs::eDeleteStationQuery,     F::kNone,     R::kAny,     0, &A::OnDeleteStationQuery},
};
// clang-format on

// The payload's size against the handler's rule: a missing payload, or one
// that breaks the rule, is refused before anything is built.
void RequireSize(IData* payload, SizeRule rule, uint32_t size) {
  if (rule == SizeRule::kAny) return;
  if (!payload || !payload->GetData()) throw eutil::CArgumentNullException(kNotInitialized);
  const uint32_t have = payload->GetSize();
  if ((rule == SizeRule::kExact && have != size) || (rule == SizeRule::kAtLeast && have < size))
    throw eutil::CArgumentNullException(kNotInitialized);
}

const DispatchEntry& EntryOf(uint32_t code) {
  for (const DispatchEntry& e : kTable)
    if (e.code == code) return e;
  return kTable[0];
}

void RequireEntrySize(uint32_t code, IData* payload) {
  const DispatchEntry& e = EntryOf(code);
  RequireSize(payload, e.rule, e.size);
}

// The received-message context a delivery's cookie names, taken over.
std::unique_ptr<SInMsg> TakeContext(uint32_t cookie) { return CNetContextRegistry::Take(cookie); }

// Only an entry of the network module carries a context as its cookie; for
// any other the request's own check refuses the origin.
std::unique_ptr<SInMsg> TakeNetContext(const CSignalSource* source, uint32_t cookie) {
  if (!source || source->dwSource != kSourceNet) return nullptr;
  return CNetContextRegistry::Take(cookie);
}

}  // namespace

std::span<const DispatchEntry> DispatchTable() { return kTable; }

bool RequestSizeAllowed(uint32_t code, uint32_t size) {
  // Only an exact rule has an upper end; the frame bounds the rest.
  const DispatchEntry& e = EntryOf(code);
  return e.rule != SizeRule::kExact || size <= e.size;
}

void CBraskoApp::BuildDispatchMap() {
  dispatch_map_.clear();
  for (const DispatchEntry& e : kTable) dispatch_map_.emplace(e.code, e.handler);
}

ResultCode CBraskoApp::OnUnknownRequest(const CSignalSource* source, uint32_t cookie, IData*) {
  std::string user = "<unknown user>";
  if (source && source->sink) {
    const std::string name = source->sink->GetUserName();
    if (!name.empty()) user = name;
  }
  // An operator's codes that nothing handles are its session's bad input.
  if (auto* sink = source ? dynamic_cast<TAVConnectionSink*>(source->sink) : nullptr)
    sink->BadInputLog().Write(sink->ClientLog(log_), kLogWarning, "Не удалось распознать запрос от пользователя %1"_cp, user);
  else
    log_.Warning("Не удалось распознать запрос от пользователя %1"_cp, user);
  // A delivery of the network module that nothing handles: kept in the
  // trash for the operators, so it is not lost unapplied, and confirmed.
  if (source && source->dwSource == kSourceNet && cookie != 0) {
    if (std::unique_ptr<SInMsg> context = TakeContext(cookie))
      KeepUnapplied(context.get(), std::string("Не удалось распознать сообщение сервера"_cp));
  }
  return 0;
}

void CBraskoApp::KeepUnapplied(const CNetMessageContext* context, const std::string& reason) {
  if (context && FinishReceivedMessage(context, false, reason, log_)) {
    (void)CConnectionPool::Instance()->BroadcastAddTrashNotify(nullptr);
    return;
  }
  LeaveUnconfirmed();
}

// The stations handbook the centre delivers is not applied: the table
// gives a new station no identifier, and nothing matches a delivered row
// to a stored one. The delivery is kept in the trash, where the operators
// see it, and confirmed.
ResultCode CBraskoApp::OnNetStationsQuery(const CSignalSource* source, uint32_t cookie, IData*) {
  std::unique_ptr<SInMsg> context = TakeNetContext(source, cookie);
  log_.Warning("Получено обновление справочника станций: справочник станций с сервера не вносится в базу данных."_cp);
  if (context) KeepUnapplied(context.get(), std::string("Справочник станций с сервера не вносится в базу данных."_cp));
  return 0;
}

namespace {

// Both login steps check the login record the same way before the request runs.
template <class Query>
ResultCode RunLogin(const CSignalSource* source, uint32_t cookie, IData* payload, const SProductVersion& required) {
  Query query(source, cookie, payload, required);
  if (!payload || !payload->GetData()) throw eutil::CArgumentNullException(kNotInitialized);
  if (payload->GetSize() < kLoginSize)
    throw eutil::CArgumentException(
        std::string("Неправильные данные в структуре CLoginStruct, вероятно, старая или неверная версия клиента"_cp)
            .c_str());
  query.Execute();
  return 0;
}

}  // namespace

ResultCode CBraskoApp::OnLoginQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  // A login's password check that the workers derived comes back from the
  // server itself, the check's id as its word.
  if (source && source->dwSource == kSourceServer) {
    CLoginQuery::Resume(cookie, RequiredClientVersion());
    return 0;
  }
  return RunLogin<CLoginQuery>(source, cookie, payload, RequiredClientVersion());
}

ResultCode CBraskoApp::OnLoginCertQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  return RunLogin<CLoginCertQuery>(source, cookie, payload, RequiredClientVersion());
}

SProductVersion CBraskoApp::RequiredClientVersion() const {
  return {static_cast<uint32_t>(major_), static_cast<uint32_t>(minor_), static_cast<uint32_t>(build_)};
}

ResultCode CBraskoApp::OnLogoutQuery(const CSignalSource* source, uint32_t cookie, IData*) {
  CLogoutQuery query(source, cookie);
  query.Execute();
  return 0;
}

ResultCode CBraskoApp::OnSysShutdownQuery(const CSignalSource* source, uint32_t, IData*) {
  const int32_t index = source ? source->dwSource : kSourceOperator;
  const char* from = index == kSourceServer ? "Kernel" : index == kSourceNet ? "Net" : "unknown";
  log_.Info("eSysShutdownQuery from %1", from);
  if (index == kSourceServer || index == kSourceNet) {
    // The server's own stop that no signal, stop event or operator asked
    // for (a failed database, no memory for a delivery) is a fatal one.
    if (!stop_requested_) fatal_stop_ = true;
    log_.Warning("Midserver будет остановлен."_cp);
    StopServices();
    return S_K_SHUTDOWN;
  }
  auto* sink = source ? dynamic_cast<TAVConnectionSink*>(source->sink) : nullptr;
  if (!sink) return E_FAIL;
  const std::string user = sink->GetUserName();
  log_.Info("Получен запрос на остановку системы от пользователя %1"_cp, user);
  if (sink->CheckAdminRight()) return S_K_SHUTDOWN;
  sink->BadInputLog().Write(log_.Kept(), kLogError, "Пользователь %1 не имеет прав на остановку системы"_cp, user);
  return 0;
}

ResultCode CBraskoApp::OnNotImplemented(const CSignalSource*, uint32_t, IData*) { return kNotImplementedResult; }

namespace {

ResultCode AnswerNotImplemented(const CSignalSource* source, uint32_t code, uint32_t cookie) {
  if (auto* sink = source ? dynamic_cast<TAVConnectionSink*>(source->sink) : nullptr) {
    CReply reply;
    reply.Init(sink, code, cookie);
    reply.SendError(E_NOTIMPL);
  }
  return kNotImplementedResult;
}

}  // namespace

ResultCode CBraskoApp::OnInsertStationQuery(const CSignalSource* source, uint32_t cookie, IData*) {
  return AnswerNotImplemented(source, trs::eInsertStationQuery, cookie);
}
ResultCode CBraskoApp::OnDeleteStationQuery(const CSignalSource* source, uint32_t cookie, IData*) {
  return AnswerNotImplemented(source, trs::eDeleteStationQuery, cookie);
}

ResultCode CBraskoApp::OnSysDisconnectQuery(const CSignalSource* source, uint32_t cookie, IData*) {
  auto* sink = source ? dynamic_cast<TAVConnectionSink*>(source->sink) : nullptr;
  if (!sink) return E_FAIL;
  // A session's end is kept; a stranger's is one of the lines its address caused.
  const std::string user = sink->GetUserName();
  if (user.empty())
    sink->AddressLog().Write(log_.ByStranger(), kLogInfo, "Разорвано соединение с пользователем %1 [errcode: %2]"_cp,
                             user, std::to_string(cookie));
  else
    log_.Kept().Info("Разорвано соединение с пользователем %1 [errcode: %2]"_cp, user, std::to_string(cookie));
  CLockManager::Instance().ReleaseAll(sink);
  CPasswordChecks::Instance().Cancel(sink);
  // The sink left the pool's list before this entry was posted, and every
  // earlier entry of its connection was served before this one: nothing
  // reaches it any more.
  delete sink;
  return 0;
}

ResultCode CBraskoApp::OnTavTradesQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  RequireEntrySize(trs::eTavTradesQuery, payload);
  CTavTradesQuery query(source, cookie, payload);
  query.Execute();
  return 0;
}

template <class Query>
ResultCode CBraskoApp::OnCentreQuery(const CSignalSource* source, uint32_t cookie, IData*) {
  Query query(source, cookie);
  query.Execute();
  return 0;
}

template <class Query>
ResultCode CBraskoApp::OnPlainRequest(const CSignalSource* source, uint32_t cookie, IData*) {
  Query query(source, cookie);
  query.Execute();
  return 0;
}

template <class Query>
ResultCode CBraskoApp::OnRequest(const CSignalSource* source, uint32_t cookie, IData* payload) {
  if constexpr (std::is_base_of_v<CReadListQuery, Query>) {
    // A list runs in slices: a later turn comes back with its own entry.
    if (ResumeSliced(source, payload)) return 0;
    auto query = std::make_unique<Query>(source, cookie, payload);
    const uint32_t code = query->GetCode();
    RunSliced(std::make_unique<CListSlices>(std::move(query)), source, code, cookie);
  } else {
    Query query(source, cookie, payload);
    query.Execute();
  }
  return 0;
}

ResultCode CBraskoApp::OnNetFreedocCancelQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  std::unique_ptr<SInMsg> context = TakeNetContext(source, cookie);
  // The cancellation record checked and read first (a wrong size: "data").
  CNetFreedocCancelQuery cancel(source, payload);
  // The request confirms the message itself once it committed or kept it.
  LeaveUnconfirmed();
  CNetFreedocCancelDelivery query(source, std::move(context), cancel.GetAgrNum(), cancel.GetDescr());
  query.Execute();
  return 0;
}

ResultCode CBraskoApp::OnNetFreedocCancelConfQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  std::unique_ptr<SInMsg> context = TakeNetContext(source, cookie);
  CNetFreedocCancelConfQuery confirmation(source, payload);
  LeaveUnconfirmed();
  CNetFreedocCancelConfDelivery query(source, std::move(context), confirmation.GetText());
  query.Execute();
  return 0;
}

ResultCode CBraskoApp::OnNetAgreementQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  std::unique_ptr<SInMsg> context = TakeContext(cookie);
  // The request confirms the message itself once it committed.
  LeaveUnconfirmed();
  RequireEntrySize(trs::eNetAgreementQuery, payload);
  CNetAgreementQuery query(source, std::move(context), payload);
  query.Execute();
  return 0;
}

ResultCode CBraskoApp::OnNetFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  std::unique_ptr<SInMsg> context = TakeContext(cookie);
  // The request confirms the message itself once it committed.
  LeaveUnconfirmed();
  RequireEntrySize(trs::eNetFreedocQuery, payload);
  CNetFreedocQuery query(source, std::move(context), payload);
  query.Execute();
  return 0;
}

template <class Query, uint32_t Code>
ResultCode CBraskoApp::OnDelivery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  std::unique_ptr<SInMsg> context = TakeNetContext(source, cookie);
  // The request confirms the message itself once it committed.
  LeaveUnconfirmed();
  RequireEntrySize(Code, payload);
  Query query(source, std::move(context), payload);
  query.Execute();
  return 0;
}

ResultCode CBraskoApp::OnNetNotifyQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  std::unique_ptr<SInMsg> context = TakeNetContext(source, cookie);
  LeaveUnconfirmed();
  // The request checks the record's size itself ("data" for a wrong one).
  CNetNotifyQuery query(source, std::move(context), payload);
  query.Execute();
  return 0;
}
